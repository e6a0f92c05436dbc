// The read and write timeouts on a clock the test moves: no test here
// waits for a timer on the wall clock, and each move returns once the
// server has acted on it.
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/server.hpp"
#include "support/faulty-calls.hpp"
#include "support/wire-client.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::ManualClock;
using testsupport::WireClient;

constexpr size_t bigBody = 16 << 20;

void handler(http::ResponseWriter& w, const http::Request& r) {
    if (r.Url.Path == "/big") {
        (void)w.Write(std::string(bigBody, 'b'));
        return;
    }
    (void)w.Write("hello");
}

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n"; }

class clockServer {
  public:
    clockServer(std::chrono::nanoseconds read, std::chrono::nanoseconds write)
        : server(http::ServerConfig{.Addr = "127.0.0.1:0",
                                    .Handler = handler,
                                    .ReadTimeout = read,
                                    .WriteTimeout = write,
                                    .Clock = [this] { return clock.Now(); },
                                    .WatchClock = [this](std::function<void()> look) { clock.Watch(std::move(look)); },
                                    .Listening = [this](uint16_t p) { listening.set_value(p); },
                                    .Calls = calls}) {
        serving = std::async(std::launch::async, [this] { return server.ListenAndServe(); });
        auto ready = listening.get_future();
        if (ready.wait_for(10s) == std::future_status::ready) {
            port = ready.get();
        }
    }
    ~clockServer() {
        server.Close();
        EXPECT_EQ(serving.wait_for(10s), std::future_status::ready);
    }

    // Send sends bytes on c and counts them.
    bool Send(WireClient& c, const std::string& bytes) {
        sent += bytes.size();
        return c.Send(bytes);
    }
    // Settle waits until the server has accepted the test's connections
    // and read every byte sent, then until its workers have ended the
    // rounds that did, so what came is timed by the clock as it stands.
    void Settle(size_t connected) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while ((calls->Accepted() < connected || calls->Received() < sent) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(calls->Accepted(), connected);
        EXPECT_GE(calls->Received(), sent);
        clock.Advance(0s);
    }

    ManualClock clock;
    size_t sent = 0;
    std::promise<uint16_t> listening;
    // A big answer stalls for a client that does not read, whatever the
    // machine's socket buffers would take.
    std::shared_ptr<testsupport::FaultyCalls> calls = [] {
        auto c = std::make_shared<testsupport::FaultyCalls>();
        c->FixSendBuffers(64 * 1024);
        return c;
    }();
    http::Server server;
    std::future<Result<void>> serving;
    uint16_t port = 0;
};

TEST(ServerClock, IdleAndSlowRequestsEndAtTheReadTimeout) {
    clockServer s(30s, 30s);
    ASSERT_NE(s.port, 0);
    WireClient idle(s.port);
    ASSERT_TRUE(s.Send(idle, get("/one")));
    ASSERT_TRUE(idle.ReadResponse().has_value()) << idle.Error();
    const std::string partial = "GET /slow HTTP/1.1\r\nHost: a\r\n";
    WireClient slow(s.port);
    WireClient slower(s.port);
    ASSERT_TRUE(s.Send(slow, partial));
    ASSERT_TRUE(s.Send(slower, partial));
    s.Settle(3);

    // Just short of the limit all are still there: the idle one is
    // answered again, its wait starting anew, and a slow request that ends
    // now is answered.
    s.clock.Advance(30s - 1ms);
    ASSERT_TRUE(s.Send(idle, get("/two")));
    ASSERT_TRUE(idle.ReadResponse().has_value()) << idle.Error();
    ASSERT_TRUE(s.Send(slow, "\r\n"));
    ASSERT_TRUE(slow.ReadResponse().has_value()) << slow.Error();

    // The slower request's time is up; the others have 30 s again.
    s.clock.Advance(2ms);
    EXPECT_TRUE(slower.WaitClosed(10s));
    s.Settle(3);
    ASSERT_TRUE(s.Send(idle, get("/three")));
    ASSERT_TRUE(idle.ReadResponse().has_value()) << idle.Error();

    s.clock.Advance(30s);
    EXPECT_TRUE(idle.WaitClosed(10s));
    EXPECT_TRUE(slow.WaitClosed(10s));
}

TEST(ServerClock, AnAnswerNotTakenEndsAtTheWriteTimeout) {
    clockServer s(60s, 5s);
    ASSERT_NE(s.port, 0);
    WireClient reader(s.port, 16 * 1024);
    ASSERT_TRUE(s.Send(reader, get("/big")));
    s.Settle(1);
    s.clock.Advance(5s - 1ms);
    // Still being written: all of it arrives once read.
    auto whole = reader.ReadResponse(false, 30s);
    ASSERT_TRUE(whole) << reader.Error();
    EXPECT_EQ(whole->Body.size(), bigBody);

    WireClient stalled(s.port, 16 * 1024);
    ASSERT_TRUE(s.Send(stalled, get("/big")));
    s.Settle(2);
    s.clock.Advance(5s);
    bool closed = false;
    const std::string got = stalled.ReadUntilClosed(10s, &closed);
    EXPECT_TRUE(closed);
    EXPECT_LT(got.size(), bigBody);
}

// The largest durations are no limit, however far the clock moves.
TEST(ServerClock, LargestTimeoutsAreNoLimit) {
    constexpr auto longest = std::chrono::nanoseconds::max();
    clockServer s(longest, longest);
    ASSERT_NE(s.port, 0);
    WireClient idle(s.port);
    WireClient stalled(s.port, 16 * 1024);
    ASSERT_TRUE(s.Send(stalled, get("/big")));
    s.Settle(2);
    s.clock.Advance(std::chrono::hours(24 * 365 * 100));
    ASSERT_TRUE(s.Send(idle, get("/a")));
    ASSERT_TRUE(idle.ReadResponse().has_value()) << idle.Error();
    auto big = stalled.ReadResponse(false, 30s);
    ASSERT_TRUE(big) << stalled.Error();
    EXPECT_EQ(big->Body.size(), bigBody);
}

}  // namespace
