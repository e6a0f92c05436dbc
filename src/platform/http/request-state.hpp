#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/connection-response.hpp"
#include "platform/http/request-reader.hpp"
#include "platform/http/request.hpp"

namespace http {

// RequestState is everything one request in progress needs. The
// connection serving the request owns it; an idle connection holds none:
// it takes one from its worker's pool when input arrives and gives it back
// once it is between requests again.
struct RequestState {
    // Begin readies the state for the next request on a connection.
    void Begin() { Reader.Begin(Request); }
    // WorthKeeping tells a state fit for the next connection from one an
    // unusual request has grown.
    bool WorthKeeping() const;

    RequestReader Reader;
    http::Request Request;
    ConnectionResponse Response;
    std::string Answer;  // the server's own answer, when it sends one
};

// RequestStatePool keeps a worker's spare states, so a busy connection
// takes one without allocating; spares that stay unused for a whole tick
// are freed. It belongs to one thread.
class RequestStatePool {
  public:
    using Clock = std::chrono::steady_clock;

    RequestStatePool() = default;
    RequestStatePool(const RequestStatePool&) = delete;
    RequestStatePool& operator=(const RequestStatePool&) = delete;

    std::unique_ptr<RequestState> Take();
    // Give takes back a state between requests; one holding input or grown
    // large is freed instead, and so is one the pool has no room for.
    void Give(std::unique_ptr<RequestState> s, Clock::time_point now);
    // Trim frees the spares unused since the last trim and tells how many
    // it freed; NextTrim tells when it is due (the clock's end when no
    // spare is kept).
    size_t Trim(Clock::time_point now);
    Clock::time_point NextTrim() const { return nextTrim; }

  private:
    std::vector<std::unique_ptr<RequestState>> spares;
    size_t sparesLow = 0;  // fewest spares since the last trim
    Clock::time_point nextTrim = Clock::time_point::max();
};

}  // namespace http
