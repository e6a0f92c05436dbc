// velmora-check's warnings for the module keys: every key known, and the
// module settings that cannot work named with their place and line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/velmora-check/warnings.hpp"
#include "conf/config.hpp"

namespace {

const std::string listen = "listen:\n  web: 127.0.0.1:8080\n  readTimeout: 30s\n  writeTimeout: 30s\n";

const std::string zone =
    "zones:\n"
    "  - name: Tools\n"
    "    domains: [go.example.org]\n"
    "    basePath: go.example.org\n"
    "    basePrefixURL: https://github.com\n";

// Text and detail of each finding go on lines of their own, in the order of the report.
std::string warningsOf(const std::string& text) {
    auto config = conf::DecodeConfig(text);
    EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().Message);
    // The empty string returned here looks like a configuration without warnings, but the
    // EXPECT_TRUE above has already failed the test.
    if (!config) {
        return "";
    }
    check::Report report;
    check::WarnOfConfiguration(*config, text, {.UnprivilegedPortStart = 1024, .CheckMayBindAny = false}, report);
    std::string out;
    for (const check::Finding& f : report.Warnings) {
        out += f.Text + "\n" + f.Detail + "\n";
    }
    return out;
}

// The whole output is compared with the empty string, so any warning fails this test, not just one
// about an unknown key. That also holds the shared listen and zone texts to causing none. One
// module is written as a block and one in braces.
TEST(CheckModuleWarnings, EveryModuleKeyIsKnown) {
    EXPECT_EQ(warningsOf(listen + zone +
                         "    modules:\n"
                         "      - path: retry\n"
                         "        repository: https://github.com/alice/go-retry\n"
                         "        vcs: git\n"
                         "        suffixDirectoryURL: tree/main{/dir}\n"
                         "        suffixFileURL: blob/main{/dir}/{file}#L{line}\n"
                         "      - {path: sdk, repository: \"https://proxy.example.net/go\", vcs: mod}\n"
                         "    modulesOnly: true\n"
                         "    browserURL: https://pkg.go.dev/{importPath}\n"),
              "");
}

TEST(CheckModuleWarnings, EachMistakeIsNamed) {
    const std::pair<std::string, std::string> cases[] = {
        {"    modules:\n      - path: retry\n        repository: github.com/alice/go-retry\n",
         "zone 1 \"Tools\", module \"retry\", line 12: repository \"github.com/alice/go-retry\" has no scheme\n"},
        {"    modules:\n      - {path: retry, repository: \"https://github.com/alice/go-retry/\"}\n",
         "zone 1 \"Tools\", module \"retry\", line 11: repository \"https://github.com/alice/go-retry/\" ends in a "
         "slash\n"},
        {"    modules:\n      - path: retry\n        repositry: https://h/r\n        repository: https://h/r\n",
         "zone 1 \"Tools\", modules.0, line 12: unknown key \"repositry\", did you mean repository?"},
        {"    modulesOnly: true\n",
         "zone 1 \"Tools\", line 10: modulesOnly is on but no modules are listed\n"
         "every GET and HEAD is answered 404 \"Module Not Found\"\n"},
        {"    modules:\n      - path: lib\n        repository: https://github.com/acme/mono\n"
         "        subdirectory: libs/lib\n",
         "zone 1 \"Tools\", module \"lib\", line 13: go-import names the subdirectory \"libs/lib\" of the "
         "repository as a fourth field, which go 1.24 and older cannot use\n"
         "go 1.25 and later fetch the module from that directory, with tags \"libs/lib/vX.Y.Z\"; older go commands "
         "find no go-import tag they can use and fail with \"no go-import meta tags\". A module kept at its "
         "repository's root needs no subdirectory.\n"},
    };
    for (const auto& [extra, want] : cases) {
        const std::string got = warningsOf(listen + zone + extra);
        // A search for a part is enough here, since one mistake may bring other warnings with it.
        EXPECT_NE(got.find(want), std::string::npos) << extra << "\ngot:\n" << got;
    }
}

TEST(CheckModuleWarnings, TwoModulesOfOneRepository) {
    const std::string text =
        listen + zone +
        "    modules:\n"
        "      - {path: tools, repository: \"https://git.example.net/tools\"}\n"
        "      - {path: lib, repository: \"https://git.example.net/lib\"}\n"
        "      - path: tools/cmd\n"
        "        repository: HTTPS://git.example.net/tools.git\n"
        "      - {path: tools/lib, repository: \"https://git.example.net/tools\", subdirectory: lib}\n";
    // The URL is quoted as the second of the two modules writes it, not in a common form. The
    // detail names both import paths, each made of the zone's basePath and the module's path.
    const std::string want =
        "zone 1 \"Tools\", line 14: modules \"tools\" and \"tools/cmd\" name the same repository "
        "\"HTTPS://git.example.net/tools.git\"\n"
        "the go command reads go.mod at the root of the repository for both; at most one of them can be the "
        "module it declares, and the other fails with \"module declares its path as: go.example.org/tools but "
        "was required as: go.example.org/tools/cmd\" (or the reverse)\n";
    // The module in a subdirectory of its own shares nothing with them.
    const std::string got = warningsOf(text);
    EXPECT_NE(got.find(want), std::string::npos) << got;
    // The first and the last place found are the same only if the phrase occurs once, or not at
    // all, which the line before rules out. A second warning, such as one pairing tools with
    // tools/lib, would make them differ.
    EXPECT_EQ(got.find("name the same repository"), got.rfind("name the same repository")) << got;
}

}  // namespace
