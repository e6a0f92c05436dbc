// Clients that take their time on purpose: requests trickled in a byte at
// a time, and clients that never read (or read a trickle of) what they
// asked for. The timeouts must free every such connection, and meanwhile
// everyone else is served.
#include <sys/socket.h>

#include <cerrno>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostile/baseline.hpp"
#include "support/assembled-server.hpp"
#include "support/raw-connection.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::AssembledServer;
using testsupport::RawConnection;
using Clock = std::chrono::steady_clock;

// trickler feeds one connection its script a byte per tick until the
// server gives up on it.
struct trickler {
    trickler(std::string n, std::string s, size_t leadIn = 0, bool answered = false)
        : name(std::move(n)), script(std::move(s)), leadIn(leadIn), answered(answered) {}

    std::string name;
    std::string script;
    size_t leadIn;  // bytes sent at once before the trickle starts
    bool answered;  // whether the lead-in is a whole request that gets its answer
    std::unique_ptr<RawConnection> conn;
    size_t sent = 0;
    bool gone = false;
    std::string received;
};

// endlessHeaders never finishes its header block: each line is well
// formed and short, so only a deadline for the whole request ends it.
std::string endlessHeaders() {
    std::string s = "GET /repo HTTP/1.1\r\nHost: pkg.example.org\r\n";
    for (int i = 0; s.size() < 4000; ++i) {
        s += "X-Slow-" + std::to_string(i) + ": a\r\n";
    }
    return s;
}

