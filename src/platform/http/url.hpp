#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/http/request.hpp"

namespace http {

// UnescapePath resolves every "%XX" escape of a URL path; a "%" not followed
// by two hexadecimal digits is an error. "+" stays "+".
Result<std::string> UnescapePath(std::string_view path);

// EscapePath writes every byte other than ASCII letters, digits and
// - _ . ~ $ & + , / : ; = @ as "%XX" with upper-case hexadecimal digits.
std::string EscapePath(std::string_view path);

// ParseRequestTarget splits a request target in origin form ("/p?q") or
// absolute form ("http://host/p?q") into a URL. The asterisk form and the
// authority form are not accepted here; the server deals with "*" itself.
Result<URL> ParseRequestTarget(std::string_view target);
// ParseRequestTargetInto is ParseRequestTarget into a URL kept from an
// earlier request; what it holds after a failure is unspecified.
Result<void> ParseRequestTargetInto(std::string_view target, URL& out);

// ValidHostHeader tells whether text may stand as a Host value: the bytes
// of a registered name, an IP literal in brackets, a port and "%" escapes.
// The empty text is valid.
bool ValidHostHeader(std::string_view host);

}  // namespace http
