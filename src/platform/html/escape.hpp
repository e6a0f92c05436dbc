#pragma once

#include <string>
#include <string_view>

// Escaping of values inserted into an HTML page, by their place in it.
namespace html {

// AppendEscaped writes s for text or a quoted attribute value: NUL becomes
// U+FFFD, and " & ' + < > become character references.
void AppendEscaped(std::string& out, std::string_view s);
std::string Escape(std::string_view s);

// FilterURL gives s, or the fail-safe marker when s has a scheme other than
// http, https or mailto.
std::string_view FilterURL(std::string_view s);
inline constexpr std::string_view FailSafeURL = "#ZgotmplZ";

// AppendNormalizedURL percent-encodes every byte a URL may not carry as it
// is, keeping reserved characters and existing escapes.
void AppendNormalizedURL(std::string& out, std::string_view s);

// AppendURLAttribute is filter, normalize and escape: a URL in an attribute.
void AppendURLAttribute(std::string& out, std::string_view s);

}  // namespace html
