// The zone keys for modules outside the pattern: their values, what reaches
// the outputter, and every problem that stops start-up.
#include "conf/config.hpp"
#include "support/config-decode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using conftest::decoded;
using conftest::failure;

TEST(DecodeModules, KeysAndValues) {
    const conf::ConfigYaml cfg = decoded(R"(
gitlab: &gitlab
  suffixDirectoryURL: -/tree/main{/dir}
  suffixFileURL: -/blob/main{/dir}/{file}#L{line}
zones:
  - basePath: go.example.com
    suffixDirectoryURL: tree/main{/dir}
    modules:
      - path: retry
        repository: https://github.com/alice/go-retry
      - {path: libs/parser, repository: "https://gitlab.com/acme/go/parser", vcs: git, <<: *gitlab}
      - path: legacy
        repository: https://hg.example.net/legacy
        vcs: hg
        suffixDirectoryURL: ~
      - path: lib
        repository: https://github.com/acme/mono
        subdirectory: libs/lib
    modulesOnly: yes
    browserURL: https://pkg.go.dev/{importPath}
  - modules: ~
    modulesOnly: ~
    browserURL: ~
  - name: untouched
)");
    ASSERT_EQ(cfg.Zones.size(), 3u);
    const conf::ZoneYaml& z = cfg.Zones[0];
    ASSERT_EQ(z.Modules.size(), 4u);
    EXPECT_EQ(z.Modules[0].Path, "retry");
    EXPECT_EQ(z.Modules[0].Subdirectory, "");
    EXPECT_EQ(z.Modules[3].Subdirectory, "libs/lib");
    EXPECT_EQ(z.Modules[0].Repository, "https://github.com/alice/go-retry");
    EXPECT_EQ(z.Modules[0].Vcs, "");
    EXPECT_EQ(z.Modules[0].SuffixDirectoryURL, "");
    EXPECT_EQ(z.Modules[1].Path, "libs/parser");
    EXPECT_EQ(z.Modules[1].SuffixDirectoryURL, "-/tree/main{/dir}");
    EXPECT_EQ(z.Modules[1].SuffixFileURL, "-/blob/main{/dir}/{file}#L{line}");
    EXPECT_EQ(z.Modules[2].Vcs, "hg");
    EXPECT_EQ(z.Modules[2].SuffixDirectoryURL, "");
    EXPECT_TRUE(z.ModulesOnly);
    EXPECT_EQ(z.BrowserURL, "https://pkg.go.dev/{importPath}");
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(cfg.Zones[i].Modules.empty());
        EXPECT_FALSE(cfg.Zones[i].ModulesOnly);
        EXPECT_EQ(cfg.Zones[i].BrowserURL, "");
    }

    // The outputter gets the modules with git for an empty vcs, and falls
    // back to the zone's suffixes when it forms their URLs.
    const auto out = z.GetPackageMetaTagOutputter();
    ASSERT_EQ(out.Modules.size(), 4u);
    const outputMeta::Module* retry = out.FindModule("/retry/x");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->Vcs, "git");
    EXPECT_EQ(out.GetMetaContentForGoSource("/legacy").value(),
              "go.example.com/legacy https://hg.example.net/legacy https://hg.example.net/legacy/tree/main{/dir} _");
    EXPECT_EQ(out.GetMetaContentForGoImport("/lib").value(),
              "go.example.com/lib git https://github.com/acme/mono libs/lib");
    EXPECT_EQ(
        out.GetMetaContentForGoSource("/lib").value(),
        "go.example.com/lib https://github.com/acme/mono https://github.com/acme/mono/tree/main/libs/lib{/dir} _");
}

// Paths have to be unique only within one zone, and each zone keeps its own repository for the
// path.
TEST(DecodeModules, TheSamePathInTwoZonesIsNoProblem) {
    const conf::ConfigYaml cfg = decoded(
        "zones:\n"
        "  - modules: [{path: retry, repository: https://a/r}]\n"
        "  - modules: [{path: retry, repository: https://b/r}]\n");
    EXPECT_EQ(cfg.Zones.at(1).Modules.at(0).Repository, "https://b/r");
}

