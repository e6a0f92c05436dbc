#include "support/raw-connection.hpp"
#include "support/wire-client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000000));
}

bool lowerEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
        if (x != b[i]) {
            return false;
        }
    }
    return true;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return std::string(s);
}

// parseHead fills r from a status line and header lines ending in CR LF.
bool parseHead(std::string_view head, WireResponse& r) {
    size_t eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ') {
        return false;
    }
    r.Proto = std::string(line.substr(0, 8));
    r.Status = 0;
    for (size_t i = 9; i < 12; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return false;
        }
        r.Status = r.Status * 10 + (line[i] - '0');
    }
    r.Reason = line.size() > 13 ? std::string(line.substr(13)) : "";
    for (size_t at = eol + 2; at < head.size(); at = eol + 2) {
        eol = head.find("\r\n", at);
        const std::string_view field = head.substr(at, eol - at);
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return false;
        }
        r.Headers.emplace_back(std::string(field.substr(0, colon)), trimmed(field.substr(colon + 1)));
    }
    return true;
}

}  // namespace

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
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return result;
        }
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
    const auto deadline = Clock::now() + timeout;
    char buf[65536];
    while (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return false;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return true;
        }
    }
    return true;
}

void RawConnection::ShutdownWrite() const {
    if (fd >= 0) {
        ::shutdown(fd, SHUT_WR);
    }
}

void RawConnection::Abort() {
    if (fd >= 0) {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    Close();
}

void RawConnection::Close() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

bool ResponseStream::fill(Clock::time_point deadline) {
    if (eof) {
        return false;
    }
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            error = "timeout";
            return false;
        }
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            eof = true;
            error = n == 0 ? "closed" : std::string("recv: ") + std::strerror(errno);
            return false;
        }
        pending.append(buf, static_cast<size_t>(n));
        return true;
    }
}

std::optional<WireResponse> ResponseStream::Next(bool headRequest, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
    WireResponse r;
    if (!parseHead(std::string_view(pending).substr(0, headEnd + 2), r)) {
        error = "malformed response: " + pending.substr(0, std::min<size_t>(headEnd, 200));
        return std::nullopt;
    }
    const size_t bodyStart = headEnd + 4;
    size_t length = 0;
    const bool noBody = headRequest || (r.Status >= 100 && r.Status < 200) || r.Status == 204 || r.Status == 304;
    if (!noBody) {
        if (lowerEqual(r.Header("Transfer-Encoding"), "chunked")) {
            error = "chunked response";
            return std::nullopt;
        }
        if (!r.HasHeader("Content-Length")) {
            while (fill(deadline)) {
            }
            if (!eof) {
                return std::nullopt;
            }
            length = pending.size() - bodyStart;
        } else {
            for (const char c : r.Header("Content-Length")) {
                if (c < '0' || c > '9') {
                    error = "bad Content-Length";
                    return std::nullopt;
                }
                length = length * 10 + static_cast<size_t>(c - '0');
            }
        }
        while (pending.size() < bodyStart + length) {
            if (!fill(deadline)) {
                return std::nullopt;
            }
        }
        r.Body = pending.substr(bodyStart, length);
    }
    pending.erase(0, bodyStart + length);
    return r;
}

}  // namespace testsupport
