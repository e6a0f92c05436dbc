/*
 * Builds a response's head by appending to the caller's string, so the parts stand in the order of
 * the calls. Header values go through one copier that keeps each on its own line, and the date
 * line comes from a cache. The blank line that ends a head is left to the caller.
 */
#include "platform/http/response-head.hpp"

#include <charconv>
#include <cstring>

#include "platform/http/header-map.hpp"
#include "platform/http/status-text.hpp"

namespace http {

void AppendNumber(std::string& out, uint64_t v) {
    char buf[24];
    // The largest uint64_t has 20 digits, so 24 bytes hold any value and the error code can be
    // ignored.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.append(buf, static_cast<size_t>(end - buf));
}

void AppendStatusLine(std::string& out, int protoMinor, int status) {
    // Nearly every answer is a 200, whose line is known in full.
    if (status == 200) {
        out.append(protoMinor == 0 ? std::string_view("HTTP/1.0 200 OK\r\n") : std::string_view("HTTP/1.1 200 OK\r\n"));
        return;
    }
    out.append(protoMinor == 0 ? "HTTP/1.0 " : "HTTP/1.1 ");
    AppendNumber(out, static_cast<uint64_t>(status));
    out.push_back(' ');
    const std::string_view text = StatusText(status);
    if (text.empty()) {
        out.append("status code ");
        AppendNumber(out, static_cast<uint64_t>(status));
    } else {
        out.append(text);
    }
    out.append("\r\n");
}

char* CopyHeaderValue(char* out, std::string_view value) {
    if (!HasLineBreak(value)) {
        std::memcpy(out, value.data(), value.size());
        return out + value.size();
    }
    // One byte replaces one byte, so the length stays value.size(), which callers rely on when
    // sizing: "a\r\nb" becomes "a", two spaces, "b", still four bytes.
    for (char c : value) {
        *out++ = c == '\r' || c == '\n' ? ' ' : c;
    }
    return out;
}

void AppendHeaderLine(std::string& out, std::string_view name, std::string_view value) {
    const size_t at = out.size();
    // The 4 counts ": " and CR LF. Text before at is kept, and the block is filled without being
    // zeroed first.
    out.resize_and_overwrite(at + name.size() + value.size() + 4, [&](char* p, size_t) {
        char* end = p + at;
        std::memcpy(end, name.data(), name.size());
        end += name.size();
        *end++ = ':';
        *end++ = ' ';
        end = CopyHeaderValue(end, value);
        *end++ = '\r';
        *end++ = '\n';
        return static_cast<size_t>(end - p);
    });
}

void AppendHeaderLines(std::string& out, const HeaderMap& header) {
    for (const HeaderMap::Entry& e : header.Entries()) {
        AppendHeaderLine(out, e.Name, e.Value);
    }
}

void DateCache::Append(std::string& out) {
    const auto t = now();
    const auto s = std::chrono::floor<std::chrono::seconds>(t);
    // second starts at the epoch, so without made a clock standing there would match it and append
    // a line not yet formed.
    if (s != second || !made) {
        std::memcpy(line, datePrefix.data(), datePrefix.size());
        httpdate::FormatTo(t, line + datePrefix.size());
        std::memcpy(line + sizeof line - 2, "\r\n", 2);
        second = s;
        made = true;
    }
    out.append(line, sizeof line);
}

void AppendDate(std::string& out) {
    thread_local DateCache cache;
    cache.Append(out);
}

}  // namespace http
