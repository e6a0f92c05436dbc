#include "platform/http/connection-response.hpp"

#include <charconv>
#include <chrono>

#include "platform/http/limits.hpp"
#include "platform/http/status-text.hpp"
#include "platform/httpdate/httpdate.hpp"

namespace http {

namespace {

void appendNumber(std::string& out, uint64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, static_cast<size_t>(end - buf));
}

bool parseLength(std::string_view text, uint64_t& out) {
    if (text.empty() || text.size() > 18) {
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out = v;
    return true;
}

bool validHeaderName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!token) {
            return false;
        }
    }
    return true;
}

// A line break inside a value would let it forge headers of its own.
void appendValue(std::string& out, std::string_view value) {
    for (char c : value) {
        out.push_back(c == '\r' || c == '\n' ? ' ' : c);
    }
}

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

bool HasToken(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        const size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
            item.remove_prefix(1);
        }
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
            item.remove_suffix(1);
        }
        if (item.size() != token.size()) {
            continue;
        }
        bool same = true;
        for (size_t i = 0; i < item.size() && same; ++i) {
            same = lowerASCII(item[i]) == lowerASCII(token[i]);
        }
        if (same) {
            return true;
        }
    }
    return false;
}

void AppendDate(std::string& out) {
    struct cache {
        std::chrono::sys_seconds second{};
        char text[httpdate::FormattedLength] = {};
    };
    thread_local cache c;
    const auto now = std::chrono::system_clock::now();
    const auto second = std::chrono::floor<std::chrono::seconds>(now);
    if (second != c.second || c.text[0] == 0) {
        httpdate::FormatTo(now, c.text);
        c.second = second;
    }
    out.append("Date: ");
    out.append(c.text, httpdate::FormattedLength);
    out.append("\r\n");
}

void ConnectionResponse::Begin(bool head, int minor, bool keepAliveWanted) {
    header.Clear();
    this->head.clear();
    body.clear();
    written = 0;
    declared = 0;
    status = 0;
    protoMinor = minor;
    headRequest = head;
    keepAlive = keepAliveWanted;
    wrote = false;
    bodyAllowed = true;
    hasDeclared = false;
    hasDate = false;
}

void ConnectionResponse::WriteHeader(int code) {
    if (wrote) {
        return;
    }
    wrote = true;
    if (code < 100 || code > 999) {
        code = 500;
    }
    status = code;
    bodyAllowed = BodyAllowedForStatus(code);
    head.append(protoMinor == 0 ? "HTTP/1.0 " : "HTTP/1.1 ");
    appendNumber(head, static_cast<uint64_t>(code));
    head.push_back(' ');
    const std::string_view text = StatusText(code);
    if (text.empty()) {
        head.append("status code ");
        appendNumber(head, static_cast<uint64_t>(code));
    } else {
        head.append(text);
    }
    head.append("\r\n");
    appendHandlerHeaders();
}

// The headers go out as they stand now, so later changes to the map are not
// seen; the framing headers are the server's to decide and wait for Finish.
void ConnectionResponse::appendHandlerHeaders() {
    for (const HeaderMap::Entry& e : header.Entries()) {
        const std::string_view name = e.Name;
        if (name == "Content-Length") {
            hasDeclared = bodyAllowed && parseLength(e.Value, declared);
            continue;
        }
        if (name == "Transfer-Encoding") {
            continue;
        }
        if (name == "Connection") {
            if (HasToken(e.Value, "close")) {
                keepAlive = false;
            }
            continue;
        }
        if (!bodyAllowed && name == "Content-Type") {
            continue;
        }
        if (!validHeaderName(name)) {
            continue;
        }
        if (name == "Date") {
            hasDate = true;
        }
        head.append(name);
        head.append(": ");
        appendValue(head, e.Value);
        head.append("\r\n");
    }
}

Result<size_t> ConnectionResponse::Write(std::string_view bytes) {
    if (!wrote) {
        WriteHeader(200);
    }
    if (!bodyAllowed) {
        return Fail("http: request method or response status code does not allow body");
    }
    if (headRequest) {
        written += bytes.size();
        return bytes.size();
    }
    if (hasDeclared && written + bytes.size() > declared) {
        const size_t room = static_cast<size_t>(declared - written);
        body.append(bytes.substr(0, room));
        written += room;
        return Fail("http: wrote more than the declared Content-Length");
    }
    body.append(bytes);
    written += bytes.size();
    return bytes.size();
}

void ConnectionResponse::Finish() {
    if (!wrote) {
        WriteHeader(200);
    }
    if (bodyAllowed) {
        if (hasDeclared) {
            head.append("Content-Length: ");
            appendNumber(head, declared);
            head.append("\r\n");
            if (!headRequest && written < declared) {
                keepAlive = false;
            }
        } else if (!headRequest || written > 0) {
            head.append("Content-Length: ");
            appendNumber(head, written);
            head.append("\r\n");
        }
    }
    if (!hasDate) {
        AppendDate(head);
    }
    if (!keepAlive && protoMinor >= 1) {
        head.append("Connection: close\r\n");
    } else if (keepAlive && protoMinor == 0) {
        head.append("Connection: keep-alive\r\n");
    }
    head.append("\r\n");
}

void ConnectionResponse::Release() {
    if (body.capacity() > limits::KeptBodyCapacity) {
        std::string().swap(body);
    }
    if (head.capacity() > limits::KeptBodyCapacity) {
        std::string().swap(head);
    }
}

}  // namespace http
