#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/http/server-config.hpp"

namespace http {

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
    // Shutdown stops accepting, closes idle connections, answers the
    // request in progress on each other connection with "Connection:
    // close", and returns once no connection is left or grace has passed,
    // closing those left then. It gives how many of those it closed with a
    // request unanswered. Like Close, it ends serving (Serve returns a
    // value); it waits for that.
    size_t Shutdown(std::chrono::nanoseconds grace);
    // Port is the bound port, 0 before Listen.
    uint16_t Port() const;
    RequestFailures Failures() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace http
