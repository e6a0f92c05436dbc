// Commands run without a shell, bounded in time.
#include "platform/process/run.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

TEST(ProcessRun, ArgumentsAreArguments) {
    // printf reuses its format for each remaining argument, so every bar marks where one argument
    // ended. A shell would have run $(echo x) and taken the semicolon as the end of the command.
    auto r = process::Run({"printf", "%s|", "a b", "$(echo x)", ";", "--"}, {});
    ASSERT_TRUE(r.has_value()) << r.error().Message;
    EXPECT_EQ(r->ExitStatus, 0);
    EXPECT_FALSE(r->TimedOut);
    EXPECT_EQ(r->Output, "a b|$(echo x)|;|--|");
}

TEST(ProcessRun, StatusOutputEnvironmentAndDirectory) {
    process::RunOptions o;
    o.Env = {"VELMORA_RUN_TEST=seen"};
    o.Dir = "/";
    // The script writes only to standard error, so Output has to take that stream as well. Status
    // 3 still counts as a successful Run.
    auto r = process::Run({"sh", "-c", "echo $VELMORA_RUN_TEST $(pwd) >&2; exit 3"}, o);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->ExitStatus, 3);
    EXPECT_EQ(r->Output, "seen /\n");
}

TEST(ProcessRun, OutputIsCutAtTheLimit) {
    process::RunOptions o;
    o.OutputLimit = 10;
    // head must be able to write all 100000 bytes to end with status 0, so what exceeds the limit
    // is read and discarded.
    auto r = process::Run({"head", "-c", "100000", "/dev/zero"}, o);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->ExitStatus, 0);
    EXPECT_EQ(r->Output.size(), 10u);
}

TEST(ProcessRun, AMissingCommandFails) {
    auto r = process::Run({"velmora-no-such-command"}, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Code, ENOENT);
}

// The bound ends the command and what it started, even one that holds the
// output open or has closed it.
TEST(ProcessRun, TheTimeBoundEndsTheGroup) {
    process::RunOptions o;
    o.Timeout = 300ms;
    // In the first script a background child also holds the output open; in the second the output
    // ends at once while the command runs on.
    for (const char* script : {"sleep 30 & sleep 30", "exec >/dev/null 2>&1; sleep 30"}) {
        const auto start = std::chrono::steady_clock::now();
        auto r = process::Run({"sh", "-c", script}, o);
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->TimedOut) << script;
        EXPECT_EQ(r->ExitStatus, -1);
        // 20s lies well above the 300ms bound and below the 30s sleeps.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << script;
    }
}

TEST(ProcessRun, StandardInputIsEmpty) {
    auto r = process::Run({"cat"}, {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->ExitStatus, 0);
    EXPECT_EQ(r->Output, "");
}

}  // namespace
