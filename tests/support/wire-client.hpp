#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/raw-connection.hpp"

// A raw TCP client for wire tests against a server on 127.0.0.1: it sends
// bytes exactly as given and parses the responses with its own small HTTP/1.1
// reader, so tests see what really went over the connection.
namespace testsupport {

using namespace std::chrono_literals;

// WireResponse is one response as it came off the wire.
struct WireResponse {
    std::string Proto;  // "HTTP/1.1"
    int Status = 0;
    std::string Reason;
    // Every header line in the order received, names as sent, values with
    // the surrounding blanks removed. Duplicates stay visible.
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;

    // Header gives the first value of name, matched without regard to case,
    // or "" when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    size_t HeaderCount(std::string_view name) const;
};

// ResponseStream parses the responses that arrive on a descriptor it does
// not own, one after the other. Reads take a timeout for the whole call and
// stop early when the peer closes. The body length comes from
// Content-Length (or the end of the connection; a Transfer-Encoding is an
// error, as the server never sends one);
// responses to HEAD and 1xx, 204 and 304 responses have no body.
class ResponseStream {
  public:
    explicit ResponseStream(int fd) : fd(fd) {}
    // Next gives the next response, or nothing on timeout, on the end of
    // the connection before a complete response, or on bytes that are not
    // HTTP (Error() says which).
    std::optional<WireResponse> Next(bool headRequest, std::chrono::milliseconds timeout);
    // ReadUntilClosed takes every byte not yet parsed as a response, read
    // until the peer closes or the timeout runs out.
    std::string ReadUntilClosed(std::chrono::milliseconds timeout);
    bool PeerClosed() const { return eof; }
    const std::string& Error() const { return error; }
    // Unparsed gives what came in after the last complete response.
    const std::string& Unparsed() const { return pending; }

  private:
    // fill reads once, waiting until deadline; false on timeout or close.
    bool fill(std::chrono::steady_clock::time_point deadline);
    // take takes a complete response off the front of pending: nothing
    // while it is incomplete, an error when it is not HTTP.
    std::expected<std::optional<WireResponse>, std::string> take(bool headRequest);

    int fd;
    bool eof = false;
    std::string pending;
    std::string error;
};

// WireClient is one connection with a ResponseStream on it.
class WireClient {
  public:
    // receiveBuffer, when not 0, shrinks the socket's receive buffer before
    // connecting, for tests that leave responses unread.
    explicit WireClient(uint16_t port, int receiveBuffer = 0);

    bool Connected() const { return conn.Connected(); }
    // Send writes all of bytes; false when the connection refused them.
    bool Send(std::string_view bytes);

    // ReadResponse parses the next response. It gives nothing on timeout,
    // on close before a complete response, or on bytes that are not HTTP;
    // Error() then says which.
    std::optional<WireResponse> ReadResponse(bool headRequest = false, std::chrono::milliseconds timeout = 5s);
    // ReadResponses reads up to count responses to requests other than HEAD,
    // fewer when the timeout runs out or the peer closes first.
    std::vector<WireResponse> ReadResponses(size_t count, std::chrono::milliseconds timeout = 5s);

    // WaitClosed discards incoming bytes until the peer closes or resets the
    // connection (true) or the timeout runs out (false).
    bool WaitClosed(std::chrono::milliseconds timeout);
    // ReadUntilClosed gives every byte not yet parsed as a response, read
    // until the peer closes or the timeout runs out; closed tells which.
    std::string ReadUntilClosed(std::chrono::milliseconds timeout, bool* closed = nullptr);

    // PeerClosed tells whether a read has seen the end of the connection.
    bool PeerClosed() const { return in.PeerClosed(); }
    // Error tells why connecting or sending failed, else why the last read did.
    const std::string& Error() const { return error.empty() ? in.Error() : error; }

  private:
    RawConnection conn;
    ResponseStream in;
    std::string error;
};

// Exchange sends request on a new connection and reads one response.
std::optional<WireResponse> Exchange(uint16_t port, std::string_view request, bool headRequest = false);

}  // namespace testsupport
