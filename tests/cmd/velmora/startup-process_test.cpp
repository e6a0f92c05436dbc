// Runs the built server binary in temporary directories and checks what
// it prints and how it ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include "support/process.hpp"

#ifdef VELMORA_BINARY

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TempDir;

// Sets only what the server needs to start. The address is IPv4 loopback, which the test of an
// occupied port relies on.
std::string configOn(int port) {
    return "listen:\n  web: 127.0.0.1:" + std::to_string(port) +
           "\nzones:\n  - domains: [example.org]\n    basePath: example.org\n";
}

// messages strips the date and time that begin every log line.
std::vector<std::string> messages(const std::string& stderrText) {
    static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::vector<std::string> out;
    std::istringstream in(stderrText);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        // A line without the prefix is reported but kept unchanged, so the tests can still count
        // and compare it.
        EXPECT_TRUE(std::regex_search(line, m, prefix)) << "no time prefix: " << line;
        out.push_back(std::regex_replace(line, prefix, ""));
    }
    return out;
}

// runToEnd starts the server and expects it to end by itself.
testsupport::Ended runToEnd(const TempDir& dir, const std::map<std::string, std::string>& env = {}) {
    return testsupport::RunToEnd(VELMORA_BINARY, dir.Path(), env, {}, 20s);
}

TEST(StartupProcess, MissingEnvFileStopsEvenWithVariablesSet) {
    TempDir dir;
    dir.WriteFile("config.yml", configOn(testsupport::FreePort()));
    auto r = runToEnd(dir, {{"DIR_DATA", dir.Path()}, {"CONFIG_FILE", "config.yml"}});
    EXPECT_EQ(r.Status, 1);
    auto lines = messages(r.Err);
    ASSERT_EQ(lines.size(), 2u) << r.Err;
    EXPECT_TRUE(lines[0].starts_with("[Main] Starting up Velmora #"));
    EXPECT_EQ(lines[1], "Error loading .env file");
}

TEST(StartupProcess, MalformedEnvLineStops) {
    TempDir dir;
    dir.WriteFile(".env", "DIR_DATA=/tmp\nthis line has no separator\n");
    auto r = runToEnd(dir);
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("Error loading .env file"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/.data"));
}

// Each line doubles the one before, so expansion without a bound would ask
// for 2^40 bytes: the load fails like any other, and the server never starts.
TEST(StartupProcess, EnvFileThatExpandsWithoutBoundStops) {
    std::string env = "A0=x\n";
    for (int i = 1; i < 40; ++i) {
        const std::string before = "${A" + std::to_string(i - 1) + "}";
        env += "A" + std::to_string(i) + "=" + before + before + "\n";
    }
    TempDir dir;
    dir.WriteFile(".env", env);
    dir.WriteFile(".data/config.yml", configOn(testsupport::FreePort()));
    auto r = runToEnd(dir);
    EXPECT_EQ(r.Status, 1);
    auto lines = messages(r.Err);
    ASSERT_EQ(lines.size(), 2u) << r.Err;
    EXPECT_EQ(lines[1], "Error loading .env file");
}

TEST(StartupProcess, ConfigFileFailures) {
    struct Case {
        const char* name;
        std::string env, configName, config, wantLast;
    };
    const Case cases[] = {
        {"missing", "CONFIG_FILE=other.yml\n", "", "", "Failed to open config.yml"},
        {"empty", "", "config.yml", "", "Failed to parse config.yml: EOF"},
        {"comments only", "", "config.yml", "# nothing\n\n", "Failed to parse config.yml: EOF"},
        {"empty web", "", "config.yml", "---\n", "[Http] Invalid Listening Address"},
        {"bad duration", "", "config.yml", "listen:\n  web: 127.0.0.1:1\n  readTimeout: 30\n",
         "Failed to parse config.yml: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.WriteFile(".env", c.env);
        if (!c.configName.empty()) {
            dir.WriteFile(".data/" + c.configName, c.config);
        }
        auto r = runToEnd(dir);
        EXPECT_EQ(r.Status, 1);
        auto lines = messages(r.Err);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with(c.wantLast)) << r.Err;
    }
}

TEST(StartupProcess, UncreatableDataDirectoryExitsWithStatus2) {
    TempDir dir;
    dir.WriteFile("file", "x");
    dir.WriteFile(".env", "DIR_DATA=" + dir.Path() + "/file/data\n");
    auto r = runToEnd(dir);
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find(dir.Path() + "/file"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("not a directory"), std::string::npos) << r.Err;
}

TEST(StartupProcess, AddressInUseIsFatal) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    TempDir dir;
    dir.WriteFile(".env", "");
    dir.WriteFile(".data/config.yml", configOn(ntohs(addr.sin_port)));
    auto r = runToEnd(dir);
    close(fd);
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("[Http] Error trying to host the http server: "), std::string::npos) << r.Err;
}

