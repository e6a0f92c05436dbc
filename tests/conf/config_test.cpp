/*
 * Feeds short YAML texts to the configuration decoder and checks either the structs that come out
 * or the text of the problems it reports. The tests on text go through two helpers: decoded yields
 * the ConfigYaml of a document that must be accepted, failure yields the message of one that must
 * be refused. Further tests check what is derived after decoding, namely the listener's timeouts
 * and the outputter built from a zone. The last test uses real paths in a temporary directory,
 * since opening and reading fail separately there. The tests share no state and can run in any
 * order.
 */
#include "conf/config.hpp"
#include "support/config-decode.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;

using conftest::decoded;
using conftest::failure;

TEST(DecodeConfig, FullDocument) {
    // The first zone gets basePrefixURL and cacheSettings only through the merge key, and the
    // anchor sits under defaults, a top-level key that the decoder accepts without having a field
    // for it. The second zone merges nothing. The text after the --- line is a second document,
    // which must not replace the web value of the first.
    const conf::ConfigYaml cfg = decoded(R"(# Velmora
listen:
  web: ":8080"
  readTimeout: 30s
  writeTimeout: 1m30s
  identify: yes
defaults: &defaults
  basePrefixURL: https://code.example.net
  cacheSettings: {maxAge: 0x10, notModifiedUsingLastModified: on, notModifiedUsingETags: true}
zones:
  - name: Example
    domains: [example.org, www.example.org]
    cssURL: /style.css
    havePageContents: true
    basePath: example.org/pkg
    usernameProvided: false
    username: alice
    <<: *defaults
    suffixDirectoryURL: "src/branch/main{/dir}"
    suffixFileURL: "src/branch/main{/dir}/{file}#L{line}"
    rangeSupported: true
    pathLengthLimit: 3
  - domains:
      - other.example
---
listen: {web: ignored}
)");
    EXPECT_EQ(cfg.Listen.Web, ":8080");
    EXPECT_EQ(cfg.Listen.ReadTimeout, 30s);
    // Units add up: 1m30s is 60 + 30 seconds.
    EXPECT_EQ(cfg.Listen.WriteTimeout, 90s);
    EXPECT_TRUE(cfg.Listen.Identify);
    // This has to stop the test on a wrong size, because the lines below index into the list.
    ASSERT_EQ(cfg.Zones.size(), 2U);
    const conf::ZoneYaml& z = cfg.Zones[0];
    EXPECT_EQ(z.Name, "Example");
    EXPECT_EQ(z.Domains, (std::vector<std::string>{"example.org", "www.example.org"}));
    EXPECT_EQ(z.CssURL, "/style.css");
    EXPECT_TRUE(z.HavePageContents);
    EXPECT_EQ(z.BasePath, "example.org/pkg");
    EXPECT_FALSE(z.UsernameProvided);
    EXPECT_EQ(z.Username, "alice");
    EXPECT_EQ(z.BasePrefixURL, "https://code.example.net");
    EXPECT_EQ(z.SuffixDirectoryURL, "src/branch/main{/dir}");
    EXPECT_EQ(z.SuffixFileURL, "src/branch/main{/dir}/{file}#L{line}");
    EXPECT_TRUE(z.RangeSupported);
    EXPECT_EQ(z.PathLengthLimit, 3U);
    // Written as 0x10 under defaults, so this covers hexadecimal input and a nested mapping
    // arriving through the merge.
    EXPECT_EQ(z.CacheSettings.MaxAge, 16U);
    EXPECT_TRUE(z.CacheSettings.NotModifiedResponseUsingLastModified);
    EXPECT_TRUE(z.CacheSettings.NotModifiedResponseUsingETags);
    EXPECT_EQ(cfg.Zones[1].Domains, (std::vector<std::string>{"other.example"}));
    EXPECT_EQ(cfg.Zones[1].Name, "");
}

