// The server's stop with listen.shutdownGrace, as the process logs it.
#include <signal.h>

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/wire-client.hpp"

#ifdef VELMORA_BINARY

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TempDir;
using testsupport::WireClient;

// The server is stopped with SIGTERM while one connection has sent half a request and another is
// idle after its answer, and its log is compared for several values of shutdownGrace. messages
// cuts the date and time from each line of standard error, so that lines compare as plain text. It
// also drops the line on the http server's shutdown, which therefore neither counts nor moves the
// others. The test can then find each line by its position.
std::vector<std::string> messages(const std::string& stderrText) {
    static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::vector<std::string> out;
    std::istringstream in(stderrText);
    for (std::string line; std::getline(in, line);) {
        line = std::regex_replace(line, prefix, "");
        if (line != "The http server shutdown successfully") {
            out.push_back(line);
        }
    }
    return out;
}

// Confined to one CPU, the server runs one worker on one socket, which
// takes connections in the order they were made.
struct graceCase {
    const char* name;
    const char* grace;                 // the key's value, or nullptr for none
    std::vector<std::string> between;  // log lines between "Shutting down" and "Signalling"
};

TEST(ShutdownGraceProcess, WhatTheStopLogs) {
    // A grace of 0s must log the same as no key at all; only 300ms adds lines.
    const graceCase cases[] = {
        {"no key", nullptr, {}},
        {"zero", "0s", {}},
        {"a grace that runs out",
         "300ms",
         {"[Main] Letting the requests in progress finish, for at most 300ms...",
          "[Main] The grace of 300ms ran out: closed 1 connection(s) with a request unanswered"}},
    };
    for (const graceCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const int port = testsupport::FreePort();
        dir.WriteFile(".env", "DIR_DATA=" + dir.Path() + "\n");
        dir.WriteFile("config.yml", "listen:\n  web: 127.0.0.1:" + std::to_string(port) + "\n" +
                                        (c.grace ? std::string("  shutdownGrace: ") + c.grace + "\n" : "") +
                                        "zones:\n  - domains: [example.org]\n    basePath: example.org\n");
        ChildProcess p("/usr/bin/taskset", dir.Path(), {}, {"-c", "0", VELMORA_BINARY});
        ASSERT_TRUE(p.WaitForStderr("to fully initialize modules", 20s)) << p.Stderr();
        // The start-up line may come before the socket listens.
        std::optional<WireClient> slow;
        // Each try replaces the client with a new connection, and from the second on it waits 10ms
        // first, so the pauses add up to about 10 seconds at most.
        for (int tries = 0; tries < 1000 && !(slow && slow->Connected()); ++tries) {
            if (slow) {
                std::this_thread::sleep_for(10ms);
            }
            slow.emplace(static_cast<uint16_t>(port));
        }
        // The blank line that ends the headers is left out, so this request stays unfinished and
        // is the 1 connection the grace closes.
        ASSERT_TRUE(slow->Send("GET / HTTP/1.1\r\nHost: example.org\r\n")) << slow->Error();
        WireClient idle(static_cast<uint16_t>(port));
        ASSERT_TRUE(idle.Send("GET / HTTP/1.1\r\nHost: example.org\r\n\r\n"));
        // Connections are taken in order, so an answer on the second shows that the first has been
        // taken too.
        ASSERT_TRUE(idle.ReadResponse()) << idle.Error();

        p.Signal(SIGTERM);
        ASSERT_EQ(p.Wait(20s), 0) << p.Stderr();
        EXPECT_TRUE(slow->WaitClosed(5s));
        EXPECT_TRUE(idle.WaitClosed(5s));
        const std::vector<std::string> lines = messages(p.Stderr());
        // Without a grace there are 8 lines, with "Signalling" at index 5; with 300ms there are
        // 10, and it moves to 7. The assertion keeps the indexes below in range.
        ASSERT_EQ(lines.size(), 8u + c.between.size()) << p.Stderr();
        EXPECT_EQ(lines[4], "[Main] Shutting down HTTP server...");
        for (size_t i = 0; i < c.between.size(); ++i) {
            EXPECT_EQ(lines[5 + i], c.between[i]);
        }
        EXPECT_EQ(lines[5 + c.between.size()], "[Main] Signalling program exit...");
        EXPECT_EQ(lines.back(), "[Main] Goodbye");
    }
}

}  // namespace

#endif
