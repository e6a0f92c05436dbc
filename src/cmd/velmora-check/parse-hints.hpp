#pragma once

#include <string>
#include <string_view>

namespace check {

// ExplainParseFailure gives the likely cause of a decode failure whose text
// (the server's, as logged) names only a line and libyaml's terse wording:
// a tab in the indentation, a duration without a unit, a quoted boolean.
// text is the configuration file; the result holds one cause a line, and
// is empty when nothing fits.
std::string ExplainParseFailure(std::string_view text, std::string_view message);

}  // namespace check
