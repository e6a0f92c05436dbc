/*
 * Checks how a request path becomes a package path, and how that yields the prefix, home,
 * directory and file addresses that make up the go-import and go-source contents. The table test
 * calls GetPath first and hands its result to the address getters, then checks that the contents
 * built straight from the request path are the same pieces joined by spaces. The other tests cover
 * deeper paths, failures, HTML escaping and the default prefix URL.
 */
#include "outputMeta/package-meta-tag-outputter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using outputMeta::PackageMetaTagOutputter;

// A zone with all its addresses filled in. The limit is how many leading path segments form the
// package path, and 0 makes GetPath fail.
PackageMetaTagOutputter forge(uint64_t limit = 1) {
    return PackageMetaTagOutputter::Build("example.org/pkg", "alice", "https://code.example.net",
                                          "src/branch/main{/dir}", "src/branch/main{/dir}/{file}#L{line}", limit);
}

// The last five strings are the expected pieces. The full contents need no fields of their own
// because they are joined from these.
struct Case {
    const char* name;
    PackageMetaTagOutputter out;
    std::string path;
    std::string pkg, prefix, home, dir, file;
};

TEST(PackageMetaTagOutputter, Layouts) {
    // The largest possible limit would expose arithmetic that wraps around. "/a/b/c" must simply
    // keep its three segments.
    const uint64_t maxLimit = std::numeric_limits<uint64_t>::max();
    const Case cases[] = {
        {"forge", forge(), "/repo/sub/dir", "repo", "example.org/pkg/repo", "https://code.example.net/alice/repo",
         "https://code.example.net/alice/repo/src/branch/main{/dir}",
         "https://code.example.net/alice/repo/src/branch/main{/dir}/{file}#L{line}"},
        {"forge root", forge(), "/", "/", "example.org/pkg", "https://code.example.net/alice",
         "https://code.example.net/alice/src/branch/main{/dir}",
         "https://code.example.net/alice/src/branch/main{/dir}/{file}#L{line}"},
        {"user in path", PackageMetaTagOutputter::Build("example.org/pkg", "", "", "", "", 2), "/alice/repo/sub",
         "alice/repo", "example.org/pkg/alice/repo", "http://example.org/pkg/alice/repo", "_", "_"},
        {"all empty", PackageMetaTagOutputter::Build("", "", "", "", "", 1), "/x/y", "x", "_", "_", "_", "_"},
        {"unclean path", PackageMetaTagOutputter::Build("b", "", "", "", "", 2), "/a//b/./c/../", "a/b", "b/a/b",
         "http://b/a/b", "_", "_"},
        {"huge limit", PackageMetaTagOutputter::Build("b", "", "", "", "", maxLimit), "/a/b/c", "a/b/c", "b/a/b/c",
         "http://b/a/b/c", "_", "_"},
        {"fewer segments", PackageMetaTagOutputter::Build("b", "", "", "", "", 5), "/a/b", "a/b", "b/a/b",
         "http://b/a/b", "_", "_"},
        {"no base path", PackageMetaTagOutputter::Build("", "", "https://git.example.net", "tree", "", 1), "/r", "r",
         "_", "https://git.example.net/r", "https://git.example.net/r/tree", "_"},
        {"base path trailing slash", PackageMetaTagOutputter::Build("example.org/pkg/", "", "", "", "", 1), "/repo",
         "repo", "example.org/pkg/repo", "http://example.org/pkg//repo", "_", "_"},
        {"root, no user", PackageMetaTagOutputter::Build("example.org/pkg/", "", "https://h", "", "", 1), "/", "/",
         "example.org/pkg", "https://h/", "_", "_"},
        {"prefix URL trailing slash", PackageMetaTagOutputter::Build("e", "", "https://h/", "", "", 1), "/r", "r",
         "e/r", "https://h//r", "_", "_"},
        {"slashed user", PackageMetaTagOutputter::Build("e", "/alice/", "https://h", "x/../y//z", "", 1), "/r", "r",
         "e/r", "https://h/alice/r", "https://h/alice/r/y/z", "_"},
        {"decoded space", PackageMetaTagOutputter::Build("e", "", "https://h", "", "", 1), "/my repo/x", "my repo",
         "e/my repo", "https://h/my repo", "_", "_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pkg = c.out.GetPath(c.path);
        // The checks below dereference the result, so a failure has to end the test here.
        ASSERT_TRUE(pkg);
        EXPECT_EQ(*pkg, c.pkg);
        // The getters take the package path, not the request path. For the root that is "/", which
        // adds nothing to the prefix: "example.org/pkg".
        EXPECT_EQ(c.out.getPrefix(*pkg), c.prefix);
        EXPECT_EQ(c.out.getHomeURL(*pkg), c.home);
        EXPECT_EQ(c.out.getDirectoryURL(*pkg), c.dir);
        EXPECT_EQ(c.out.getFileURL(*pkg), c.file);
        EXPECT_EQ(c.out.GetMetaContentForGoImport(c.path).value(), c.prefix + " git " + c.home);
        EXPECT_EQ(c.out.GetMetaContentForGoSource(c.path).value(),
                  c.prefix + " " + c.home + " " + c.dir + " " + c.file);
    }
}

// A go-source content names the package and not the directory asked for, so paths below "/repo"
// share one answer.
TEST(PackageMetaTagOutputter, SamePackageForDeeperPaths) {
    const auto o = forge();
    for (const char* p : {"/repo", "/repo/", "/repo/x/y"}) {
        EXPECT_EQ(o.GetMetaContentForGoSource(p).value(), o.GetMetaContentForGoSource("/repo/sub/dir").value());
    }
}

// "abc" has nothing left once its first element is dropped, and a limit of 0 keeps no segments.
// Both contents and tags must report that failure instead of forming text from an empty path.
TEST(PackageMetaTagOutputter, GetPathFailsWithoutAPiece) {
    EXPECT_FALSE(forge().GetPath("abc"));
    EXPECT_FALSE(forge(0).GetPath("/repo"));
    EXPECT_FALSE(forge(0).GetMetaContentForGoImport("/repo"));
    EXPECT_FALSE(forge(0).GetMetaTags("/repo"));
    EXPECT_EQ(forge().GetPath("a/b").value(), "b");  // an unrooted path loses its first element
}

TEST(PackageMetaTagOutputter, MetaTagsAreEscaped) {
    EXPECT_EQ(forge().GetMetaTags("/repo/sub/dir").value(),
              "<meta name=\"go-import\" content=\"example.org/pkg/repo git https://code.example.net/alice/repo\">\r\n"
              "<meta name=\"go-source\" content=\"example.org/pkg/repo https://code.example.net/alice/repo "
              "https://code.example.net/alice/repo/src/branch/main{/dir} "
              "https://code.example.net/alice/repo/src/branch/main{/dir}/{file}#L{line}\">");
    const auto o = PackageMetaTagOutputter::Build("e", "", "https://h", "", "", 1);
    // The content getters return raw text. Escaping happens when the tags are written, so a caller
    // that puts the contents into HTML itself has to escape them.
    EXPECT_EQ(o.GetMetaContentForGoImport("/a\"<b").value(), "e/a\"<b git https://h/a\"<b");
    // The quote would otherwise end the content attribute early. The two tags are separated by one
    // CRLF, with none after the second.
    EXPECT_EQ(o.GetMetaTags("/a\"<b").value(),
              "<meta name=\"go-import\" content=\"e/a&#34;&lt;b git https://h/a&#34;&lt;b\">\r\n"
              "<meta name=\"go-source\" content=\"e/a&#34;&lt;b https://h/a&#34;&lt;b _ _\">");
}

TEST(PackageMetaTagOutputter, DefaultPrefixSettledAtBuild) {
    auto o = PackageMetaTagOutputter::Build("example.org", "", "", "", "", 1);
    EXPECT_EQ(o.BasePrefixURL, "http://example.org");
    EXPECT_FALSE(PackageMetaTagOutputter::Build("", "", "", "", "", 1).BasePrefixURL.size());
}

}  // namespace
