// The server binary stopped by a signal while it is fully loaded: busy
// clients, idle ones, half requests and answers backed up behind clients
// that do not read. It must stop at once and in order.
#include <signal.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/raw-connection.hpp"
#include "support/wire-client.hpp"

#ifdef VELMORA_BINARY

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::RawConnection;
using testsupport::ResponseStream;
using testsupport::TempDir;

// With no Connection header, HTTP/1.1 keeps the connection open, so the same bytes can be sent
// repeatedly over it.
const std::string request = "GET /repo?go-get=1 HTTP/1.1\r\nHost: example.org\r\n\r\n";

TEST(HostileProcess, SignalDuringFullLoadStopsInOrder) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
        TempDir dir;
        const int port = testsupport::FreePort();
        dir.WriteFile(".env", "DIR_DATA=.\n");
        dir.WriteFile("config.yml", "listen:\n  web: 127.0.0.1:" + std::to_string(port) +
                                        "\n  readTimeout: 30s\n  writeTimeout: 30s\n"
                                        "zones:\n  - domains: [example.org]\n    basePath: example.org\n"
                                        "    rangeSupported: true\n");
        ChildProcess server(VELMORA_BINARY, dir.Path(), {});
        const auto up = std::chrono::steady_clock::now() + 20s;
        while (!testsupport::Exchange(static_cast<uint16_t>(port), request)) {
            ASSERT_LT(std::chrono::steady_clock::now(), up) << server.Stderr();
            std::this_thread::sleep_for(20ms);
        }

        std::atomic<int> answered{0};
        std::atomic<int> wrong{0};
        std::vector<std::future<void>> busy;
        for (int i = 0; i < 16; ++i) {
            busy.push_back(std::async(std::launch::async, [&, i] {
                for (;;) {
                    RawConnection c(static_cast<uint16_t>(port));
                    if (!c.Connected()) {
                        return;
                    }
                    ResponseStream in(c.Fd());
                    for (int n = 0; n < (i % 2 == 0 ? 1 : 1000); ++n) {
                        if (!c.SendAll(request + request, 5s)) {
                            return;
                        }
                        for (int k = 0; k < 2; ++k) {
                            auto r = in.Next(false, 10s);
                            if (!r) {
                                wrong += in.PeerClosed() ? 0 : 1;
                                return;
                            }
                            ++(r->Status == 200 ? answered : wrong);
                        }
                    }
                }
            }));
        }
        std::vector<std::unique_ptr<RawConnection>> others;
        for (int i = 0; i < 150; ++i) {
            others.push_back(std::make_unique<RawConnection>(static_cast<uint16_t>(port), i % 3 == 2 ? 4096 : 0));
            if (i % 3 == 1) {
                (void)others.back()->SendAll("GET /repo HTTP/1.1\r\n");
            } else if (i % 3 == 2) {
                std::string many;
                for (int j = 0; j < 300; ++j) {
                    many += "GET /repo HTTP/1.1\r\nHost: example.org\r\nRange: bytes=0-,0-\r\n\r\n";
                }
                (void)others.back()->SendFor(many, 100ms);
            }
        }
        std::this_thread::sleep_for(500ms);

        server.Signal(sig);
        const auto status = server.Wait(15s);
        ASSERT_TRUE(status.has_value()) << "still running after the signal";
        EXPECT_EQ(*status, 0) << server.Stderr();
        EXPECT_NE(server.Stderr().find("[Main] Goodbye"), std::string::npos) << server.Stderr();
        for (auto& b : busy) {
            ASSERT_EQ(b.wait_for(15s), std::future_status::ready);
        }
        for (auto& o : others) {
            EXPECT_TRUE(o->WaitPeerGone(5s));
        }
        EXPECT_GT(answered.load(), 0);
        EXPECT_EQ(wrong.load(), 0);
    }
}

}  // namespace

#endif
