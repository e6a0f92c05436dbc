/*
 * Gives tests a bare TCP client whose sends and reads are bounded by a deadline. Both follow the
 * same pattern: poll for readiness with the time left, then make one non-blocking call, and go
 * round again if it was interrupted or found nothing to do. RawConnection owns its descriptor, and
 * -1 stands for a failed connect or a closed connection.
 */
#include "support/raw-connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting for ever. A passed deadline
// gives 0, so poll still looks once without waiting. The upper bound of 1000000 ms keeps the value
// within an int.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000000));
}

// waitReady waits until fd is ready for events; false when the deadline
// passed first.
bool waitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A poll error also counts as ready, so the recv or send that follows can report what is
        // wrong.
        return ready != 0;
    }
}

}  // namespace

std::expected<int, std::string> ConnectLoopback(uint16_t port, int receiveBuffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::unexpected(std::string("socket: ") + std::strerror(errno));
    }
    // Set before connect, because the handshake already announces the window to the peer.
    if (receiveBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // The text is taken before close, which may change errno.
        std::string error = std::string("connect: ") + std::strerror(errno);
        ::close(fd);
        return std::unexpected(std::move(error));
    }
    return fd;
}

Received Receive(int fd, Clock::time_point deadline) {
    for (;;) {
        if (!waitReady(fd, POLLIN, deadline)) {
            return {.Bytes = "", .Closed = false, .Error = "timeout"};
        }
        char buf[65536];
        // Even after poll reports data, a blocking recv could find none and hang past the
        // deadline; MSG_DONTWAIT turns that into EAGAIN and another wait.
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            std::string why = n == 0 ? "closed" : std::string("recv: ") + std::strerror(errno);
            // A reset or other read error counts as closed too; Error tells it from an orderly
            // end.
            return {.Bytes = "", .Closed = true, .Error = std::move(why)};
        }
        return {.Bytes = std::string(buf, static_cast<size_t>(n)), .Closed = false, .Error = ""};
    }
}

RawConnection::RawConnection(uint16_t port, int receiveBuffer) {
    auto connected = ConnectLoopback(port, receiveBuffer);
    if (connected) {
        fd = *connected;
    } else {
        connectError = connected.error();
    }
}

RawConnection::~RawConnection() { Close(); }

RawConnection::SendResult RawConnection::SendFor(std::string_view bytes, std::chrono::milliseconds timeout) const {
    SendResult result;
    const auto deadline = Clock::now() + timeout;
    while (result.Sent < bytes.size()) {
        if (fd < 0) {
            result.PeerGone = true;
            return result;
        }
        if (!waitReady(fd, POLLOUT, deadline)) {
            return result;
        }
        // A send may take only part: if 60 of 100 bytes go out, the next round offers the
        // remaining 40. MSG_NOSIGNAL makes a closed peer an error instead of a SIGPIPE that would
        // end the test process.
        const ssize_t n =
            ::send(fd, bytes.data() + result.Sent, bytes.size() - result.Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            result.PeerGone = true;
            return result;
        }
        result.Sent += static_cast<size_t>(n);
    }
    return result;
}

bool RawConnection::SendAll(std::string_view bytes, std::chrono::milliseconds timeout) const {
    const SendResult r = SendFor(bytes, timeout);
    return r.Sent == bytes.size();
}

bool RawConnection::WaitPeerGone(std::chrono::milliseconds timeout) const {
    if (fd < 0) {
        return true;
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const Received got = Receive(fd, deadline);
        if (got.Closed) {
            return true;
        }
        // No bytes and not closed can only mean that Receive ran into the deadline.
        if (got.Bytes.empty()) {
            return false;
        }
    }
}

// The server sees the end of the input, while its answers can still be read here.
void RawConnection::ShutdownWrite() const {
    if (fd >= 0) {
        ::shutdown(fd, SHUT_WR);
    }
}

void RawConnection::Abort() {
    if (fd >= 0) {
        // Linger switched on with a time of 0 makes close discard unsent data and reset the
        // connection, so it must be set before Close.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    Close();
}

void RawConnection::Close() {
    if (fd >= 0) {
        ::close(fd);
        // Makes a second Close do nothing, as when the destructor follows Abort; the kernel may
        // have given the old number to another file.
        fd = -1;
    }
}

}  // namespace testsupport
