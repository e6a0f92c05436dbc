// What one cheap request can make the server hold: a flood of header lines
// must not stay with the connection after its answer, and a short request
// must not buy an answer many times the page's size that then waits, in
// memory, for a client that does not read.
#include <memory>
#include <string>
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

constexpr size_t connections = 50;

// heldPerConnection waits until the connections of an earlier measurement
// are freed, opens new ones, sends request on each and reads its answer,
// and gives the heap bytes the server then keeps for each of them while
// they sit idle.
size_t heldPerConnection(const AssembledServer& server, const hostile::Baseline& base, const std::string& request) {
    EXPECT_TRUE(hostile::BackToBaseline(base));
    std::vector<std::unique_ptr<RawConnection>> held;
    const size_t before = testsupport::LiveHeapBytes();
    for (size_t i = 0; i < connections; ++i) {
        held.push_back(std::make_unique<RawConnection>(server.Port()));
        EXPECT_TRUE(held.back()->SendAll(request));
        ResponseStream in(held.back()->Fd());
        auto r = in.Next(false, 10s);
        EXPECT_TRUE(r && r->Status == 200) << in.Error();
    }
    std::this_thread::sleep_for(100ms);
    const size_t after = testsupport::LiveHeapBytes();
    return after > before ? (after - before) / connections : 0;
}

TEST(HostileMemory, HeaderFloodLeavesNoLastingFootprint) {
    AssembledServer server({.Read = 60s, .Write = 10s});
    ASSERT_TRUE(server.Started());
    const hostile::Baseline before;
    const size_t plain = heldPerConnection(server, before, AssembledServer::Request());
    struct Case {
        std::string name;
        std::string lines;
    };
    std::string empty, named;
    for (int i = 0; empty.size() < 60000; ++i) {
        empty += "a:\r\n";
    }
    for (int i = 0; named.size() < 60000; ++i) {
        named += "X-Header-" + std::to_string(i) + ": " + std::string(30, 'v') + "\r\n";
    }
    const Case cases[] = {
        {"15,000 empty lines", empty},
        {"1,300 ordinary lines", named},
        {"one line of 60,000 bytes", "X-Pad: " + std::string(60000, 'p') + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t flooded = heldPerConnection(server, before, AssembledServer::Request("/repo", c.lines));
        EXPECT_LE(flooded, plain + 16 * 1024)
            << "an idle connection keeps " << flooded << " bytes, " << plain << " after an ordinary request";
    }
    EXPECT_TRUE(server.ServesNormally());
    EXPECT_TRUE(hostile::BackToBaseline(before));
}

TEST(HostileMemory, ManyRangesDoNotBuyAnAnswerManyTimesThePage) {
    AssembledServer server({.Read = 30s, .Write = 30s});
    ASSERT_TRUE(server.Started());
    // About 21,000 times the whole page, in a request of 63 KB.
    std::string ranges = "bytes=0-";
    while (ranges.size() < 63000) {
        ranges += ",0-";
    }
    const std::string request = AssembledServer::Request("/repo", "Range: " + ranges + "\r\n");
    const hostile::Baseline before;
    constexpr size_t clients = 10;
    std::vector<std::unique_ptr<RawConnection>> held;
    for (size_t i = 0; i < clients; ++i) {
        held.push_back(std::make_unique<RawConnection>(server.Port(), 4096));
        ASSERT_TRUE(held.back()->SendAll(request));
    }
    std::this_thread::sleep_for(1s);
    const size_t heap = testsupport::LiveHeapBytes();
    const size_t perClient = heap > before.HeapBytes ? (heap - before.HeapBytes) / clients : 0;
    // Every listed range is served, so each is kept, in 16 bytes, for the
    // answer's life. What a client holds thus grows with its request (the
    // request, the buffer it came in, the ranges, the chunk being sent),
    // never with the answer, some 21,000 pages (about 14 MB here).
    EXPECT_LE(perClient, 12 * request.size())
        << "each client that does not read holds " << perClient << " bytes of the server's memory";
    held.clear();
    EXPECT_TRUE(server.ServesNormally());
    EXPECT_TRUE(hostile::BackToBaseline(before));
}

}  // namespace
