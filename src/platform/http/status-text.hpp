#pragma once

#include <string_view>

namespace http {

// StatusText gives the standard reason phrase of a status code ("Not Found",
// "Range Not Satisfiable"), or the empty text for a code without one.
std::string_view StatusText(int code);

// BodyAllowedForStatus is false for 1xx, 204 and 304, whose responses end
// with their headers.
bool BodyAllowedForStatus(int code);

}  // namespace http
