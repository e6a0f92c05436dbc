/*
 * Checks that forming the go-import content, the go-source content and the page link in one call
 * gives the same text as asking for the contents separately. A table pairs an outputter for one
 * kind of zone with a request path, and both routes are compared with the same expected strings,
 * so they cannot drift apart. A last test covers a path from which no package path can be taken.
 */
#include "outputMeta/meta-contents.hpp"

#include <gtest/gtest.h>

using outputMeta::FormMetaContents;
using outputMeta::MetaContents;
using outputMeta::PackageMetaTagOutputter;

// The link differs from go-import's repository only where the zone has no
// prefix URL; a module keeps its own repository either way.
TEST(MetaContents, FormedTogetherForEachKindOfZone) {
    struct Case {
        const char* name;
        PackageMetaTagOutputter out;
        std::string path, goImport, goSource, link;
    };
    // With a limit of 1, "/repo/sub/dir" gives the package "repo", and an empty address is written
    // as "_". The "mod" row has no source addresses, yet its link is still the module's own URL.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What an earlier rendering left in the record is written over.
        auto got = FormMetaContents(c.out, c.path, MetaContents{"stale", "stale", "stale"});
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
    const auto got = FormMetaContents(o, "abc");
    ASSERT_FALSE(got.has_value());
    // Comparing with GetPath's own message, not a literal, shows that the error is passed on
    // unchanged and lets its wording change freely.
    EXPECT_EQ(got.error().Message, o.GetPath("abc").error().Message);
}
