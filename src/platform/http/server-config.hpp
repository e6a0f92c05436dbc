#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/response.hpp"

namespace http {

class SystemCalls;
class ServerObserver;

// ServerConfig is what a Server is made from; its workers and connections
// read it, fixed, while serving.
struct ServerConfig {
    // Addr is host:port; an empty host listens on all local addresses and
    // port 0 picks a free port.
    std::string Addr;
    http::Handler Handler;
    // Inherited holds listening sockets made elsewhere (by systemd's socket
    // activation); when there are any, the server serves on them, binds
    // nothing and names Addr in messages only.
    std::vector<int> Inherited{};
    // ReadTimeout bounds reading one whole request, counted from the moment
    // reading of it begins; it also bounds the wait for the next request on
    // an idle connection. WriteTimeout runs from the end of a request's
    // headers until its response has been written. Zero means no limit,
    // and so does a limit that would end past the clock's range.
    std::chrono::nanoseconds ReadTimeout{0};
    std::chrono::nanoseconds WriteTimeout{0};
    // Observer, when set, is told of every answer and of each worker's
    // round (observer.hpp); it must outlive the server. Workers, when not
    // 0, is the number of worker threads instead of one per CPU.
    ServerObserver* Observer = nullptr;
    size_t Workers = 0;

    // For tests. Clock replaces the monotonic clock the timeouts are
    // counted on; moving it wakes nothing, so WatchClock, given with it, is
    // handed a function that makes every worker act on the clock as it
    // stands and returns once each has: the server hands it over once it
    // listens, and an empty one when serving ends and when it is destroyed. Listening is called with the port once the
    // sockets listen. Calls replaces the kernel's calls a connection's life turns on. Each is left empty in the
    // program.
    std::function<std::chrono::steady_clock::time_point()> Clock{};
    std::function<void(std::function<void()> look)> WatchClock{};
    std::function<void(uint16_t port)> Listening{};
    std::shared_ptr<SystemCalls> Calls{};
};

}  // namespace http
