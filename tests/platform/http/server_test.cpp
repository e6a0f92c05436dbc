/*
 * Runs the HTTP server inside the test process and talks to it over loopback sockets, mostly
 * checking the exact bytes, order and closing of connections. A TestServer binds a port in its
 * constructor, runs Serve on a second thread, and closes and checks the result in its destructor,
 * so a test only opens clients against its port. Requests go to testHandler, which picks an answer
 * by path and echoes the request target for unknown paths; tests that need to see the request or
 * the router pass their own handler. The counter handlerCalls is shared by the whole process.
 * Tests of Close, bad addresses and taken ports build http::Server directly, because there Listen
 * or Serve is itself under test.
 */
#include "platform/http/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/router.hpp"
#include "platform/httpdate/httpdate.hpp"
#include "support/faulty-calls.hpp"
#include "support/pattern-source.hpp"
#include "support/wire-client.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::WireClient;
using testsupport::WireResponse;

// 16 MiB, or 16777216 bytes. The tests with a stalled client demand fewer received bytes than
// this, and the one with unlimited timeouts demands exactly this many, so it has to stay far above
// what the socket buffers can absorb.
constexpr size_t bigBody = 16 << 20;
// Many chunks, and more than the socket buffers hold.
constexpr size_t streamedBody = 6 << 20;

// TestServer serves on a free loopback port for the length of a test.
class TestServer {
  public:
    // The port is bound before the constructor returns, so a client may connect at once, even if
    // the thread running Serve has not got going: the kernel queues the connection until it is
    // accepted.
    explicit TestServer(http::Handler handler, std::chrono::nanoseconds read = 10s,
                        std::chrono::nanoseconds write = 10s, std::shared_ptr<http::SystemCalls> calls = {})
        : server(http::ServerConfig{.Addr = "127.0.0.1:0",
                                    .Handler = std::move(handler),
                                    .ReadTimeout = read,
                                    .WriteTimeout = write,
                                    .Calls = std::move(calls)}) {
        auto p = server.Listen();
        // A fatal assertion cannot stand in a constructor. A failed Listen is therefore only
        // recorded, port becomes 0 and the test body still runs.
        EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().Message);
        port = p.value_or(0);
        // The async policy forces a thread of its own. A deferred call would not start Serve until
        // done.get(), and clients would wait for answers in vain. The lambda keeps this, so the
        // object has to stay at its address while serving.
        done = std::async(std::launch::async, [this] { return server.Serve(); });
    }
    ~TestServer() {
        // Close has to come before get(), which waits for Serve to return. A test may have closed
        // the server already, so a second Close must do no harm.
        server.Close();
        const Result<void> o = done.get();
        // A Serve ended by Close counts as success. The message after << is evaluated only when
        // the check fails, so error() is not asked of a result that holds none.
        EXPECT_TRUE(o.has_value()) << o.error().Message;
    }

    http::Server server;
    uint16_t port = 0;
    // Tests may look at this with wait_for, but must not call get(): a future gives its result
    // once, and the destructor takes it.
    std::future<Result<void>> done;
};

// stallingCalls makes a big answer stall for a client that does not read,
// whatever the machine's socket buffers would take.
std::shared_ptr<testsupport::FaultyCalls> stallingCalls() {
    auto calls = std::make_shared<testsupport::FaultyCalls>();
    // 64 KiB against the 16 MiB of /big, a 256th of the answer, so writing cannot finish until the
    // client reads.
    calls->FixSendBuffers(64 * 1024);
    return calls;
}

// Atomic because the handler runs on the server's side while a test reads the count. It is not
// reset between tests, so a test takes the value first and compares the difference.
std::atomic<int> handlerCalls{0};

// testHandler answers by path, so each test asks for the behaviour it needs.
void testHandler(http::ResponseWriter& w, const http::Request& r) {
    ++handlerCalls;
    const std::string& p = r.Url.Path;
    if (p == "/hello") {
        (void)w.Write("hello");
    } else if (p == "/empty") {
        // Sets a header but writes nothing. The tests expect a GET of this to say Content-Length 0
        // and a HEAD to leave the length out.
        w.Header().Set("Content-Type", "text/plain");
    } else if (p == "/not-modified") {
        // A 304 has no body, so the type, the length and the later Write must all vanish on the
        // wire, while the Etag stays. NotModifiedLosesBodyAndRepresentationHeaders checks each of
        // them.
        w.Header().Set("Content-Type", "text/html");
        w.Header().Set("Content-Length", "5");
        w.Header().Set("Etag", "\"abc\"");
        w.WriteHeader(304);
        (void)w.Write("hello");
    } else if (p == "/short") {
        // Promises 10 bytes and writes 5. A client would take the next 5 bytes on the connection
        // for the rest of the body, so no other answer may follow this one.
        w.Header().Set("Content-Length", "10");
        (void)w.Write("hello");
    } else if (p == "/big") {
        (void)w.Write(std::string(bigBody, 'x'));
    } else if (p == "/streamed") {
        w.WriteFrom(std::make_unique<testsupport::PatternSource>(streamedBody, 1000));
    } else if (p == "/streamed-short") {
        // The source announces 6291456 bytes but fails early. Here 200000 is the third argument
        // and in the throwing case below the fourth; FailingBodySourceEndsTheConnection allows at
        // most that many body bytes from either.
        w.WriteFrom(std::make_unique<testsupport::PatternSource>(streamedBody, 1000, 200000));
    } else if (p == "/streamed-throws") {
        w.WriteFrom(std::make_unique<testsupport::PatternSource>(streamedBody, 1000, UINT64_MAX, 200000));
    } else {
        (void)w.Write(r.RequestURI);
    }
}

