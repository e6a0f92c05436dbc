// The keys for people: indexPage as a boolean or a mapping, and a module's
// description and browserURL, with what start-up refuses of them.
#include "conf/config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/config-decode.hpp"

namespace {

using conftest::decoded;
using conftest::failure;

TEST(DecodeIndexPage, BooleanOrMapping) {
    const conf::ConfigYaml cfg = decoded(R"(
zones:
  - indexPage: true
  - indexPage: {title: "Brq <modules>", intro: "Line one\nline two"}
  - indexPage: ~
  - indexPage: off
  - name: untouched
  - indexPage: {}
)");
    ASSERT_EQ(cfg.Zones.size(), 6u);
    EXPECT_TRUE(cfg.Zones[0].IndexPage.Enabled);
    EXPECT_EQ(cfg.Zones[0].IndexPage.Title, "");
    EXPECT_TRUE(cfg.Zones[1].IndexPage.Enabled);
    EXPECT_EQ(cfg.Zones[1].IndexPage.Title, "Brq <modules>");
    EXPECT_EQ(cfg.Zones[1].IndexPage.Intro, "Line one\nline two");
    for (size_t i : {2, 3, 4}) {
        EXPECT_FALSE(cfg.Zones[i].IndexPage.Enabled) << i;
    }
    EXPECT_TRUE(cfg.Zones[5].IndexPage.Enabled);
}

TEST(DecodeIndexPage, ModuleKeys) {
    const conf::ConfigYaml cfg = decoded(R"(
zones:
  - modules:
      - path: retry
        repository: https://h/r
        description: "Retries <b>\"quoted\"</b>\r\nand more\ttabbed"
        browserURL: https://docs.example/{importPath}
      - {path: plain, repository: "https://h/p"}
)");
    const auto& m = cfg.Zones.at(0).Modules;
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].Description, "Retries <b>\"quoted\"</b>\r\nand more\ttabbed");
    EXPECT_EQ(m[0].BrowserURL, "https://docs.example/{importPath}");
    EXPECT_EQ(m[1].Description, "");
    EXPECT_EQ(m[1].BrowserURL, "");
}

TEST(DecodeIndexPage, Problems) {
    const std::pair<std::string, std::string> cases[] = {
        {"zones: [{indexPage: maybe}]\n", "line 1: cannot decode !!str `maybe` into a boolean"},
        {"zones: [{indexPage: [a]}]\n", "line 1: cannot decode !!seq into a boolean"},
        {"zones: [{indexPage: {title: [a]}}]\n", "line 1: cannot decode !!seq into text"},
        {"zones: [{indexPage: {intro: \"a\\x01b\"}}]\n",
         "line 1: intro \"a\\x01b\" holds a control character other than a tab or a line break"},
        {"zones: [{modules: [{path: a, repository: r, description: \"\\0\"}]}]\n",
         "line 1: description \"\\x00\" holds a control character other than a tab or a line break"},
        {"zones: [{modules: [{path: a, repository: r, browserURL: \"docs/{importPath}\"}]}]\n",
         "line 1: browserURL \"docs/{importPath}\" has no scheme, so browsers would be sent to a path on this "
         "host: write \"https://docs/{importPath}\""},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(failure(text), want) << text;
    }
}

}  // namespace
