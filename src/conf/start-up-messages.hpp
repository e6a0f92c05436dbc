#pragma once

#include <string_view>

// The fixed messages start-up stops with, in the server's log and in
// velmora-check's report alike, so the check names each stop in the
// server's own words.
namespace conf {

inline constexpr std::string_view EnvFileFailure = "Error loading .env file";
inline constexpr std::string_view OpenFailure = "Failed to open config.yml";
// ParseFailure is followed by a space and the decoder's error text.
inline constexpr std::string_view ParseFailure = "Failed to parse config.yml:";
inline constexpr std::string_view InvalidListenAddress = "[Http] Invalid Listening Address";
// HostingFailure is followed by ": " and the server's error text.
inline constexpr std::string_view HostingFailure = "[Http] Error trying to host the http server";
// These are followed by a space and the error's text.
inline constexpr std::string_view AccessLogFailure = "[Http] Cannot open the access log:";
inline constexpr std::string_view AccessLogReopenFailure = "[Main] Cannot reopen the access log:";
// MetricsHostingFailure is followed by ": " and the server's error text.
inline constexpr std::string_view MetricsHostingFailure = "[Http] Error trying to host the metrics listener";

}  // namespace conf
