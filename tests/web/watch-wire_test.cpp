// The metrics listener of the assembled server: the series it counts, a
// blocked access log that leaves serving alone, and the health probes up
// and down.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

#include "platform/http/router.hpp"
#include "platform/http/server.hpp"
#include "support/faulty-calls.hpp"
#include "support/listening-signal.hpp"
#include "support/process.hpp"
#include "support/resources.hpp"
#include "support/web-wire-test.hpp"
#include "support/wire-client.hpp"
#include "web/probes.hpp"
#include "web/watch.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::WireClient;
using testsupport::WireResponse;

const char* const zonesYaml = R"(
zones:
  - name: Pkg
    domains: [pkg.example.org]
    basePath: example.org
    modules:
      - path: special
        repository: https://other.example.net/special
)";

std::string get(const std::string& target, const std::string& host = "pkg.example.org") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// sample gives the value of the series written exactly as series (name
// and labels) in an exposition, or -1 when it is absent.
double sample(const std::string& text, const std::string& series) {
    const std::string start = series + " ";
    for (size_t from = 0; from < text.size();) {
        const size_t end = text.find('\n', from);
        const std::string line = text.substr(from, end - from);
        if (line.starts_with(start)) {
            return std::stod(line.substr(start.size()));
        }
        from = end == std::string::npos ? text.size() : end + 1;
    }
    return -1;
}

// Serving runs a server on a thread of its own from construction, and
// closes it and waits for the thread at its end unless Join came first.
class Serving {
  public:
    explicit Serving(http::ServerConfig config)
        : server((config.Listening = listening.Signal(), std::move(config))),
          thread([this] { (void)server.ListenAndServe(); }),
          Port(listening.Wait(5s)) {}
    ~Serving() {
        if (thread.joinable()) {
            server.Close();
            thread.join();
        }
    }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

    http::Server& Server() { return server; }
    // Join waits until serving has ended (after a Close or a Shutdown).
    void Join() { thread.join(); }

  private:
    testsupport::ListeningSignal listening;
    http::Server server;
    std::thread thread;

  public:
    const uint16_t Port;
};

// probesOf serves watch's probes on one worker.
http::ServerConfig probesOf(web::Watch& watch) {
    return {
        .Addr = "127.0.0.1:0",
        .Handler = web::probeHandler(watch),
        .ReadTimeout = 10s,
        .WriteTimeout = 10s,
        .Workers = 1,
    };
}

// watchedRouter serves assembly's router, watched by watch.
http::ServerConfig watchedRouter(web::Assembly& assembly, web::Watch& watch) {
    return {
        .Addr = "127.0.0.1:0",
        .Handler = assembly.Router->AsHandler(),
        .ReadTimeout = 10s,
        .WriteTimeout = 10s,
        .Observer = &watch,
    };
}

// probeStatus is the status a probe on port answers path with, 0 for none.
int probeStatus(uint16_t port, const std::string& path) {
    return testsupport::Exchange(port, get(path)).value_or(WireResponse{}).Status;
}

class WatchWire : public testsupport::WebWireTest {
  protected:
    WireResponse probe(const std::string& path) const {
        auto r = testsupport::Exchange(metricsPort, get(path, "anything.invalid"));
        EXPECT_TRUE(r) << path;
        return r.value_or(WireResponse{});
    }
    std::string scrape() const {
        const WireResponse r = probe("/metrics");
        EXPECT_EQ(r.Status, 200);
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
        return r.Body;
    }
};

