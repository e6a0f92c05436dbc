// What the repository check reads from a repository: the release the go
// command would take, and go.mod's module line.
#include "cmd/velmora-check/repository-check.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace {

TEST(RepositoryCheck, LatestReleaseTag) {
    EXPECT_EQ(check::LatestTag({"v1.2.0", "v1.10.0", "v1.9.9", "v2.0.0-rc1", "latest"}), "v1.10.0");
    EXPECT_EQ(check::LatestTag({"v0.0.1"}), "v0.0.1");
    EXPECT_EQ(check::LatestTag({"1.0.0", "v1.0", "v01.0.0", "v1.0.0-beta"}), std::nullopt);
    EXPECT_EQ(check::LatestTag({}), std::nullopt);
    // A module in a subdirectory has its tags under the subdirectory's name.
    EXPECT_EQ(check::LatestTag({"v9.0.0", "libs/lib/v1.2.0", "libs/lib/v1.10.0", "libs/other/v2.0.0"}, "libs/lib/"),
              "libs/lib/v1.10.0");
    EXPECT_EQ(check::LatestTag({"v9.0.0"}, "libs/lib/"), std::nullopt);
}

TEST(RepositoryCheck, ModuleLine) {
    EXPECT_EQ(check::ModuleLine("module a.org/x\n\ngo 1.19\n"), "a.org/x");
    EXPECT_EQ(check::ModuleLine("// header\n  module \"a.org/x\" // why\n"), "a.org/x");
    EXPECT_EQ(check::ModuleLine("module\ta.org/x"), "a.org/x");
    EXPECT_EQ(check::ModuleLine("go 1.19\nrequire b.org/y v1.0.0\n"), std::nullopt);
    EXPECT_EQ(check::ModuleLine("modules a.org/x\n"), std::nullopt);
}

}  // namespace

namespace {

// The repository URL comes from the page, so it must not be able to choose
// what git runs: never an option, never a transport that runs a command.
TEST(RepositoryCheck, APageCannotChooseWhatRuns) {
    const check::HttpSettings settings{};
    const std::string marker = ::testing::TempDir() + "/velmora-ext-transport-ran";
    std::remove(marker.c_str());
    const struct {
        std::string root;
        std::string want;
    } cases[] = {
        {"--upload-pack=touch " + marker, "starts with \"-\""},
        {"ext::touch " + marker, "transport 'ext' not allowed"},
    };
    for (const auto& c : cases) {
        const check::RepositoryCheck r = check::CheckRepository({"a.org/x", "git", c.root, ""}, settings);
        EXPECT_FALSE(r.Answered) << c.root;
        EXPECT_NE(r.Error.find(c.want), std::string::npos) << r.Error;
    }
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "a command named by the page ran";
}

}  // namespace