// An "@" in processDirData or envFile stands for the path of the temporary directory, which is
// known only once the case runs.
struct Layout {
    const char* name;
    std::string processDirData;  // "-" leaves it unset
    std::string envFile;
    std::string configAt;  // relative to the temp dir
};

// Each layout must lead the server to its configuration; it then serves
// until SIGINT or SIGTERM and stops in order.
TEST(StartupProcess, FindsConfigurationAndStopsInOrder) {
    // The configuration is written to one place only, so a server that looks elsewhere does not
    // start. A relative CONFIG_FILE is resolved inside the data directory, an absolute one is used
    // as it is. An empty DIR_DATA in the process environment still hides the value from .env, so
    // the default .data applies and not "theirs".
    const Layout layouts[] = {
        {"defaults", "-", "", ".data/config.yml"},
        {"relative config", "-", "CONFIG_FILE=conf/app.yml\n", ".data/conf/app.yml"},
        {"data dir from .env", "-", "DIR_DATA=\"@/srv\"\nCONFIG_FILE='c.yml'\n", "srv/c.yml"},
        {"expansion", "-", "BASE=@\nDIR_DATA=${BASE}/data\n", "data/config.yml"},
        {"process env wins", "@/mine", "DIR_DATA=@/theirs\n", "mine/config.yml"},
        {"empty process value counts as unset", "", "DIR_DATA=@/theirs\n", ".data/config.yml"},
        {"absolute config", "-", "CONFIG_FILE=@/abs/x.yml\n", "abs/x.yml"},
    };
    int n = 0;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        TempDir dir;
        auto fill = [&](std::string s) {
            // Each search begins at the front again, so the loop ends only because the directory's
            // path holds no "@" itself.
            for (size_t at; (at = s.find('@')) != std::string::npos;) {
                s.replace(at, 1, dir.Path());
            }
            return s;
        };
        dir.WriteFile(".env", fill(l.envFile));
        dir.WriteFile(l.configAt, configOn(testsupport::FreePort()));
        std::map<std::string, std::string> env;
        if (l.processDirData != "-") {
            env["DIR_DATA"] = fill(l.processDirData);
        }
        ChildProcess p(VELMORA_BINARY, dir.Path(), env);
        // The signal must wait for this line, as the checks below expect the complete startup
        // messages ahead of those of the shutdown.
        ASSERT_TRUE(p.WaitForStderr("to fully initialize modules", 20s)) << p.Stderr();
        // Alternates by layout, starting with SIGINT: of the seven runs four get SIGINT and three
        // SIGTERM.
        const int sig = (n++ % 2) ? SIGTERM : SIGINT;
        p.Signal(sig);
        // A second signal while shutting down changes nothing.
        p.Signal(sig);
        auto status = p.Wait(20s);
        // A run that timed out has no status, which is unequal to 0 and fails here too.
        ASSERT_EQ(status, 0) << p.Stderr();
        EXPECT_EQ(p.Stdout(), "\n");
        auto lines = messages(p.Stderr());
        // Removed wherever it stands and not required, so that the other lines can be checked by
        // fixed positions.
        std::erase(lines, "The http server shutdown successfully");
        // The exact count also shows that the second signal logged nothing more, and it makes the
        // indexes below valid.
        ASSERT_EQ(lines.size(), 8u) << p.Stderr();
        EXPECT_TRUE(lines[0].starts_with("[Main] Starting up Velmora #"));
        EXPECT_TRUE(lines[1].starts_with("[Main] Starting up HTTP server on 127.0.0.1:"));
        EXPECT_TRUE(lines[1].ends_with("..."));
        EXPECT_TRUE(std::regex_match(lines[2],
                                     std::regex(R"(\[Main\] Took '[0-9.]+(ns|µs|ms|s)' to fully initialize modules)")))
            << lines[2];
        EXPECT_EQ(lines[3], "[Main] Attempting safe shutdown");
        EXPECT_EQ(lines[4], "[Main] Shutting down HTTP server...");
        EXPECT_EQ(lines[5], "[Main] Signalling program exit...");
        EXPECT_TRUE(lines[6].starts_with("[Main] Took '") && lines[6].ends_with("' to fully shutdown modules"));
        EXPECT_EQ(lines[7], "[Main] Goodbye");
    }
}

}  // namespace

#endif
