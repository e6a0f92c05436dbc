// Thousands of requests sent ahead of their answers on one connection, in
// pieces that cut requests anywhere: every answer comes, in order, framed
// right, and a bad request ends the pipeline exactly where it stands.
#include <algorithm>
#include <memory>
#include <random>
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
using testsupport::WireResponse;

// kind is one sort of request in the mix, with the check of its answer.
struct kind {
    // Also the key by which check picks its rule, so a name changed in mix must be changed there
    // too.
    std::string name;
    std::string request;
    // Passed on to the reader: an answer to HEAD announces a Content-Length but carries no body,
    // and a reader not told so would take the following answers for it.
    bool head = false;
};

// Needs the page as served, because the conditional request must quote its current Etag to earn a
// 304.
std::vector<kind> mix(const WireResponse& page) {
    const std::string target = AssembledServer::PagePath;
    return {
        {"GET", AssembledServer::Request()},
        {"HEAD", AssembledServer::Request(target, "", "HEAD"), true},
        {"conditional", AssembledServer::Request(target, "If-None-Match: " + page.Header("Etag") + "\r\n")},
        {"one range", AssembledServer::Request(target, "Range: bytes=0-9\r\n")},
        {"two ranges", AssembledServer::Request(target, "Range: bytes=20-29,0-9\r\n")},
        {"unknown host", "GET /repo HTTP/1.1\r\nHost: other.example\r\n\r\n"},
        {"unclean path", AssembledServer::Request("//repo/./x")},
        {"OPTIONS *", "OPTIONS * HTTP/1.1\r\nHost: pkg.example.org\r\n\r\n"},
    };
}

// check gives what is wrong with answer r to a request of kind k, or "".
std::string check(const kind& k, const WireResponse& r, const WireResponse& page) {
    const std::string& body = page.Body;
    // Turns a condition into the result format: empty when it holds, else the kind's name and what
    // was wrong.
    auto expect = [&](bool ok, const std::string& what) { return ok ? std::string() : k.name + ": " + what; };
    if (k.name == "GET") {
        return expect(r.Status == 200 && r.Body == body && r.Header("Etag") == page.Header("Etag"), "not the page");
    }
    if (k.name == "HEAD") {
        return expect(r.Status == 200 && r.Header("Content-Length") == std::to_string(body.size()), "wrong head");
    }
    if (k.name == "conditional") {
        return expect(r.Status == 304 && !r.HasHeader("Content-Length"), "not 304");
    }
    if (k.name == "one range") {
        // Byte ranges include both ends, so 0-9 is 10 bytes, the same as substr(0, 10).
        return expect(r.Status == 206 && r.Body == body.substr(0, 10) &&
                          r.Header("Content-Range") == "bytes 0-9/" + std::to_string(body.size()),
                      "wrong range");
    }
    if (k.name == "two ranges") {
        const std::string type = r.Header("Content-Type");
        // The boundary is taken from the answer itself, as the test cannot know it beforehand.
        // Without an '=' find gives npos, npos + 1 is 0 and the whole type is used; the
        // starts_with check below then rejects the answer.
        const std::string boundary = type.substr(type.find('=') + 1);
        const std::string len = std::to_string(body.size());
        // The parts are expected in the order the request listed them, 20-29 before 0-9, and not
        // sorted by position. The body is compared byte for byte, delimiters included.
        const std::string want = "--" + boundary + "\r\nContent-Range: bytes 20-29/" + len +
                                 "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body.substr(20, 10) + "\r\n--" +
                                 boundary + "\r\nContent-Range: bytes 0-9/" + len +
                                 "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body.substr(0, 10) + "\r\n--" +
                                 boundary + "--\r\n";
        return expect(r.Status == 206 && type.starts_with("multipart/byteranges; boundary=") && r.Body == want,
                      "wrong multipart body");
    }
    if (k.name == "unknown host") {
        return expect(r.Status == 404 && r.Body == "Domain Not Allowed\r\n", "not 404");
    }
    if (k.name == "unclean path") {
        return expect(r.Status == 301 && r.Header("Location") == "/repo/x" && r.Body.empty(), "not 301");
    }
    // Reached by "OPTIONS *", the one kind in mix not handled above. A kind added to mix without a
    // branch of its own would be judged by this rule as well.
    return expect(r.Status == 200 && r.Header("Content-Length") == "0" && r.Body.empty(), "not 200 empty");
}

