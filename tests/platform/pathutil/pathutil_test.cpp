/*
 * Checks path cleaning, joining and trimming on plain strings, each input paired with the exact
 * text expected, so a change to any of these rules shows up as a differing string.
 */
#include "platform/pathutil/pathutil.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PathutilClean, LexicalRules) {
    // A ".." cancels the element before it, vanishes at the root and piles up in front of a
    // relative path: a/b/../../.. has one more than it can cancel and leaves "..". The last pair
    // passes lengths because a bare literal would end at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"", "."},
        {"/", "/"},
        {"//", "/"},
        {"/a//b/./c/../", "/a/b"},
        {"/../a", "/a"},
        {"/..", "/"},
        {"a/../..", ".."},
        {"../../a", "../../a"},
        {"a/b/../../..", ".."},
        {"./", "."},
        {"abc/", "abc"},
        {"/a/b/c/../../d", "/a/d"},
        {"/a/../b/../", "/"},
        {std::string("/a\0b/", 5), std::string("/a\0b", 4)},
    };
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(pathutil::Clean(in), want) << "clean(" << in << ")";
    }
}

TEST(PathutilJoin, SkipsLeadingEmptiesAndCleans) {
    EXPECT_EQ(pathutil::Join({"", ""}), "");
    EXPECT_EQ(pathutil::Join({"", "a", "", "b"}), "a/b");
    EXPECT_EQ(pathutil::Join({"example.org/pkg/", "repo"}), "example.org/pkg/repo");
    EXPECT_EQ(pathutil::Join({"example.org/pkg", "/"}), "example.org/pkg");
    EXPECT_EQ(pathutil::Join({"/alice/", "repo", "src//./main/../x{/dir}"}), "/alice/repo/src/x{/dir}");
}

TEST(PathutilTrim, RemovesEveryLeadingSlash) {
    EXPECT_EQ(pathutil::TrimLeadingSlashes("///a/b/"), "a/b/");
    EXPECT_EQ(pathutil::TrimLeadingSlashes("////"), "");
    EXPECT_EQ(pathutil::TrimLeadingSlashes("a"), "a");
}

}  // namespace
