// Many clients on many threads against the assembled server, closed in the
// middle of it all (and from two threads at once), round after round, so
// ThreadSanitizer sees every path where connections, workers and Close meet.
// Exit status 0 when every answer was right and everything stopped in time.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "conf/config.hpp"
#include "platform/http/server.hpp"
#include "support/listening-signal.hpp"
#include "support/raw-connection.hpp"
#include "support/wire-client.hpp"
#include "web/web.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::RawConnection;
using testsupport::ResponseStream;
using testsupport::WireResponse;

// Drives a web server built from one YAML text through rounds of mixed GET, HEAD, conditional and
// range traffic, then a bare http::Server once. A serving round takes one page as the reference,
// starts client tasks that compare their answers with it, and closes the server while they still
// ask. The clients share the read-only reference, an atomic count of right answers, and the
// failure count behind a mutex. Most problems are counted and the run goes on, but a hang after
// Close ends the process with status 2.
const char* const configText = R"(
listen:
  web: 127.0.0.1:0
  readTimeout: 5s
  writeTimeout: 5s
  identify: true
zones:
  - name: Check
    domains: [pkg.example.org]
    havePageContents: true
    basePath: example.org
    basePrefixURL: https://code.example.net
    rangeSupported: true
    cacheSettings:
      maxAge: 60
      notModifiedUsingLastModified: true
      notModifiedUsingETags: true
)";

// Guards failures while clients and the scraper run. main reads the count without it, which holds
// because each round has joined its threads before returning.
std::mutex reportMu;
int failures = 0;

// Counts every failure but prints the first ten only: the eleventh still makes the exit status 1,
// silently.
void fail(const std::string& what) {
    std::lock_guard lock(reportMu);
    if (++failures <= 10) {
        std::fprintf(stderr, "check: %s\n", what.c_str());
    }
}

// Each header line in extra must bring its own CRLF, because the CRLF added last is the blank line
// that ends the header block.
std::string request(const std::string& extra = "", const std::string& method = "GET") {
    return method + " /repo/sub?go-get=1 HTTP/1.1\r\nHost: pkg.example.org\r\n" + extra + "\r\n";
}

struct reference {
    std::string body;
    std::string etag;
};

// answerIsRight checks an answer to the request of the given kind.
bool answerIsRight(int kind, const WireResponse& r, const reference& page) {
    // The kinds here and in requestOf are one table: a kind changed in one must change in the
    // other. Kind 4 falls to default in both.
    switch (kind) {
        case 0:
            return r.Status == 200 && r.Body == page.body;
        case 1:
            // A HEAD answer has no body, so its declared length is held against the body the
            // reference GET brought.
            return r.Status == 200 && r.Header("Content-Length") == std::to_string(page.body.size());
        case 2:
            return r.Status == 304 && r.Header("Etag") == page.etag;
        case 3:
            // Range ends are inclusive: bytes=5-14 is ten bytes from offset 5, hence substr(5,
            // 10).
            return r.Status == 206 && r.Body == page.body.substr(5, 10);
        default:
            // Three ranges are asked for, and the body is not compared whole. It must have its
            // declared length and contain the page's first ten bytes, which the range 0-9 asks
            // for.
            return r.Status == 206 && r.Header("Content-Length") == std::to_string(r.Body.size()) &&
                   r.Body.find(page.body.substr(0, 10)) != std::string::npos;
    }
}

std::string requestOf(int kind, const reference& page) {
    switch (kind) {
        case 0:
            return request();
        case 1:
            return request("", "HEAD");
        case 2:
            return request("If-None-Match: " + page.etag + "\r\n");
        case 3:
            return request("Range: bytes=5-14\r\n");
        default:
            return request("Range: bytes=0-9,20-29,5-\r\n");
    }
}

