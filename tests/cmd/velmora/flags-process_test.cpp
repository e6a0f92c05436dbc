// The two flags of the server and of velmora-check: --help and --version
// print to standard output and end at once with status 0, whatever the
// working directory holds; any other argument changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.hpp"

#if defined(VELMORA_BINARY) && defined(VELMORA_CHECK_BINARY)

namespace {

using namespace std::chrono_literals;
using testsupport::Ended;
using testsupport::TempDir;

// In an empty directory the server stops at once ("Error loading .env
// file"), so a run that does not end is a fault here.
Ended run(const std::string& program, const std::vector<std::string>& args) {
    TempDir dir;
    return testsupport::RunToEnd(program, dir.Path(), {}, args, 20s);
}

// startupVersion is what the server's first log line says of its build.
std::string startupVersion() {
    const Ended r = run(VELMORA_BINARY, {});
    const std::string marker = "[Main] Starting up Velmora #";
    const size_t at = r.Err.find(marker);
    EXPECT_NE(at, std::string::npos) << r.Err;
    if (at == std::string::npos) {
        return {};
    }
    const size_t from = at + marker.size();
    return r.Err.substr(from, r.Err.find('\n', from) - from);
}

// changelogRelease is the version of debian/changelog's first entry.
std::string changelogRelease() {
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/debian/changelog");
    std::string first;
    std::getline(in, first);
    const size_t open = first.find('(');
    return open == std::string::npos ? "" : first.substr(open + 1, first.find(')') - open - 1);
}

TEST(FlagsProcess, HelpAndVersionPrintToStandardOutput) {
    const std::string version = startupVersion();
    ASSERT_FALSE(version.empty());
    const std::string release = changelogRelease();
    ASSERT_FALSE(release.empty());
    // The start-up line names the revision, or the release when the build
    // knew no revision; --version names the release, and the revision
    // when known.
    const std::string built = version.substr(0, version.find(' '));
    const std::string revision = built == release ? "" : "revision " + built + ", ";
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string wantStart;
        std::string wantWhole;  // when the whole output is known
    };
    const Case cases[] = {
        {VELMORA_BINARY, {"--help"}, "usage: velmora [--help | --version]\n", ""},
        {VELMORA_BINARY, {"--version"}, "Velmora " + release + " (" + revision + "built ", ""},
        {VELMORA_CHECK_BINARY, {"--help"}, "usage: velmora-check [--strict] [-c FILE] [PATH | IMPORT-PATH]...\n", ""},
        {VELMORA_CHECK_BINARY, {"--version"}, "velmora-check " + release + " (" + revision + "built ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        const Ended r = run(c.program, c.args);
        EXPECT_EQ(r.Status, 0);
        EXPECT_EQ(r.Err, "");
        if (c.wantWhole.empty()) {
            EXPECT_TRUE(r.Out.starts_with(c.wantStart)) << r.Out;
            if (c.args[0] == "--version") {
                EXPECT_TRUE(r.Out.ends_with("Z)\n")) << r.Out;
                EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 1) << r.Out;
            }
        } else {
            EXPECT_EQ(r.Out, c.wantWhole);
        }
    }
}

TEST(FlagsProcess, OtherArgumentsAreTreatedAsBefore) {
    // The server ignores its arguments and starts as usual.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--verbose"}, std::vector<std::string>{"config.yml", "--help"}}) {
        const Ended r = run(VELMORA_BINARY, args);
        EXPECT_EQ(r.Status, 1) << args[0];
        EXPECT_EQ(r.Out, "");
        EXPECT_NE(r.Err.find("[Main] Starting up Velmora #"), std::string::npos) << r.Err;
        EXPECT_TRUE(r.Err.ends_with("Error loading .env file\n")) << r.Err;
    }
    // The check takes paths and -c FILE only: any other option is a usage
    // error.
    // The online options need --online, and --online an import path.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--verbose"}, std::vector<std::string>{"--version", "/repo"},
          std::vector<std::string>{"--deep", "go.example.org/x"}, std::vector<std::string>{"--online"},
          std::vector<std::string>{"--online", "/repo"},
          std::vector<std::string>{"--online", "--connect-to", "a:443:b", "go.example.org/x"},
          std::vector<std::string>{"--online", "go.example.org/x", "--connect-to"}}) {
        const Ended r = run(VELMORA_CHECK_BINARY, args);
        EXPECT_EQ(r.Status, 2) << args[0];
        EXPECT_EQ(r.Out, "");
        EXPECT_TRUE(r.Err.starts_with("usage: velmora-check")) << r.Err;
    }
}

}  // namespace

#endif
