#pragma once

#include <chrono>
#include <string_view>

#include "platform/base/error.hpp"

namespace duration {

// ParseDuration reads the text form of a duration: an optional sign, then
// either "0" or groups of a decimal number and a unit (ns, us, µs, μs, ms,
// s, m, h), such as 1h30m or 2.5s. Sub-nanosecond fractions are dropped
// exactly, and a total outside the signed 64-bit nanosecond range fails.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace duration
