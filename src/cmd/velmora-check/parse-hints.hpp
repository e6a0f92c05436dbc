#pragma once

#include <string>
#include <string_view>

namespace check {

// ExplainParseFailure gives the likely cause of the problems the server
// fails to decode text (the configuration file) with, where its message
// names only a line and libyaml's terse wording: a tab in the indentation,
// a duration without a unit, a quoted boolean. It reads the decoder's
// records of the problems; the result holds one cause a line, and is empty
// when nothing fits.
std::string ExplainParseFailure(std::string_view text);

}  // namespace check
