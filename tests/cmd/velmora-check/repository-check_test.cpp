// What the repository check reads from a repository: the release the go
// command would take, and go.mod's module line.
#include "cmd/velmora-check/repository-check.hpp"

#include <gtest/gtest.h>

namespace {

TEST(RepositoryCheck, LatestReleaseTag) {
    EXPECT_EQ(check::LatestTag({"v1.2.0", "v1.10.0", "v1.9.9", "v2.0.0-rc1", "latest"}), "v1.10.0");
    EXPECT_EQ(check::LatestTag({"v0.0.1"}), "v0.0.1");
    EXPECT_EQ(check::LatestTag({"1.0.0", "v1.0", "v01.0.0", "v1.0.0-beta"}), std::nullopt);
    EXPECT_EQ(check::LatestTag({}), std::nullopt);
}

TEST(RepositoryCheck, ModuleLine) {
    EXPECT_EQ(check::ModuleLine("module a.org/x\n\ngo 1.19\n"), "a.org/x");
    EXPECT_EQ(check::ModuleLine("// header\n  module \"a.org/x\" // why\n"), "a.org/x");
    EXPECT_EQ(check::ModuleLine("module\ta.org/x"), "a.org/x");
    EXPECT_EQ(check::ModuleLine("go 1.19\nrequire b.org/y v1.0.0\n"), std::nullopt);
    EXPECT_EQ(check::ModuleLine("modules a.org/x\n"), std::nullopt);
}

}  // namespace
