// A connection fed its input in pieces, as a socket may deliver it, while
// the client keeps its side open: every complete request is answered as
// soon as its last byte is in, with the same bytes however the input was
// cut; and one asked to end after its answer ends where it should. The
// connection runs on its own, its owner and kernel calls played by the
// test, so each piece is one read and nothing waits on a clock.
#include <cerrno>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/connection.hpp"
#include "platform/http/server.hpp"
#include "platform/http/system-calls.hpp"
#include "support/http-inputs.hpp"

namespace {

using namespace std::chrono_literals;

// echo answers with what it was asked, so a request read differently
// answers differently.
void echo(http::ResponseWriter& w, const http::Request& r) {
    std::string body = r.Method + " " + r.RequestURI + " " + std::to_string(r.ProtoMinor) + "\n";
    for (const auto& [name, value] : r.Header.Lines()) {
        body += name + ": " + value + "\n";
    }
    (void)w.Write(body);
}

// scriptedCalls hands the connection the input given so far, one read at a
// time, and keeps all it sends.
class scriptedCalls final : public http::SystemCalls {
  public:
    ssize_t Recv(int, void* buf, size_t n, int) override {
        if (input.empty()) {
            if (ended) {
                return 0;
            }
            errno = EAGAIN;
            return -1;
        }
        n = std::min(n, input.size());
        std::memcpy(buf, input.data(), n);
        input.erase(0, n);
        return static_cast<ssize_t>(n);
    }
    ssize_t Send(int, const void* buf, size_t n, int) override {
        output.append(static_cast<const char*>(buf), n);
        return static_cast<ssize_t>(n);
    }
    ssize_t Sendmsg(int, const msghdr* msg, int) override {
        size_t n = 0;
        for (size_t i = 0; i < msg->msg_iovlen; ++i) {
            output.append(static_cast<const char*>(msg->msg_iov[i].iov_base), msg->msg_iov[i].iov_len);
            n += msg->msg_iov[i].iov_len;
        }
        return static_cast<ssize_t>(n);
    }

    std::string input;
    bool ended = false;
    std::string output;
};

// scriptedOwner is the worker around one connection: it gives the
// connection its turns and notes that it closed.
class scriptedOwner final : public http::ConnectionOwner {
  public:
    const http::ServerConfig& Config() const override { return config; }
    http::SystemCalls& Calls() override { return calls; }
    http::RequestStatePool& States() override { return states; }
    Clock::time_point Now() const override { return Clock::time_point(1h); }
    void SetDeadline(http::Connection&, Clock::time_point) override {}
    void MakeRunnable(http::Connection&) override { runnable = true; }
    void CloseConnection(http::Connection& c) override {
        held = c.Close();
        closed = true;
    }
    void RecordFailure(std::string_view what) override { failures += std::string(what) + "\n"; }
    std::span<char> Scratch() override { return scratch; }
    http::WorkerObserver* Observer() override { return nullptr; }

    http::ServerConfig config{.Addr = "", .Handler = echo, .ReadTimeout = 10s, .WriteTimeout = 10s};
    scriptedCalls calls;
    http::RequestStatePool states;
    bool runnable = false;
    bool closed = false;
    http::Connection::Held held;
    std::string failures;
    char scratch[4096];
};

// driven is a connection run by a scriptedOwner: each Feed is one read
// followed by the turns it brings.
struct driven {
    driven() : c(owner, -1) {}

    void Feed(std::string_view bytes) {
        owner.calls.input.append(bytes);
        c.OnEvent(EPOLLIN | EPOLLOUT);
        turns();
    }
    void EndInput() {
        owner.calls.ended = true;
        c.OnEvent(EPOLLIN | EPOLLRDHUP);
        turns();
    }
    void turns() {
        while (owner.runnable && !owner.closed) {
            owner.runnable = false;
            c.ServeTurn();
        }
    }
    // Output is all that was sent; answers differ only in their Date.
    std::string Output() const {
        static const std::regex date("\r\nDate: [^\r]*\r\n");
        return std::regex_replace(owner.calls.output, date, "\r\nDate: -\r\n");
    }

