#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

namespace testsupport {

// Mutated is s after 1 to maxEdits edits at random places: a byte
// overwritten, a few cut, one of inserts put in, or a piece of s repeated.
// The same seed gives the same result, so a failing case can be replayed.
std::string Mutated(std::string s, std::mt19937& random, size_t maxEdits, std::string_view inserts);

}  // namespace testsupport
