/*
 * Judges requests by their header lines and request line, and builds the plain-text response the
 * server sends on its own. The checks read only their arguments and change nothing, so none
 * depends on another having run. OwnAnswer also takes in the current date.
 */
#include "platform/http/request-rules.hpp"

#include <algorithm>

#include "platform/base/ascii.hpp"
#include "platform/http/header-map.hpp"
#include "platform/http/response-head.hpp"
#include "platform/http/status-text.hpp"
#include "platform/http/url.hpp"

namespace http {

namespace {

bool allDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int CheckRequestHeader(const Request& r) {
    size_t hosts = 0;
    size_t codings = 0;
    std::string_view host;
    std::string_view coding;
    for (const auto& [name, value] : r.Header.Lines()) {
        if (ascii::EqualFold(name, "Host")) {
            // The first value is kept while the count goes on; a second line is refused below by
            // the count alone, whatever it holds.
            host = hosts++ == 0 ? std::string_view(value) : host;
        } else if (ascii::EqualFold(name, "Transfer-Encoding")) {
            coding = codings++ == 0 ? std::string_view(value) : coding;
        }
    }
    // An HTTP/1.0 request may lack Host; host is then empty and must still pass ValidHostHeader.
    // This test comes first, so a request failing both gets 400, not 501.
    if (hosts > 1 || (hosts == 0 && r.ProtoMinor >= 1) || !ValidHostHeader(host)) {
        return 400;
    }
    // Only chunked is understood; any other coding would leave the body's
    // end unknown and the connection out of step.
    if (codings > 1 || (codings == 1 && !ascii::EqualFold(ascii::TrimBlanks(coding), "chunked"))) {
        return 501;
    }
    return 0;
}

bool WantsKeepAlive(const Request& r) {
    bool close = false;
    bool keepAlive = false;
    for (const auto& [name, value] : r.Header.Lines()) {
        if (ascii::EqualFold(name, "Connection")) {
            close = close || HasToken(value, "close");
            keepAlive = keepAlive || HasToken(value, "keep-alive");
        }
    }
    // All Connection lines have been read by now, so "close" on one outweighs "keep-alive" on
    // another in either version.
    return r.ProtoMinor >= 1 ? !close : keepAlive && !close;
}

// CheckRequestHeader lets chunked through whatever the version, so HTTP/1.0 needs this separate
// test.
bool FramingEndsConnection(const Request& r) { return r.ProtoMinor == 0 && r.Header.Count("Transfer-Encoding") > 0; }

bool WellFormedRequestLine(std::string_view data) {
    const size_t end = data.find("\r\n");
    if (end == std::string_view::npos) {
        return false;
    }
    const std::string_view line = data.substr(0, end);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces must part three fields, the first two not empty: "GET / HTTP/2.0" has
    // them at 3 and 5, while "GET  HTTP/2.0" fails with 3 and 4.
    if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1 ||
        line.find(' ', sp2 + 1) != std::string_view::npos) {
        return false;
    }
    std::string_view version = line.substr(sp2 + 1);
    if (!version.starts_with("HTTP/")) {
        return false;
    }
    version.remove_prefix(5);
    // Only the first dot splits the version, so "1.1.1" leaves "1.1", which is not all digits, and
    // fails.
    const size_t dot = version.find('.');
    return dot != std::string_view::npos && allDigits(version.substr(0, dot)) && allDigits(version.substr(dot + 1));
}

std::string OwnAnswer(int status) {
    // The body is formed first because Content-Length needs its size: "400 Bad Request" gives 15.
    std::string text = std::to_string(status);
    text.push_back(' ');
    text.append(StatusText(status));
    std::string out;
    AppendStatusLine(out, 1, status);
    AppendHeaderLine(out, "Content-Type", "text/plain; charset=utf-8");
    AppendHeaderLine(out, "Content-Length", std::to_string(text.size()));
    AppendDate(out);
    AppendHeaderLine(out, "Connection", "close");
    out.append("\r\n");
    out.append(text);
    return out;
}

}  // namespace http
