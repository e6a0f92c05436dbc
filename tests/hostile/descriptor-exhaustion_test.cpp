// A server process with a low limit on open files, flooded with more
// connections than it may hold: it must not spin while accepting fails,
// must serve again once the flood goes, and must not log per failure.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.hpp"
#include "support/raw-connection.hpp"
#include "support/resources.hpp"
#include "support/wire-client.hpp"

#if defined(VELMORA_BINARY) && defined(VELMORA_PLAIN_SERVER)

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::RawConnection;
using testsupport::TempDir;

const std::string request = "GET /repo?go-get=1 HTTP/1.1\r\nHost: example.org\r\n\r\n";

size_t openFiles(pid_t pid) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++n;
    }
    return n;
}

// cpuTime is the user and system time the process has used so far.
std::chrono::milliseconds cpuTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold
    // spaces: state is the 3rd field, utime the 14th and stime the 15th.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i >= 14) {
            ticks += std::stol(field);
        }
    }
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

size_t lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

struct serverUnderTest {
    std::string name;
    std::string program;
};

// The sanitizers' own checks need descriptors: starved of them they report
// sound objects as broken, so a sanitized build starves only the HTTP
// server, built without them; a plain build starves the program too.
std::vector<serverUnderTest> serversUnderTest() {
    std::vector<serverUnderTest> s = {{"the HTTP server", VELMORA_PLAIN_SERVER}};
#if !defined(__SANITIZE_ADDRESS__)
    s.push_back({"velmora", VELMORA_BINARY});
#endif
    return s;
}

TEST(HostileProcess, OutOfDescriptorsTheServerWaitsQuietlyAndRecovers) {
    testsupport::RaisedOpenFileLimit clientFiles(2048);
    constexpr size_t flood = 300;
    ASSERT_GE(clientFiles.Now(), flood + 64);
    for (const serverUnderTest& under : serversUnderTest()) {
        SCOPED_TRACE(under.name);
        TempDir dir;
        const int port = testsupport::FreePort();
        dir.WriteFile(".env", "DIR_DATA=.\n");
        dir.WriteFile("config.yml", "listen:\n  web: 127.0.0.1:" + std::to_string(port) +
                                        "\n  readTimeout: 60s\n  writeTimeout: 60s\n"
                                        "zones:\n  - domains: [example.org]\n    basePath: example.org\n");
        ChildProcess server(under.program, dir.Path(), {{"PORT", std::to_string(port)}});
        const auto up = std::chrono::steady_clock::now() + 20s;
        while (!testsupport::Exchange(static_cast<uint16_t>(port), request)) {
            ASSERT_LT(std::chrono::steady_clock::now(), up) << server.Stderr();
            std::this_thread::sleep_for(20ms);
        }
        const std::string logBefore = server.Stderr();

        // Room for a few connections beyond what the server holds now.
        rlimit old{};
        ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, nullptr, &old), 0);
        rlimit low = old;
        low.rlim_cur = static_cast<rlim_t>(openFiles(server.Pid()) + 8);
        ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, &low, nullptr), 0);

        std::vector<std::unique_ptr<RawConnection>> held;
        for (size_t i = 0; i < flood; ++i) {
            held.push_back(std::make_unique<RawConnection>(static_cast<uint16_t>(port)));
            ASSERT_TRUE(held.back()->Connected()) << held.back()->ConnectError() << "\n" << server.Stderr();
            (void)held.back()->SendAll(request, 1s);
        }
        // The kernel holds the rest in the backlog while accepting fails.
        std::this_thread::sleep_for(300ms);
        const auto cpuBefore = cpuTime(server.Pid());
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(2s);
        const auto cpu = cpuTime(server.Pid()) - cpuBefore;
        const auto wall =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wallBefore);
        // A loop that retried at once would burn a CPU per worker the whole
        // time; retrying with a growing pause costs next to nothing.
        EXPECT_LT(cpu.count(), wall.count() / 4) << "CPU " << cpu.count() << " ms in " << wall.count() << " ms";

        held.clear();
        ASSERT_EQ(::prlimit(server.Pid(), RLIMIT_NOFILE, &old, nullptr), 0);
        // The backed-up connections, closed by now, are taken and dropped; a
        // new one is answered within the longest pause between retries.
        const auto again = std::chrono::steady_clock::now() + 15s;
        std::optional<testsupport::WireResponse> r;
        while (!(r = testsupport::Exchange(static_cast<uint16_t>(port), request))) {
            ASSERT_LT(std::chrono::steady_clock::now(), again) << "no answer after the flood\n" << server.Stderr();
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(r->Status, 200);

        // Whatever the shortage made the server say, it said at most once.
        const std::string log = server.Stderr();
        EXPECT_LE(lines(log) - lines(logBefore), 1u) << log.substr(logBefore.size());

        server.Signal(SIGTERM);
        const auto status = server.Wait(15s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0) << server.Stderr();
    }
}

}  // namespace

#endif
