#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// A loopback connection that sends with a deadline (a server that stops
// reading must not hang the test), and for clients that misbehave on
// purpose resets instead of closing or half-closes. One thread may send
// while another reads the answers through a ResponseStream.
namespace testsupport {

// ConnectLoopback opens a TCP connection to 127.0.0.1:port, with Nagle off
// and, when receiveBuffer is not 0, a shrunk receive buffer.
std::expected<int, std::string> ConnectLoopback(uint16_t port, int receiveBuffer = 0);

// Received is what one read of a descriptor gave: bytes, the end of the
// connection (Closed), or neither when the deadline came first. Error says
// "closed", "recv: ..." or "timeout" when there are no bytes.
struct Received {
    std::string Bytes;
    bool Closed = false;
    std::string Error;
};
// Receive waits until deadline for bytes on fd and reads what is there.
Received Receive(int fd, std::chrono::steady_clock::time_point deadline);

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

    // WaitPeerGone waits for the end of the connection, discarding what comes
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

}  // namespace testsupport
