#pragma once

#include <chrono>
#include <string>

namespace conf {

// AccessLogFormat is the form of an access log line: one JSON object, or
// the combined log format with Velmora's fields after it.
enum class AccessLogFormat { Json, Combined };

// ListenYaml is where and how the HTTP server listens (key `listen`).
struct ListenYaml {
    std::string Web;                          // `web`, host:port
    std::chrono::nanoseconds ReadTimeout{};   // `readTimeout`
    std::chrono::nanoseconds WriteTimeout{};  // `writeTimeout`
    bool Identify = false;                    // `identify`
    // `accessLog`: "stderr", "stdout" or a file's path; empty: no access log.
    std::string AccessLog;
    AccessLogFormat Format = AccessLogFormat::Json;  // `accessLogFormat`
    // `shutdownGrace`: how long SIGINT and SIGTERM let the requests in
    // progress finish; zero or less closes everything at once.
    std::chrono::nanoseconds ShutdownGrace{};

    // The effective timeouts: anything below one second, unset and
    // negative values included, is one second.
    std::chrono::nanoseconds GetReadTimeout() const;
    std::chrono::nanoseconds GetWriteTimeout() const;
};

}  // namespace conf
