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
size_t heldPerConnection(const AssembledServer& server, const hostile::Baseline& base, const std::string& request,
                         int status = 200) {
    EXPECT_TRUE(hostile::BackToBaseline(base));
    std::vector<std::unique_ptr<RawConnection>> held;
    const size_t before = testsupport::LiveHeapBytes();
    for (size_t i = 0; i < connections; ++i) {
        held.push_back(std::make_unique<RawConnection>(server.Port()));
        EXPECT_TRUE(held.back()->SendAll(request));
        ResponseStream in(held.back()->Fd());
        auto r = in.Next(false, 10s);
        EXPECT_TRUE(r && r->Status == status) << in.Error();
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

// A Range naming the page some 21,000 times in 63 KB is answered with the
// page itself, so what each client costs once answered is what a plain
// request costs; a multipart answer within the bounds costs no more, and a
// burst of either leaves nothing behind.
TEST(HostileMemory, ManyRangesDoNotBuyAnAnswerManyTimesThePage) {
    AssembledServer server({.Read = 30s, .Write = 30s});
    ASSERT_TRUE(server.Started());
    std::string copies = "bytes=0-";
    while (copies.size() < 63000) {
        copies += ",0-";
    }
    const hostile::Baseline before;
    const size_t plain = heldPerConnection(server, before, AssembledServer::Request());
    struct Case {
        std::string name;
        std::string range;
        int status;
    };
    const Case cases[] = {
        {"the page 21,000 times", copies, 200},
        {"three parts", "bytes=0-,3-7,-10", 206},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t ranged = heldPerConnection(
            server, before, AssembledServer::Request(AssembledServer::PagePath, "Range: " + c.range + "\r\n"),
            c.status);
        EXPECT_LE(ranged, plain + 4 * 1024)
            << "an answered connection keeps " << ranged << " bytes, " << plain << " after a plain request";
    }
    EXPECT_TRUE(server.ServesNormally());
    EXPECT_TRUE(hostile::BackToBaseline(before));
}

}  // namespace