// The target goes in unescaped, and extra must consist of whole header lines, each with its own
// \r\n, since the blank line that ends the head follows directly. get("/hello") gives "GET /hello
// HTTP/1.1\r\nHost: test\r\n\r\n".
std::string get(const std::string& target, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: test\r\n" + extra + "\r\n";
}

TEST(Server, KeepAliveAndHeadersOfEveryResponse) {
    TestServer s(testHandler);
    WireClient c(s.port);
    ASSERT_TRUE(c.Connected()) << c.Error();
    // All three requests use one connection, so a close after any answer but the last fails the
    // test. The empty answer stands in the middle, where a wrong length would spoil the reading of
    // the one after it.
    for (const char* path : {"/hello", "/empty", "/hello"}) {
        ASSERT_TRUE(c.Send(get(path)));
        auto r = c.ReadResponse();
        ASSERT_TRUE(r) << c.Error();
        EXPECT_EQ(r->Proto, "HTTP/1.1");
        EXPECT_EQ(r->Status, 200);
        EXPECT_EQ(r->Reason, "OK");
        EXPECT_EQ(r->HeaderCount("Date"), 1u);
        EXPECT_TRUE(httpdate::Parse(r->Header("Date")).has_value()) << r->Header("Date");
        // Staying open is the default in HTTP/1.1, so the server does not announce it.
        EXPECT_FALSE(r->HasHeader("Connection"));
        EXPECT_EQ(r->Header("Content-Length"), std::string(path) == "/empty" ? "0" : "5");
        EXPECT_EQ(r->Body, std::string(path) == "/empty" ? "" : "hello");
    }
}

TEST(Server, PipelinedRequestsAreAnsweredInOrder) {
    TestServer s(testHandler);
    WireClient c(s.port);
    std::string all;
    for (int i = 0; i < 1000; ++i) {
        all += get("/n/" + std::to_string(i));
    }
    // All 1000 requests are sent before the first answer is read, so the server has to keep what
    // it has read beyond the current request.
    ASSERT_TRUE(c.Send(all));
    const auto responses = c.ReadResponses(1000, 20s);
    ASSERT_EQ(responses.size(), 1000u) << c.Error();
    for (int i = 0; i < 1000; ++i) {
        // testHandler echoes the target, so each body names its request: the answer at index 7
        // must read "/n/7". A swapped, lost or doubled answer shows up here.
        EXPECT_EQ(responses[static_cast<size_t>(i)].Body, "/n/" + std::to_string(i));
    }
}

