// Connections by the thousand: held open all at once, opened and dropped
// in every rude way, and the server closed while all of it goes on.
#include <atomic>
#include <future>
#include <memory>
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
using testsupport::ResponseStream;
using Clock = std::chrono::steady_clock;

TEST(HostileConnections, FiveThousandHeldAtOnce) {
    constexpr size_t count = 5000;
    // Both ends of every connection live in this process.
    const size_t want = 2 * count + testsupport::OpenFileCount() + 256;
    const testsupport::RaisedOpenFileLimit files(want);
    if (files.Now() < want) {
        GTEST_SKIP() << "needs " << want << " open files, the hard limit allows " << files.Now();
    }
    AssembledServer server({.Read = 60s, .Write = 10s});
    ASSERT_TRUE(server.Started());
    const hostile::Baseline before;

    std::vector<std::unique_ptr<RawConnection>> held;
    held.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        held.push_back(std::make_unique<RawConnection>(server.Port()));
        ASSERT_TRUE(held.back()->Connected()) << "connection " << i << ": " << held.back()->ConnectError();
    }
    // Every connection is served while all the others stay open: first the
    // even ones, then the odd ones, which sat idle before their first
    // request all that while.
    for (size_t parity : {0u, 1u}) {
        for (size_t i = parity; i < count; i += 2) {
            ASSERT_TRUE(held[i]->SendAll(AssembledServer::Request())) << i;
        }
        for (size_t i = parity; i < count; i += 2) {
            ResponseStream in(held[i]->Fd());
            auto r = in.Next(false, 10s);
            ASSERT_TRUE(r.has_value()) << "connection " << i << ": " << in.Error();
            ASSERT_EQ(r->Body, server.Page().Body) << i;
        }
    }
    // The server holds its end of every one (give or take the end of a
    // connection it was still closing when the baseline was taken).
    EXPECT_GE(testsupport::OpenFileCount() + 8, before.Files + 2 * count);
    EXPECT_TRUE(server.ServesNormally());
    const size_t heapHeld = testsupport::LiveHeapBytes();
    RecordProperty("heap bytes per idle connection",
                   std::to_string((heapHeld > before.HeapBytes ? heapHeld - before.HeapBytes : 0) / count));

    for (size_t i = 0; i < count; ++i) {
        if (i % 2 == 0) {
            held[i]->Close();
        } else {
            held[i]->Abort();
        }
    }
    held.clear();
    EXPECT_TRUE(hostile::BackToBaseline(before, 20s));
    EXPECT_TRUE(server.ServesNormally());
}

// rudeness is how one churned connection ends.
enum class rudeness { polite, leaveUnread, closeAtOnce, resetMidRequest, resetAfterAnswer, halfCloseEarly };

void churnOnce(uint16_t port, rudeness how, const std::string& body, std::atomic<int>& wrong) {
    RawConnection c(port);
    if (!c.Connected()) {
        ++wrong;
        return;
    }
    const std::string request = AssembledServer::Request();
    switch (how) {
        case rudeness::polite:
        case rudeness::resetAfterAnswer: {
            (void)c.SendAll(request);
            ResponseStream in(c.Fd());
            auto r = in.Next(false, 10s);
            if (!r || r->Body != body) {
                ++wrong;
            }
            if (how == rudeness::resetAfterAnswer) {
                c.Abort();
            }
            break;
        }
        case rudeness::leaveUnread:
            (void)c.SendAll(request + request + request);
            break;
        case rudeness::closeAtOnce:
            break;
        case rudeness::resetMidRequest:
            (void)c.SendAll(request.substr(0, request.size() / 2));
            c.Abort();
            break;
        case rudeness::halfCloseEarly: {
            (void)c.SendAll(request.substr(0, request.size() - 3));
            c.ShutdownWrite();  // the request can never be completed now
            if (!c.WaitPeerGone(10s)) {
                ++wrong;
            }
            break;
        }
    }
}