// client asks in one of four ways until the server is gone; answers that
// arrive must be right, and a cut-off answer may only come from the close.
void client(uint16_t port, int style, unsigned seed, const reference& page, std::atomic<long>& good) {
    // A fixed seed makes a client draw the same kinds in each run, although the thread timing
    // still differs.
    std::mt19937 random(seed);
    for (;;) {
        // Each pass opens a new connection. Being unable to connect is the normal way out, since
        // the server has then stopped listening.
        RawConnection c(port);
        if (!c.Connected()) {
            return;
        }
        ResponseStream in(c.Fd());
        // Style 1 pipelines eight requests per round, up to 400 on a connection. Style 2
        // reconnects after every answer. Styles 0 and 3 send one at a time.
        const int burst = style == 1 ? 8 : 1;
        const int rounds = style == 2 ? 1 : 50;
        for (int round = 0; round < rounds; ++round) {
            std::vector<int> kinds;
            std::string out;
            for (int i = 0; i < burst; ++i) {
                kinds.push_back(static_cast<int>(random() % 5));
                out += requestOf(kinds.back(), page);
            }
            if (!c.SendAll(out, 5s)) {
                return;
            }
            // Round 0 is answered in full, round 1 is sent and dropped unread. The break leaves
            // only the round loop, so the client connects again.
            if (style == 3 && round == 1) {
                c.Abort();  // gone before the answer
                break;
            }
            for (const int kind : kinds) {
                // Pipelined answers come in request order, so walking kinds pairs each with its
                // request. The flag tells the reader that a HEAD answer has no body to wait for
                // despite its Content-Length.
                auto r = in.Next(kind == 1, 10s);
                if (!r) {
                    // A missing answer is excused only if the peer closed; a timeout on an open
                    // connection is a failure.
                    if (!in.PeerClosed()) {
                        fail("no answer and no close: " + in.Error());
                    }
                    return;
                }
                if (!answerIsRight(kind, *r, page)) {
                    fail("wrong answer to kind " + std::to_string(kind) + ": status " + std::to_string(r->Status));
                    return;
                }
                ++good;
            }
        }
    }
}

// Odd rounds are watched: an access log and a metrics listener, scraped
// and probed while the workers count.
void assembledRound(int round) {
    const bool watched = round % 2 == 1;
    std::string text = configText;
    // The process id keeps two runs at the same time from sharing a log file.
    const std::string logPath = "/tmp/velmora-tsan-access-" + std::to_string(::getpid()) + ".log";
    if (watched) {
        // Inserted right before "zones:", the indented accessLog line becomes the last key of
        // listen, and metrics starts a top-level key.
        text.insert(text.find("zones:"), "  accessLog: " + logPath + "\nmetrics:\n  listen: 127.0.0.1:0\n");
    }
    auto config = conf::DecodeConfig(text);
    if (!config) {
        fail("config: " + config.error().Message);
        return;
    }
    // Both signals are declared before server, so they are destroyed after it on every return.
    const testsupport::ListeningSignal listening;
    const testsupport::ListeningSignal metricsListening;
    auto server = web::New(config->Listen, config->Zones, listening.Signal(),
                           web::Watching{.Metrics = config->Metrics, .MetricsListening = metricsListening.Signal()});
    if (round % 4 == 3) {
        // Close racing the serving thread's start.
        (void)server->Close();
        server.reset();
        ::unlink(logPath.c_str());
        return;
    }
    const uint16_t port = listening.Wait(5s);
    auto first = testsupport::Exchange(port, request());
    if (!first || first->Status != 200) {
        fail("the server does not serve");
        return;
    }
    // Clients hold references to page and good. Both are declared before the futures, whose
    // destructors wait for their tasks, so they outlive the clients on any way out.
    const reference page{first->Body, first->Header("Etag")};

    std::atomic<long> good{0};
    std::vector<std::future<void>> clients;
    // Six clients of each style. Seeds do not repeat across rounds, as i stays below 100: round 2,
    // client 5 gets 205.
    for (int i = 0; i < 24; ++i) {
        clients.push_back(std::async(std::launch::async, client, port, i % 4, static_cast<unsigned>(round * 100 + i),
                                     std::cref(page), std::ref(good)));
    }
    // Half of these connections send nothing and half stop inside the Host line, so Close meets
    // readers waiting at both points.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 60; ++i) {
        idle.push_back(std::make_unique<RawConnection>(port));
        if (i % 2 == 1) {
            (void)idle.back()->SendAll("GET /repo HTTP/1.1\r\nHost: pkg");
        }
    }
    // False from the start in an unwatched round, so the loop never runs and port 0 is never
    // asked.
    std::atomic<bool> scraping{watched};
    std::thread scraper([&] {
        const uint16_t metricsPort = watched ? metricsListening.Wait(5s) : 0;
        for (int i = 0; scraping.load(); ++i) {
            auto r = testsupport::Exchange(metricsPort, i % 2 == 0 ? "GET /metrics HTTP/1.1\r\nHost: probe\r\n\r\n"
                                                                   : "GET /readyz HTTP/1.1\r\nHost: probe\r\n\r\n");
            if (!r || (r->Status != 200 && r->Status != 503)) {
                fail("the metrics listener does not answer");
                return;
            }
        }
    });
    std::this_thread::sleep_for(200ms + 150ms * (round % 3));
    // The scraper is joined before Close, otherwise a scrape cut off by it would count as a
    // failure.
    scraping = false;
    scraper.join();

    // Closes the inner server while this thread closes the outer object. It is joined before the
    // reset below, which would destroy what it uses.
    std::thread secondCloser([&] { (void)server->Server().Close(); });
    (void)server->Close();
    secondCloser.join();
    // Destruction runs in its own task so that a hang can be timed.
    auto stopping = std::async(std::launch::async, [&] { server.reset(); });
    if (stopping.wait_for(10s) != std::future_status::ready) {
        fail("serving did not end after Close");
        std::fflush(stderr);
        // A return would block in the future's destructor on the stuck task. _exit skips
        // destructors and stdio buffers, hence the flush before it.
        _exit(2);
    }
    for (auto& c : clients) {
        // Longer than the 10s a client waits for one answer, so a client stuck there can report
        // its own failure first.
        if (c.wait_for(15s) != std::future_status::ready) {
            fail("a client is still being served after Close");
            std::fflush(stderr);
            _exit(2);
        }
    }
    for (auto& c : idle) {
        if (!c->WaitPeerGone(5s)) {
            fail("an idle connection outlived Close");
        }
    }
    // With no answer at all, Close would have met no traffic and the round would show nothing.
    if (good.load() == 0) {
        fail("no answers before Close");
    }
    std::fprintf(stderr, "round %d: %ld right answers before Close\n", round, good.load());
    if (watched) {
        ::unlink(logPath.c_str());
    }
}