TEST(HostileSlowClients, TrickledRequestsAreCutByTheReadTimeout) {
    AssembledServer server({.Read = 1s, .Write = 5s});
    ASSERT_TRUE(server.Started());
    const hostile::Baseline before;

    const std::string page = AssembledServer::Request();
    std::vector<trickler> all;
    for (int i = 0; i < 60; ++i) {
        switch (i % 4) {
            case 0:
                all.emplace_back("endless header block", endlessHeaders());
                break;
            case 1:
                all.emplace_back("one request, very slowly", page);
                break;
            case 2: {
                // The head at once, then the body a byte at a time.
                const std::string head = AssembledServer::Request("/repo", "Content-Length: 2000\r\n", "POST");
                all.emplace_back("slow body", head + std::string(2000, 'b'), head.size());
                break;
            }
            case 3:
                // A good request first, so the slow one starts on a kept-alive
                // connection (its deadline starts when reading it begins).
                all.emplace_back("slow second request", page + endlessHeaders(), page.size(), true);
                break;
        }
    }
    for (trickler& t : all) {
        t.conn = std::make_unique<RawConnection>(server.Port());
        ASSERT_TRUE(t.conn->Connected()) << t.conn->ConnectError();
    }
    const auto start = Clock::now();
    // One byte per connection per tick: the request line alone takes longer
    // than the read timeout, and every script longer than the test.
    std::thread feeder([&] {
        while (Clock::now() - start < 8s) {
            bool anyLeft = false;
            for (trickler& t : all) {
                if (t.gone) {
                    continue;
                }
                anyLeft = true;
                const size_t chunk = t.sent == 0 && t.leadIn > 0 ? t.leadIn : 1;
                if (t.sent + chunk <= t.script.size()) {
                    const auto r = t.conn->SendFor(std::string_view(t.script).substr(t.sent, chunk), 100ms);
                    t.sent += r.Sent;
                    if (r.PeerGone) {
                        t.gone = true;
                        continue;
                    }
                }
                char buf[8192];
                const ssize_t n = ::recv(t.conn->Fd(), buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    t.received.append(buf, static_cast<size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    t.gone = true;
                }
            }
            if (!anyLeft) {
                return;
            }
            std::this_thread::sleep_for(40ms);
        }
    });
    // While they trickle, an ordinary client is answered as usual.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(server.ServesNormally());
    feeder.join();

    for (const trickler& t : all) {
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(t.gone) << "still open after " << t.sent << " of " << t.script.size() << " bytes";
        // Every script takes longer to trickle than the read timeout, and a
        // deadline renewed by each byte would let it finish.
        EXPECT_LT(t.sent, t.script.size());
        if (t.answered) {
            // The first request is answered; the trickled one is dropped silently.
            EXPECT_TRUE(t.received.starts_with("HTTP/1.1 200 OK\r\n")) << t.received.substr(0, 100);
            EXPECT_EQ(t.received.find("HTTP/1.1", 1), std::string::npos);
        } else {
            EXPECT_EQ(t.received, "");
        }
    }
    all.clear();
    EXPECT_TRUE(server.ServesNormally());
    EXPECT_TRUE(hostile::BackToBaseline(before));
}

// A request whose last byte comes in a send of its own, one sent a byte at
// a time and the second of two pipelined requests in pieces are answered
// while the client keeps its side open, long before the read timeout. The
// pauses only make separate reads likely; merged ones must pass as well.
TEST(HostileSlowClients, RequestsInPiecesAreAnsweredWhileTheInputIsOpen) {
    AssembledServer server({.Read = 60s, .Write = 60s});
    ASSERT_TRUE(server.Started());
    const std::string page = AssembledServer::Request();
    const std::string issueRequest = "GET /repo HTTP/1.1\r\nHost: ranges.test\r\nAccept: */*\r\n\r\n";
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<size_t> cuts;  // where a send ends and a pause follows
        size_t answers;
    };
    std::vector<size_t> everyByte;
    for (size_t at = 1; at < page.size(); ++at) {
        everyByte.push_back(at);
    }
    const Case cases[] = {
        {"last byte alone", page, {page.size() - 1}, 1},
        {"last line feed alone, unknown host", issueRequest, {issueRequest.size() - 1}, 1},
        {"a byte at a time", page, everyByte, 1},
        {"second pipelined request in pieces", page + page, {page.size() + 9, 2 * page.size() - 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection conn(server.Port());
        ASSERT_TRUE(conn.Connected()) << conn.ConnectError();
        size_t from = 0;
        for (const size_t cut : c.cuts) {
            ASSERT_TRUE(conn.SendAll(std::string_view(c.bytes).substr(from, cut - from)));
            from = cut;
            std::this_thread::sleep_for(c.cuts.size() > 4 ? 2ms : 50ms);
        }
        ASSERT_TRUE(conn.SendAll(std::string_view(c.bytes).substr(from)));
        testsupport::ResponseStream in(conn.Fd());
        for (size_t i = 0; i < c.answers; ++i) {
            const auto r = in.Next(false, 10s);
            ASSERT_TRUE(r) << "answer " << i << ": " << in.Error();
            EXPECT_EQ(r->Status, c.name.find("unknown host") != std::string::npos ? 404 : 200);
        }
    }
    EXPECT_TRUE(server.ServesNormally());
}

// The largest answer a range set may still buy: two copies of the page in
// a multipart body, so that few requests fill the buffers between server
// and client.
std::string bigAnswerRequest() { return AssembledServer::Request("/repo", "Range: bytes=0-,0-\r\n"); }

TEST(HostileSlowClients, ClientsThatDoNotReadAreDroppedByTheWriteTimeout) {
    AssembledServer server({.Read = 30s, .Write = 1s});
    ASSERT_TRUE(server.Started());
    const hostile::Baseline before;

    struct outcome {
        bool gone = false;
        size_t sent = 0;
        std::string read;
    };
    constexpr int clients = 24;
    std::string burst;
    for (int i = 0; i < 20; ++i) {
        burst += bigAnswerRequest();
    }
    std::vector<std::future<outcome>> results;
    for (int i = 0; i < clients; ++i) {
        // Even ones never read; odd ones read 64 bytes every 50 ms, making
        // progress but far too slowly to take an answer within the limit.
        const bool trickleReader = i % 2 == 1;
        results.push_back(std::async(std::launch::async, [&, trickleReader] {
            outcome o;
            RawConnection c(server.Port(), 4096);
            if (!c.Connected()) {
                return o;
            }
            const auto deadline = Clock::now() + 20s;
            while (Clock::now() < deadline) {
                // The requests go out as one endless stream, each whole.
                const size_t at = o.sent % burst.size();
                const auto r = c.SendFor(std::string_view(burst).substr(at), 50ms);
                o.sent += r.Sent;
                if (r.PeerGone) {
                    o.gone = true;
                    return o;
                }
                if (trickleReader) {
                    char buf[64];
                    const ssize_t n = ::recv(c.Fd(), buf, sizeof buf, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                        o.gone = true;
                        return o;
                    }
                    if (n > 0 && o.read.size() < 4096) {
                        o.read.append(buf, static_cast<size_t>(n));
                    }
                    std::this_thread::sleep_for(50ms);
                }
            }
            return o;
        }));
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(server.ServesNormally());
    for (int i = 0; i < clients; ++i) {
        const outcome o = results[static_cast<size_t>(i)].get();
        EXPECT_TRUE(o.gone) << "client " << i << " still connected after sending " << o.sent << " bytes";
        if (i % 2 == 1) {
            // What did arrive was the answers asked for, not an error that
            // ended the connection for another reason.
            EXPECT_TRUE(o.read.starts_with("HTTP/1.1 206 ")) << o.read.substr(0, 40);
            EXPECT_EQ(o.read.find("HTTP/1.1 4"), std::string::npos);
        }
    }
    EXPECT_TRUE(server.ServesNormally());
    EXPECT_TRUE(hostile::BackToBaseline(before));
}

}  // namespace
