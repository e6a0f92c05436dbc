#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace testsupport {

// ParseFlatJSON reads one JSON object whose values are strings, numbers or
// booleans, strictly (no raw control bytes, only the escapes JSON has,
// well-formed UTF-8), and gives each field's value: a string decoded (its
// \u escapes as UTF-8), anything else as written. Nothing on any fault,
// with why told.
std::optional<std::map<std::string, std::string>> ParseFlatJSON(std::string_view text, std::string& why);

}  // namespace testsupport
