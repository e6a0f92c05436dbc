#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/error.hpp"
#include "platform/http/response.hpp"

namespace http {

struct ServerConfig {
    // Addr is host:port; an empty host listens on all local addresses and
    // port 0 picks a free port.
    std::string Addr;
    http::Handler Handler;
    // ReadTimeout bounds reading one whole request, counted from the moment
    // reading of it begins; it also bounds the wait for the next request on
    // an idle connection. WriteTimeout runs from the end of a request's
    // headers until its response has been written. Zero means no limit.
    std::chrono::nanoseconds ReadTimeout{0};
    std::chrono::nanoseconds WriteTimeout{0};
};

// ServeOutcome says how serving ended: Closed after Close, else Error.
struct ServeOutcome {
    bool Closed = false;
    std::string Error;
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
    // Serve blocks, serving connections, until Close or a fatal failure.
    ServeOutcome Serve();
    ServeOutcome ListenAndServe();
    // Close shuts the listener and every connection, active or idle, at
    // once, without waiting for responses in progress. It may be called
    // from any thread at any time; once closed, Serve returns Closed.
    Result<void> Close();
    // Port is the bound port, 0 before Listen.
    uint16_t Port() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace http
