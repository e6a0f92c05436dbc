/*
 * Sends raw requests and cuts the incoming bytes into responses. ResponseStream collects bytes in
 * pending: fill appends what one read brings, take removes a complete response from the front, and
 * Next alternates the two until a response is whole or the deadline passes. Bytes beyond that
 * response stay in pending, which is how pipelined answers are read one by one. WireClient joins
 * such a stream to a connection, and Exchange does a single round trip on a new one.
 */
#include "support/wire-client.hpp"

#include <algorithm>

#include "platform/base/ascii.hpp"
#include "platform/http/status-text.hpp"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// parseHead reads a status line ("HTTP/1.x NNN reason") and the header
// lines of a complete head, each ending in CR LF.
std::optional<WireResponse> parseHead(std::string_view head) {
    size_t end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    // The version fills bytes 0 to 7 and the status bytes 9 to 11, so "HTTP/1.1 200" with no
    // reason is the shortest line accepted.
    if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ' || (line.size() > 12 && line[12] != ' ')) {
        return std::nullopt;
    }
    WireResponse r;
    r.Proto = std::string(line.substr(0, 8));
    for (const char c : line.substr(9, 3)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        r.Status = r.Status * 10 + (c - '0');
    }
    r.Reason = line.size() > 13 ? std::string(line.substr(13)) : "";
    // Steps from line to line: in "HTTP/1.1 200 OK\r\nA: b\r\n" the first line ends at 15, the
    // field runs from 17 to 21, and the next start, 23, is the size, which ends the loop. Each
    // find succeeds only because the caller keeps the last line's CR LF.
    for (size_t at = end + 2; at < head.size(); at = end + 2) {
        end = head.find("\r\n", at);
        const std::string_view field = head.substr(at, end - at);
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            return std::nullopt;
        }
        r.Headers.emplace_back(std::string(field.substr(0, colon)),
                               std::string(ascii::TrimBlanks(field.substr(colon + 1))));
    }
    return r;
}

}  // namespace

std::string WireResponse::Header(std::string_view name) const {
    for (const auto& [n, v] : Headers) {
        if (ascii::EqualFold(n, name)) {
            return v;
        }
    }
    return "";
}

bool WireResponse::HasHeader(std::string_view name) const { return HeaderCount(name) > 0; }

size_t WireResponse::HeaderCount(std::string_view name) const {
    return static_cast<size_t>(
        std::count_if(Headers.begin(), Headers.end(), [&](const auto& h) { return ascii::EqualFold(h.first, name); }));
}

bool ResponseStream::fill(Clock::time_point deadline) {
    if (fd < 0 || eof) {
        return false;
    }
    Received got = Receive(fd, deadline);
    // No bytes means the peer closed, the deadline passed or the read failed. eof is set only for
    // a close, so a later call can still read after a timeout.
    if (got.Bytes.empty()) {
        eof = got.Closed;
        error = std::move(got.Error);
        return false;
    }
    pending += got.Bytes;
    return true;
}

std::expected<std::optional<WireResponse>, std::string> ResponseStream::take(bool headRequest) {
    const size_t headEnd = pending.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return std::nullopt;
    }
    // The + 2 keeps the CR LF of the last header line, which parseHead relies on, and leaves out
    // the empty line.
    std::optional<WireResponse> r = parseHead(std::string_view(pending).substr(0, headEnd + 2));
    if (!r) {
        return std::unexpected("malformed response: " + pending.substr(0, std::min<size_t>(headEnd, 200)));
    }
    const size_t bodyStart = headEnd + 4;
    // Decided before any length header is looked at: a HEAD or 304 answer may carry the
    // Content-Length of a body that is not sent, and waiting for it would run into the timeout.
    if (headRequest || !http::BodyAllowedForStatus(r->Status)) {
        pending.erase(0, bodyStart);
        return r;
    }
    size_t used = 0;
    if (r->HasHeader("Transfer-Encoding")) {
        // The server frames every body by its length; anything else is a
        // fault to report, not a body to decode.
        return std::unexpected("response with Transfer-Encoding");
    }
    if (r->HasHeader("Content-Length")) {
        size_t length = 0;
        for (const char c : r->Header("Content-Length")) {
            if (c < '0' || c > '9') {
                return std::unexpected("bad Content-Length");
            }
            length = length * 10 + static_cast<size_t>(c - '0');
        }
        // Nothing has been removed from pending yet, so the next call parses the same head again
        // with more bytes behind it.
        if (pending.size() - bodyStart < length) {
            return std::nullopt;
        }
        r->Body = pending.substr(bodyStart, length);
        used = length;
    } else if (!eof) {
        // Without a length only the end of the connection completes the body, so this waits until
        // fill has set eof.
        return std::nullopt;
    } else {
        used = pending.size() - bodyStart;
        r->Body = pending.substr(bodyStart);
    }
    // Removes just this response; the start of a following one stays for the next call.
    pending.erase(0, bodyStart + used);
    return r;
}

std::optional<WireResponse> ResponseStream::Next(bool headRequest, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // After the last read fails, one more try: the end of the connection
    // completes a body that runs to it.
    for (bool more = true;; more = more && fill(deadline)) {
        auto r = take(headRequest);
        if (!r) {
            error = std::move(r.error());
            return std::nullopt;
        }
        if (r->has_value() || !more) {
            return std::move(*r);
        }
    }
}

std::string ResponseStream::ReadUntilClosed(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (fill(deadline)) {
    }
    // Hands the bytes over and leaves pending empty, so they are not returned twice or parsed
    // later.
    return std::exchange(pending, {});
}

// conn is declared before in, so the descriptor exists when the stream takes it.
WireClient::WireClient(uint16_t port, int receiveBuffer)
    : conn(port, receiveBuffer), in(conn.Fd()), error(conn.ConnectError()) {}

bool WireClient::Send(std::string_view bytes) {
    if (!conn.Connected()) {
        return false;
    }
    // Bounded, so a server that stops reading fails the test instead of
    // hanging it.
    const RawConnection::SendResult r = conn.SendFor(bytes, 30s);
    if (r.Sent < bytes.size()) {
        error = r.PeerGone ? "send: the connection is gone" : "send: timeout";
        return false;
    }
    return true;
}

std::optional<WireResponse> WireClient::ReadResponse(bool headRequest, std::chrono::milliseconds timeout) {
    return in.Next(headRequest, timeout);
}

std::vector<WireResponse> WireClient::ReadResponses(size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::vector<WireResponse> out;
    while (out.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // All responses share one deadline: with 5 s allowed and 4.2 s used, the next read gets
        // 800 ms. The floor of 1 ms keeps the value positive once the deadline has passed.
        auto r = in.Next(false, std::max(left, std::chrono::milliseconds{1}));
        if (!r) {
            break;
        }
        out.push_back(std::move(*r));
    }
    return out;
}

bool WireClient::WaitClosed(std::chrono::milliseconds timeout) {
    (void)in.ReadUntilClosed(timeout);
    return in.PeerClosed();
}

std::string WireClient::ReadUntilClosed(std::chrono::milliseconds timeout, bool* closed) {
    std::string out = in.ReadUntilClosed(timeout);
    if (closed != nullptr) {
        *closed = in.PeerClosed();
    }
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
