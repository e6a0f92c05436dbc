/*
 * Drives a ConnectionResponse without a socket and checks the head, the body and the keep-alive
 * decision it arrives at. The order is Begin with the request's traits, the handler's writes, then
 * Finish, after which Head, Body and KeepAlive can be read. Most tests go through run, which does
 * this on a new writer and takes the head apart into a Sent. Tests about state left from an
 * earlier request, or about a body drawn on in chunks, keep the writer themselves, because run
 * lets it go before returning.
 */
#include "platform/http/connection-response.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "platform/http/limits.hpp"
#include "platform/httpdate/httpdate.hpp"
#include "support/pattern-source.hpp"

namespace {

// Holds copies, not views: the writer whose buffers they come from is gone when run returns.
struct Sent {
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool keepAlive;

    // The comparison is case-sensitive, so asking for "X-Custom" also checks that a name set as
    // "x-custom" went out in canonical form.
    size_t count(std::string_view name) const {
        size_t n = 0;
        for (const auto& h : headers) {
            n += h.first == name ? 1 : 0;
        }
        return n;
    }
    // Gives the first match, so a repeated header shows up in count alone. The marker keeps a
    // header that was not sent apart from one sent with an empty value.
    std::string get(std::string_view name) const {
        for (const auto& h : headers) {
            if (h.first == name) {
                return h.second;
            }
        }
        return "<absent>";
    }
};

// head says the request was a HEAD, and minor is the digit after "HTTP/1.".
Sent run(bool head, int minor, bool keepAliveWanted, const std::function<void(http::ResponseWriter&)>& handler) {
    http::ConnectionResponse w;
    w.Begin(head, minor, keepAliveWanted);
    handler(w);
    w.Finish();
    Sent s;
    std::string_view h = w.Head();
    // The parsing below relies on this ending: without it a find could return npos and the offsets
    // would be wrong.
    EXPECT_TRUE(h.ends_with("\r\n\r\n"));
    size_t end = h.find("\r\n");
    s.statusLine = std::string(h.substr(0, end));
    size_t at = end + 2;
    // Stops when just the closing empty line is left. For a head of "HTTP/1.1 200 OK", "A: b" and
    // the empty line, 25 bytes in all, at goes from 17 to 23, and 23 + 2 is no longer below 25.
    while (at + 2 < h.size()) {
        end = h.find("\r\n", at);
        const std::string_view line = h.substr(at, end - at);
        // Splitting at the first ": " leaves later colons, such as those in a date's time, in the
        // value.
        const size_t colon = line.find(": ");
        s.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
        at = end + 2;
    }
    s.body = std::string(w.Body());
    s.keepAlive = w.KeepAlive();
    return s;
}

TEST(ConnectionResponse, FramingRules) {
    using W = http::ResponseWriter;
    struct Case {
        const char* name;
        bool head;
        std::function<void(W&)> handler;
        std::string statusLine;
        std::string contentLength;  // "<absent>" when none is sent
        std::string body;
        bool keepAlive;
    };
    // A GET without a body is given length 0, but a HEAD whose handler wrote nothing gets no
    // length: 0 would claim that a GET has an empty body.
    const Case cases[] = {
        {"nothing written", false, [](W&) {}, "HTTP/1.1 200 OK", "0", "", true},
        {"status without body", false, [](W& w) { w.WriteHeader(404); }, "HTTP/1.1 404 Not Found", "0", "", true},
        {"body counted", false, [](W& w) { (void)w.Write("hel"), (void)w.Write("lo"); }, "HTTP/1.1 200 OK", "5",
         "hello", true},
        {"head counts discarded body", true, [](W& w) { (void)w.Write("hello"); }, "HTTP/1.1 200 OK", "5", "", true},
        {"head without body or length", true, [](W& w) { w.WriteHeader(404); }, "HTTP/1.1 404 Not Found", "<absent>",
         "", true},
        {"head keeps declared length", true,
         [](W& w) {
             // Nothing is written, yet the connection stays usable: a HEAD answer carries no body
             // that could fall short of its length.
             w.Header().Set("Content-Length", "10");
             w.WriteHeader(200);
         },
         "HTTP/1.1 200 OK", "10", "", true},
        {"declared length cuts a longer body", false,
         [](W& w) {
             w.Header().Set("Content-Length", "3");
             // The write reports an error because 5 bytes exceed the declared 3, but the first 3
             // are kept. Body and length then agree and the connection can go on.
             EXPECT_FALSE(w.Write("hello").has_value());
         },
         "HTTP/1.1 200 OK", "3", "hel", true},
        {"short body closes the connection", false,
         [](W& w) {
             // The client would wait for the 5 bytes that never come, or take the next answer for
             // them, so the connection has to close.
             w.Header().Set("Content-Length", "10");
             (void)w.Write("hello");
         },
         "HTTP/1.1 200 OK", "10", "hello", false},
        {"invalid declared length is dropped", false,
         [](W& w) {
             w.Header().Set("Content-Length", "-1");
             (void)w.Write("ab");
         },
         "HTTP/1.1 200 OK", "2", "ab", true},
        {"first status wins", false,
         [](W& w) {
             w.WriteHeader(416);
             w.WriteHeader(200);
         },
         "HTTP/1.1 416 Range Not Satisfiable", "0", "", true},
        {"precondition failed", false, [](W& w) { w.WriteHeader(412); }, "HTTP/1.1 412 Precondition Failed", "0", "",
         true},
        {"code without phrase", false, [](W& w) { w.WriteHeader(299); }, "HTTP/1.1 299 status code 299", "0", "", true},
        {"handler asks to close", false, [](W& w) { w.Header().Set("Connection", "close"); }, "HTTP/1.1 200 OK", "0",
         "", false},
    };
    for (const Case& c : cases) {
        const Sent s = run(c.head, 1, true, c.handler);
        EXPECT_EQ(s.statusLine, c.statusLine) << c.name;
        // get sees the first header alone, so a second, contradicting length would pass unnoticed
        // without this count.
        EXPECT_LE(s.count("Content-Length"), 1u) << c.name;
        EXPECT_EQ(s.get("Content-Length"), c.contentLength) << c.name;
        EXPECT_EQ(s.body, c.body) << c.name;
        EXPECT_EQ(s.keepAlive, c.keepAlive) << c.name;
        EXPECT_EQ(s.get("Connection"), c.keepAlive ? "<absent>" : "close") << c.name;
        EXPECT_EQ(s.count("Date"), 1u) << c.name;
        EXPECT_TRUE(httpdate::Parse(s.get("Date")).has_value()) << c.name;
    }
}

TEST(ConnectionResponse, StatusesWithoutBodyLoseTheirRepresentationHeaders) {
    for (int code : {304, 204, 101}) {
        const Sent s = run(false, 1, true, [code](http::ResponseWriter& w) {
            w.Header().Set("Content-Type", "text/html");
            w.Header().Set("Content-Length", "5");
            w.Header().Set("Transfer-Encoding", "chunked");
            w.Header().Set("Etag", "\"x\"");
            w.WriteHeader(code);
            // The handler learns from the failed write that this status takes no body.
            EXPECT_FALSE(w.Write("hello").has_value());
        });
        EXPECT_EQ(s.count("Content-Type"), 0u) << code;
        EXPECT_EQ(s.count("Content-Length"), 0u) << code;
        EXPECT_EQ(s.count("Transfer-Encoding"), 0u) << code;
        // The validator stays, since a client needs it to match a 304 with the copy it holds.
        EXPECT_EQ(s.get("Etag"), "\"x\"") << code;
        EXPECT_EQ(s.body, "") << code;
        // The declared 5 bytes were never sent, but the length went with the body, so nothing is
        // owed and the connection lives on.
        EXPECT_TRUE(s.keepAlive) << code;
    }
}

TEST(ConnectionResponse, HeadersAsTheyWereWhenTheStatusWentOut) {
    const Sent s = run(false, 1, true, [](http::ResponseWriter& w) {
        // CR and LF each turn into a space, hence the two spaces in the value expected below, and
        // the text cannot start a header line of its own.
        w.Header().Set("x-custom", "a\r\nInjected: yes");
        w.Header().Set("Date", "Sun, 06 Nov 1994 08:49:37 GMT");
        w.WriteHeader(200);
        // WriteHeader has already fixed the head, so this change to the map comes too late to be
        // sent.
        w.Header().Set("X-Late", "1");
        (void)w.Write("b");
    });
    EXPECT_EQ(s.get("X-Custom"), "a  Injected: yes");
    EXPECT_EQ(s.count("Injected"), 0u);
    EXPECT_EQ(s.count("X-Late"), 0u);
    EXPECT_EQ(s.count("Date"), 1u);
    EXPECT_EQ(s.get("Date"), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(ConnectionResponse, ConnectionHeaderFollowsTheProtocol) {
    struct Case {
        int minor;
        bool keepAliveWanted;
        std::string statusLine;
        std::string connection;
    };
    // HTTP/1.1 keeps a connection open by default and HTTP/1.0 closes it, so the header appears
    // just where the answer departs from its version's default.
    const Case cases[] = {
        {1, true, "HTTP/1.1 200 OK", "<absent>"},
        {1, false, "HTTP/1.1 200 OK", "close"},
        {0, true, "HTTP/1.0 200 OK", "keep-alive"},
        {0, false, "HTTP/1.0 200 OK", "<absent>"},
    };
    for (const Case& c : cases) {
        const Sent s = run(false, c.minor, c.keepAliveWanted, [](http::ResponseWriter&) {});
        EXPECT_EQ(s.statusLine, c.statusLine);
        EXPECT_EQ(s.get("Connection"), c.connection) << c.minor << c.keepAliveWanted;
        EXPECT_EQ(s.keepAlive, c.keepAliveWanted);
    }
}

TEST(ConnectionResponse, BuffersAreReusedBetweenRequests) {
    http::ConnectionResponse w;
    w.Begin(false, 1, true);
    w.Header().Set("X-First", "1");
    (void)w.Write("first body");
    w.Finish();
    w.Release();
    w.Begin(false, 1, true);
    (void)w.Write("2");
    w.Finish();
    EXPECT_EQ(w.Body(), "2");
    EXPECT_EQ(std::string(w.Head()).find("X-First"), std::string::npos);
}

// A reused writer's header slots keep what they learnt of their names and
// values; a slot that takes another name or value must be judged anew.
TEST(ConnectionResponse, ReusedHeaderSlotsAreJudgedByWhatTheyHoldNow) {
    http::ConnectionResponse w;
    const auto serve = [&](const std::vector<std::pair<std::string, std::string>>& headers) {
        // No Release comes between rounds here, so Begin alone has to clear the previous answer's
        // headers, body and keep-alive decision.
        w.Begin(false, 1, true);
        for (const auto& [name, value] : headers) {
            w.Header().Set(name, value);
        }
        (void)w.Write("body");
        w.Finish();
        return std::string(w.Head());
    };
    // Fills the slots with two names that steer the framing and one that is invalid, as a header
    // name may not hold a space.
    std::string head = serve({{"Connection", "close"}, {"Content-Length", "4"}, {"Bad Name", "x"}});
    EXPECT_FALSE(w.KeepAlive());
    EXPECT_EQ(head.find("Bad Name"), std::string::npos);

    // The same three positions now hold ordinary headers. A judgement kept from the last round
    // would close the connection or drop a line.
    head = serve({{"X-A", "1"}, {"X-B", "2"}, {"Bad-Name", "3"}});
    EXPECT_TRUE(w.KeepAlive());
    EXPECT_NE(head.find("X-A: 1\r\nX-B: 2\r\nBad-Name: 3\r\nContent-Length: 4\r\n"), std::string::npos) << head;

    head = serve({{"x-a", "one\r\nX-Forged: yes"}, {"X-B", "2"}, {"date", "Mon, 01 Jan 2024 00:00:00 GMT"}});
    EXPECT_NE(head.find("X-A: one  X-Forged: yes\r\nX-B: 2\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n"),
              std::string::npos)
        << head;
    // Searches on from just past the first Date, so a generated one after the handler's own would
    // be found.
    EXPECT_EQ(head.find("\r\nDate: ", head.find("Date: ") + 1), std::string::npos) << head;

    // The first slot keeps its name but no longer holds a value that needs cleaning, so the new
    // text must go out whole.
    head = serve({{"X-A", "clean again"}, {"X-B", "2"}, {"Date", "Mon, 01 Jan 2024 00:00:00 GMT"}});
    EXPECT_NE(head.find("X-A: clean again\r\n"), std::string::npos) << head;
}
// A kept source is drawn on a chunk at a time after Finish, as the server
// does once the previous chunk is out; the head counts all of its bytes.
TEST(ConnectionResponse, KeptSourceIsDrawnOnAChunkAtATime) {
    using testsupport::PatternSource;
    // Static, so that the lambdas, which capture nothing, can hand these to make_unique by
    // reference.
    static constexpr uint64_t size = 300000;
    static constexpr size_t piece = 1000;
    struct Case {
        const char* name;
        bool head;
        std::function<void(http::ResponseWriter&)> handler;
        std::string body;
        std::string contentLength;
        bool keepAlive;
        bool fails;
    };
    const std::string all = PatternSource::Pattern(0, size);
    const Case cases[] = {
        {"source only", false,
         [](http::ResponseWriter& w) { w.WriteFrom(std::make_unique<PatternSource>(size, piece)); }, all,
         std::to_string(size), true, false},
        {"writes around the source", false,
         [](http::ResponseWriter& w) {
             (void)w.Write("<<");
             w.WriteFrom(std::make_unique<PatternSource>(size, piece));
             (void)w.Write(">>");
         },
         "<<" + all + ">>", std::to_string(size + 4), true, false},
        {"HEAD", true, [](http::ResponseWriter& w) { w.WriteFrom(std::make_unique<PatternSource>(size, piece)); }, "",
         std::to_string(size), true, false},
        {"declared length cuts the source", false,
         [](http::ResponseWriter& w) {
             // 1500 is one and a half pieces, so the cut does not fall on a piece's edge.
             w.Header().Set("Content-Length", "1500");
             w.WriteFrom(std::make_unique<PatternSource>(size, piece));
         },
         all.substr(0, 1500), "1500", true, false},
        {"no body for 304", false,
         [](http::ResponseWriter& w) {
             w.WriteHeader(304);
             w.WriteFrom(std::make_unique<PatternSource>(size, piece));
         },
         "", "<absent>", true, false},
        {"source ends short", false,
         [](http::ResponseWriter& w) { w.WriteFrom(std::make_unique<PatternSource>(size, piece, 100000)); },
         all.substr(0, 100000), std::to_string(size), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        http::ConnectionResponse w;
        w.Begin(c.head, 1, true);
        c.handler(w);
        w.Finish();
        // Finish may already have put the first bytes in Body, so they are collected before the
        // first NextChunk.
        std::string body(w.Body());
        bool failed = false;
        // A failed chunk ends the loop whatever Streaming says, so a source that ends short cannot
        // keep it turning.
        while (w.Streaming() && !failed) {
            failed = !w.NextChunk();
            EXPECT_TRUE(failed || !w.Body().empty());
            EXPECT_LE(w.Body().size(), http::limits::StreamChunkBytes + piece);
            // Added after a failed chunk too: Body must not still show the chunk before it, or the
            // 100000 bytes expected of the short source would come out longer.
            body += w.Body();
        }
        EXPECT_EQ(body, c.body);
        EXPECT_EQ(failed, c.fails);
        // Read after the loop because the short source is noticed while streaming. By then the
        // head has promised 300000 bytes, and closing is the one way left to show that they will
        // not come.
        EXPECT_EQ(w.KeepAlive(), c.keepAlive);
        const std::string_view head = w.Head();
        // "Content-Length: " is 16 bytes long, so the value starts at + 16 and runs to the end of
        // its line.
        const size_t at = head.find("Content-Length: ");
        const std::string length = at == std::string_view::npos
                                       ? "<absent>"
                                       : std::string(head.substr(at + 16, head.find("\r\n", at) - at - 16));
        EXPECT_EQ(length, c.contentLength);
    }
}

}  // namespace

namespace {

// Lines formed ahead go out as they stand, after the map's headers and
// before the framing, whatever room the head's buffer had: a buffer that
// grows may be handed more room than was asked for.
TEST(ConnectionResponse, LinesFormedAheadGoOutAsTheyStand) {
    // This writer carries its buffer from round to round, while the fresh one starts each length
    // with a new buffer.
    http::ConnectionResponse reused;
    // The filler runs from 0 to 595 bytes in steps of 7, so the head ends at many different
    // distances from its buffer's limit.
    for (size_t n = 0; n < 600; n += 7) {
        const std::string line = "X-Formed: " + std::string(n, 'a') + "\r\n";
        const std::string_view pieces[] = {line, "X-Last: z\r\n"};
        http::ConnectionResponse fresh;
        for (http::ConnectionResponse* w : {&reused, &fresh}) {
            w->Begin(false, 1, true);
            w->Header().Set("X-Map", "m");
            // Each piece brings its own line ending, and the pieces are expected in the order
            // given.
            w->WriteHeaderWithLines(200, pieces);
            (void)w->Write("body");
            w->Finish();
            // Stops at "Date: " because the value after it follows the clock.
            const std::string want =
                "HTTP/1.1 200 OK\r\nX-Map: m\r\n" + line + "X-Last: z\r\nContent-Length: 4\r\nDate: ";
            EXPECT_EQ(std::string(w->Head().substr(0, want.size())), want) << n;
        }
    }
}

}  // namespace
