#pragma once

#include <chrono>
#include <string>

namespace conf {

// ListenYaml is where and how the HTTP server listens (key `listen`).
struct ListenYaml {
    std::string Web;                          // `web`, host:port
    std::chrono::nanoseconds ReadTimeout{};   // `readTimeout`
    std::chrono::nanoseconds WriteTimeout{};  // `writeTimeout`
    bool Identify = false;                    // `identify`
    // `shutdownGrace`: how long SIGINT and SIGTERM let the requests in
    // progress finish; zero or less closes everything at once.
    std::chrono::nanoseconds ShutdownGrace{};

    // The effective timeouts: anything below one second, unset and
    // negative values included, is one second.
    std::chrono::nanoseconds GetReadTimeout() const;
    std::chrono::nanoseconds GetWriteTimeout() const;
};

}  // namespace conf
