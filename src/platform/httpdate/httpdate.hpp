#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// HTTP dates in the IMF-fixdate form only ("Sun, 06 Nov 1994 08:49:37 GMT").
namespace httpdate {

using Clock = std::chrono::system_clock;
using Seconds = std::chrono::sys_seconds;

// Format writes t in GMT with the fraction of a second dropped.
std::string Format(Clock::time_point t);

// FormatTo writes the 29 bytes of the date into out, which must hold them.
void FormatTo(Clock::time_point t, char* out);
constexpr size_t FormattedLength = 29;

// Parse accepts the IMF-fixdate form; the obsolete forms do not parse.
std::optional<Seconds> Parse(std::string_view text);

}  // namespace httpdate