// Keys match by exact case. Listen and ReadTimeout are therefore unknown keys, which is why
// ReadTimeout: 30 passes here while readTimeout: 30 is refused in the Failures test.
TEST(DecodeConfig, AbsentNullAndUnknownKeysLeaveZeroValues) {
    // The first entry holds an empty document and decodes to zero values. A text with no document
    // at all is a failure instead, reported as EOF.
    const std::string documents[] = {
        "---\n",
        "~\n",
        "{}\n",
        "listen:\nzones:\n",
        "listen: ~\nzones: null\n",
        "Listen: {web: x}\nextra: [whatever, {deep: [1]}]\n",
        "listen: {ReadTimeout: 30, Web: x, unknown: {a: b}}\n",
        // Values under unknown keys are not examined, duplicates included.
        "? [listen, zones]\n: {web: x}\n",
        "unknown: &u {a: 1, a: 2}\nlisten: {other: [bad, *u, {<<: 5}]}\n",
    };
    for (const std::string& text : documents) {
        const conf::ConfigYaml cfg = decoded(text);
        EXPECT_EQ(cfg.Listen.Web, "") << text;
        EXPECT_EQ(cfg.Listen.ReadTimeout, 0ns) << text;
        EXPECT_TRUE(cfg.Zones.empty()) << text;
    }
    // A null list item still counts as a zone, so the size is 2, and null for a list, a mapping or
    // a text inside a zone leaves that field at its zero value.
    const conf::ConfigYaml cfg = decoded("zones: [~, {domains: ~, cacheSettings: ~, name: ~}]\n");
    ASSERT_EQ(cfg.Zones.size(), 2U);
    EXPECT_TRUE(cfg.Zones[1].Domains.empty());
    EXPECT_EQ(cfg.Zones[1].CacheSettings.MaxAge, 0U);
}

TEST(DecodeConfig, ValueForms) {
    // YAML reads a bare 8080 as an integer, but a text field takes it as it was written.
    EXPECT_EQ(decoded("listen: {web: 8080}\n").Listen.Web, "8080");
    // Declaring the loop variable as std::string converts each literal, which the concatenation
    // below needs.
    for (const std::string yes : {"yes", "On", "Y"}) {
        EXPECT_TRUE(decoded("listen: {identify: " + yes + "}\n").Listen.Identify) << yes;
    }
    for (const std::string no : {"off", "N"}) {
        EXPECT_FALSE(decoded("listen: {identify: " + no + "}\n").Listen.Identify) << no;
    }
    // The number forms are hexadecimal, octal with a leading zero (010 is 8), digits grouped by
    // underscores, and a fraction that is cut rather than rounded, so 2.9 gives 2.
    const std::pair<std::string, uint64_t> ages[] = {{"0x10", 16}, {"010", 8}, {"1_000", 1000}, {"2.9", 2}};
    for (const auto& [text, want] : ages) {
        EXPECT_EQ(decoded("zones: [{cacheSettings: {maxAge: " + text + "}}]\n").Zones.at(0).CacheSettings.MaxAge, want)
            << text;
    }
    // Items of other kinds keep their spelling as text, and an empty quoted item stays in the list
    // as an empty string.
    EXPECT_EQ(decoded("zones: [{domains: [a, 1, true, '']}]\n").Zones.at(0).Domains,
              (std::vector<std::string>{"a", "1", "true", ""}));
}

