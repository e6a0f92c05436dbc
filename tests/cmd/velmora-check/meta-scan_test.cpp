// The go command's reading of a discovery page: which go-import tags it
// sees, and which one it takes for an import path, with its own errors.
#include "cmd/velmora-check/meta-scan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The three lists are written in a fixed order: tags read, tags unread, tags skipped. The last two
// start with a space, so an expected text that begins with a space also says that no tag was read.
// An empty text means that all three lists are empty.
std::string seen(std::string_view page) {
    const check::ScannedPage p = check::ScanMetaTags(page);
    std::string out;
    for (const check::MetaImport& im : p.Imports) {
        out += "[" + im.Contents() + "]";
    }
    for (const std::string& u : p.Unread) {
        out += " unread[" + u + "]";
    }
    for (const std::string& m : p.Malformed) {
        out += " skipped[" + m + "]";
    }
    return out;
}

TEST(MetaScan, ReadsTheHeadAsTheGoCommandDoes) {
    // The views point at string literals, which live as long as the program. Three or four fields
    // make a tag, while one or two make it skipped; a name in the wrong case is not reported at
    // all. The "a<b" inside the script must not open a tag that swallows the meta after it.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"(<html><head><meta name="go-import" content="a.org/x git https://h/x"></head></html>)",
         "[a.org/x git https://h/x]"},
        // Attribute names in any case, single quotes, no quotes, self-closing.
        {R"(<META NAME='go-import' CONTENT='a.org/x git https://h/x'/>)", "[a.org/x git https://h/x]"},
        {R"(<meta content=a.org/x name=go-import>)", " skipped[a.org/x]"},
        // The name's value is compared exactly.
        {R"(<meta name="Go-Import" content="a.org/x git https://h/x">)", ""},
        // Character references are read; white space of any kind splits.
        {R"(<meta name="go-import" content="a.org/x&#9;git&#x20;https://h/x?a=1&amp;b=2">)",
         "[a.org/x git https://h/x?a=1&b=2]"},
        {R"(<meta name="go-import" content="a.org/x git https://h/x sub/dir">)", "[a.org/x git https://h/x sub/dir]"},
        {R"(<meta name="go-import" content="a.org/x git">)", " skipped[a.org/x git]"},
        // The scan stops at <body> or </head>; what follows is never seen.
        {R"(<head><title>t</title><body><meta name="go-import" content="a.org/x git https://h/x">)",
         " unread[a.org/x git https://h/x]"},
        {R"(<head></head><meta name="go-import" content="a.org/x git https://h/x">)",
         " unread[a.org/x git https://h/x]"},
        // Comments and declarations hide nothing and show nothing.
        {R"(<!DOCTYPE html><!-- <body> --><meta name="go-import" content="a.org/x git https://h/x">)",
         "[a.org/x git https://h/x]"},
        {R"(<!-- <meta name="go-import" content="a.org/x git https://h/x"> -->)", ""},
        {R"(<script>if (a<b) {}</script><meta name="go-import" content="a.org/x git https://h/x">)",
         "[a.org/x git https://h/x]"},
    };
    for (const auto& [page, want] : cases) {
        EXPECT_EQ(seen(page), want) << page;
    }
}

// The root is the same by default because matching is tested on prefix and VCS alone. The empty
// subdirectory stands for a tag of three fields.
check::MetaImport imp(std::string prefix, std::string vcs, std::string root = "https://h/r", std::string sub = "") {
    return {std::move(prefix), std::move(vcs), std::move(root), std::move(sub)};
}

TEST(MetaScan, MatchesAsTheGoCommandDoes) {
    struct matchCase {
        std::vector<check::MetaImport> imports;
        std::string path;
        std::string want;  // the match's prefix, or the error
    };
    // Two different prefixes that both cover the path are an error, even if one is longer: a.org/x
    // does not win over a.org. For the same prefix a mod tag beats the git tag. Without tags there
    // is neither a match nor an error.
    const matchCase cases[] = {
        {{imp("a.org/x", "git")}, "a.org/x", "a.org/x"},
        {{imp("a.org/x", "git")}, "a.org/x/sub", "a.org/x"},
        {{imp("a.org/x", "git")}, "a.org/xy", "meta tag a.org/x did not match import path a.org/xy"},
        {{imp("b.org/x", "git"), imp("c.org", "git")},
         "a.org/x",
         "meta tag b.org/x did not match import path a.org/x, meta tag c.org did not match import path a.org/x"},
        {{imp("a.org/x", "git"), imp("a.org", "git")}, "a.org/x", "multiple meta tags match import path \"a.org/x\""},
        {{imp("a.org/x", "mod"), imp("a.org/x", "git")}, "a.org/x", "a.org/x mod"},
        {{}, "a.org/x", ""},
    };
    for (const matchCase& c : cases) {
        check::ScannedPage page;
        page.Imports = c.imports;
        // The page is filled by hand, without a scan. Passing false would drop tags with a
        // subdirectory, but none of these has one, so all of them reach the matching.
        const check::ImportMatch m = check::MatchGoImport(check::ImportsAsRead(page, false), c.path);
        std::string got = m.Match ? m.Match->Prefix : m.Error;
        // In the case with a mod and a git tag both prefixes are a.org/x, so the prefix alone
        // could not show which tag was taken.
        if (m.Match && m.Match->VCS == "mod") {
            got += " mod";
        }
        EXPECT_EQ(got, c.want) << c.path;
    }
}

// The scan keeps the tag with its fourth field either way; the flag given to ImportsAsRead decides
// whether it is left out or returned with its SubDir filled.
TEST(MetaScan, OnlyGo125ReadsAFourthField) {
    check::ScannedPage page = check::ScanMetaTags(R"(<meta name="go-import" content="a.org/x git https://h/r sub">)");
    EXPECT_TRUE(check::ImportsAsRead(page, false).empty());
    // This has to be an ASSERT: it ends the test before the next line indexes a list that may be
    // empty.
    ASSERT_EQ(check::ImportsAsRead(page, true).size(), 1u);
    EXPECT_EQ(check::ImportsAsRead(page, true)[0].SubDir, "sub");
}

TEST(MetaScan, PathPrefixIsByElements) {
    EXPECT_TRUE(check::HasPathPrefix("a.org/x/y", "a.org/x"));
    EXPECT_TRUE(check::HasPathPrefix("a.org/x", "a.org/x"));
    // The prefix has to end where an element ends, so "a.org/xy" is not under "a.org/x" although
    // its text starts with it.
    EXPECT_FALSE(check::HasPathPrefix("a.org/xy", "a.org/x"));
    EXPECT_FALSE(check::HasPathPrefix("a.org", "a.org/x"));
}

}  // namespace