    scriptedOwner owner;
    http::Connection c;
};

// served feeds bytes to a connection in pieces of the given sizes (the
// rest in one when they run out) and gives all that was sent back; with
// endInput the input ends after the last piece.
std::string served(std::string_view bytes, const std::vector<size_t>& pieces, bool endInput = false) {
    driven d;
    size_t at = 0;
    for (size_t piece = 0; at < bytes.size() && !d.owner.closed; ++piece) {
        const size_t n = std::min(piece < pieces.size() ? pieces[piece] : bytes.size() - at, bytes.size() - at);
        d.Feed(bytes.substr(at, n));
        at += n;
    }
    if (endInput && !d.owner.closed) {
        d.EndInput();
    }
    EXPECT_EQ(d.owner.failures, "");
    return d.Output();
}

// expectAnsweredAtEverySplit feeds bytes whole, in every two pieces, one
// byte at a time and in random pieces, never ending the input: each way
// gets the answers the whole gets, and those are what the end of the input
// would bring, or the start of it.
void expectAnsweredAtEverySplit(const std::string& bytes, std::mt19937& random) {
    const std::string whole = served(bytes, {bytes.size()});
    ASSERT_TRUE(served(bytes, {bytes.size()}, true).starts_with(whole))
        << testsupport::Printable(bytes) << "\nwhole: " << testsupport::Printable(whole);
    testsupport::ExpectSameAtEverySplit(bytes, whole, random, {3, 16, 700},
                                        [&](const std::vector<size_t>& pieces) { return served(bytes, pieces); });
}

TEST(ConnectionSplits, EveryWireRequestIsAnsweredAtEverySplit) {
    std::mt19937 random(30);
    for (const std::string& bytes : testsupport::WireRequests()) {
        expectAnsweredAtEverySplit(bytes, random);
    }
}

TEST(ConnectionSplits, EveryFuzzSeedIsAnsweredAtEverySplit) {
    std::mt19937 random(31);
    const std::vector<std::string> inputs = testsupport::HttpCorpus();
    ASSERT_FALSE(inputs.empty());
    for (const std::string& bytes : inputs) {
        expectAnsweredAtEverySplit(bytes, random);
    }
}

// A request whose last line feed comes alone, and the second of two
// pipelined requests in pieces, are answered while the input stays open.
TEST(ConnectionSplits, LastByteAloneIsAnswered) {
    const std::string request = "GET /repo HTTP/1.1\r\nHost: ranges.test\r\nAccept: */*\r\n\r\n";
    const std::string answer = served(request, {request.size()});
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_EQ(served(request, {request.size() - 1, 1}), answer);
    const std::string two = request + request;
    EXPECT_EQ(served(two, {request.size() + 10, request.size() - 11, 1}), answer + answer);
}

// A connection asked to end after its answer ends at once when it waits
// between requests, and otherwise (a new one too) after the answer in
// progress, which says so.
TEST(ConnectionSplits, EndAfterAnswer) {
    const std::string request = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
    {
        driven idle;
        idle.Feed(request);
        ASSERT_EQ(idle.c.State(), http::ConnectionState::ReadingHead);
        idle.c.EndAfterAnswer();
        EXPECT_EQ(idle.c.State(), http::ConnectionState::Lingering);
        idle.EndInput();
        EXPECT_TRUE(idle.c.Closed());
        EXPECT_EQ(idle.Output().find("Connection: close"), std::string::npos);
    }
    {
        // A new connection has its client sending: it is answered first.
        driven fresh;
        fresh.c.EndAfterAnswer();
        EXPECT_EQ(fresh.c.State(), http::ConnectionState::ReadingHead);
        fresh.Feed(request);
        EXPECT_EQ(fresh.c.State(), http::ConnectionState::Lingering);
        EXPECT_NE(fresh.Output().find("Connection: close\r\n"), std::string::npos) << fresh.Output();
    }
    {
        driven midway;
        midway.Feed(request.substr(0, 10));
        midway.c.EndAfterAnswer();
        EXPECT_EQ(midway.c.State(), http::ConnectionState::ReadingHead);
        midway.Feed(request.substr(10) + request);
        EXPECT_EQ(midway.c.State(), http::ConnectionState::Lingering);
        const std::string out = midway.Output();
        EXPECT_TRUE(out.starts_with("HTTP/1.1 200 OK\r\n")) << out;
        EXPECT_NE(out.find("Connection: close\r\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos) << out;
    }
}

}  // namespace