TEST(DecodeConfig, Failures) {
    // Each pair is a document and the start of its message. Scalars are quoted with their type
    // tag, while lists and mappings show the tag alone. Quoting matters: 'true' is a string and no
    // boolean. A duration must be a string, so even a bare 0 is refused. A repeated key is
    // reported at its second place and names the line of the first.
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF"},
        {"# nothing but a comment\n", "EOF"},
        {"listen: {readTimeout: 30}\n", "line 1: cannot decode !!int `30` into a duration"},
        {"listen: {readTimeout: '30'}\n", "line 1: cannot decode !!str `30` into a duration"},
        {"listen: {readTimeout: ''}\n", "line 1: cannot decode !!str `` into a duration"},
        {"listen: {readTimeout: 0}\n", "line 1: cannot decode !!int `0` into a duration"},
        {"listen: {identify: 1}\n", "line 1: cannot decode !!int `1` into a boolean"},
        {"listen: {identify: 'true'}\n", "line 1: cannot decode !!str `true` into a boolean"},
        {"zones: [{pathLengthLimit: -1}]\n", "line 1: cannot decode !!int `-1` into an unsigned whole number"},
        {"zones: [{cacheSettings: {maxAge: -5}}]\n", "line 1: cannot decode !!int `-5` into an unsigned whole number"},
        {"listen:\n  web: a\n  web: b\n", "line 3: mapping key \"web\" already defined at line 2"},
        {"zones:\n  - domains: example.org\n", "line 2: cannot decode !!str `example.org` into a list"},
        {"zones: {a: b}\n", "line 1: cannot decode !!map into a list"},
        {"listen: [a]\n", "line 1: cannot decode !!seq into a mapping"},
        {"listen: text\n", "line 1: cannot decode !!str `text` into a mapping"},
        {"just text\n", "line 1: cannot decode !!str `just text` into a mapping"},
        {"zones: [[a]]\n", "line 1: cannot decode !!seq into a mapping"},
        {"listen: {web: [a]}\n", "line 1: cannot decode !!seq into text"},
        {"listen: {web: a\n", "yaml: line "},
    };
    for (const auto& [text, want] : cases) {
        // Only the beginning is compared, so a case may leave out the rest of the message, as the
        // last one does. A message shorter than the expected text still fails, since substr then
        // returns all of it.
        EXPECT_EQ(failure(text).substr(0, want.size()), want) << text;
    }
}

// A bad value does not end decoding: later keys, later sections and nested mappings are still
// examined. The whole message is compared here, so one line per problem and no trailing newline
// are part of what is checked.
TEST(DecodeConfig, AllProblemsAreListedInOrder) {
    EXPECT_EQ(failure("listen:\n  identify: maybe\n  readTimeout: 5\nzones:\n  - rangeSupported: 2\n"
                      "    cacheSettings: {maxAge: many}\n"),
              "line 2: cannot decode !!str `maybe` into a boolean\n"
              "line 3: cannot decode !!int `5` into a duration\n"
              "line 5: cannot decode !!int `2` into a boolean\n"
              "line 6: cannot decode !!str `many` into an unsigned whole number");
}

TEST(ListenYaml, TimeoutsBelowOneSecondBecomeOneSecond) {
    // The bound is exact: 999999999ns is one nanosecond short and is raised, while 1s and 1.5s
    // stay as given. The last case is the largest whole number of hours that fits in 64-bit signed
    // nanoseconds, and it must come through unchanged.
    const std::pair<std::string, std::chrono::nanoseconds> cases[] = {
        {"", 1s},
        {"readTimeout: ~", 1s},
        {"readTimeout: '0'", 1s},
        {"readTimeout: 0s", 1s},
        {"readTimeout: -5s", 1s},
        {"readTimeout: 500ms", 1s},
        {"readTimeout: 999999999ns", 1s},
        {"readTimeout: 1s", 1s},
        {"readTimeout: 1.5s", 1500ms},
        {"readTimeout: 2m", 2min},
        {"readTimeout: 2562047h", 2562047h},
    };
    for (const auto& [setting, want] : cases) {
        const conf::ConfigYaml read = decoded("listen: {" + setting + "}\n");
        EXPECT_EQ(read.Listen.GetReadTimeout(), want) << setting;
        std::string write = setting;
        // Replacing the four letters of read turns readTimeout into writeTimeout. An empty setting
        // has to stay empty, or it would become a key named write and no longer test an empty
        // listen mapping.
        if (!write.empty()) {
            write.replace(0, 4, "write");
        }
        const conf::ConfigYaml written = decoded("listen: {" + write + "}\n");
        EXPECT_EQ(written.Listen.GetWriteTimeout(), want) << write;
        // Only the write timeout was set, so the read timeout must still be at its minimum;
        // neither setting leaks into the other.
        EXPECT_EQ(written.Listen.GetReadTimeout(), 1s) << write;
    }
}