// plainServerRound drives the facility alone: a handler that shares state
// across connections the way handlers may (through atomics), Serve on one
// thread, clients on others, Close from yet another.
void plainServerRound() {
    std::atomic<long> calls{0};
    http::Server server(http::ServerConfig{
        .Addr = "127.0.0.1:0",
        .Handler =
            [&](http::ResponseWriter& w, const http::Request& r) {
                // The handler runs for several connections at once, so a plain counter would
                // itself be a data race.
                ++calls;
                (void)w.Write(r.RequestURI);
            },
        .ReadTimeout = 2s,
        .WriteTimeout = 2s,
    });
    // Listening apart from Serve gives the chosen port before any client starts.
    auto port = server.Listen();
    if (!port) {
        fail("listen: " + port.error().Message);
        return;
    }
    auto serving = std::async(std::launch::async, [&] { return server.Serve(); });
    std::vector<std::thread> clients;
    for (int t = 0; t < 16; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each path is used once, such as /3/17, so an answer that strayed to another
                // connection shows as a wrong body.
                const std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
                auto r = testsupport::Exchange(*port, "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n");
                if (!r) {
                    return;  // closed under us
                }
                if (r->Body != path) {
                    fail("plain server answered " + r->Body + " to " + path);
                }
            }
        });
    }
    std::this_thread::sleep_for(300ms);
    std::thread closer([&] { (void)server.Close(); });
    closer.join();
    for (auto& c : clients) {
        c.join();
    }
    // get() is reached only when the future is ready, so it cannot block here. Serve must come
    // back with a value, not an error.
    if (serving.wait_for(10s) != std::future_status::ready || !serving.get().has_value()) {
        fail("plain server: Serve did not end with the closed outcome");
    }
    std::fprintf(stderr, "plain server: %ld requests before Close\n", calls.load());
}

}  // namespace

int main() {
    for (int round = 0; round < 8; ++round) {
        assembledRound(round);
    }
    plainServerRound();
    if (failures > 0) {
        std::fprintf(stderr, "check: %d failures\n", failures);
        return 1;
    }
    std::fprintf(stderr, "check: all rounds right\n");
    return 0;
}
