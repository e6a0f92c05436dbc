// The kernel calls of a connection's life failing at the n-th call, with
// each errno the kernel gives there or falling short: the connection ends
// or retries as it should, gives back what it held, and the server goes on
// serving the others.
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostile/baseline.hpp"
#include "platform/http/server.hpp"
#include "support/faulty-calls.hpp"
#include "support/wire-client.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::FaultyCalls;
using testsupport::WireClient;
using Kind = FaultyCalls::Kind;

constexpr size_t bigBody = 4 << 20;

void handler(http::ResponseWriter& w, const http::Request& r) {
    if (r.Url.Path == "/big") {
        (void)w.Write(std::string(bigBody, 'b'));
        return;
    }
    if (r.Url.Path == "/throws") {
        throw std::runtime_error("the handler gave up");
    }
    (void)w.Write("hello " + r.Url.Path);
}

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n"; }

// faultServer serves through FaultyCalls; it learns its port from the
// listening signal rather than by asking.
class faultServer {
  public:
    explicit faultServer(std::chrono::nanoseconds timeouts = 10s)
        : calls(std::make_shared<FaultyCalls>()),
          server(http::ServerConfig{.Addr = "127.0.0.1:0",
                                    .Handler = handler,
                                    .ReadTimeout = timeouts,
                                    .WriteTimeout = timeouts,
                                    .Listening = [this](uint16_t p) { listening.set_value(p); },
                                    .Calls = calls}) {
        serving = std::async(std::launch::async, [this] { return server.ListenAndServe(); });
        auto ready = listening.get_future();
        if (ready.wait_for(10s) == std::future_status::ready) {
            port = ready.get();
        }
    }
    ~faultServer() {
        server.Close();
        if (serving.wait_for(10s) == std::future_status::ready) {
            const Result<void> o = serving.get();
            EXPECT_TRUE(o.has_value()) << o.error().Message;
        } else {
            ADD_FAILURE() << "Serve did not end after Close";
        }
    }

    // ServesNormally tells whether a fresh connection gets its answer.
    bool ServesNormally() const {
        auto r = testsupport::Exchange(port, get("/fresh"));
        return r && r->Status == 200 && r->Body == "hello /fresh";
    }

    std::shared_ptr<FaultyCalls> calls;
    std::promise<uint16_t> listening;
    http::Server server;
    std::future<Result<void>> serving;
    uint16_t port = 0;
};

// What the connection with the fault comes to.
enum class outcome {
    answered,             // the answer arrives whole
    answeredOnMoreInput,  // it waits until the client sends more, then answers both
    closed,               // the connection ends without an answer
};

struct faultCase {
    std::string name;
    std::vector<FaultyCalls::Fault> faults;
    std::string path;
    outcome want;
};

std::string errName(int err) { return err == 0 ? "short" : std::strerror(err); }