TEST_F(WatchWire, CountsAnswersByZoneCodeAndModule) {
    StartServer(std::string("listen:\n  web: 127.0.0.1:0\nmetrics:\n  listen: 127.0.0.1:0\n") + zonesYaml,
                web::Watching{.Version = "9.8.7", .Revision = "abc"});
    WireClient c(port);
    // Twice the same page: rendered once, then from the memo (one worker,
    // as one connection stays on one).
    ASSERT_TRUE(c.Send(get("/repo?go-get=1") + get("/repo?go-get=1") + get("/special/x") +
                       get("/x", "elsewhere.invalid") + get("/a/../b")));
    ASSERT_EQ(c.ReadResponses(5).size(), 5u);
    // The client can read an answer before its worker has counted it: the
    // count follows the send.
    std::string text;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return sample(text = scrape(), "velmora_answer_duration_seconds_count") == 5; }, 10s));
    EXPECT_EQ(sample(text, R"(velmora_build_info{version="9.8.7",revision="abc"})"), 1);
    EXPECT_EQ(sample(text, R"(velmora_answers_total{zone="Pkg",code="200"})"), 3);
    EXPECT_EQ(sample(text, R"(velmora_answers_total{zone="",code="404"})"), 1);
    EXPECT_EQ(sample(text, R"(velmora_answers_total{zone="",code="301"})"), 1);
    EXPECT_EQ(sample(text, R"(velmora_module_answers_total{zone="Pkg",module="example.org/special"})"), 1);
    EXPECT_EQ(sample(text, R"(velmora_module_answers_total{zone="Pkg",module="example.org/*"})"), 2);
    EXPECT_EQ(sample(text, "velmora_page_memo_hits_total"), 1);
    EXPECT_EQ(sample(text, "velmora_page_memo_misses_total"), 2);
    EXPECT_EQ(sample(text, R"(velmora_answer_duration_seconds_bucket{le="+Inf"})"), 5);
    EXPECT_EQ(sample(text, "velmora_answer_duration_seconds_count"), 5);
    EXPECT_GE(sample(text, "velmora_connections_accepted_total"), 1);
    // This connection is open (the probe's is another server's).
    EXPECT_EQ(sample(text, "velmora_connections_open"), 1);
    EXPECT_EQ(sample(text, "velmora_access_log_dropped_lines_total"), 0);
    // Probes need no zone's Host and answer nothing else.
    EXPECT_EQ(probe("/healthz").Status, 200);
    EXPECT_EQ(probe("/readyz").Status, 200);
    EXPECT_EQ(probe("/repo").Status, 404);
}

TEST_F(WatchWire, ReadTimeoutsAreCounted) {
    StartServer(std::string("listen:\n  web: 127.0.0.1:0\n  readTimeout: 1s\nmetrics:\n  listen: 127.0.0.1:0\n") +
                zonesYaml);
    WireClient c(port);
    ASSERT_TRUE(c.Send("GET /repo HTTP/1.1\r\nHost: pkg"));  // and no more
    ASSERT_TRUE(c.WaitClosed(10s));
    double n = 0;
    for (auto until = std::chrono::steady_clock::now() + 10s; n < 1 && std::chrono::steady_clock::now() < until;) {
        n = sample(scrape(), "velmora_read_timeouts_total");
    }
    EXPECT_EQ(n, 1);
}

// An access log on a pipe nobody reads: every request is still answered,
// and the lines that find no room are counted as dropped.
TEST_F(WatchWire, AnAccessLogThatBlocksLeavesServingAlone) {
    testsupport::TempDir dir;
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    StartServer("listen:\n  web: 127.0.0.1:0\n  accessLog: " + fifo + "\nmetrics:\n  listen: 127.0.0.1:0\n" +
                zonesYaml);
    WireClient c(port);  // one connection: one worker, one lane
    std::string batch;
    for (int i = 0; i < 64; ++i) {
        batch += get("/repo/" + std::to_string(i) + "?go-get=1");
    }
    double dropped = 0;
    size_t answered = 0;
    // However much the pipe and the lane hold, they fill at some point; the
    // bound only ends a broken log's test.
    for (int round = 0; round < 5000 && dropped == 0; ++round) {
        ASSERT_TRUE(c.Send(batch));
        const std::vector<WireResponse> got = c.ReadResponses(64, 10s);
        ASSERT_EQ(got.size(), 64u) << c.Error();
        for (const WireResponse& r : got) {
            ASSERT_EQ(r.Status, 200);
        }
        answered += got.size();
        if (round % 8 == 7) {
            dropped = sample(scrape(), "velmora_access_log_dropped_lines_total");
        }
    }
    EXPECT_GT(dropped, 0);
    // Still serving, on this connection and on a new one.
    ASSERT_TRUE(c.Send(get("/after")));
    EXPECT_EQ(c.ReadResponse().value_or(WireResponse{}).Status, 200);
    EXPECT_EQ(testsupport::Exchange(port, get("/fresh")).value_or(WireResponse{}).Status, 200);
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            return sample(scrape(), R"(velmora_answers_total{zone="Pkg",code="200"})") ==
                   static_cast<double>(answered + 2);
        },
        10s));
    server.reset();  // the log closes without waiting for the reader
    ::close(reader);
}

// The probes against a server whose handler can be held: up once it
// listens, not ready and then not alive while a worker is stuck, up again
// when it is released, and not ready once the server is closed.
TEST(WatchProbes, UpAndDown) {
    std::latch release(1);
    std::atomic<bool> holding{false};
    web::Assembly assembly;
    assembly.Router = std::make_unique<http::Router>();
    assembly.Router->AddCatchAll([&](http::ResponseWriter& w, const http::Request& r) {
        if (r.Url.Path == "/hold") {
            holding = true;
            release.wait();
        }
        w.WriteHeader(204);
    });
    web::Watch watch(assembly, {.ReadyWithin = 1000ms, .LiveWithin = 2000ms});
    Serving probes(probesOf(watch));
    ASSERT_NE(probes.Port, 0);
    auto status = [&](const std::string& path) { return probeStatus(probes.Port, path); };
    // waitStatus asks until path answers want, for at most ten seconds.
    auto waitStatus = [&](const std::string& path, int want) {
        int got = 0;
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            if ((got = status(path)) == want) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << path << " answered " << got << ", not " << want;
        return false;
    };

    EXPECT_EQ(status("/readyz"), 503);  // not listening yet
    EXPECT_EQ(status("/healthz"), 200);
    Serving main(watchedRouter(assembly, watch));
    const uint16_t mainPort = main.Port;
    ASSERT_NE(mainPort, 0);
    waitStatus("/readyz", 200);
    EXPECT_EQ(status("/healthz"), 200);

    WireClient held(mainPort);
    ASSERT_TRUE(held.Send(get("/hold")));
    for (auto until = std::chrono::steady_clock::now() + 10s; !holding && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(holding);
    waitStatus("/readyz", 503);
    waitStatus("/healthz", 503);
    release.count_down();
    EXPECT_EQ(held.ReadResponse().value_or(WireResponse{}).Status, 204);
    waitStatus("/readyz", 200);
    EXPECT_EQ(status("/healthz"), 200);

    main.Server().Close();
    main.Join();
    EXPECT_EQ(status("/readyz"), 503);
    EXPECT_EQ(status("/healthz"), 200);
}

// A graceful end makes the server unready at once, while it is still
// alive and finishing the request in progress.
TEST(WatchProbes, NotReadyFromTheStartOfAGracefulEnd) {
    web::Assembly assembly;
    assembly.Router = std::make_unique<http::Router>();
    assembly.Router->AddCatchAll([](http::ResponseWriter& w, const http::Request&) { w.WriteHeader(204); });
    web::Watch watch(assembly, {});
    Serving probes(probesOf(watch));
    ASSERT_NE(probes.Port, 0);
    auto status = [&](const std::string& path) { return probeStatus(probes.Port, path); };
    Serving main(watchedRouter(assembly, watch));
    const uint16_t mainPort = main.Port;
    ASSERT_NE(mainPort, 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return status("/readyz") == 200; }, 10s));
    WireClient slow(mainPort);
    ASSERT_TRUE(slow.Send("GET /x HTTP/1.1\r\nHost: h\r\n"));
    // Answered, so the slow connection has been taken by its worker.
    ASSERT_EQ(testsupport::Exchange(mainPort, get("/y")).value_or(WireResponse{}).Status, 204);

    auto cut = std::async(std::launch::async, [&] { return main.Server().Shutdown(30s); });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return status("/readyz") == 503; }, 10s));
    EXPECT_EQ(status("/healthz"), 200);
    ASSERT_TRUE(slow.Send("\r\n"));
    EXPECT_EQ(slow.ReadResponse().value_or(WireResponse{}).Status, 204);
    EXPECT_EQ(cut.get(), 0u);
    main.Join();
    EXPECT_EQ(status("/readyz"), 503);
}

// The kernel refusing an accept (no descriptors) and a client that reads
// nothing of a long answer each show in their counter.
TEST(WatchProbes, RefusedAcceptsAndWriteTimeoutsAreCounted) {
    web::Assembly assembly;
    assembly.Router = std::make_unique<http::Router>();
    const std::string big(8 << 20, 'x');
    assembly.Router->AddCatchAll([&](http::ResponseWriter& w, const http::Request&) { (void)w.Write(big); });
    web::Watch watch(assembly, {});
    auto calls = std::make_shared<testsupport::FaultyCalls>();
    calls->FixSendBuffers(4096);
    calls->Arm({{.On = testsupport::FaultyCalls::Kind::Accept4, .Nth = 1, .Err = EMFILE, .Times = 1}});
    http::ServerConfig config = watchedRouter(assembly, watch);
    config.WriteTimeout = 300ms;
    config.Workers = 1;
    config.Calls = calls;
    Serving server(std::move(config));
    const uint16_t port = server.Port;
    ASSERT_NE(port, 0);
    WireClient c(port, 4096);
    ASSERT_TRUE(c.Send(get("/big")));  // and never reads
    auto count = [&](const std::string& series) {
        metrics::Exposition e;
        watch.WriteMetrics(e);
        return sample(e.Text(), series);
    };
    EXPECT_TRUE(testsupport::WaitUntil([&] { return count("velmora_write_timeouts_total") == 1; }, 10s));
    EXPECT_EQ(count("velmora_accepts_refused_total"), 1);
    EXPECT_EQ(count("velmora_connections_accepted_total"), 1);  // the refused one came in after the backoff
    EXPECT_EQ(count("velmora_read_timeouts_total"), 0);
    EXPECT_EQ(count("velmora_answer_duration_seconds_count"), 0);  // an answer cut short is none
}

}  // namespace
