#pragma once

#include <string>
#include <string_view>

// Lower case by the Unicode simple case mapping: every code point that has a
// one-code-point lowercase form (U+212A KELVIN SIGN has "k", U+0130 has "i")
// is replaced by it, independently of its neighbours and of any locale.
namespace unicode {

// SimpleLower gives the code point's simple lowercase mapping, or the code
// point itself when it has none.
char32_t SimpleLower(char32_t c);

// SimpleLower lower-cases UTF-8 text code point by code point. Bytes that do
// not form well-formed UTF-8 (stray continuation bytes, overlong forms,
// surrogates, past U+10FFFF, cut sequences) are copied as they are.
std::string SimpleLower(std::string_view utf8);

}  // namespace unicode
