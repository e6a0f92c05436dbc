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

std::expected<int, std::string> ConnectLoopback(uint16_t port, int receiveBuffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::unexpected(std::string("socket: ") + std::strerror(errno));
    }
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
        std::string error = std::string("connect: ") + std::strerror(errno);
        ::close(fd);
        return std::unexpected(std::move(error));
    }
    return fd;
}

namespace {

using Clock = std::chrono::steady_clock;

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

enum class parsed { incomplete, done, bad };

// parseHead reads the status line and header lines of a complete head.
bool parseHead(std::string_view head, WireResponse& r) {
    size_t end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    const size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || !line.starts_with("HTTP/")) {
        return false;
    }
    r.Proto = std::string(line.substr(0, sp1));
    const size_t sp2 = line.find(' ', sp1 + 1);
    const std::string_view code = line.substr(sp1 + 1, sp2 == std::string_view::npos ? sp2 : sp2 - sp1 - 1);
    if (code.size() != 3) {
        return false;
    }
    r.Status = 0;
    for (char c : code) {
        if (c < '0' || c > '9') {
            return false;
        }
        r.Status = r.Status * 10 + (c - '0');
    }
    r.Reason = sp2 == std::string_view::npos ? "" : std::string(line.substr(sp2 + 1));
    size_t at = end + 2;
    while (at < head.size()) {
        end = head.find("\r\n", at);
        const std::string_view field = head.substr(at, end - at);
        at = end + 2;
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return false;
        }
        r.Headers.emplace_back(std::string(field.substr(0, colon)), std::string(trim(field.substr(colon + 1))));
    }
    return true;
}

// decodeChunked gives the bytes a chunked body takes in data, 0 while it is
// incomplete, or npos when it is malformed.
size_t decodeChunked(std::string_view data, std::string& body) {
    size_t at = 0;
    body.clear();
    for (;;) {
        const size_t eol = data.find("\r\n", at);
        if (eol == std::string_view::npos) {
            return 0;
        }
        size_t size = 0;
        size_t i = at;
        for (; i < eol && data[i] != ';'; ++i) {
            const char c = data[i];
            const int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (v < 0) {
                return std::string_view::npos;
            }
            size = size * 16 + static_cast<size_t>(v);
        }
        at = eol + 2;
        if (size == 0) {
            const size_t trailerEnd = data.find("\r\n", at);
            if (trailerEnd == std::string_view::npos) {
                return 0;
            }
            if (trailerEnd == at) {
                return at + 2;
            }
            const size_t end = data.find("\r\n\r\n", at);
            return end == std::string_view::npos ? 0 : end + 4;
        }
        if (data.size() < at + size + 2) {
            return 0;
        }
        body.append(data.substr(at, size));
        at += size + 2;
    }
}

parsed tryParse(std::string& pending, bool headRequest, bool eof, WireResponse& r) {
    const size_t headEnd = pending.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return parsed::incomplete;
    }
    r = WireResponse{};
    if (!parseHead(std::string_view(pending).substr(0, headEnd + 2), r)) {
        return parsed::bad;
    }
    const size_t bodyStart = headEnd + 4;
    const bool noBody = headRequest || (r.Status >= 100 && r.Status < 200) || r.Status == 204 || r.Status == 304;
    if (noBody) {
        pending.erase(0, bodyStart);
        return parsed::done;
    }
    if (equalFold(r.Header("Transfer-Encoding"), "chunked")) {
        const size_t used = decodeChunked(std::string_view(pending).substr(bodyStart), r.Body);
        if (used == std::string_view::npos) {
            return parsed::bad;
        }
        if (used == 0) {
            return parsed::incomplete;
        }
        pending.erase(0, bodyStart + used);
        return parsed::done;
    }
    if (r.HasHeader("Content-Length")) {
        const std::string text = r.Header("Content-Length");
        size_t length = 0;
        for (char c : text) {
            if (c < '0' || c > '9') {
                return parsed::bad;
            }
            length = length * 10 + static_cast<size_t>(c - '0');
        }
        if (pending.size() - bodyStart < length) {
            return parsed::incomplete;
        }
        r.Body = pending.substr(bodyStart, length);
        pending.erase(0, bodyStart + length);
        return parsed::done;
    }
    if (!eof) {
        return parsed::incomplete;
    }
    r.Body = pending.substr(bodyStart);
    pending.clear();
    return parsed::done;
}

}  // namespace

std::string WireResponse::Header(std::string_view name) const {
    for (const auto& [n, v] : Headers) {
        if (equalFold(n, name)) {
            return v;
        }
    }
    return "";
}

bool WireResponse::HasHeader(std::string_view name) const { return HeaderCount(name) > 0; }

size_t WireResponse::HeaderCount(std::string_view name) const {
    size_t n = 0;
    for (const auto& h : Headers) {
        n += equalFold(h.first, name) ? 1 : 0;
    }
    return n;
}

WireClient::WireClient(uint16_t port, int receiveBuffer) {
    auto connected = ConnectLoopback(port, receiveBuffer);
    if (connected) {
        fd = *connected;
    } else {
        error = connected.error();
    }
}

WireClient::~WireClient() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool WireClient::Send(std::string_view bytes) {
    while (!bytes.empty() && fd >= 0) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = std::string("send: ") + std::strerror(errno);
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return fd >= 0;
}

bool WireClient::fill(Clock::time_point deadline) {
    if (fd < 0 || eof) {
        return false;
    }
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            error = "timeout";
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            error = "timeout";
            return false;
        }
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) {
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

std::optional<WireResponse> WireClient::ReadResponse(bool headRequest, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        WireResponse r;
        switch (tryParse(pending, headRequest, eof, r)) {
            case parsed::done:
                return r;
            case parsed::bad:
                error = "malformed response";
                return std::nullopt;
            case parsed::incomplete:
                break;
        }
        if (!fill(deadline)) {
            if (eof && tryParse(pending, headRequest, true, r) == parsed::done) {
                return r;
            }
            return std::nullopt;
        }
    }
}

std::vector<WireResponse> WireClient::ReadResponses(size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::vector<WireResponse> out;
    while (out.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto r = ReadResponse(false, std::max(left, std::chrono::milliseconds{1}));
        if (!r) {
            break;
        }
        out.push_back(std::move(*r));
    }
    return out;
}

bool WireClient::WaitClosed(std::chrono::milliseconds timeout) {
    bool closed = false;
    (void)ReadUntilClosed(timeout, &closed);
    return closed;
}

std::string WireClient::ReadUntilClosed(std::chrono::milliseconds timeout, bool* closed) {
    const auto deadline = Clock::now() + timeout;
    while (fill(deadline)) {
    }
    if (closed != nullptr) {
        *closed = eof;
    }
    std::string out;
    out.swap(pending);
    return out;
}

std::optional<WireResponse> Exchange(uint16_t port, std::string_view request, bool headRequest) {
    WireClient c(port);
    if (!c.Connected() || !c.Send(request)) {
        return std::nullopt;
    }
    return c.ReadResponse(headRequest);
}

}  // namespace testsupport
