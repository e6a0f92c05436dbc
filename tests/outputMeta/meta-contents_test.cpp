/*
 * Forms the go-import content, the go-source content and the page link of one request path in a
 * single call, and checks them against fixed texts. A table of zones, with and without modules,
 * feeds FormMetaContents. The first two texts are then asked for again through the outputter's own
 * getters, so the joint and the separate way of forming them cannot drift apart. The last test
 * follows a path that has no package path, where the error must come through in place of a record.
 */
#include "outputMeta/meta-contents.hpp"

#include <gtest/gtest.h>

using outputMeta::FormMetaContents;
using outputMeta::MetaContents;
using outputMeta::PackageMetaTagOutputter;

// The link differs from go-import's repository only where the zone has no
// prefix URL; a module keeps its own repository either way.
TEST(MetaContents, FormedTogetherForEachKindOfZone) {
    // Each case owns its outputter by value and pairs one request path with the three texts
    // expected for it. In those texts "_" stands where the zone or module has no address to give.
    struct Case {
        const char* name;
        PackageMetaTagOutputter out;
        std::string path, goImport, goSource, link;
    };
    // In the first case the 1 keeps one leading segment, so "/repo/sub/dir" gives the package path
    // "repo". The base path goes before it for the import prefix, and the prefix URL and owner go
    // before it for the repository. With no addresses at all the link falls back to "/repo", while
    // go-import says "_".
    const Case cases[] = {
        {"pattern",
         PackageMetaTagOutputter::Build("example.org/pkg", "alice", "https://code.example.net", "t{/dir}",
                                        "b{/dir}/{file}", 1),
         "/repo/sub/dir", "example.org/pkg/repo git https://code.example.net/alice/repo",
         "example.org/pkg/repo https://code.example.net/alice/repo https://code.example.net/alice/repo/t{/dir} "
         "https://code.example.net/alice/repo/b{/dir}/{file}",
         "https://code.example.net/alice/repo"},
        {"no addresses", PackageMetaTagOutputter::Build("", "", "", "", "", 1), "/repo/x", "_ git _", "_ _ _ _",
         "/repo"},
        {"module", PackageMetaTagOutputter::Build("", "", "", "", "", 1, {{"m", "https://h/r", "hg", "", ""}}), "/m/x",
         "_ hg https://h/r", "_ https://h/r _ _", "https://h/r"},
        {"proxied module",
         PackageMetaTagOutputter::Build("go.example.com", "", "https://h", "", "", 1,
                                        {{"m", "https://p/m", "mod", "", ""}}),
         "/m", "go.example.com/m mod https://p/m", "go.example.com/m _ _ _", "https://p/m"},
        // A module in a subdirectory: go-import's fourth field, and the
        // source templates and the link pointing into it wherever the
        // template names the directory, its own or the zone's.
        {"module in a subdirectory",
         PackageMetaTagOutputter::Build(
             "example.org", "", "https://h", "", "", 1,
             {{"lib", "https://h/mono", "git", "tree/main{/dir}", "blob/main{/dir}/{file}#L{line}", "libs/lib"}}),
         "/lib/sub", "example.org/lib git https://h/mono libs/lib",
         "example.org/lib https://h/mono https://h/mono/tree/main/libs/lib{/dir} "
         "https://h/mono/blob/main/libs/lib{/dir}/{file}#L{line}",
         "https://h/mono/tree/main/libs/lib"},
        {"subdirectory with the zone's templates, {dir} form",
         PackageMetaTagOutputter::Build("example.org", "", "https://h", "src/main/{dir}", "raw/main/{dir}/{file}", 1,
                                        {{"lib", "https://h/mono", "", "", "", "a/b"}}),
         "/lib", "example.org/lib git https://h/mono a/b",
         "example.org/lib https://h/mono https://h/mono/src/main/a/b/{dir} https://h/mono/raw/main/a/b/{dir}/{file}",
         "https://h/mono/src/main/a/b"},
        {"subdirectory, templates naming no directory",
         PackageMetaTagOutputter::Build("example.org", "", "https://h", "", "", 1,
                                        {{"lib", "https://h/mono", "git", "tree", "", "libs/lib"}}),
         "/lib", "example.org/lib git https://h/mono libs/lib", "example.org/lib https://h/mono https://h/mono/tree _",
         "https://h/mono"},
        {"proxied module in a subdirectory",
         PackageMetaTagOutputter::Build("example.org", "", "https://h", "tree{/dir}", "", 1,
                                        {{"lib", "https://p/m", "mod", "", "", "libs/lib"}}),
         "/lib", "example.org/lib mod https://p/m libs/lib", "example.org/lib _ _ _", "https://p/m"},
    };
    for (const Case& c : cases) {
        // The expectations below are shared by all cases, so a failure could not be told apart
        // without the name.
        SCOPED_TRACE(c.name);
        // What an earlier rendering left in the record is written over.
        auto got = FormMetaContents(c.out, c.path, MetaContents{"stale", "stale", "stale"});
        // The lines below dereference the result, so an error has to end the test here.
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->GoImport, c.goImport);
        EXPECT_EQ(got->GoSource, c.goSource);
        EXPECT_EQ(got->Link, c.link);
        EXPECT_EQ(c.out.GetMetaContentForGoImport(c.path).value(), c.goImport);
        EXPECT_EQ(c.out.GetMetaContentForGoSource(c.path).value(), c.goSource);
    }
}

TEST(MetaContents, FailsWhereThePackagePathDoes) {
    const auto o = PackageMetaTagOutputter::Build("example.org", "", "", "", "", 1);
    // "abc" holds no slash, and GetPath gives an error for it. The record argument is left to its
    // default.
    const auto got = FormMetaContents(o, "abc");
    ASSERT_FALSE(got.has_value());
    // The wanted message is taken from GetPath, not spelled out: the error must arrive unchanged,
    // whatever its wording.
    EXPECT_EQ(got.error().Message, o.GetPath("abc").error().Message);
}