void runCase(faultServer& s, const faultCase& c) {
    SCOPED_TRACE(c.name + " (" + errName(c.faults.back().Err) + ")");
    const hostile::Baseline before;
    // A connection already open goes on being served whatever happens to
    // the one with the fault.
    auto other = std::make_unique<WireClient>(s.port);
    ASSERT_TRUE(other->Send(get("/other")));
    ASSERT_TRUE(other->ReadResponse().has_value()) << other->Error();
    s.calls->Arm(c.faults);
    {
        // A small receive buffer keeps a big answer coming in many writes.
        WireClient client(s.port, c.path == "/big" ? 16 * 1024 : 0);
        ASSERT_TRUE(client.Send(get(c.path)));
        const size_t size = c.path == "/big" ? bigBody : ("hello " + c.path).size();
        switch (c.want) {
            case outcome::answered: {
                auto r = client.ReadResponse(false, 10s);
                ASSERT_TRUE(r) << client.Error();
                EXPECT_EQ(r->Status, 200);
                EXPECT_EQ(r->Body.size(), size);
                break;
            }
            case outcome::answeredOnMoreInput: {
                // Told there is nothing to read or no room, the connection
                // waits for the kernel's next report, which more input brings.
                ASSERT_TRUE(testsupport::WaitUntil([&] { return s.calls->Struck(); }, 10s));
                ASSERT_TRUE(client.Send(get("/second")));
                const auto got = client.ReadResponses(2, 10s);
                ASSERT_EQ(got.size(), 2u) << client.Error();
                EXPECT_EQ(got[0].Body.size(), size);
                EXPECT_EQ(got[1].Body, "hello /second");
                break;
            }
            case outcome::closed: {
                bool closed = false;
                const std::string rest = client.ReadUntilClosed(10s, &closed);
                EXPECT_TRUE(closed);
                EXPECT_LT(rest.size(), c.path == "/big" ? bigBody : 1);
                break;
            }
        }
    }
    EXPECT_TRUE(s.calls->Struck());
    s.calls->Arm({});
    ASSERT_TRUE(other->Send(get("/other")));
    auto again = other->ReadResponse();
    ASSERT_TRUE(again) << other->Error();
    EXPECT_EQ(again->Body, "hello /other");
    other.reset();
    EXPECT_TRUE(s.ServesNormally());
    EXPECT_TRUE(hostile::BackToBaseline(before));
}

TEST(ConnectionFaults, ReadsThatFailOrFallShort) {
    faultServer s;
    ASSERT_NE(s.port, 0);
    const faultCase cases[] = {
        {"interrupted read", {{Kind::Recv, 1, EINTR}}, "/a", outcome::answered},
        {"interrupted twice", {{Kind::Recv, 1, EINTR, 2}}, "/a", outcome::answered},
        {"nothing to read", {{Kind::Recv, 1, EAGAIN}}, "/a", outcome::answeredOnMoreInput},
        {"one byte read", {{Kind::Recv, 1, 0}}, "/a", outcome::answeredOnMoreInput},
        {"reset", {{Kind::Recv, 1, ECONNRESET}}, "/a", outcome::closed},
        {"timed out", {{Kind::Recv, 1, ETIMEDOUT}}, "/a", outcome::closed},
        {"no memory", {{Kind::Recv, 1, ENOMEM}}, "/a", outcome::closed},
    };
    for (const faultCase& c : cases) {
        runCase(s, c);
    }
}

TEST(ConnectionFaults, WritesThatFailOrFallShort) {
    faultServer s;
    ASSERT_NE(s.port, 0);
    const faultCase cases[] = {
        {"interrupted write", {{Kind::Send, 1, EINTR}}, "/a", outcome::answered},
        {"interrupted write of a big answer", {{Kind::Send, 1, EINTR, 3}}, "/big", outcome::answered},
        {"short writes", {{Kind::Send, 1, 0, 50}}, "/a", outcome::answered},
        {"short writes of a big answer", {{Kind::Send, 1, 0, 50}}, "/big", outcome::answered},
        {"no room", {{Kind::Send, 1, EAGAIN}}, "/a", outcome::answeredOnMoreInput},
        {"broken pipe", {{Kind::Send, 1, EPIPE}}, "/a", outcome::closed},
        {"reset", {{Kind::Send, 1, ECONNRESET}}, "/a", outcome::closed},
        // The first send falls short, so the answer is still being sent
        // when the reset comes, however much the kernel would have taken.
        {"reset amid a big answer", {{Kind::Send, 1, 0}, {Kind::Send, 2, ECONNRESET}}, "/big", outcome::closed},
        {"no buffers", {{Kind::Send, 1, ENOBUFS}}, "/a", outcome::closed},
    };
    for (const faultCase& c : cases) {
        runCase(s, c);
    }
}

