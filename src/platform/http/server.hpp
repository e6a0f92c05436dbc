#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/error.hpp"
#include "platform/http/response.hpp"

namespace http {

class SystemCalls;
class ServerObserver;

struct ServerConfig {
    // Addr is host:port; an empty host listens on all local addresses and
    // port 0 picks a free port.
    std::string Addr;
    http::Handler Handler;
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
    // counted on (the loop then looks at it every few milliseconds, as
    // moving it wakes nothing). Listening is called with the port once the
    // sockets listen. Calls replaces the kernel's calls a connection's life
    // turns on. Each is left empty in the program.
    std::function<std::chrono::steady_clock::time_point()> Clock{};
    std::function<void(uint16_t port)> Listening{};
    std::shared_ptr<SystemCalls> Calls{};
};

// RequestFailures counts the requests whose handling threw (a failing
// handler, no memory), each ending its connection without an answer, and
// keeps what the last one threw.
struct RequestFailures {
    uint64_t Count = 0;
    std::string Last;
};

// Server is a plain HTTP/1.0 and HTTP/1.1 server with persistent
// connections and pipelining. It runs one thread per CPU the process may
// use, each accepting and serving its own connections.
class Server {
  public:
    explicit Server(ServerConfig config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listen opens the listening sockets and gives the bound port.
    Result<uint16_t> Listen();
    // Serve blocks, serving connections, until Close (a value) or a fatal
    // failure (an error).
    Result<void> Serve();
    Result<void> ListenAndServe();
    // Close shuts the listener and every connection, active or idle, at
    // once, without waiting for responses in progress. It may be called
    // from any thread at any time; once closed, Serve returns a value.
    void Close();
    // Port is the bound port, 0 before Listen.
    uint16_t Port() const;
    RequestFailures Failures() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace http
