// The server binary with an access log: the file is opened again on
// SIGUSR1 (log rotation renames it first), and only a file log makes the
// server take SIGUSR1 at all.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/process.hpp"
#include "support/raw-connection.hpp"
#include "support/resources.hpp"
#include "support/wire-client.hpp"

#ifdef VELMORA_BINARY

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TempDir;

// The server binary runs as a child process in a temporary directory and is watched from outside,
// through its answers, log files, standard error and exit status. Server writes the configuration,
// starts the process and waits until the port accepts connections, so a test can send requests as
// soon as it is constructed. Log entries are counted by their line breaks, and the tests poll for
// them, because an entry need not be in the file when the client has its answer.
size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

struct Server {
    TempDir dir;
    int port = testsupport::FreePort();
    // Members are destroyed in reverse order, so this goes before the directory the process works
    // in.
    std::unique_ptr<ChildProcess> process;

    explicit Server(const std::string& accessLog) {
        // Both files must exist before the process starts; without .env it stops with "Error
        // loading .env file".
        dir.WriteFile(".env", "DIR_DATA=" + dir.Path() + "\n");
        dir.WriteFile("config.yml", "listen:\n  web: 127.0.0.1:" + std::to_string(port) +
                                        "\n  accessLog: " + accessLog +
                                        "\nzones:\n  - domains: [example.org]\n    basePath: example.org\n");
        process = std::make_unique<ChildProcess>(VELMORA_BINARY, dir.Path(), std::map<std::string, std::string>{});
        EXPECT_TRUE(process->WaitForStderr("to fully initialize modules", 20s)) << process->Stderr();
        // The listener opens on the serving thread, after that line.
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] { return testsupport::RawConnection(static_cast<uint16_t>(port)).Connected(); }, 20s));
    }
    int ask(const std::string& target) const {
        auto r = testsupport::Exchange(static_cast<uint16_t>(port),
                                       "GET " + target + " HTTP/1.1\r\nHost: example.org\r\n\r\n");
        // No answer counts as status 0, which fails a comparison with 200.
        return r ? r->Status : 0;
    }
};

TEST(AccessLogProcess, SIGUSR1ReopensTheFileAfterARename) {
    TempDir logs;
    const std::string path = logs.Path() + "/access.log";
    Server s(path);
    ASSERT_EQ(s.ask("/before"), 200);
    // The first entry must be written before the rename, so that it is sure to be in the file that
    // becomes access.log.1.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return lineCount(testsupport::ReadWholeFile(path)) == 1; }, 10s))
        << testsupport::ReadWholeFile(path);
    ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
    s.process->Signal(SIGUSR1);
    // A rename does not affect a file that is already open, so the server would go on writing to
    // access.log.1. Once the old path exists again the signal has been handled, and only then is
    // the next request sent.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ::access(path.c_str(), F_OK) == 0; }, 10s));
    ASSERT_EQ(s.ask("/after"), 200);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return lineCount(testsupport::ReadWholeFile(path)) == 1; }, 10s));
    EXPECT_NE(testsupport::ReadWholeFile(path).find("\"target\":\"/after\""), std::string::npos)
        << testsupport::ReadWholeFile(path);
    EXPECT_NE(testsupport::ReadWholeFile(path + ".1").find("\"target\":\"/before\""), std::string::npos);
    // Still one line: "/after" did not go to the renamed file as well.
    EXPECT_EQ(lineCount(testsupport::ReadWholeFile(path + ".1")), 1u);
    // The signal is not a stop: the server still serves, and ends in order.
    ASSERT_EQ(s.ask("/still"), 200);
    s.process->Signal(SIGTERM);
    EXPECT_EQ(s.process->Wait(20s), 0);
    EXPECT_EQ(s.process->Stderr().find("reopen"), std::string::npos) << s.process->Stderr();
}

TEST(AccessLogProcess, WithoutAFileLogSIGUSR1IsNotTaken) {
    Server s("stderr");
    ASSERT_EQ(s.ask("/logged"), 200);
    // Standard error gets the line as it is, without the log's time prefix.
    ASSERT_TRUE(s.process->WaitForStderr("\n{\"time\":", 10s)) << s.process->Stderr();
    s.process->Signal(SIGUSR1);
    // The default action of SIGUSR1 ends a process, which is expected here as 128 plus the
    // signal's number.
    EXPECT_EQ(s.process->Wait(20s), 128 + SIGUSR1);
}

TEST(AccessLogProcess, AFileThatCannotBeOpenedStopsStartUp) {
    TempDir dir;
    dir.WriteFile(".env", "DIR_DATA=" + dir.Path() + "\n");
    dir.WriteFile("config.yml", "listen:\n  web: 127.0.0.1:" + std::to_string(testsupport::FreePort()) +
                                    "\n  accessLog: " + dir.Path() + "/missing/access.log\n");
    ChildProcess p(VELMORA_BINARY, dir.Path(), {});
    EXPECT_EQ(p.Wait(20s), 1);
    EXPECT_NE(p.Stderr().find("[Http] Cannot open the access log: open " + dir.Path() +
                              "/missing/access.log: no such file or directory\n"),
              std::string::npos)
        << p.Stderr();
}

}  // namespace

#endif