TEST(ZoneYaml, OutputterTakesTheZoneLayout) {
    struct testCase {
        bool UsernameProvided;
        uint64_t Limit;
        uint64_t WantLimit;
        std::string WantUsername;
    };
    // A limit of 0 means unset and becomes 2 when the username is provided and 1 when it is not,
    // while an explicit 3 is kept in both cases. The zone's own username reaches the outputter
    // only when UsernameProvided is false.
    const testCase cases[] = {
        {true, 0, 2, ""},
        {false, 0, 1, "alice"},
        {true, 3, 3, ""},
        {false, 3, 3, "alice"},
    };
    for (const testCase& c : cases) {
        conf::ZoneYaml z;
        z.BasePath = "example.org/pkg";
        z.Username = "alice";
        z.UsernameProvided = c.UsernameProvided;
        z.PathLengthLimit = c.Limit;
        z.SuffixDirectoryURL = "tree{/dir}";
        z.SuffixFileURL = "blob{/dir}/{file}";
        const outputMeta::PackageMetaTagOutputter o = z.GetPackageMetaTagOutputter();
        EXPECT_EQ(o.PathLengthLimit, c.WantLimit);
        EXPECT_EQ(o.Username, c.WantUsername);
        EXPECT_EQ(o.BasePath, "example.org/pkg");
        EXPECT_EQ(o.BasePrefixURL, "http://example.org/pkg");  // settled while building
        EXPECT_EQ(o.SuffixDirectoryURL, "tree{/dir}");
        EXPECT_EQ(o.SuffixFileURL, "blob{/dir}/{file}");
        EXPECT_EQ(z.PathLengthLimit, c.Limit);  // the zone is left as it was
        EXPECT_EQ(z.BasePrefixURL, "");
    }
    // A prefix that is set is passed on unchanged, trailing slash included.
    conf::ZoneYaml z;
    z.BasePrefixURL = "https://code.example.net/";
    EXPECT_EQ(z.GetPackageMetaTagOutputter().BasePrefixURL, "https://code.example.net/");
}

class DecodeConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/velmora-conf-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // rmdir removes only empty directories, so the contents go before the directory itself.
    // Results are ignored because a test need not have created either entry.
    void TearDown() override {
        std::remove((dir_ + "/config.yml").c_str());
        ::rmdir((dir_ + "/sub").c_str());
        ::rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(DecodeConfigFile, ReadsOpensAndReportsApart) {
    const std::string path = dir_ + "/config.yml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is decoded.
    std::ofstream(path) << "listen: {web: ':9000'}\n";
    Result<conf::ConfigYaml> cfg = conf::DecodeConfigFile(path);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().Message;
    EXPECT_EQ(cfg->Listen.Web, ":9000");

    Result<conf::ConfigFile> missing = conf::OpenConfigFile(dir_ + "/absent.yml");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().Message, "open " + dir_ + "/absent.yml: No such file or directory");

    // A directory opens for reading; it fails when read, as a decode failure.
    ASSERT_EQ(::mkdir((dir_ + "/sub").c_str(), 0700), 0);
    Result<conf::ConfigFile> directory = conf::OpenConfigFile(dir_ + "/sub");
    ASSERT_TRUE(directory.has_value()) << directory.error().Message;
    // This overload takes a file that is already open, and its message still names the path, now
    // with read in place of open.
    Result<conf::ConfigYaml> read = conf::DecodeConfigFile(*directory);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().Message, "read " + dir_ + "/sub: Is a directory");
}

}  // namespace