TEST(HostileConnections, ChurnLeavesNothingBehind) {
    AssembledServer server({.Read = 5s, .Write = 5s});
    ASSERT_TRUE(server.Started());
    const std::string body = server.Page().Body;
    std::atomic<int> wrong{0};
    auto churn = [&](int threads, int perThread) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    churnOnce(server.Port(), static_cast<rudeness>((t + i) % 6), body, wrong);
                }
            });
        }
        for (auto& w : workers) {
            w.join();
        }
    };
    churn(8, 30);  // warms the workers' caches before the baseline is taken
    EXPECT_TRUE(hostile::BackToBaseline(hostile::Baseline{}));
    const hostile::Baseline before;
    churn(8, 500);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(hostile::BackToBaseline(before));
    EXPECT_TRUE(server.ServesNormally());
}

// loadClient keeps asking until the server goes away, in one of three
// ways: keep-alive, pipelined bursts, or a new connection per request.
// Every answer it gets before the end must be right.
struct loadClient {
    int style;
    std::atomic<int>* good;
    std::atomic<int>* wrong;
    const std::string* body;
    uint16_t port;

    void operator()() const {
        const std::string request = AssembledServer::Request();
        for (;;) {
            RawConnection c(port);
            if (!c.Connected()) {
                return;  // the listener is gone
            }
            ResponseStream in(c.Fd());
            const int burst = style == 1 ? 16 : 1;
            for (int round = 0; style == 2 ? round < 1 : true; ++round) {
                std::string out;
                for (int i = 0; i < burst; ++i) {
                    out += request;
                }
                if (!c.SendAll(out, 5s)) {
                    return;
                }
                for (int i = 0; i < burst; ++i) {
                    auto r = in.Next(false, 10s);
                    if (!r) {
                        // Cut off by Close: what arrived so far was whole.
                        if (!in.PeerClosed()) {
                            ++*wrong;
                        }
                        return;
                    }
                    ++(r->Body == *body ? *good : *wrong);
                }
            }
        }
    }
};

TEST(HostileConnections, CloseDuringFullLoad) {
    const hostile::Baseline before;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto server = std::make_unique<AssembledServer>(AssembledServer::Timeouts{.Read = 30s, .Write = 30s});
        ASSERT_TRUE(server->Started());
        const uint16_t port = server->Port();
        const std::string body = server->Page().Body;
        std::atomic<int> good{0};
        std::atomic<int> wrong{0};
        std::vector<std::future<void>> clients;
        for (int i = 0; i < 24; ++i) {
            clients.push_back(std::async(std::launch::async, loadClient{i % 3, &good, &wrong, &body, port}));
        }
        // Connections in every other state: idle, half a request, an
        // answer backed up behind a client that does not read.
        std::vector<std::unique_ptr<RawConnection>> others;
        for (int i = 0; i < 300; ++i) {
            others.push_back(std::make_unique<RawConnection>(port, i % 3 == 2 ? 4096 : 0));
            if (i % 3 == 1) {
                (void)others.back()->SendAll("GET /repo HTTP/1.1\r\nHost: pkg");
            } else if (i % 3 == 2) {
                std::string many;
                for (int j = 0; j < 200; ++j) {
                    many += AssembledServer::Request("/repo", "Range: bytes=0-,0-\r\n");
                }
                (void)others.back()->SendFor(many, 100ms);
            }
        }
        std::this_thread::sleep_for(300ms + 100ms * round);

        // Close must not wait for anything: not for answers in progress,
        // not for clients that do not read.
        auto stopping = std::async(std::launch::async, [&] { server->Stop(); });
        ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready) << "Close hangs";
        for (auto& c : clients) {
            ASSERT_EQ(c.wait_for(15s), std::future_status::ready) << "a client is still being served";
        }
        for (auto& o : others) {
            EXPECT_TRUE(o->WaitPeerGone(5s));
        }
        EXPECT_GT(good.load(), 0);
        EXPECT_EQ(wrong.load(), 0);
        RawConnection late(port);
        EXPECT_FALSE(late.Connected()) << "the listener is still open";
        others.clear();
        server.reset();
    }
    // Everything the servers made is gone with them.
    EXPECT_TRUE(hostile::BackToBaseline(before));
    AssembledServer fresh;
    EXPECT_TRUE(fresh.ServesNormally());
}

}  // namespace