TEST(ConnectionFaults, AcceptsThatFail) {
    faultServer s;
    ASSERT_NE(s.port, 0);
    // A failed accept leaves the connection waiting in the backlog: it is
    // taken at once, or after a short pause while descriptors or buffers
    // are short, and served.
    const faultCase cases[] = {
        {"interrupted", {{Kind::Accept4, 1, EINTR}}, "/a", outcome::answered},
        {"nothing to accept", {{Kind::Accept4, 1, EAGAIN}}, "/a", outcome::answered},
        {"aborted before it was taken", {{Kind::Accept4, 1, ECONNABORTED}}, "/a", outcome::answered},
        {"out of descriptors", {{Kind::Accept4, 1, EMFILE}}, "/a", outcome::answered},
        {"out of descriptors, again and again", {{Kind::Accept4, 1, EMFILE, 5}}, "/a", outcome::answered},
        {"system out of descriptors", {{Kind::Accept4, 1, ENFILE}}, "/a", outcome::answered},
        {"no buffers", {{Kind::Accept4, 1, ENOBUFS}}, "/a", outcome::answered},
        {"no memory", {{Kind::Accept4, 1, ENOMEM}}, "/a", outcome::answered},
    };
    for (const faultCase& c : cases) {
        runCase(s, c);
    }
}

TEST(ConnectionFaults, RegistrationsThatFail) {
    faultServer s;
    ASSERT_NE(s.port, 0);
    // A connection the kernel will not watch cannot be served: it is
    // closed, and the next is served.
    runCase(s, {"no memory to watch the connection", {{Kind::EpollCtl, 1, ENOMEM}}, "/a", outcome::closed});
    runCase(s, {"watch limit reached", {{Kind::EpollCtl, 1, ENOSPC}}, "/a", outcome::closed});
    // Out of descriptors, the listener leaves the watched set for a while;
    // a failure to put it back is tried again later, else the worker would
    // never accept again. Calls: 1 removes the listener, 2 puts it back.
    const hostile::Baseline before;
    s.calls->Arm({{Kind::Accept4, 1, EMFILE}, {Kind::EpollCtl, 2, ENOMEM, 3}});
    {
        WireClient client(s.port);
        ASSERT_TRUE(client.Send(get("/a")));
        auto r = client.ReadResponse(false, 10s);
        ASSERT_TRUE(r) << client.Error();
        EXPECT_EQ(r->Body, "hello /a");
    }
    EXPECT_TRUE(s.calls->Struck());
    s.calls->Arm({});
    EXPECT_TRUE(s.ServesNormally());
    EXPECT_TRUE(hostile::BackToBaseline(before));
}

TEST(ConnectionFaults, AcceptFailureThatDoesNotPassEndsServing) {
    auto s = std::make_unique<faultServer>();
    ASSERT_NE(s->port, 0);
    s->calls->Arm({{Kind::Accept4, 1, EINVAL}});
    WireClient client(s->port);
    ASSERT_EQ(s->serving.wait_for(10s), std::future_status::ready);
    const Result<void> o = s->serving.get();
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error().Message, "accept tcp 127.0.0.1:0: invalid argument");
    // What the server's end checks has been checked here.
    s->serving = std::async(std::launch::async, [] { return Result<void>{}; });
}

// What a request's step throws ends that connection, is counted, and is
// kept for whoever looks; the log hears nothing of it.
TEST(ConnectionFaults, AThrowingHandlerIsRecorded) {
    faultServer s;
    ASSERT_NE(s.port, 0);
    EXPECT_EQ(s.server.Failures().Count, 0u);
    WireClient client(s.port);
    ASSERT_TRUE(client.Send(get("/throws")));
    EXPECT_TRUE(client.WaitClosed(10s));
    const http::RequestFailures f = s.server.Failures();
    EXPECT_EQ(f.Count, 1u);
    EXPECT_EQ(f.Last, "the handler gave up");
    EXPECT_TRUE(s.ServesNormally());
}

}  // namespace
