// Which go commands read a go-import tag's fourth field.
#include "cmd/velmora-check/go-command.hpp"

#include <gtest/gtest.h>

namespace {

// The boundary is minor version 25 compared as a number: go1.3 stays below it though it sorts
// after go1.25 as text, and a release candidate or devel string counts by the version it names.
TEST(GoCommand, VersionsThatReadASubdirectory) {
    const std::pair<const char*, bool> cases[] = {
        {"go1.19.8", false}, {"go1.24.9", false},        {"go1.25", true}, {"go1.25rc1", true}, {"go1.27.3", true},
        {"go2.0", true},     {"devel go1.28-abc", true}, {"go1.3", false}, {"", false},         {"1.25", false},
    };
    for (const auto& [version, want] : cases) {
        EXPECT_EQ(check::ReadsSubdirectories(version), want) << version;
    }
}

}  // namespace
