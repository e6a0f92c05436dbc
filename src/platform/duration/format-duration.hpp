#pragma once

#include <chrono>
#include <string>

namespace duration {

// FormatDuration writes d the way the start-up and shutdown timings are
// logged: "0s", "750ns", "1.5µs", "12.345678ms", "1h2m3.5s". Every digit is
// exact, so the text never depends on floating-point rounding.
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace duration
