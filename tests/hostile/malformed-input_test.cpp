// Bytes no honest client sends: oversized heads, garbage, protocols that
// are not HTTP/1, framing tricks, random and mutated requests. Each gets an
// error answer (or nothing) and the end of its connection, never a request
// smuggled past the error, and the server goes on serving everyone else.
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hostile/baseline.hpp"
#include "support/assembled-server.hpp"
#include "support/mutation.hpp"
#include "support/raw-connection.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::AssembledServer;
using testsupport::RawConnection;
using testsupport::ResponseStream;

// The tests below place the boundary at 65,536 bytes of request head: a head of exactly that size
// must be served and one of 65,539 must get 431. Sizes elsewhere in the file are derived from this
// constant, so it has to follow the server's own limit.
constexpr size_t limit = 64 * 1024;

const std::string host = "Host: pkg.example.org\r\n";
const std::string page = AssembledServer::Request();

// padded is a GET of /repo whose head (request line, header lines and the
// empty line) is exactly total bytes; the padding header comes last, after
// lead, so the lines before it can be made to arrive separately.
std::string padded(size_t total, const std::string& lead = "") {
    // The fixed parts are measured here and the padding makes up the rest. Without a lead the head
    // so far is 43 bytes, so for total 65,536 the fill is 65,536 - 43 - 7 - 4 = 65,482 letters.
    // The 4 stands for the line end plus the empty line.
    std::string head = "GET /repo HTTP/1.1\r\n" + host + lead;
    const std::string name = "X-Pad: ";
    // Unsigned arithmetic: total must be at least the size of everything but the fill, or the
    // subtraction wraps round to a huge length.
    const size_t fill = total - head.size() - name.size() - 4;
    return head + name + std::string(fill, 'a') + "\r\n\r\n";
}

// smallLines is header lines of about n bytes in all.
std::string smallLines(size_t n) {
    std::string s;
    // Whole lines are added until n is reached, so the result is n bytes or up to one line more.
    // The first line, with a one-digit number, is 15 bytes. The empty line that would end the head
    // is left to the caller.
    for (int i = 0; s.size() < n; ++i) {
        s += "X-" + std::to_string(i) + ": abcdefgh\r\n";
    }
    return s;
}

// What the client saw on one connection. Responses are in order of arrival, and a clean refusal
// shows as the expected answers, Closed true and Rest empty.
struct exchange {
    std::vector<testsupport::WireResponse> Responses;
    bool Closed = false;
    std::string Rest;  // bytes that were not a complete response
};

// sendAndRead sends pieces one after the other (separate segments), then
// reads answers until the server closes the connection.
exchange sendAndRead(uint16_t port, const std::vector<std::string>& pieces) {
    RawConnection c(port);
    for (const std::string& p : pieces) {
        // A failed send is no test failure here: the server may refuse and close while pieces are
        // still going out. The answers it sent before that are read all the same.
        if (!c.SendAll(p, 5s)) {
            break;
        }
        // The pause gives the server time to read one piece before the next arrives; without it
        // the kernel may well join them into a single read.
        std::this_thread::sleep_for(5ms);
    }
    ResponseStream in(c.Fd());
    exchange e;
    // Next comes back empty on a close but also when 5 seconds pass without an answer, so the
    // loop's end proves nothing by itself. Closed, taken just after it, tells the two apart. The
    // false says that no answer here belongs to a HEAD request.
    while (auto r = in.Next(false, 5s)) {
        e.Responses.push_back(std::move(*r));
    }
    e.Closed = in.PeerClosed();
    e.Rest = in.Unparsed();
    return e;
}

