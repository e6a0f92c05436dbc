#include <pthread.h>
#include <sched.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/server.hpp"
#include "support/faulty-calls.hpp"
#include "support/wire-client.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::WireClient;

void hello(http::ResponseWriter& w, const http::Request&) { (void)w.Write("hello"); }

// oneWorkerServer serves with a single worker (its threads are confined to
// one CPU), so a connection closed by the graceful end shows that the one
// loop there is has begun it.
class oneWorkerServer {
  public:
    oneWorkerServer()
        : calls(std::make_shared<testsupport::FaultyCalls>()),
          server(http::ServerConfig{
              .Addr = "127.0.0.1:0", .Handler = hello, .ReadTimeout = 30s, .WriteTimeout = 30s, .Calls = calls}) {
        std::promise<uint16_t> listening;
        auto bound = listening.get_future();
        serving = std::thread([this, &listening] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            auto p = server.Listen();
            listening.set_value(p.value_or(0));
            if (p) {
                served = server.Serve();
            }
        });
        port = bound.get();
    }
    ~oneWorkerServer() {
        server.Close();
        serving.join();
    }
    // Took waits until the worker has accepted this many connections and
    // read this many bytes, so the end begins with what the test sent
    // taken in, however the machine schedules the worker.
    bool Took(size_t connections, size_t bytes) const {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while ((calls->Accepted() < connections || calls->Received() < bytes) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        return calls->Accepted() >= connections && calls->Received() >= bytes;
    }

    std::shared_ptr<testsupport::FaultyCalls> calls;
    http::Server server;
    uint16_t port = 0;
    Result<void> served;

  private:
    std::thread serving;
};

constexpr std::string_view request = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";
constexpr std::string_view headWithoutEnd = "GET /x HTTP/1.1\r\nHost: h\r\n";

// A graceful end closes the idle kept-alive connection at once, takes no
// new connection, and lets the request in progress finish with an answer
// that closes its connection; it ends with nothing cut.
TEST(GracefulShutdown, IdleConnectionsCloseAndTheRequestInProgressIsAnswered) {
    oneWorkerServer s;
    ASSERT_NE(s.port, 0);
    WireClient idle(s.port);
    ASSERT_TRUE(idle.Send(request));
    auto first = idle.ReadResponse();
    ASSERT_TRUE(first) << idle.Error();
    EXPECT_FALSE(first->HasHeader("Connection"));
    WireClient busy(s.port);
    ASSERT_TRUE(busy.Send(headWithoutEnd));
    ASSERT_TRUE(s.Took(2, request.size() + headWithoutEnd.size()));

    auto cut = std::async(std::launch::async, [&] { return s.server.Shutdown(30s); });
    EXPECT_TRUE(idle.WaitClosed(10s)) << "the idle connection is closed at once";
    WireClient late(s.port);
    EXPECT_FALSE(late.Connected() && late.Send(request) && late.ReadResponse(false, 2s))
        << "a connection made after the end began is not served";

    ASSERT_TRUE(busy.Send("\r\n"));
    auto answer = busy.ReadResponse();
    ASSERT_TRUE(answer) << busy.Error();
    EXPECT_EQ(answer->Status, 200);
    EXPECT_EQ(answer->Body, "hello");
    EXPECT_EQ(answer->Header("Connection"), "close");
    EXPECT_TRUE(busy.WaitClosed(10s));
    EXPECT_EQ(cut.get(), 0u);
    EXPECT_TRUE(s.served.has_value());
}

// A connection that has sent nothing yet is not idle: its client is about
// to ask, and closing it would fail a request no client would send again.
// (It was made before the other, so the one worker took it first.)
TEST(GracefulShutdown, ANewConnectionIsAnsweredNotClosed) {
    oneWorkerServer s;
    ASSERT_NE(s.port, 0);
    WireClient fresh(s.port);
    ASSERT_TRUE(fresh.Connected());
    WireClient idle(s.port);
    ASSERT_TRUE(idle.Send(request));
    ASSERT_TRUE(idle.ReadResponse()) << idle.Error();
    ASSERT_TRUE(s.Took(2, request.size()));

    auto cut = std::async(std::launch::async, [&] { return s.server.Shutdown(30s); });
    EXPECT_TRUE(idle.WaitClosed(10s));
    ASSERT_TRUE(fresh.Send(request));
    auto answer = fresh.ReadResponse();
    ASSERT_TRUE(answer) << fresh.Error();
    EXPECT_EQ(answer->Status, 200);
    EXPECT_EQ(answer->Header("Connection"), "close");
    EXPECT_TRUE(fresh.WaitClosed(10s));
    EXPECT_EQ(cut.get(), 0u);
}

// When the grace runs out first, what is left is closed and counted.
TEST(GracefulShutdown, GraceRunningOutCutsAndCountsTheUnanswered) {
    oneWorkerServer s;
    ASSERT_NE(s.port, 0);
    WireClient slow(s.port);
    ASSERT_TRUE(slow.Send(headWithoutEnd));
    WireClient idle(s.port);
    ASSERT_TRUE(idle.Send(request));
    ASSERT_TRUE(idle.ReadResponse()) << idle.Error();
    ASSERT_TRUE(s.Took(2, headWithoutEnd.size() + request.size()));

    EXPECT_EQ(s.server.Shutdown(200ms), 1u);
    EXPECT_TRUE(slow.WaitClosed(5s));
    EXPECT_TRUE(idle.WaitClosed(5s));
}

}  // namespace
