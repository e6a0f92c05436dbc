#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/wire-client.hpp"

// A loopback connection for clients that misbehave on purpose: sending
// with a deadline (a server that stops reading must not hang the test),
// resetting instead of closing, half-closing, and reading responses on one
// thread while another sends.
namespace testsupport {

class RawConnection {
  public:
    // receiveBuffer, when not 0, shrinks the receive buffer before the
    // connection is made, so unread answers back up quickly.
    explicit RawConnection(uint16_t port, int receiveBuffer = 0);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return fd >= 0; }
    const std::string& ConnectError() const { return connectError; }

    struct SendResult {
        size_t Sent = 0;
        // PeerGone: the server closed or reset the connection; neither
        // gone nor done means the deadline ran out first.
        bool PeerGone = false;
        bool Done() const { return !PeerGone; }
    };
    // SendFor sends bytes until all are sent, the peer is gone, or timeout.
    // It only touches the descriptor, so one thread may send while another
    // reads through a ResponseStream.
    SendResult SendFor(std::string_view bytes, std::chrono::milliseconds timeout) const;
    bool SendAll(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // PeerGone waits for the end of the connection, discarding what comes
    // before it; false when the timeout runs out first.
    bool WaitPeerGone(std::chrono::milliseconds timeout) const;

    void ShutdownWrite() const;
    // Abort closes with a reset (SO_LINGER 0) instead of an orderly close.
    void Abort();
    void Close();
    int Fd() const { return fd; }

  private:
    int fd = -1;
    std::string connectError;
};

// ResponseStream parses the responses that arrive on a descriptor it does
// not own, one after the other. Server answers always carry
// Content-Length, so chunked coding is not needed here.
class ResponseStream {
  public:
    explicit ResponseStream(int fd) : fd(fd) {}
    // Next gives the next response, or nothing on timeout, on the end of
    // the connection before a complete response, or on bytes that are not
    // HTTP (Error() says which).
    std::optional<WireResponse> Next(bool headRequest, std::chrono::milliseconds timeout);
    bool PeerClosed() const { return eof; }
    const std::string& Error() const { return error; }
    // Unparsed gives what came in after the last complete response.
    const std::string& Unparsed() const { return pending; }

  private:
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd;
    bool eof = false;
    std::string pending;
    std::string error;
};

}  // namespace testsupport
