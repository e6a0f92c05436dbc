// Modules listed apart from a zone's pattern: which one a request falls
// under, and what the meta contents say for it.
#include "outputMeta/package-meta-tag-outputter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using outputMeta::Module;
using outputMeta::PackageMetaTagOutputter;

const std::string dirSuffix = "tree/main{/dir}";
const std::string fileSuffix = "blob/main{/dir}/{file}#L{line}";

// A zone on GitHub under the owner "example", with modules that do not
// follow its pattern, listed out of order on purpose.
PackageMetaTagOutputter zone(std::vector<Module> modules) {
    return PackageMetaTagOutputter::Build("go.example.com", "example", "https://github.com", dirSuffix, fileSuffix, 1,
                                          std::move(modules));
}

const PackageMetaTagOutputter mixed = zone({
    {"libs/parser", "https://gitlab.com/acme/go/parser", "", "-/tree/main{/dir}", "-/blob/main{/dir}/{file}#L{line}"},
    {"retry", "https://github.com/alice/go-retry", "", "", ""},
    {"libs", "https://example.net/libs", "", "", ""},
    {"re", "https://example.net/re", "", "", ""},
});

TEST(Modules, LongestListedPathAtASegmentBoundary) {
    const std::string retry = "go.example.com/retry git https://github.com/alice/go-retry";
    const std::string parser = "go.example.com/libs/parser git https://gitlab.com/acme/go/parser";
    const std::string libs = "go.example.com/libs git https://example.net/libs";
    struct Case {
        std::string path, module, goImport;  // module "" for the pattern
    };
    const Case cases[] = {
        {"/retry", "retry", retry},
        {"/retry/", "retry", retry},
        {"/retry/sub/dir", "retry", retry},
        {"/retry//sub/../x/.", "retry", retry},
        {"/libs/../retry", "retry", retry},
        // Not a prefix at a segment boundary: the pattern answers.
        {"/retryx/sub", "", "go.example.com/retryx git https://github.com/example/retryx"},
        {"/re/x", "re", "go.example.com/re git https://example.net/re"},
        {"/libs/parser/x/y", "libs/parser", parser},
        {"/libs/parser", "libs/parser", parser},
        {"/libs/parserx", "libs", libs},
        {"/libs", "libs", libs},
        {"/tools/cmd", "", "go.example.com/tools git https://github.com/example/tools"},
        {"/", "", "go.example.com git https://github.com/example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Module* m = mixed.FindModule(c.path);
        EXPECT_EQ(m ? m->Path : std::string(), c.module);
        if (!c.module.empty()) {
            EXPECT_EQ(mixed.GetPath(c.path).value(), c.module);
        }
        EXPECT_EQ(mixed.GetMetaContentForGoImport(c.path).value(), c.goImport);
    }
}

// The go command asks again at the import prefix for a deeper path: the
// module's own path must give the same tags.
TEST(Modules, DeeperPathsGiveTheModulesTags) {
    for (const char* p : {"/libs/parser/a", "/libs/parser/a/b/c", "/libs/parser/"}) {
        EXPECT_EQ(mixed.GetMetaTags(p).value(), mixed.GetMetaTags("/libs/parser").value()) << p;
    }
}

TEST(Modules, OwnerSegmentWhenTheUsernameIsProvided) {
    // As a zone with usernameProvided builds it: no configured user, two
    // leading segments, module paths that begin with the owner.
    const auto o = PackageMetaTagOutputter::Build("go.example.com", "", "https://github.com", "", "", 2,
                                                  {{"alice/retry", "https://github.com/alice/go-retry", "", "", ""}});
    struct Case {
        std::string path, goImport;
    };
    const Case cases[] = {
        {"/alice/retry/x", "go.example.com/alice/retry git https://github.com/alice/go-retry"},
        {"/alice/tools/x", "go.example.com/alice/tools git https://github.com/alice/tools"},
        {"/bob/retry", "go.example.com/bob/retry git https://github.com/bob/retry"},
        {"/retry", "go.example.com/retry git https://github.com/retry"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(o.GetMetaContentForGoImport(c.path).value(), c.goImport) << c.path;
    }
}

TEST(Modules, EveryVcs) {
    const std::string repo = "https://code.example.net/r";
    struct Case {
        std::string vcs, goImport, goSource;
    };
    const std::string own =
        "go.example.com/m " + repo + " " + repo + "/tree/main{/dir} " + repo + "/blob/main{/dir}/{file}#L{line}";
    const Case cases[] = {
        {"", "go.example.com/m git " + repo, own},
        {"git", "go.example.com/m git " + repo, own},
        {"hg", "go.example.com/m hg " + repo, own},
        {"svn", "go.example.com/m svn " + repo, own},
        {"bzr", "go.example.com/m bzr " + repo, own},
        {"fossil", "go.example.com/m fossil " + repo, own},
        // A module proxy has no sources to link to: pkg.go.dev makes no
        // source links from a "mod" go-import, and takes a go-source home
        // of "_" as "none".
        {"mod", "go.example.com/m mod " + repo, "go.example.com/m _ _ _"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vcs);
        const auto o = zone({{"m", repo, c.vcs, "", ""}});
        EXPECT_EQ(o.GetMetaContentForGoImport("/m/sub").value(), c.goImport);
        EXPECT_EQ(o.GetMetaContentForGoSource("/m/sub").value(), c.goSource);
        EXPECT_EQ(o.getVcs("m"), c.vcs.empty() ? "git" : c.vcs);
        std::string link;
        o.appendLink(link, "m");
        EXPECT_EQ(link, repo);
    }
}

TEST(Modules, SuffixesFallBackToTheZonesAndAreCleanedAlike) {
    const std::string repo = "https://git.example.net/team/r";
    struct Case {
        const char* name;
        PackageMetaTagOutputter out;
        std::string dir, file;
    };
    const Case cases[] = {
        {"zone's", zone({{"m", repo, "", "", ""}}), repo + "/tree/main{/dir}",
         repo + "/blob/main{/dir}/{file}#L{line}"},
        {"own", zone({{"m", repo, "", "src/branch/dev{/dir}", "src/branch/dev{/dir}/{file}#L{line}"}}),
         repo + "/src/branch/dev{/dir}", repo + "/src/branch/dev{/dir}/{file}#L{line}"},
        {"own directory only", zone({{"m", repo, "", "-/tree/x{/dir}", ""}}), repo + "/-/tree/x{/dir}",
         repo + "/blob/main{/dir}/{file}#L{line}"},
        {"cleaned", zone({{"m", repo, "", "//tree/./a/../main{/dir}", "/blob//main{/dir}/{file}#L{line}"}}),
         repo + "/tree/main{/dir}", repo + "/blob/main{/dir}/{file}#L{line}"},
        {"none anywhere",
         PackageMetaTagOutputter::Build("go.example.com", "", "https://h", "", "", 1, {{"m", repo, "", "", ""}}), "_",
         "_"},
        {"zone without prefix URL",
         PackageMetaTagOutputter::Build("", "", "", "tree{/dir}", "", 1, {{"m", repo, "hg", "", ""}}),
         repo + "/tree{/dir}", "_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.out.getHomeURL("m"), repo);
        EXPECT_EQ(c.out.getDirectoryURL("m"), c.dir);
        EXPECT_EQ(c.out.getFileURL("m"), c.file);
    }
}

// A zone that has neither base path nor prefix URL still links a module
// page to the module's repository, and says "_" only for the prefix.
TEST(Modules, RepositoryWithoutZoneAddresses) {
    const auto o = PackageMetaTagOutputter::Build("", "", "", "", "", 1, {{"m", "https://h/r", "", "", ""}});
    EXPECT_EQ(o.GetMetaContentForGoImport("/m").value(), "_ git https://h/r");
    EXPECT_TRUE(o.linkIsRepositoryURL("m"));
    EXPECT_FALSE(o.linkIsRepositoryURL("other"));
    std::string link;
    o.appendLink(link, "other");
    EXPECT_EQ(link, "/other");
}

// Paths the configuration refuses never reach a zone: built by hand, such
// a module is left out, so "/" stays the pattern's package path.
TEST(Modules, UncleanPathsAreLeftOut) {
    const auto o = zone({{"/", "https://h/a", "", "", ""},
                         {"", "https://h/b", "", "", ""},
                         {"x/", "https://h/c", "", "", ""},
                         {"x/../y", "https://h/d", "", "", ""},
                         {"x", "https://h/e", "", "", ""}});
    ASSERT_EQ(o.Modules.size(), 1u);
    EXPECT_EQ(o.GetMetaContentForGoImport("/").value(), "go.example.com git https://github.com/example");
    EXPECT_EQ(o.GetMetaContentForGoImport("/x/").value(), "go.example.com/x git https://h/e");
    for (const char* p : {"", "x", "x/y", "a/b/c"}) {
        EXPECT_TRUE(outputMeta::IsCleanModulePath(p) == (std::string_view(p) != "")) << p;
    }
    for (const char* p : {"/x", "x/", "x//y", ".", "..", "x/./y", "x/.."}) {
        EXPECT_FALSE(outputMeta::IsCleanModulePath(p)) << p;
    }
}

TEST(Modules, NoModulesLeavesThePattern) {
    const auto o = zone({});
    EXPECT_EQ(o.FindModule("/retry"), nullptr);
    EXPECT_EQ(o.GetMetaContentForGoImport("/retry/x").value(),
              "go.example.com/retry git https://github.com/example/retry");
    EXPECT_TRUE(o.repositoryIsHomeURL("retry"));
    // An unrooted path (which the server never hands over) loses its first
    // piece before matching, as it does before the pattern takes the
    // package path, so the two never disagree.
    EXPECT_EQ(mixed.FindModule("retry"), nullptr);
    ASSERT_NE(mixed.FindModule("x/retry/sub"), nullptr);
    EXPECT_EQ(mixed.FindModule("x/retry/sub")->Path, "retry");
    EXPECT_EQ(mixed.GetMetaContentForGoImport("x/retry/sub").value(),
              "go.example.com/retry git https://github.com/alice/go-retry");
}

// The modules handed to Build view texts their caller frees right after
// (the decoded configuration goes once the server is made); the outputter,
// and a copy of it, must answer from texts of their own.
TEST(Modules, AnswerOnceTheTextsBuiltFromAreGone) {
    auto built = [] {
        std::vector<std::string> texts = {"libs/lib", "https://h/mono", "tree/main{/dir}", "libs/lib"};
        return PackageMetaTagOutputter::Build("example.org", "", "https://h", "", "", 1,
                                              {{texts[0], texts[1], "", texts[2], "", texts[3]}});
    };
    const PackageMetaTagOutputter o = built();
    const PackageMetaTagOutputter copy = o;
    for (const PackageMetaTagOutputter* out : {&o, &copy}) {
        EXPECT_EQ(out->GetMetaContentForGoImport("/libs/lib/sub").value(),
                  "example.org/libs/lib git https://h/mono libs/lib");
        EXPECT_EQ(out->GetMetaContentForGoSource("/libs/lib/sub").value(),
                  "example.org/libs/lib https://h/mono https://h/mono/tree/main/libs/lib{/dir} _");
    }
}

// Build sorts the modules once so that a request finds its module by
// binary search. Paths alike in their first bytes, of every length, and
// listed in no order must all be found, and of one path listed twice the
// first listed answers.
TEST(Modules, ManyPathsAlikeInTheirFirstBytesAreAllFound) {
    std::vector<std::string> paths;
    for (int i = 0; i < 300; ++i) {
        paths.push_back("libraries/" + std::string(static_cast<size_t>(i % 7), 'x') + std::to_string(i * 7919 % 1000));
    }
    for (const char* p : {"l", "lib", "librarie", "librarieslong", "libraries", "libraries/a"}) {
        paths.push_back(p);
    }
    std::vector<std::string> repositories;
    std::vector<Module> modules;
    for (size_t i = 0; i < paths.size(); ++i) {
        repositories.push_back("https://example.net/" + std::to_string(i));
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        modules.push_back({paths[i], repositories[i], "", "", ""});
    }
    // The same path again, later in the list.
    modules.push_back({paths[3], "https://example.net/again", "", "", ""});
    const PackageMetaTagOutputter o = zone(std::move(modules));
    for (size_t i = 0; i < paths.size(); ++i) {
        const Module* m = o.FindModule("/" + paths[i]);
        ASSERT_NE(m, nullptr) << paths[i];
        EXPECT_EQ(m->Path, paths[i]);
        EXPECT_EQ(m->Repository, repositories[i]) << paths[i];
    }
    EXPECT_TRUE(std::is_sorted(o.Modules.begin(), o.Modules.end(),
                               [](const Module& a, const Module& b) { return a.Path < b.Path; }));
}

}  // namespace
