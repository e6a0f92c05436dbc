/*
 * Checks the functions that write the start of a response: the status line, single header lines
 * and the cached Date line. Each appends to a string the caller owns, so the tests compare the
 * whole string after one or more calls. The last test looks at a complete answer from OwnAnswer,
 * split at its blank line.
 */
#include "platform/http/response-head.hpp"

#include <gtest/gtest.h>

#include "platform/http/request-rules.hpp"

namespace {

using namespace std::chrono_literals;

TEST(ResponseHead, StatusAndHeaderLines) {
    struct Case {
        int protoMinor;
        int status;
        std::string want;
    };
    const Case cases[] = {
        {1, 200, "HTTP/1.1 200 OK\r\n"},
        {0, 404, "HTTP/1.0 404 Not Found\r\n"},
        {1, 299, "HTTP/1.1 299 status code 299\r\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        http::AppendStatusLine(out, c.protoMinor, c.status);
        EXPECT_EQ(out, c.want);
    }
    // The leading x shows that the calls append and do not overwrite. CR and LF in a value each
    // become one space, so the value cannot start a header line of its own.
    std::string out = "x";
    http::AppendHeaderLine(out, "X-A", "one\r\nSet-Cookie: forged");
    http::AppendHeaderLine(out, "X-B", "");
    EXPECT_EQ(out, "xX-A: one  Set-Cookie: forged\r\nX-B: \r\n");
}

// The cache makes the text once per second of its clock, whatever the
// fraction, and anew as soon as the second changes.
TEST(ResponseHead, DateIsMadeOncePerSecondOfItsClock) {
    std::chrono::system_clock::time_point now =
        std::chrono::sys_days{std::chrono::November / 6 / 1994} + 8h + 49min + 37s + 100ms;
    int readings = 0;
    // The lambda reads now by reference, so the test moves the cache's clock by changing that
    // variable.
    http::DateCache cache([&] {
        ++readings;
        return now;
    });
    std::string out;
    cache.Append(out);
    EXPECT_EQ(out, "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
    // 37.1 s plus 0.8 s is 37.9 s, still the same second; the next step of 0.1 s reaches 38.0 s
    // and must give new text.
    now += 800ms;
    out.clear();
    cache.Append(out);
    EXPECT_EQ(out, "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n");
    now += 100ms;
    out.clear();
    cache.Append(out);
    EXPECT_EQ(out, "Date: Sun, 06 Nov 1994 08:49:38 GMT\r\n");
    // A clock set back must give new text too, so it is not enough to look for a later second.
    now -= 24h;
    out.clear();
    cache.Append(out);
    EXPECT_EQ(out, "Date: Sat, 05 Nov 1994 08:49:38 GMT\r\n");
    // Four calls, four readings: the clock is read on each Append, even when the text is reused.
    EXPECT_EQ(readings, 4);
}

// The server's own answers are written with the same head functions.
TEST(ResponseHead, OwnAnswerIsACompletePlainTextResponse) {
    const std::string a = http::OwnAnswer(431);
    const std::string head = a.substr(0, a.find("\r\n\r\n") + 4);
    EXPECT_TRUE(
        head.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"
                         "Content-Type: text/plain; charset=utf-8\r\n"
                         "Content-Length: 35\r\n"
                         "Date: "))
        << head;
    EXPECT_TRUE(head.ends_with(" GMT\r\nConnection: close\r\n\r\n")) << head;
    EXPECT_EQ(a.substr(head.size()), "431 Request Header Fields Too Large");
}

}  // namespace