TEST(HostileInput, OversizedHeadsGet431AndTheConnectionCloses) {
    AssembledServer server({.Read = 5s, .Write = 5s});
    ASSERT_TRUE(server.Started());
    // Taken once the server is up and before any client connects, so that what the server needs
    // merely to run is not counted as left behind by the cases.
    const hostile::Baseline before;
    std::vector<std::string> longTarget = {"GET /"};
    // 70 pieces of 1,024 bytes make a target of 71,680, with no line end until the last piece. The
    // limit is passed within the 64th (5 + 64 * 1,024 = 65,541), so the server has to count a
    // request line it has not yet seen whole.
    for (int i = 0; i < 70; ++i) {
        longTarget.push_back(std::string(1024, 'a'));
    }
    longTarget.push_back(" HTTP/1.1\r\n" + host + "\r\n" + page);
    // Well past the limit: by how much exactly is the next test's concern.
    const size_t over = limit + 8192;
    struct Case {
        std::string name;
        std::vector<std::string> pieces;
        // Number of requests ahead of the oversized one that must still get their 200; the 431 is
        // expected right after them as the last answer.
        size_t goodBefore;
    };
    // The cases differ in where the excess sits: in the request line, spread over many short
    // lines, behind a request already answered, or in a line without an end. The last never
    // completes a head, so its 431 can only come from counting bytes as they arrive.
    const Case cases[] = {
        {"request line in pieces", longTarget, 0},
        {"many small header lines", {"GET /repo HTTP/1.1\r\n" + host + smallLines(over) + "\r\n" + page}, 0},
        {"after a good request", {page, padded(over) + page}, 1},
        {"one line never ended", {"GET /repo HTTP/1.1\r\n" + host + "X-Long: " + std::string(over, 'a')}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const exchange e = sendAndRead(server.Port(), c.pieces);
        // Nothing pipelined behind the oversized request is answered.
        ASSERT_EQ(e.Responses.size(), c.goodBefore + 1) << e.Rest.substr(0, 100);
        for (size_t i = 0; i < c.goodBefore; ++i) {
            EXPECT_EQ(e.Responses[i].Status, 200);
        }
        EXPECT_EQ(e.Responses.back().Status, 431);
        EXPECT_EQ(e.Responses.back().Header("Connection"), "close");
        EXPECT_TRUE(e.Closed);
        EXPECT_EQ(e.Rest, "");
    }
    EXPECT_TRUE(server.ServesNormally());
    EXPECT_TRUE(hostile::BackToBaseline(before));
}

TEST(HostileInput, HeaderLinesSentOneByOneAreCountedAsTheyCome) {
    AssembledServer server({.Read = 10s, .Write = 5s});
    ASSERT_TRUE(server.Started());
    const hostile::Baseline before;
    // Held by pointer so that the client's end can be dropped before the comparison with the
    // baseline, which was taken before this connection existed.
    auto c = std::make_unique<RawConnection>(server.Port());
    ASSERT_TRUE(c->SendAll("GET /repo HTTP/1.1\r\n" + host));
    size_t sent = 0;
    std::string got;
    // Sending stops at the first sign of an answer. The bound of 4 * limit, 262,144 bytes, only
    // keeps the loop finite should the server never object; reaching it would fail the check on
    // sent further down.
    for (int i = 0; sent < 4 * limit && got.empty(); ++i) {
        const std::string line = "X-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
        const auto r = c->SendFor(line, 2s);
        // Adds what was really sent, which can be less than the line if the peer went away. The 43
        // bytes of request line and Host header sent earlier are not included.
        sent += r.Sent;
        if (r.PeerGone) {
            break;
        }
        // Lines are 47 to 50 bytes at these counts, so a batch of 64 is about 3 KB and an answer
        // is noticed within a batch or so of its arrival.
        if (i % 64 == 0) {
            std::this_thread::sleep_for(2ms);  // lets each batch arrive in a read of its own
            char buf[256];
            // Looks for an early answer without waiting. With nothing there yet recv gives -1,
            // which leaves got empty and the sending goes on. Bytes taken here are gone from the
            // socket, so a ResponseStream could no longer parse this answer; that is why only its
            // beginning is checked.
            const ssize_t n = ::recv(c->Fd(), buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                got.assign(buf, static_cast<size_t>(n));
            }
        }
    }
    // No answer was caught during the sending, perhaps because the peer was gone first. It is then
    // read in the ordinary way, and got is rebuilt as a status line so that one check serves both
    // paths.
    if (got.empty()) {
        ResponseStream in(c->Fd());
        auto r = in.Next(false, 5s);
        ASSERT_TRUE(r.has_value()) << in.Error() << " after " << sent << " bytes";
        got = "HTTP/1.1 " + std::to_string(r->Status);
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 431")) << got;
    // The answer came once the limit was passed, not after everything
    // the client was willing to send.
    EXPECT_LT(sent, limit + 16 * 1024);
    EXPECT_TRUE(c->WaitPeerGone(5s));
    c.reset();
    EXPECT_TRUE(server.ServesNormally());
    EXPECT_TRUE(hostile::BackToBaseline(before));
}

// split sends the head up to the padding line in one segment and the
// rest in another, so the lines before the padding are parsed first.
std::vector<std::string> split(const std::string& request) {
    // The request must come from padded, which puts the padding header last. Were the name not
    // found, cut would be npos and the second substr would throw.
    const size_t cut = request.find("X-Pad: ");
    return {request.substr(0, cut), request.substr(cut)};
}

TEST(HostileInput, HeadUpToTheLimitIsServed) {
    AssembledServer server({.Read = 5s, .Write = 5s});
    ASSERT_TRUE(server.Started());
    // The same size is tried whole and in two segments, where about 3,000 bytes of small lines are
    // parsed before the padding. Bytes parsed earlier must count towards the limit once, neither
    // forgotten nor added twice.
    for (const auto& pieces : {std::vector<std::string>{padded(limit)}, split(padded(limit, smallLines(3000)))}) {
        std::vector<std::string> withNext = pieces;
        // The next request goes out in the same segment as the end of the full-size head, so its
        // bytes must not be counted against that head. It also asks for the close on which
        // sendAndRead stops reading.
        withNext.back() += AssembledServer::Request("/repo", "Connection: close\r\n");
        const exchange e = sendAndRead(server.Port(), withNext);
        ASSERT_EQ(e.Responses.size(), 2u) << pieces.size() << " segments";
        EXPECT_EQ(e.Responses[0].Status, 200);
        EXPECT_EQ(e.Responses[1].Status, 200);
    }
}

TEST(HostileInput, HeadJustOverTheLimitIs431) {
    AssembledServer server({.Read = 5s, .Write = 5s});
    ASSERT_TRUE(server.Started());
    // Should the server wrongly accept the request, this header still makes it close, and the test
    // fails on the status without waiting for a timeout.
    const std::string close = "Connection: close\r\n";
    for (const auto& pieces :
         {std::vector<std::string>{padded(limit + 3, close)}, split(padded(limit + 3, close + smallLines(3000)))}) {
        const exchange e = sendAndRead(server.Port(), pieces);
        ASSERT_EQ(e.Responses.size(), 1u) << pieces.size() << " segments";
        EXPECT_EQ(e.Responses[0].Status, 431) << pieces.size() << " segments";
    }
}

TEST(HostileInput, GarbageGetsAnErrorAndNothingBehindItIsServed) {
    AssembledServer server({.Read = 5s, .Write = 5s});
    ASSERT_TRUE(server.Started());
    const hostile::Baseline before;
    // A fixed seed gives the same 512 bytes in each run, which matters because a definite status
    // is expected for them.
    std::mt19937 random(20240601);
    std::string binary(512, '\0');
    for (char& b : binary) {
        b = static_cast<char>(random() & 0xff);
    }
    // Head of a POST left open, without its empty line, so that each case can add its own framing
    // headers and body.
    const std::string post = "POST /repo HTTP/1.1\r\n" + host;
    struct Case {
        std::string name;
        std::string bytes;
        int status;
    };
    // Well-formed requests for a version that is not served get 505, unknown or repeated codings
    // in one list 501, the rest 400. In the last three cases the head is valid and the fault lies
    // in the chunks, yet one 400 is expected and no 405 before it. Literals holding a NUL are
    // given their length, since they would otherwise end there, and "\x01" stands apart from "b"
    // because the escape would take b as a further hex digit.
    const Case cases[] = {
        {"TLS client hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + binary, 400},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505},
        {"SSH banner", "SSH-2.0-OpenSSH_9.6\r\n", 400},
        {"random bytes", binary, 400},
        {"NUL bytes", std::string(64, '\0'), 400},
        {"blank lines only", "\r\n\r\n\r\n\r\n", 400},
        {"spaces only", std::string(100, ' ') + "\r\n\r\n", 400},
        {"NUL in the method", std::string("G\0T /repo HTTP/1.1\r\n", 20) + host + "\r\n", 400},
        {"tab between method and target", "GET\t/repo HTTP/1.1\r\n" + host + "\r\n", 400},
        {"two spaces before the target", "GET  /repo HTTP/1.1\r\n" + host + "\r\n", 400},
        {"space inside the target", "GET /re po HTTP/1.1\r\n" + host + "\r\n", 400},
        {"lower-case protocol", "GET /repo http/1.1\r\n" + host + "\r\n", 400},
        {"no protocol", "GET /repo\r\n" + host + "\r\n", 400},
        {"protocol with letters", "GET /repo HTTP/1.x\r\n" + host + "\r\n", 400},
        {"protocol 11.1", "GET /repo HTTP/11.1\r\n" + host + "\r\n", 505},
        {"authority form", "CONNECT pkg.example.org:443 HTTP/1.1\r\n" + host + "\r\n", 400},
        {"bare CR ends the request line", "GET /repo HTTP/1.1\r" + host + "\r\n", 400},
        {"header line without colon", "GET /repo HTTP/1.1\r\n" + host + "NoColon\r\n\r\n", 400},
        {"space before the colon", "GET /repo HTTP/1.1\r\n" + host + "X-A : b\r\n\r\n", 400},
        {"8-bit byte in a name", "GET /repo HTTP/1.1\r\n" + host + "X-\xff: b\r\n\r\n", 400},
        {"NUL in a value", std::string("GET /repo HTTP/1.1\r\n") + host + std::string("X-A: a\0b\r\n\r\n", 12), 400},
        {"control byte in a value",
         "GET /repo HTTP/1.1\r\n" + host +
             "X-A: a\x01"
             "b\r\n\r\n",
         400},
        {"DEL in a value",
         "GET /repo HTTP/1.1\r\n" + host +
             "X-A: a\x7f"
             "b\r\n\r\n",
         400},
        {"host with a space", "GET /repo HTTP/1.1\r\nHost: pkg example.org\r\n\r\n", 400},
        {"host with user info", "GET /repo HTTP/1.1\r\nHost: u@pkg.example.org\r\n\r\n", 400},
        {"length overflows", post + "Content-Length: 99999999999999999999999\r\n\r\n", 400},
        {"negative length", post + "Content-Length: -1\r\n\r\n", 400},
        {"length with a sign", post + "Content-Length: +5\r\n\r\nabcde", 400},
        {"length in hex", post + "Content-Length: 0x5\r\n\r\nabcde", 400},
        {"two different lengths", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nabcdef", 400},
        {"length and chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"chunked listed twice", post + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", 501},
        {"unknown coding", post + "Transfer-Encoding: xchunked\r\n\r\n0\r\n\r\n", 501},
        {"identity coding", post + "Transfer-Encoding: identity\r\n\r\n", 501},
        {"space before the colon of the coding", post + "Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n", 400},
        {"chunk size overflows", post + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffffffff\r\n", 400},
        {"chunk size not hex", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"chunk longer than its size", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabcXX\r\n0\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A complete, valid request follows the garbage on the same
        // connection: answering it would mean the garbage was mistaken for
        // a request boundary.
        const exchange e = sendAndRead(server.Port(), {c.bytes + page});
        // A second response would be the answer to page, the valid request behind the garbage.
        // Stopping here also protects the indexing below.
        ASSERT_EQ(e.Responses.size(), 1u) << e.Rest.substr(0, 100);
        EXPECT_EQ(e.Responses[0].Status, c.status);
        EXPECT_EQ(e.Responses[0].Header("Connection"), "close");
        EXPECT_EQ(e.Rest, "");
        EXPECT_TRUE(e.Closed);
    }
    EXPECT_TRUE(server.ServesNormally());
    EXPECT_TRUE(hostile::BackToBaseline(before));
}

// Oddities that are still one unambiguous request: answered, and the
// request behind each is answered as a request of its own.
TEST(HostileInput, LenientFormsStayInStep) {
    AssembledServer server({.Read = 5s, .Write = 5s});
    ASSERT_TRUE(server.Started());
    const hostile::Baseline before;
    const std::string post = "POST /repo HTTP/1.1\r\n" + host;
    struct Case {
        std::string name;
        std::string bytes;
        int status;
    };
    // A 405 still obliges the server to read past the body. If it left abcde in place, the next
    // request would begin with "abcdeGET"; in the case whose body is itself a request, page would
    // be answered once too often.
    const Case cases[] = {
        {"folded header line", "GET /repo HTTP/1.1\r\n" + host + "X-A: b\r\n c\r\n\r\n", 200},
        {"8-bit byte in a value",
         "GET /repo HTTP/1.1\r\n" + host +
             "X-A: a\xff"
             "b\r\n\r\n",
         200},
        {"lower-case method", "get /repo HTTP/1.1\r\n" + host + "\r\n", 405},
        {"very long method", std::string(5000, 'G') + " /repo HTTP/1.1\r\n" + host + "\r\n", 405},
        {"length listed twice alike", post + "Content-Length: 5, 5\r\n\r\nabcde", 405},
        {"length sent twice alike", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nabcde", 405},
        {"coding in capitals", post + "Transfer-Encoding: CHUNKED\r\n\r\n5\r\nabcde\r\n0\r\n\r\n", 405},
        {"body that looks like a request", post + "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page,
         405},
        {"encoded NUL in the path", "GET /re%00po HTTP/1.1\r\n" + host + "\r\n", 200},
        {"fragment in the target", "GET /repo#frag HTTP/1.1\r\n" + host + "\r\n", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(server.Port());
        // Three requests go out together: the odd one, a plain one that shows the stream is still
        // in step, and one that asks for the close.
        ASSERT_TRUE(conn.SendAll(c.bytes + page + AssembledServer::Request("/repo", "Connection: close\r\n")));
        ResponseStream in(conn.Fd());
        auto first = in.Next(false, 5s);
        auto second = in.Next(false, 5s);
        auto third = in.Next(false, 5s);
        // All three are read before this check, and it must end the test if one is missing,
        // because the optionals are dereferenced below.
        ASSERT_TRUE(first && second && third) << in.Error();
        EXPECT_EQ(first->Status, c.status);
        // The whole body is compared, not just the status, so an answer framed from the wrong byte
        // would show.
        EXPECT_EQ(second->Body, server.Page().Body);
        EXPECT_EQ(third->Status, 200);
        EXPECT_TRUE(conn.WaitPeerGone(5s));
        EXPECT_EQ(in.Unparsed(), "");
    }
    EXPECT_TRUE(server.ServesNormally());
    EXPECT_TRUE(hostile::BackToBaseline(before));
}

// mutate changes a few bytes of a valid exchange at random places.
std::string mutate(std::string s, std::mt19937& random) {
    // The replacement bytes are ones that HTTP syntax turns on: line ends, colon, space, NUL,
    // percent and slash. The length of 7 is given because the NUL inside would otherwise end the
    // view after four.
    return testsupport::Mutated(std::move(s), random, 4, std::string_view("\r\n: \0%/", 7));
}

TEST(HostileInput, RandomAndMutatedBytesNeverStallOrBreakTheServer) {
    AssembledServer server({.Read = 1s, .Write = 2s});
    ASSERT_TRUE(server.Started());
    const hostile::Baseline before;
    // A conditional range request, a chunked POST and a closing GET, so that mutations can hit
    // header values, chunk framing and the boundaries between requests.
    const std::string valid = AssembledServer::Request("/repo", "Range: bytes=0-9,20-29\r\nIf-None-Match: \"x\"\r\n") +
                              "POST /repo HTTP/1.1\r\n" + host +
                              "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" +
                              AssembledServer::Request("/repo", "Connection: close\r\n");
    constexpr int threads = 8;
    // 8 * 40 makes 320 connections: each thread sends 10 of pure noise (i divisible by 4) and 30
    // mutated ones.
    constexpr int perThread = 40;
    std::atomic<int> stalled{0};
    std::atomic<int> unparsable{0};
    std::vector<std::thread> workers;
    std::mutex mu;
    std::vector<std::string> failures;
    for (int t = 0; t < threads; ++t) {
        // t is copied because the loop goes on changing it. The rest is captured by reference and
        // stays valid since the threads are joined before the test returns.
        workers.emplace_back([&, t] {
            // A generator for each thread needs no lock and gives each the same inputs in every
            // run, though how the threads interleave still varies.
            std::mt19937 random(static_cast<unsigned>(1000 + t));
            for (int i = 0; i < perThread; ++i) {
                std::string bytes;
                if (i % 4 == 0) {
                    bytes.resize(1 + random() % 4096);
                    for (char& b : bytes) {
                        b = static_cast<char>(random() & 0xff);
                    }
                } else {
                    bytes = mutate(valid, random);
                }
                RawConnection c(server.Port());
                if (!c.SendAll(bytes, 3s)) {
                    continue;  // the server already gave up on it: fine
                }
                // Whatever came back must be whole HTTP responses, and the
                // connection must end (at worst by the read timeout).
                ResponseStream in(c.Fd());
                // The wait of 4 seconds is longer than the server's read timeout of 1, so an input
                // that merely looks incomplete ends in a close, and only a real stall runs into
                // this timeout.
                while (in.Next(false, 4s)) {
                }
                if (!in.PeerClosed()) {
                    ++stalled;
                    // The counters are atomic, but the vector is shared by all the workers and
                    // needs the lock.
                    std::lock_guard lock(mu);
                    failures.push_back("stalled: " + in.Error() + " on " + bytes.substr(0, 300));
                } else if (!in.Unparsed().empty()) {
                    ++unparsable;
                    std::lock_guard lock(mu);
                    failures.push_back("partial answer: " + in.Unparsed().substr(0, 200));
                }
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_EQ(stalled.load(), 0);
    EXPECT_EQ(unparsable.load(), 0);
    // Reported after the join, when failures can be read without the lock, and cut to five so that
    // one common cause does not flood the output.
    for (size_t i = 0; i < failures.size() && i < 5; ++i) {
        ADD_FAILURE() << failures[i];
    }
    EXPECT_TRUE(server.ServesNormally());
    EXPECT_TRUE(hostile::BackToBaseline(before));
}

}  // namespace