TEST(DecodeModules, Problems) {
    const std::string head = "zones:\n  - basePath: go.example.com\n    modules:\n";
    const std::pair<std::string, std::string> cases[] = {
        {"      - repository: https://h/r\n", "line 4: module has no path"},
        {"      - {path: ~, repository: https://h/r}\n", "line 4: module has no path"},
        {"      - {path: '', repository: https://h/r}\n", "line 4: module has no path"},
        {"      - ~\n", "line 4: module has no path\nline 4: module has no repository"},
        {"      - path: retry\n", "line 4: module \"retry\" has no repository"},
        {"      - path: retry\n        repository: ''\n", "line 4: module \"retry\" has no repository"},
        {"      - {path: /retry, repository: r}\n",
         "line 4: module path \"/retry\" is not clean: write segments joined by single slashes, without a leading "
         "or trailing slash and without \".\" or \"..\""},
        {"      - {path: 'retry/', repository: r}\n", "line 4: module path \"retry/\" is not clean"},
        {"      - {path: 'a//b', repository: r}\n", "line 4: module path \"a//b\" is not clean"},
        {"      - {path: ./a, repository: r}\n", "line 4: module path \"./a\" is not clean"},
        {"      - {path: a/.., repository: r}\n", "line 4: module path \"a/..\" is not clean"},
        {"      - {path: ., repository: r}\n", "line 4: module path \".\" is not clean"},
        {"      - path: retry\n        repository: r\n      - path: libs\n        repository: r\n"
         "      - path: retry\n        repository: r2\n",
         "line 8: module path \"retry\" is listed twice in the zone (first at line 4)"},
        {"      - {path: retry, repository: r, vcs: cvs}\n",
         "line 4: module \"retry\" has the unknown vcs \"cvs\" (known: git, hg, svn, bzr, fossil, mod)"},
        {"      - {path: retry, repository: r, vcs: Git}\n", "line 4: module \"retry\" has the unknown vcs \"Git\""},
        {"      - path: lib\n        repository: r\n        subdirectory: ../lib\n",
         "line 6: module \"lib\" has the subdirectory \"../lib\", which is not clean: write segments joined by single "
         "slashes, without a leading or trailing slash and without \".\" or \"..\""},
        {"      - {path: lib, repository: r, subdirectory: /libs/lib}\n",
         "line 4: module \"lib\" has the subdirectory \"/libs/lib\", which is not clean"},
        {"      - {path: lib, repository: r, subdirectory: 'libs//lib'}\n",
         "line 4: module \"lib\" has the subdirectory \"libs//lib\", which is not clean"},
        {"      - {path: lib, repository: r, subdirectory: libs/lib/}\n",
         "line 4: module \"lib\" has the subdirectory \"libs/lib/\", which is not clean"},
        {"      - {path: lib, repository: r, subdirectory: libs/../lib}\n",
         "line 4: module \"lib\" has the subdirectory \"libs/../lib\", which is not clean"},
        {"      - {path: lib, repository: r, subdirectory: .}\n",
         "line 4: module \"lib\" has the subdirectory \".\", which is not clean"},
        {"      - {path: lib, repository: r, subdirectory: [a]}\n", "line 4: cannot decode !!seq into text"},
        // Values of the wrong kind are noted once, as for every key.
        {"      - {path: [a], repository: r}\n", "line 4: cannot decode !!seq into text"},
        {"      - {path: a, repository: {x: y}}\n", "line 4: cannot decode !!map into text"},
        {"      - just-a-path\n", "line 4: cannot decode !!str `just-a-path` into a mapping"},
        {"      - {path: a, path: b, repository: r}\n", "line 4: mapping key \"path\" already defined at line 4"},
    };
    for (const auto& [modules, want] : cases) {
        const std::string got = failure(head + modules);
        EXPECT_EQ(got.substr(0, want.size()), want) << modules;
        if (want.starts_with("line 4: cannot") || want.starts_with("line 4: mapping")) {
            EXPECT_EQ(got.find('\n'), std::string::npos) << "one problem only: " << got;
        }
    }
    const std::pair<std::string, std::string> zoneCases[] = {
        {"zones: [{modules: retry}]\n", "line 1: cannot decode !!str `retry` into a list"},
        {"zones: [{modulesOnly: maybe}]\n", "line 1: cannot decode !!str `maybe` into a boolean"},
        {"zones: [{browserURL: [a]}]\n", "line 1: cannot decode !!seq into text"},
    };
    for (const auto& [text, want] : zoneCases) {
        EXPECT_EQ(failure(text), want) << text;
    }
}

TEST(DecodeModules, AllProblemsAreListedInOrder) {
    EXPECT_EQ(failure("zones:\n"
                      "  - modules:\n"
                      "      - path: a/\n"
                      "        vcs: darcs\n"
                      "      - repository: https://h/r\n"
                      "    modulesOnly: 2\n"),
              "line 3: module path \"a/\" is not clean: write segments joined by single slashes, without a leading "
              "or trailing slash and without \".\" or \"..\"\n"
              "line 3: module \"a/\" has no repository\n"
              "line 4: module \"a/\" has the unknown vcs \"darcs\" (known: git, hg, svn, bzr, fossil, mod)\n"
              "line 5: module has no path\n"
              "line 6: cannot decode !!int `2` into a boolean");
}

}  // namespace
