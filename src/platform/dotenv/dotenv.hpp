#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"

// The ".env" environment file: KEY=value lines with comments, quoting and
// $NAME expansion from earlier lines of the same file.
namespace dotenv {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Parse returns each key once, in order of first appearance, with the value
// of its last line. A line too long or without "=" or ":", or references that
// expand past limits.hpp's bounds, fail the whole file. A UTF-8 byte order
// mark at the start is skipped.
Result<Entries> Parse(std::string_view fileBytes);

// Load parses the whole file first, then sets every key the process
// environment does not hold yet, even with an empty value; on any failure
// nothing is set.
Result<void> Load(const std::string& path);

}  // namespace dotenv