TEST(Server, ManyConnectionsAtOnce) {
    TestServer s(testHandler);
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int t = 0; t < 32; ++t) {
        // t is copied because the loop changes it while the thread runs. The rest is taken by
        // reference and outlives the threads, which are joined below.
        clients.emplace_back([&, t] {
            WireClient c(s.port);
            for (int i = 0; i < 20; ++i) {
                // The path names both thread and request, as in "/c/3/7", so an answer that went
                // to the wrong connection is not counted.
                const std::string path = "/c/" + std::to_string(t) + "/" + std::to_string(i);
                if (!c.Send(get(path))) {
                    // A thread that gives up early just leaves its remaining requests uncounted,
                    // and the total then falls short of 640.
                    return;
                }
                auto r = c.ReadResponse();
                if (r && r->Body == path) {
                    ++good;
                }
            }
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    EXPECT_EQ(good.load(), 32 * 20);
}

TEST(Server, HeadSendsHeadersOnlyAndStaysInStep) {
    TestServer s(testHandler);
    WireClient c(s.port);
    ASSERT_TRUE(c.Send("HEAD /hello HTTP/1.1\r\nHost: test\r\n\r\n" + get("/hello") +
                       "HEAD /empty HTTP/1.1\r\nHost: test\r\n\r\n" + get("/hello")));
    // The argument true tells the client that no body follows, although the head declares 5 bytes.
    // If the server did send them, the next response would start with "hello" instead of a status
    // line.
    auto head = c.ReadResponse(true);
    ASSERT_TRUE(head) << c.Error();
    EXPECT_EQ(head->Header("Content-Length"), "5");
    auto full = c.ReadResponse();
    ASSERT_TRUE(full) << c.Error();
    EXPECT_EQ(full->Body, "hello");
    auto emptyHead = c.ReadResponse(true);
    ASSERT_TRUE(emptyHead) << c.Error();
    // A GET of the same path says 0. For HEAD, a handler that set no length and wrote nothing has
    // not told what a GET would carry, so none is claimed.
    EXPECT_FALSE(emptyHead->HasHeader("Content-Length"));
    auto last = c.ReadResponse();
    ASSERT_TRUE(last) << c.Error();
    EXPECT_EQ(last->Body, "hello");
}

TEST(Server, NotModifiedLosesBodyAndRepresentationHeaders) {
    TestServer s(testHandler);
    WireClient c(s.port);
    ASSERT_TRUE(c.Send(get("/not-modified") + get("/hello")));
    auto r = c.ReadResponse();
    ASSERT_TRUE(r) << c.Error();
    EXPECT_EQ(r->Status, 304);
    EXPECT_FALSE(r->HasHeader("Content-Type"));
    EXPECT_FALSE(r->HasHeader("Content-Length"));
    EXPECT_FALSE(r->HasHeader("Transfer-Encoding"));
    EXPECT_EQ(r->Header("Etag"), "\"abc\"");
    EXPECT_TRUE(r->HasHeader("Date"));
    auto next = c.ReadResponse();
    ASSERT_TRUE(next) << c.Error();
    EXPECT_EQ(next->Body, "hello");  // no stray body bytes came between
}

TEST(Server, BodyShorterThanDeclaredClosesTheConnection) {
    TestServer s(testHandler);
    WireClient c(s.port);
    ASSERT_TRUE(c.Send(get("/short")));
    bool closed = false;
    // Read as raw bytes up to the close, because a response that declares 10 bytes and carries 5
    // never becomes a complete one.
    const std::string raw = c.ReadUntilClosed(3s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_NE(raw.find("Content-Length: 10\r\n"), std::string::npos) << raw;
    // The close is announced in the head, ahead of the body, so the server must have found the
    // shortfall before it sent the head. The declared 10 is still passed on unchanged.
    EXPECT_NE(raw.find("Connection: close\r\n"), std::string::npos) << raw;
    EXPECT_TRUE(raw.ends_with("\r\n\r\nhello")) << raw;
}

// A streamed body goes out whole to a client that reads late through a
// small window, and the requests behind it are answered after it.
TEST(Server, StreamedBodyArrivesWholeAndInStep) {
    TestServer s(testHandler);
    WireClient c(s.port, 4096);
    ASSERT_TRUE(
        c.Send(get("/streamed") + get("/hello") + "HEAD /streamed HTTP/1.1\r\nHost: test\r\n\r\n" + get("/hello")));
    // Gives the server time to fill the buffers and stall before the first byte is read, so the
    // body has to be continued after a wait.
    std::this_thread::sleep_for(300ms);
    auto r = c.ReadResponse(false, 60s);
    ASSERT_TRUE(r) << c.Error();
    EXPECT_EQ(r->Header("Content-Length"), std::to_string(streamedBody));
    // Compared inside EXPECT_TRUE so that a failure prints the size and not two texts of 6 MiB.
    EXPECT_TRUE(r->Body == testsupport::PatternSource::Pattern(0, streamedBody)) << r->Body.size();
    auto next = c.ReadResponse();
    ASSERT_TRUE(next) << c.Error();
    EXPECT_EQ(next->Body, "hello");
    auto head = c.ReadResponse(true);
    ASSERT_TRUE(head) << c.Error();
    // HEAD reports the length of the source without sending any of it; the /hello answer after it
    // shows that no body bytes leaked out.
    EXPECT_EQ(head->Header("Content-Length"), std::to_string(streamedBody));
    auto last = c.ReadResponse();
    ASSERT_TRUE(last) << c.Error();
    EXPECT_EQ(last->Body, "hello");
}

// A source that ends short of its length, or throws, leaves a response
// that cannot be completed: the connection ends after a part of what was
// made.
TEST(Server, FailingBodySourceEndsTheConnection) {
    TestServer s(testHandler);
    for (const char* path : {"/streamed-short", "/streamed-throws"}) {
        SCOPED_TRACE(path);
        WireClient c(s.port);
        // The request behind the broken one must get no answer. Its bytes would land in the raw
        // text after the body and break the comparison with the pattern.
        ASSERT_TRUE(c.Send(get(path) + get("/hello")));
        bool closed = false;
        const std::string raw = c.ReadUntilClosed(10s, &closed);
        EXPECT_TRUE(closed);
        // The first blank line ends the head, and the body starts 4 bytes later, after \r\n\r\n.
        const size_t bodyAt = raw.find("\r\n\r\n");
        ASSERT_NE(bodyAt, std::string::npos) << raw.substr(0, 200);
        EXPECT_NE(raw.find("Content-Length: " + std::to_string(streamedBody) + "\r\n"), std::string::npos);
        const std::string body = raw.substr(bodyAt + 4);
        // Only an upper limit, since bytes already made may be dropped with the connection.
        // Whatever arrives must still be an exact beginning of the pattern.
        EXPECT_LE(body.size(), 200000u);
        EXPECT_TRUE(body == testsupport::PatternSource::Pattern(0, body.size())) << body.size();
    }
}

TEST(Server, OwnAnswersToUnacceptableRequests) {
    struct Case {
        std::string name;
        std::string request;
        int status;
    };
    const std::string hugeHeader = "X-Big: " + std::string(70 * 1024, 'a') + "\r\n";
    // The last two cases send no body, so the refusal has to come from the declared size alone.
    // Chunk sizes are hexadecimal: 200000 there means 2097152 bytes.
    const Case cases[] = {
        {"garbage", "GARBAGE\r\n\r\n", 400},
        {"bare line feeds", "GET / HTTP/1.1\nHost: a\n\n", 400},
        {"no host in 1.1", "GET / HTTP/1.1\r\n\r\n", 400},
        {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"invalid host", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", 400},
        {"invalid escape", "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"relative target", "GET pkg HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"asterisk with GET", "GET * HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"bad content length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n", 400},
        {"length and chunked", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
         400},
        {"oversized header", "GET / HTTP/1.1\r\nHost: a\r\n" + hugeHeader + "\r\n", 431},
        {"oversized target", "GET /" + std::string(70 * 1024, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", 431},
        {"unknown coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"coding list", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
        {"http 2", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
        {"http 0.9", "GET / HTTP/0.9\r\nHost: a\r\n\r\n", 505},
        {"http 1.2", "GET / HTTP/1.2\r\nHost: a\r\n\r\n", 505},
        {"body too large", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2000000\r\n\r\n", 413},
        {"chunked too large", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n200000\r\n", 413},
    };
    TestServer s(testHandler);
    const int callsBefore = handlerCalls.load();
    for (const Case& c : cases) {
        // Each case needs a new connection, because every one of these answers ends the one it
        // came on.
        WireClient client(s.port);
        ASSERT_TRUE(client.Send(c.request)) << c.name;
        auto r = client.ReadResponse();
        ASSERT_TRUE(r) << c.name << ": " << client.Error();
        EXPECT_EQ(r->Status, c.status) << c.name;
        EXPECT_EQ(r->Header("Connection"), "close") << c.name;
        EXPECT_EQ(r->Header("Content-Type"), "text/plain; charset=utf-8") << c.name;
        // The body repeats the status line's code and reason, such as "400 Bad Request", so it is
        // checked against the reason actually received.
        EXPECT_EQ(r->Body, std::to_string(c.status) + " " + r->Reason) << c.name;
        EXPECT_TRUE(r->HasHeader("Date")) << c.name;
        EXPECT_TRUE(client.WaitClosed(3s)) << c.name;
    }
    EXPECT_EQ(handlerCalls.load(), callsBefore);
}

// A client that ends its side after a head cut short gets the answer the
// bytes it sent call for, as if they had come in one piece: refused ones
// their 400, a sound beginning nothing.
TEST(Server, HeadCutShortByTheClientsEnd) {
    struct Case {
        std::string bytes;
        int status;  // 0: no answer
    };
    // The first three are wrong whatever might follow, while the last two could still have become
    // valid requests. HTTP/2.0 without its line end gets 400 here; with a complete head it gets
    // 505 in OwnAnswersToUnacceptableRequests.
    const Case cases[] = {
        {"GET /re po HTTP/1.1", 400},
        {"GET / HTTP/2.0", 400},
        {"GET / HTTP/1.1\r\nX-\xff: b", 400},
        {"GET / HTTP/1.1\r\nHost: a\r\n", 0},
        {"GET / HTTP/1.1\r\nHost: a\r\nX-A: b", 0},
    };
    TestServer s(testHandler);
    for (const Case& c : cases) {
        testsupport::RawConnection client(s.port);
        ASSERT_TRUE(client.SendAll(c.bytes));
        // Ends only the client's sending side. The server sees the end of input but can still send
        // its answer back.
        client.ShutdownWrite();
        testsupport::ResponseStream in(client.Fd());
        const std::string got = in.ReadUntilClosed(5s);
        // Needed for the cases without an answer: an empty result would also come from a server
        // that stayed silent and open until the 5 seconds ran out.
        EXPECT_TRUE(in.PeerClosed()) << c.bytes;
        if (c.status == 0) {
            EXPECT_EQ(got, "") << c.bytes;
        } else {
            EXPECT_TRUE(got.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << c.bytes << "\n" << got;
        }
    }
}

TEST(Server, OptionsAsteriskIsAnsweredWithoutTheHandler) {
    TestServer s(testHandler);
    const int callsBefore = handlerCalls.load();
    WireClient c(s.port);
    ASSERT_TRUE(c.Send("OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n" + get("/hello")));
    auto r = c.ReadResponse();
    ASSERT_TRUE(r) << c.Error();
    EXPECT_EQ(r->Status, 200);
    EXPECT_EQ(r->Header("Content-Length"), "0");
    EXPECT_TRUE(r->HasHeader("Date"));
    EXPECT_EQ(r->Body, "");
    auto next = c.ReadResponse();
    ASSERT_TRUE(next) << c.Error();
    EXPECT_EQ(next->Body, "hello");
    // Only /hello may raise the count, by one. The asterisk request is answered by the server
    // itself, and the connection goes on afterwards.
    EXPECT_EQ(handlerCalls.load(), callsBefore + 1);
}

TEST(Server, PersistenceByProtocolVersion) {
    struct Case {
        std::string name;
        std::string request;
        std::string proto;
        std::string connection;  // the response's Connection header, "" when absent
        bool staysOpen;
    };
    // HTTP/1.1 stays open unless told otherwise, HTTP/1.0 closes unless asked to stay, and only a
    // departure from the version's default is announced. "TE, Close" shows that the option is
    // found inside a list and in any letter case.
    const Case cases[] = {
        {"1.1 default", "GET /hello HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1", "", true},
        {"1.1 close", "GET /hello HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1", "close", false},
        {"1.1 close in a list", "GET /hello HTTP/1.1\r\nHost: a\r\nConnection: TE, Close\r\n\r\n", "HTTP/1.1", "close",
         false},
        {"1.0 default", "GET /hello HTTP/1.0\r\n\r\n", "HTTP/1.0", "", false},
        {"1.0 keep-alive", "GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.0", "keep-alive", true},
    };
    TestServer s(testHandler);
    for (const Case& c : cases) {
        WireClient client(s.port);
        ASSERT_TRUE(client.Send(c.request)) << c.name;
        auto r = client.ReadResponse();
        ASSERT_TRUE(r) << c.name << ": " << client.Error();
        EXPECT_EQ(r->Proto, c.proto) << c.name;
        EXPECT_EQ(r->Header("Connection"), c.connection) << c.name;
        EXPECT_EQ(r->Body, "hello") << c.name;
        if (!c.staysOpen) {
            EXPECT_TRUE(client.WaitClosed(3s)) << c.name;
            continue;
        }
        // An open socket alone proves little, so the same request is sent again and must be
        // answered on the same connection.
        ASSERT_TRUE(client.Send(c.request)) << c.name;
        auto again = client.ReadResponse();
        ASSERT_TRUE(again) << c.name << ": " << client.Error();
        EXPECT_EQ(again->Body, "hello") << c.name;
    }
}

TEST(Server, RequestBodiesAreReadAndDropped) {
    TestServer s(testHandler);
    WireClient c(s.port);
    // Three requests in one piece, two with a body of 5 bytes: one by length, one in chunks of 3
    // and 2 with an extension and a trailer field. Each body must be consumed to its last byte, or
    // what is left would be read as the start of the next request line.
    ASSERT_TRUE(c.Send("POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nabcde" +
                       std::string("POST /b HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nTrailer-Field: x\r\n\r\n") +
                       get("/c")));
    const auto responses = c.ReadResponses(3);
    ASSERT_EQ(responses.size(), 3u) << c.Error();
    EXPECT_EQ(responses[0].Body, "/a");
    EXPECT_EQ(responses[1].Body, "/b");
    EXPECT_EQ(responses[2].Body, "/c");
}

TEST(Server, ExpectContinueGetsAnInterimAnswer) {
    TestServer s(testHandler);
    WireClient c(s.port);
    // The body is held back. A server that waited for it without first sending the 100 would leave
    // both sides waiting for each other.
    ASSERT_TRUE(c.Send("POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"));
    auto interim = c.ReadResponse();
    ASSERT_TRUE(interim) << c.Error();
    EXPECT_EQ(interim->Status, 100);
    ASSERT_TRUE(c.Send("abc"));
    auto r = c.ReadResponse();
    ASSERT_TRUE(r) << c.Error();
    EXPECT_EQ(r->Status, 200);
    EXPECT_EQ(r->Body, "/a");
}

TEST(Server, RequestAsTheHandlerSeesIt) {
    // The handler writes seen from the server's side, so both sides take mu. Both are declared
    // before the server and so are destroyed after it, when no handler can run any more.
    std::mutex mu;
    std::optional<http::Request> seen;
    TestServer s([&](http::ResponseWriter&, const http::Request& r) {
        std::lock_guard lock(mu);
        seen = r;
    });
    struct Case {
        std::string request;
        std::string method, uri, scheme, urlHost, path, rawPath, rawQuery;
        bool forceQuery;
        std::string host;
        int minor;
    };
    const Case cases[] = {
        {"GET /a%20b/c?x=1&y HTTP/1.1\r\nHost: Example.org:81\r\n\r\n", "GET", "/a%20b/c?x=1&y", "", "", "/a b/c",
         "/a%20b/c", "x=1&y", true, "Example.org:81", 1},
        {"POST /p? HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", "POST", "/p?", "", "", "/p", "/p", "", true, "h",
         1},
        {"GET http://target.org/x?q HTTP/1.1\r\nHost: header.org\r\n\r\n", "GET", "http://target.org/x?q", "http",
         "target.org", "/x", "/x", "q", true, "target.org", 1},
        {"GET http:///x HTTP/1.1\r\nHost: header.org\r\n\r\n", "GET", "http:///x", "http", "", "/x", "/x", "", false,
         "header.org", 1},
        {"GET / HTTP/1.1\r\nHost:\r\n\r\n", "GET", "/", "", "", "/", "/", "", false, "", 1},
        {"GET / HTTP/1.0\r\n\r\n", "GET", "/", "", "", "/", "/", "", false, "", 0},
        {"BREW /pot HTTP/1.1\r\nHost: h\r\n\r\n", "BREW", "/pot", "", "", "/pot", "/pot", "", false, "h", 1},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(mu);
            // Cleared for each case, so that a request that never reached the handler is not
            // mistaken for the one before it.
            seen.reset();
        }
        // mu must be free here: the handler locks it before the answer can go out, so holding it
        // across the exchange would block both sides.
        ASSERT_TRUE(testsupport::Exchange(s.port, c.request).has_value()) << c.request;
        std::lock_guard lock(mu);
        ASSERT_TRUE(seen.has_value()) << c.request;
        EXPECT_EQ(seen->Method, c.method) << c.request;
        EXPECT_EQ(seen->RequestURI, c.uri) << c.request;
        EXPECT_EQ(seen->Url.Scheme, c.scheme) << c.request;
        EXPECT_EQ(seen->Url.Host, c.urlHost) << c.request;
        EXPECT_EQ(seen->Url.Path, c.path) << c.request;
        EXPECT_EQ(seen->Url.RawPath, c.rawPath) << c.request;
        EXPECT_EQ(seen->Url.RawQuery, c.rawQuery) << c.request;
        EXPECT_EQ(seen->Url.ForceQuery, c.forceQuery) << c.request;
        EXPECT_EQ(seen->Host, c.host) << c.request;
        EXPECT_EQ(seen->ProtoMajor, 1) << c.request;
        EXPECT_EQ(seen->ProtoMinor, c.minor) << c.request;
    }
}

TEST(Server, HeaderLinesReachTheHandlerInOrder) {
    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> lines;
    TestServer s([&](http::ResponseWriter&, const http::Request& r) {
        std::lock_guard lock(mu);
        lines.assign(r.Header.Lines().begin(), r.Header.Lines().end());
    });
    ASSERT_TRUE(testsupport::Exchange(
        s.port, "GET / HTTP/1.1\r\nHost: h\r\nIf-None-Match: \"a\"\r\nif-none-match:  \"b\" \r\nX-Empty:\r\n\r\n"));
    std::lock_guard lock(mu);
    // Names keep the spelling they came with and repeated ones stay separate. Blanks around a
    // value are cut, so two spaces, "b" and a space become just "b", and an empty value is kept as
    // a line.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Host", "h"}, {"If-None-Match", "\"a\""}, {"if-none-match", "\"b\""}, {"X-Empty", ""}};
    EXPECT_EQ(lines, want);
}

TEST(Server, RouterBehindTheServer) {
    http::Router router;
    router.Use([](http::Handler next) {
        return [next](http::ResponseWriter& w, const http::Request& r) {
            // Set before next runs, so the header is in place when the inner handler starts
            // writing.
            w.Header().Set("X-Friendly", "True");
            next(w, r);
        };
    });
    router.AddHostRoute("example.org", [](http::ResponseWriter& w, const http::Request&) { (void)w.Write("zone"); });
    router.AddCatchAll([](http::ResponseWriter& w, const http::Request&) { w.WriteHeader(404); });
    TestServer s(router.AsHandler());

    // The target names example.org and the Host header other.org; reaching the zone route shows
    // that routing goes by the target's host.
    auto zone = testsupport::Exchange(s.port, "GET http://example.org/x HTTP/1.1\r\nHost: other.org\r\n\r\n");
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->Body, "zone");
    EXPECT_EQ(zone->Header("X-Friendly"), "True");

    auto other = testsupport::Exchange(s.port, get("/x"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->Status, 404);
    EXPECT_EQ(other->Header("Content-Length"), "0");

    auto moved = testsupport::Exchange(s.port, "GET //pkg/./sub/../x?go-get=1 HTTP/1.1\r\nHost: example.org\r\n\r\n");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->Status, 301);
    // The doubled slash shrinks to one, "./" drops out and "sub/.." cancels itself, so
    // //pkg/./sub/../x becomes /pkg/x. The query is carried over.
    EXPECT_EQ(moved->Header("Location"), "/pkg/x?go-get=1");
    EXPECT_EQ(moved->Header("Content-Length"), "0");
    EXPECT_TRUE(moved->HasHeader("Date"));
    // The redirect is answered before the wrapper added with Use is reached, so its header is
    // missing here.
    EXPECT_FALSE(moved->HasHeader("X-Friendly"));
    EXPECT_EQ(moved->Body, "");
}

TEST(Server, IdleConnectionsEndAfterTheReadTimeout) {
    // The 1 second read limit has to end a connection in three states: nothing sent yet, idle
    // after an answer, and stuck in the middle of a head.
    TestServer s(testHandler, 1s, 10s);
    WireClient silent(s.port);
    WireClient afterOne(s.port);
    WireClient halfRequest(s.port);
    ASSERT_TRUE(afterOne.Send(get("/hello")));
    ASSERT_TRUE(afterOne.ReadResponse().has_value()) << afterOne.Error();
    ASSERT_TRUE(halfRequest.Send("GET / HTTP/1.1\r\nHost: a\r\n"));
    EXPECT_TRUE(silent.WaitClosed(3s));
    EXPECT_TRUE(afterOne.WaitClosed(3s));
    EXPECT_TRUE(halfRequest.WaitClosed(3s));
}

TEST(Server, ClientThatNeverReadsIsDroppedByTheWriteTimeout) {
    TestServer s(testHandler, 10s, 1s, stallingCalls());
    WireClient c(s.port, 16 * 1024);
    ASSERT_TRUE(c.Send(get("/big")));
    // Longer than the 1 second write limit, so the server gives up before the client reads at all.
    // What is read afterwards is only what the buffers still held.
    std::this_thread::sleep_for(2500ms);
    bool closed = false;
    const std::string got = c.ReadUntilClosed(10s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(got.size(), bigBody);
}

// The largest durations mean no limit: a deadline past the clock's range
// must neither wrap into the past nor end the connection early.
TEST(Server, LargestTimeoutsNeverCutAConnection) {
    // About 292 years in nanoseconds. Added to any current time past the clock's origin, it
    // exceeds the signed 64-bit range.
    constexpr auto longest = std::chrono::nanoseconds::max();
    TestServer s(testHandler, longest, longest);
    WireClient waiting(s.port);
    WireClient slow(s.port, 16 * 1024);
    ASSERT_TRUE(slow.Send(get("/big")));
    // Long enough for any expired deadline to be acted on.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(waiting.Send(get("/hello")));
    auto r = waiting.ReadResponse();
    ASSERT_TRUE(r) << waiting.Error();
    EXPECT_EQ(r->Body, "hello");
    auto big = slow.ReadResponse(false, 30s);
    ASSERT_TRUE(big) << slow.Error();
    EXPECT_EQ(big->Body.size(), bigBody);
}

TEST(Server, CloseEndsEveryConnectionAtOnce) {
    // With limits of 60 seconds, longer than any single wait below, a connection seen to end was
    // ended by Close and not by a timeout. The pointer lets the test run the destructor at a
    // chosen point.
    auto server = std::make_unique<TestServer>(testHandler, 60s, 60s, stallingCalls());
    WireClient idle(server->port);
    ASSERT_TRUE(idle.Send(get("/hello")));
    ASSERT_TRUE(idle.ReadResponse().has_value()) << idle.Error();
    WireClient reading(server->port);
    ASSERT_TRUE(reading.Send("GET / HTTP/1.1\r\nHost: a\r\n"));
    WireClient writing(server->port, 16 * 1024);
    ASSERT_TRUE(writing.Send(get("/big")));
    std::this_thread::sleep_for(300ms);  // lets the answer fill the buffers and stall

    server->server.Close();
    EXPECT_TRUE(idle.WaitClosed(3s));
    EXPECT_TRUE(reading.WaitClosed(3s));
    bool closed = false;
    const std::string got = writing.ReadUntilClosed(10s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(got.size(), bigBody);
    // wait_for leaves the result in the future, where the destructor run by reset() still needs
    // it.
    ASSERT_EQ(server->done.wait_for(5s), std::future_status::ready);
    server.reset();  // checks that Serve said Closed
}

TEST(Server, ClosedBeforeServingStarts) {
    {
        http::Server s(http::ServerConfig{.Addr = "127.0.0.1:0", .Handler = testHandler});
        // Close must be remembered: ListenAndServe would otherwise bind and block here for good.
        // It returns success at once, while a plain Listen afterwards is an error, as there is no
        // port to give.
        s.Close();
        const Result<void> o = s.ListenAndServe();
        EXPECT_TRUE(o.has_value()) << o.error().Message;
        EXPECT_FALSE(s.Listen().has_value());
    }
    {
        http::Server s(http::ServerConfig{.Addr = "127.0.0.1:0", .Handler = testHandler});
        ASSERT_TRUE(s.Listen().has_value());
        // The same between Listen and Serve, when the port is already bound.
        s.Close();
        const Result<void> o = s.Serve();
        EXPECT_TRUE(o.has_value()) << o.error().Message;
    }
}

TEST(Server, CloseFromAnotherThreadWhileServing) {
    http::Server s(http::ServerConfig{.Addr = "127.0.0.1:0", .Handler = testHandler});
    std::thread closer([&] {
        // Gives ListenAndServe time to get to serving. A Close that comes first is what
        // ClosedBeforeServingStarts covers.
        std::this_thread::sleep_for(100ms);
        (void)s.Close();
    });
    const Result<void> o = s.ListenAndServe();
    closer.join();
    EXPECT_TRUE(o.has_value()) << o.error().Message;
    // The port chosen by the system can still be asked for after serving has ended.
    EXPECT_NE(s.Port(), 0);
}

TEST(Server, RunningOutOfFilesDelaysAcceptingButDoesNotEndServing) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer runtime opens descriptors of its own to inspect objects,
    // so a process starved of them gets false reports.
    GTEST_SKIP() << "needs a build without sanitizers";
#endif
    TestServer s(testHandler);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // dup returns the lowest free descriptor number, so every number below probe is in use.
    const int probe = ::dup(0);
    ASSERT_GE(probe, 0);
    ::close(probe);
    rlimit low = old;
    // The limit bounds descriptor numbers, not their count. With probe at 9 it becomes 25, which
    // leaves 9 to 24, 16 in all. Only the soft limit is lowered, so it can be raised again below.
    low.rlim_cur = static_cast<rlim_t>(probe + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    // Takes every number left until dup fails. One is then given back, which is just enough for
    // the client's socket.
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) {
        filler.push_back(fd);
    }
    ::close(filler.back());
    filler.pop_back();
    {
        // The client takes the last descriptor, so the server's accept fails
        // until some are given back.
        WireClient c(s.port);
        // Connecting succeeds although the server cannot accept yet, because the kernel completes
        // the handshake and queues the connection.
        ASSERT_TRUE(c.Connected()) << c.Error();
        ASSERT_TRUE(c.Send(get("/hello")));
        // Leaves time for the server's accept to fail at least once before descriptors come free.
        std::this_thread::sleep_for(100ms);
        for (int fd : filler) {
            ::close(fd);
        }
        // The limit holds for the whole process, so it is put back before later tests run.
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
        auto r = c.ReadResponse();
        ASSERT_TRUE(r) << c.Error();
        EXPECT_EQ(r->Body, "hello");
    }
    // Serve must still be running: a result that is ready here would mean the failed accept had
    // ended it.
    EXPECT_NE(s.done.wait_for(0s), std::future_status::ready);
}

// plainListener holds a loopback port the ordinary way, sharing nothing.
struct plainListener {
    plainListener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd, 8), 0);
        // Port 0 lets the kernel choose, so the number has to be read back from the socket, where
        // it stands in network byte order.
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~plainListener() { ::close(fd); }
    int fd = -1;
    uint16_t port = 0;
};

TEST(Server, PortInUseIsAnErrorNotClosed) {
    plainListener plain;
    TestServer other(testHandler);
    // The plain listener stands for a foreign program. The second server sets up its socket the
    // same way as s, so an option that let equal sockets share a port would show only there.
    for (const uint16_t taken : {plain.port, other.port}) {
        const std::string addr = "127.0.0.1:" + std::to_string(taken);
        http::Server s(http::ServerConfig{.Addr = addr, .Handler = testHandler});
        const Result<void> o = s.ListenAndServe();
        // Serve and ListenAndServe report success after a Close, so a failure to bind must come
        // back as an error for a caller to tell the two apart.
        ASSERT_FALSE(o.has_value()) << addr;
        EXPECT_EQ(o.error().Message, "listen tcp " + addr + ": bind: address already in use");
    }
    // The server that owns the port is undisturbed.
    auto r = testsupport::Exchange(other.port, get("/hello"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Body, "hello");
}

TEST(Server, ListenAddresses) {
    for (const char* addr : {"127.0.0.1:0", ":0", "localhost:0", "0.0.0.0:0", "[::]:0"}) {
        http::Server s(http::ServerConfig{.Addr = addr, .Handler = testHandler});
        auto port = s.Listen();
        ASSERT_TRUE(port.has_value()) << addr << ": " << port.error().Message;
        EXPECT_NE(*port, 0) << addr;
        EXPECT_EQ(s.Port(), *port) << addr;
        std::thread serving([&] { (void)s.Serve(); });
        auto r = testsupport::Exchange(*port, get("/hello"));
        // Not a fatal check: leaving the loop body before join would destroy a running thread
        // object, which ends the process.
        EXPECT_TRUE(r && r->Body == "hello") << addr;
        (void)s.Close();
        serving.join();
    }
    // In order: no port, one above the largest port 65535, a negative port, a bracket left open,
    // one colon too many, and a service name that does not exist. The error must quote the address
    // as given.
    for (const char* addr : {"127.0.0.1", "127.0.0.1:65536", "127.0.0.1:-1", "[::1", "a:b:0", "127.0.0.1:nosuchport"}) {
        http::Server s(http::ServerConfig{.Addr = addr, .Handler = testHandler});
        auto port = s.Listen();
        ASSERT_FALSE(port.has_value()) << addr;
        EXPECT_TRUE(port.error().Message.starts_with(std::string("listen tcp ") + addr + ": ")) << port.error().Message;
    }
}

}  // namespace
