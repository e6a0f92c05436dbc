/*
 * Pins down the rules applied to a request once its header is parsed, and the small helpers around
 * them: which status refuses it, whether the connection may go on afterwards, how a bad request
 * line is told from a bad version, and what the server's own answer looks like. Requests are built
 * in memory by withHeaders, so no reader or socket takes part. SplitHostPort is tested on its own
 * with plain strings.
 */
#include "platform/http/request-rules.hpp"

#include <gtest/gtest.h>

#include "platform/http/host-port.hpp"
#include "platform/httpdate/httpdate.hpp"

namespace {

// Lines are added one by one, so a name given twice, in whatever case, reaches the rule under test
// as two lines.
http::Request withHeaders(int minor, std::initializer_list<std::pair<const char*, const char*>> lines) {
    http::Request r;
    r.ProtoMinor = minor;
    for (const auto& [name, value] : lines) {
        r.Header.Add(name, value);
    }
    return r;
}

TEST(CheckRequestHeader, HostAndTransferCoding) {
    struct Case {
        const char* name;
        http::Request request;
        int status;
    };
    // Status 0 lets the request pass. HTTP/1.1 needs exactly one Host line, though its value may
    // be empty; two are refused even when they agree. HTTP/1.0 may omit Host, but a malformed one
    // still gets 400. Chunked alone is the one coding accepted here, in any case; gzip before it
    // gives 501 on one line or two.
    const Case cases[] = {
        {"1.1 with host", withHeaders(1, {{"Host", "example.org"}}), 0},
        {"1.1 empty host", withHeaders(1, {{"host", ""}}), 0},
        {"1.1 without host", withHeaders(1, {}), 400},
        {"1.0 without host", withHeaders(0, {}), 0},
        {"two hosts", withHeaders(1, {{"Host", "a"}, {"HOST", "a"}}), 400},
        {"host with a slash", withHeaders(1, {{"Host", "a/b"}}), 400},
        {"host with userinfo", withHeaders(0, {{"Host", "u@a"}}), 400},
        {"chunked", withHeaders(1, {{"Host", "a"}, {"Transfer-Encoding", "Chunked"}}), 0},
        {"gzip", withHeaders(1, {{"Host", "a"}, {"Transfer-Encoding", "gzip"}}), 501},
        {"two codings", withHeaders(1, {{"Host", "a"}, {"Transfer-Encoding", "gzip, chunked"}}), 501},
        {"two coding lines",
         withHeaders(1, {{"Host", "a"}, {"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}), 501},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http::CheckRequestHeader(c.request), c.status) << c.name;
    }
}

TEST(WantsKeepAlive, ByVersionAndConnectionTokens) {
    // Without a Connection token 1.1 stays open and 1.0 closes. Tokens are gathered from every
    // Connection line without regard to case, and close beats keep-alive when both are given.
    EXPECT_TRUE(http::WantsKeepAlive(withHeaders(1, {})));
    EXPECT_FALSE(http::WantsKeepAlive(withHeaders(1, {{"Connection", "close"}})));
    EXPECT_FALSE(http::WantsKeepAlive(withHeaders(1, {{"Connection", "upgrade"}, {"connection", "Close"}})));
    EXPECT_FALSE(http::WantsKeepAlive(withHeaders(0, {})));
    EXPECT_TRUE(http::WantsKeepAlive(withHeaders(0, {{"Connection", "Keep-Alive"}})));
    EXPECT_FALSE(http::WantsKeepAlive(withHeaders(0, {{"Connection", "keep-alive, close"}})));
}

TEST(FramingEndsConnection, TransferCodingOnHttp10) {
    EXPECT_TRUE(http::FramingEndsConnection(withHeaders(0, {{"Transfer-Encoding", "chunked"}})));
    // The presence of the header decides, not its value: an empty one counts too.
    EXPECT_TRUE(http::FramingEndsConnection(withHeaders(0, {{"transfer-encoding", ""}})));
    EXPECT_FALSE(http::FramingEndsConnection(withHeaders(0, {{"Content-Length", "3"}})));
    EXPECT_FALSE(http::FramingEndsConnection(withHeaders(1, {{"Transfer-Encoding", "chunked"}})));
}

TEST(WellFormedRequestLine, OnlyTheVersionMayBeWrong) {
    for (const char* ok : {"GET / HTTP/2.0\r\n", "GET / HTTP/0.9\r\nHost: a\r\n", "PRI * HTTP/10.12\r\n"}) {
        EXPECT_TRUE(http::WellFormedRequestLine(ok)) << ok;
    }
    // The first lacks the line's end, which must have come before the line can be judged; the
    // others break the spacing, the protocol name, the digits.digits form or the count of three
    // parts.
    for (const char* bad : {"GET / HTTP/2.0", "GET /  HTTP/2.0\r\n", " GET / HTTP/2.0\r\n", "GET / HTTQ/2.0\r\n",
                            "GET / HTTP/2\r\n", "GET / HTTP/x.0\r\n", "GET HTTP/1.1\r\n", "GET / HTTP/1.1 x\r\n"}) {
        EXPECT_FALSE(http::WellFormedRequestLine(bad)) << bad;
    }
}

TEST(OwnAnswer, PlainTextAndClose) {
    const std::string a = http::OwnAnswer(431);
    const std::string head =
        "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "Content-Length: 35\r\nDate: ";
    // Must stop the test on failure, since substr below throws when its start lies past the end of
    // a shorter answer.
    ASSERT_TRUE(a.starts_with(head)) << a;
    // The date changes from run to run, so it is cut out by its fixed length and only has to
    // parse; the text on both sides is compared exactly.
    EXPECT_TRUE(httpdate::Parse(a.substr(head.size(), httpdate::FormattedLength)).has_value()) << a;
    EXPECT_EQ(a.substr(head.size() + httpdate::FormattedLength),
              "\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");
}

TEST(SplitHostPort, Forms) {
    struct Case {
        const char* addr;
        bool ok;
        const char* host;
        const char* port;
    };
    // Either side of the colon may be empty, but the colon itself may not be missing. An IPv6 host
    // needs brackets, which are stripped; "::1:80" is refused because nothing tells where its host
    // ends.
    const Case cases[] = {
        {"127.0.0.1:8080", true, "127.0.0.1", "8080"},
        {":80", true, "", "80"},
        {"example.org:http", true, "example.org", "http"},
        {"[::1]:443", true, "::1", "443"},
        {"[::]:0", true, "::", "0"},
        {"host:", true, "host", ""},
        {"127.0.0.1", false, "", ""},
        {"::1:80", false, "", ""},
        {"[::1]", false, "", ""},
        {"[::1:80", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& c : cases) {
        auto got = http::SplitHostPort(c.addr);
        ASSERT_EQ(got.has_value(), c.ok) << c.addr;
        if (c.ok) {
            EXPECT_EQ(got->Host, c.host) << c.addr;
            EXPECT_EQ(got->Port, c.port) << c.addr;
        }
    }
}

}  // namespace