TEST(HostilePipelining, ThousandsOfMixedRequestsInRandomPieces) {
    AssembledServer server({.Read = 10s, .Write = 10s});
    ASSERT_TRUE(server.Started());
    const hostile::Baseline before;
    const std::vector<kind> kinds = mix(server.Page());
    constexpr size_t count = 5000;
    std::string all;
    // Remembers which kind was sent at each place, since an answer can be matched to its request
    // only by position.
    std::vector<size_t> order;
    // Fixed seeds, here and for the piece sizes, make the same mix and the same cuts in each run.
    std::mt19937 random(7);
    for (size_t i = 0; i < count; ++i) {
        order.push_back(random() % kinds.size());
        all += kinds[order.back()].request;
    }
    all += AssembledServer::Request(AssembledServer::PagePath, "Connection: close\r\n");

    RawConnection c(server.Port());
    ASSERT_TRUE(c.Connected()) << c.ConnectError();
    // The answers are far larger than the socket buffers, so sending runs
    // beside reading, in pieces of 1 to 3000 bytes.
    std::thread sender([&] {
        std::mt19937 sizes(11);
        for (size_t at = 0; at < all.size();) {
            // The remainder gives 0 to 2999, so a piece has at least one byte and the loop always
            // advances; min keeps the last piece within the string.
            const size_t n = std::min<size_t>(1 + sizes() % 3000, all.size() - at);
            if (!c.SendAll(std::string_view(all).substr(at, n), 20s)) {
                return;
            }
            at += n;
        }
    });
    ResponseStream in(c.Fd());
    std::vector<std::string> wrong;
    size_t answered = 0;
    for (size_t i = 0; i < count; ++i) {
        const kind& k = kinds[order[i]];
        auto r = in.Next(k.head, 10s);
        if (!r) {
            // Once an answer is missing the later ones cannot be matched, so reading stops and
            // answered shows how far the pipeline got.
            break;
        }
        ++answered;
        if (std::string what = check(k, *r, server.Page()); !what.empty() && wrong.size() < 5) {
            wrong.push_back("request " + std::to_string(i) + " " + what);
        }
    }
    auto last = in.Next(false, 10s);
    // Between the start of the thread and this join no fatal assertion may be used: returning
    // early would destroy a joinable thread and end the whole process.
    sender.join();
    EXPECT_EQ(answered, count) << in.Error();
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(wrong.empty()) << wrong.front();
    ASSERT_TRUE(last.has_value()) << in.Error();
    EXPECT_EQ(last->Header("Connection"), "close");
    EXPECT_TRUE(c.WaitPeerGone(5s));
    c.Close();
    EXPECT_TRUE(server.ServesNormally());
    EXPECT_TRUE(hostile::BackToBaseline(before));
}

TEST(HostilePipelining, HalfClosedClientStillGetsEveryAnswer) {
    AssembledServer server({.Read = 10s, .Write = 10s});
    ASSERT_TRUE(server.Started());
    const hostile::Baseline before;
    constexpr size_t count = 2000;
    std::string all;
    for (size_t i = 0; i < count; ++i) {
        all += AssembledServer::Request();
    }
    auto c = std::make_unique<RawConnection>(server.Port());
    std::thread sender([&] {
        if (c->SendAll(all, 20s)) {
            // None of the requests asks for a close, so this end of input is what tells the server
            // that no more will come. Many answers may still be pending then, and they must be
            // sent before the connection ends.
            c->ShutdownWrite();  // the end of the input comes right behind the last request
        }
    });
    ResponseStream in(c->Fd());
    size_t good = 0;
    for (size_t i = 0; i < count; ++i) {
        auto r = in.Next(false, 10s);
        if (!r) {
            break;
        }
        // Counts only complete, correct pages, so a truncated or shifted answer lowers the sum
        // just as a missing one does.
        good += r->Status == 200 && r->Body == server.Page().Body ? 1 : 0;
    }
    sender.join();
    EXPECT_EQ(good, count) << in.Error();
    // After the last answer the stream must yield nothing more, and the two checks that follow
    // make sure this was a close with no bytes left over and not a mere timeout.
    EXPECT_FALSE(in.Next(false, 5s).has_value());
    EXPECT_TRUE(in.PeerClosed());
    EXPECT_EQ(in.Unparsed(), "");
    c.reset();
    EXPECT_TRUE(server.ServesNormally());
    EXPECT_TRUE(hostile::BackToBaseline(before));
}

TEST(HostilePipelining, BadRequestEndsThePipelineWhereItStands) {
    AssembledServer server({.Read = 10s, .Write = 10s});
    ASSERT_TRUE(server.Started());
    const hostile::Baseline before;
    std::string all;
    for (int i = 0; i < 300; ++i) {
        all += AssembledServer::Request();
    }
    // The line has no colon, which makes this request number 301 malformed between two runs of 300
    // valid ones.
    all += "GET /repo HTTP/1.1\r\nHost: pkg.example.org\r\nBroken header line\r\n\r\n";
    for (int i = 0; i < 300; ++i) {
        all += AssembledServer::Request();
    }
    auto c = std::make_unique<RawConnection>(server.Port());
    // The result is ignored on purpose: the server may close at the bad request while the second
    // run is still being sent, and the send then fails.
    std::thread sender([&] { (void)c->SendAll(all, 10s); });
    ResponseStream in(c->Fd());
    std::vector<int> statuses;
    while (auto r = in.Next(false, 5s)) {
        statuses.push_back(r->Status);
    }
    sender.join();
    // 300 pages and one error, so none of the requests behind the bad one was answered. It must be
    // fatal, as end() - 1 and back() below need a non-empty vector.
    ASSERT_EQ(statuses.size(), 301u) << in.Error();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end() - 1, 200), 300);
    EXPECT_EQ(statuses.back(), 400);
    EXPECT_TRUE(in.PeerClosed());
    c.reset();
    EXPECT_TRUE(server.ServesNormally());
    EXPECT_TRUE(hostile::BackToBaseline(before));
}

}  // namespace
