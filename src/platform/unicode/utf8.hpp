#pragma once

#include <string>

namespace unicode {

// AppendUTF8 writes code point c in UTF-8; c must be a Unicode scalar
// value.
void AppendUTF8(std::string& out, char32_t c);

}  // namespace unicode
