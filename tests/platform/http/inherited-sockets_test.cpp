#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

#include "platform/http/server.hpp"
#include "support/wire-client.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::WireClient;

// heldSocket listens on a free loopback port, as a service manager's
// socket unit does before any server runs.
int heldSocket(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

void hello(http::ResponseWriter& w, const http::Request&) { (void)w.Write("hello"); }

// servedBy serves on a copy of the held socket until the future is read.
struct servedBy {
    explicit servedBy(int held)
        : server(http::ServerConfig{.Addr = "127.0.0.1:1",
                                    .Handler = hello,
                                    .Inherited = {::dup(held)},
                                    .ReadTimeout = 5s,
                                    .WriteTimeout = 5s}) {
        auto p = server.Listen();
        EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().Message);
        port = p.value_or(0);
        done = std::async(std::launch::async, [this] { return server.Serve(); });
    }
    ~servedBy() {
        server.Close();
        EXPECT_TRUE(done.get().has_value());
    }
    http::Server server;
    uint16_t port = 0;
    std::future<Result<void>> done;
};

// A server given listening sockets binds nothing (the address it names is
// one it could not bind) and serves there; connections made while no
// server runs wait in the held socket's queue for the next one, and a
// server's end closes its copies only.
TEST(InheritedSockets, ServersTakeTurnsOnOneHeldSocketAndLoseNothingQueued) {
    uint16_t port = 0;
    const int held = heldSocket(port);
    ASSERT_GE(held, 0);
    constexpr std::string_view get = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";
    WireClient early(port);
    ASSERT_TRUE(early.Connected());
    ASSERT_TRUE(early.Send(get));
    for (int round = 0; round < 3; ++round) {
        WireClient queued(port);
        ASSERT_TRUE(queued.Connected()) << "round " << round << ": " << queued.Error();
        ASSERT_TRUE(queued.Send(get));
        servedBy s(held);
        EXPECT_EQ(s.port, port);
        if (round == 0) {
            auto r = early.ReadResponse();
            ASSERT_TRUE(r) << early.Error();
            EXPECT_EQ(r->Body, "hello");
        }
        auto r = queued.ReadResponse();
        ASSERT_TRUE(r) << "round " << round << ": " << queued.Error();
        EXPECT_EQ(r->Status, 200);
        EXPECT_EQ(r->Body, "hello");
        WireClient fresh(port);
        ASSERT_TRUE(fresh.Send(get));
        auto f = fresh.ReadResponse();
        ASSERT_TRUE(f) << fresh.Error();
        EXPECT_EQ(f->Body, "hello");
    }
    ::close(held);
}

}  // namespace
