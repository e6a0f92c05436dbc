// velmora-check's warnings of settings the server accepts although they
// cannot work: one case per mistake, each on an otherwise sound
// configuration, which itself gives no warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/velmora-check/bare-argument.hpp"
#include "cmd/velmora-check/parse-hints.hpp"
#include "cmd/velmora-check/warnings.hpp"
#include "conf/config.hpp"

namespace {

// YAML texts are decoded by conf::DecodeConfig and handed, with the raw text, to
// check::WarnOfConfiguration, whose findings are compared with the wanted ones. The mistakes are
// made by adding to soundListen and soundZone or by replacing them, so the line numbers in the
// wanted messages depend on the length of these two. The last two tests use
// check::ExplainParseFailure on texts that do not decode and check::BareArgument on command
// arguments. asService is the default for the rights: ports from 1024 up are open to everyone, and
// the check may not bind lower ones.
constexpr check::BindRights asService{.UnprivilegedPortStart = 1024, .CheckMayBindAny = false};

const std::string soundListen = "listen:\n  web: 127.0.0.1:8080\n  readTimeout: 30s\n  writeTimeout: 30s\n";

// The text is already indented as an item of the zones list; a key added with four spaces lands in
// the same zone. Its basePath equals its only domain, and its URL has a scheme and no slash at the
// end, since other forms are warned of.
const std::string soundZone =
    "  - name: Tools\n"
    "    domains: [go.example.org]\n"
    "    basePath: go.example.org\n"
    "    username: example\n"
    "    basePrefixURL: https://github.com\n";

// warningsOf decodes text as the server does and gives every warning as
// its text and detail on two lines.
std::vector<std::string> warningsOf(const std::string& text, check::BindRights rights = asService) {
    auto config = conf::DecodeConfig(text);
    // EXPECT_TRUE records the failure and goes on, and ASSERT_TRUE cannot be used in a function
    // that returns a value. The return below is therefore what keeps a config that failed to
    // decode from being dereferenced.
    EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().Message);
    if (!config) {
        return {};
    }
    check::Report report;
    // The text goes along with the decoded config; the wanted findings quote line numbers in it.
    check::WarnOfConfiguration(*config, text, rights, report);
    std::vector<std::string> out;
    for (const check::Finding& f : report.Warnings) {
        // With both parts in one string, a wanted piece can reach from the text into the detail.
        // One that ends in a line break also fixes where the text ends, as in "the server uses
        // 1s\n".
        out.push_back(f.Text + "\n" + f.Detail);
    }
    return out;
}

// An empty list gives "", so a single comparison shows that there are no warnings and prints them
// if there are some.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        out += "  " + l + "\n";
    }
    return out;
}

TEST(CheckWarnings, SoundConfigurationsGiveNone) {
    // These texts also mark the edges of the rules. A timeout of exactly 1s is not below one
    // second, port 1024 is not below the start, and port 0 is let through although it is. The path
    // of a basePath may hold upper case (go.example.org/x/Tools), and a domain repeated with a
    // port is no second host. In the merge case the second zone's own domains and basePath take
    // precedence over those from the anchor.
    const std::string configs[] = {
        soundListen + "zones:\n" + soundZone,
        // Merge keys, anchors and flow style, every key once.
        soundListen +
            "zones:\n"
            "  - &base\n"
            "    name: Tools\n"
            "    domains: [go.example.org, \"go.example.org:8443\"]\n"
            "    cssURL: https://static.example.org/site.css\n"
            "    havePageContents: yes\n"
            "    basePath: go.example.org/x/Tools\n"
            "    usernameProvided: false\n"
            "    username: example\n"
            "    basePrefixURL: https://github.com\n"
            "    suffixDirectoryURL: tree/main{/dir}\n"
            "    suffixFileURL: blob/main{/dir}/{file}#L{line}\n"
            "    rangeSupported: true\n"
            "    pathLengthLimit: 1\n"
            "    cacheSettings: {maxAge: 60, notModifiedUsingLastModified: true, notModifiedUsingETags: true}\n"
            "  - <<: *base\n"
            "    domains: [other.example.org]\n"
            "    basePath: other.example.org\n"
            "  - usernameProvided: true\n"
            "    domains: [users.example.org]\n"
            "    basePath: users.example.org\n",
        // Ports from the unprivileged start up, or any port for a check that
        // may bind them when the system lets everyone.
        "listen:\n  web: :1024\n  readTimeout: 1s\n  writeTimeout: 1m\nzones:\n" + soundZone,
        "listen:\n  web: 127.0.0.1:0\n  readTimeout: 1s\n  writeTimeout: 1s\n",
    };
    for (const std::string& config : configs) {
        EXPECT_EQ(joined(warningsOf(config)), "") << config;
    }
    // With a start of 0, port 80 is not below it, so there is nothing to warn of although
    // CheckMayBindAny is false.
    EXPECT_EQ(joined(warningsOf("listen:\n  web: :80\n  readTimeout: 2s\n  writeTimeout: 2s\n",
                                {.UnprivilegedPortStart = 0, .CheckMayBindAny = false})),
              "");
}

TEST(CheckWarnings, EachMistakeIsNamedWithItsPlaceAndLine) {
    struct Case {
        const char* name;
        std::string config;
        std::vector<std::string> want;  // one entry per warning, each a part of it
        // Cases that leave this out run with asService; those that give rights of their own do so
        // to change the wording for a privileged port.
        check::BindRights rights = asService;
    };
    const Case cases[] = {
        {"misspelt zone key",
         soundListen + "zones:\n" + soundZone + "    domain: [www.example.org]\n",
         {"zone 1 \"Tools\", line 11: unknown key \"domain\", did you mean domains?"}},
        {"key in the wrong letter case",
         soundListen + "zones:\n" + soundZone + "    basepath: go.example.org\n",
         {"zone 1 \"Tools\", line 11: unknown key \"basepath\", did you mean basePath?\n"
          "the server ignores it together with its value"}},
        {"misspelt top-level key",
         soundListen + "zone:\n" + soundZone,
         {"top level, line 5: unknown key \"zone\", did you mean zones?"}},
        {"misspelt listen and cacheSettings keys",
         soundListen + "  identity: true\nzones:\n" + soundZone + "    cacheSettings:\n      maxage: 60\n",
         {"listen, line 5: unknown key \"identity\", did you mean identify?",
          "zone 1 \"Tools\", cacheSettings, line 13: unknown key \"maxage\", did you mean maxAge?"}},
        {"key at the wrong level",
         soundListen + "zones:\n" + soundZone + "    readTimeout: 30s\n",
         {"zone 1 \"Tools\", line 11: unknown key \"readTimeout\": readTimeout belongs in listen"}},
        {"key far from every known one",
         soundListen + "colour: blue\nzones:\n" + soundZone,
         {"top level, line 5: unknown key \"colour\"\nthe server ignores it together with its value; the keys of "
          "the top level are listen, zones"}},
        {"unknown key brought in by a merge key",
         soundListen + "zones:\n  - <<: {nmae: Tools}\n    " + soundZone.substr(4),
         {"zone 1 \"Tools\", line 6: unknown key \"nmae\", did you mean name?"}},
        {"basePath in upper case",
         soundListen + "zones:\n  - domains: [go.example.org]\n    basePath: Go.Example.org\n",
         {"zone 1, line 7: basePath \"Go.Example.org\" holds upper case in its host name\nthe go command compares "
          "the go-import prefix with the import path it asked for, exactly, so every answer fails; write basePath: "
          "go.example.org"}},
        {"basePath ending in a dot",
         soundListen + "zones:\n  - domains: [go.example.org]\n    basePath: go.example.org.\n",
         {"line 7: basePath \"go.example.org.\" holds a dot at its end"}},
        {"basePath with a scheme and a slash",
         soundListen + "zones:\n  - domains: [go.example.org]\n    basePath: https://go.example.org/\n",
         {"line 7: basePath \"https://go.example.org/\" holds a scheme and slashes at its ends\n"}},
        {"basePath with spaces and a leading slash",
         soundListen + "zones:\n  - domains: [go.example.org]\n    basePath: \" /go.example.org\"\n",
         {"basePath \" /go.example.org\" holds spaces at its ends and slashes at its ends"}},
        {"domain with scheme and path",
         soundListen + "zones:\n  - domains:\n      - go.example.org\n      - https://go.example.org/tools\n"
                       "    basePath: go.example.org\n",
         {"zone 1, line 8: domain \"https://go.example.org/tools\" holds a scheme and a path\nthe server compares "
          "the request's host with \"https://go.example.org/tools\" (lower-cased), which no request of the go "
          "command has as its host; write go.example.org"}},
        {"domain with a space and a trailing dot",
         soundListen + "zones:\n  - domains: [go.example.org, \"go.example.org. \"]\n    basePath: go.example.org\n",
         {"line 6: domain \"go.example.org. \" holds spaces and a dot at its end"}},
        {"domain in upper case",
         soundListen + "zones:\n  - domains: [Go.Example.org]\n    basePath: go.example.org\n",
         {"zone 1, line 6: domain \"Go.Example.org\" holds upper case\nthe server lower-cases it and answers "
          "requests whose host is \"go.example.org\"; it compares the request's host as sent, so a request for "
          "\"Go.Example.org\" gets 404 \"Domain Not Allowed\" unless a proxy in front lower-cases it"}},
        {"several domains, basePath one of them",
         soundListen + "zones:\n  - domains: [go.example.org, go.example.net, \"go.example.org:8443\", "
                       "go.example.com]\n    basePath: go.example.org/pkg\n",
         {"zone 1, line 7: basePath \"go.example.org/pkg\" is only one of the zone's 3 hosts; go.example.net and "
          "go.example.com get the wrong go-import prefix\nthe domains of a zone share its basePath: a request on "
          "go.example.net gets the prefix go.example.org/pkg/..., which does not match the import path "
          "go.example.net/..."}},
        {"basePrefixURL without a scheme",
         soundListen + "zones:\n  - domains: [go.example.org]\n    basePath: go.example.org\n"
                       "    basePrefixURL: github.com/example\n",
         {"zone 1, line 8: basePrefixURL \"github.com/example\" has no scheme\nthe go command takes only a "
          "repository URL with a scheme, such as https://github.com/example"}},
        {"basePrefixURL ending in a slash",
         soundListen + "zones:\n  - domains: [go.example.org]\n    basePath: go.example.org\n"
                       "    basePrefixURL: https://github.com/\n",
         {"zone 1, line 8: basePrefixURL \"https://github.com/\" ends in a slash\nthe repository URLs then hold "
          "\"//\""}},
        {"usernameProvided with a username",
         soundListen + "zones:\n  - domains: [go.example.org]\n    basePath: go.example.org\n"
                       "    usernameProvided: true\n    username: example\n",
         {"zone 1, line 9: username \"example\" is unused\nusernameProvided is true (line 8): the owner comes "
          "from each request path"}},
        {"timeouts left out",
         "listen:\n  web: 127.0.0.1:8080\nzones:\n" + soundZone,
         {"listen: readTimeout is not set: the server uses 1s\n",
          "listen: writeTimeout is not set: the server "
          "uses 1s\n"}},
        {"timeouts below one second",
         "listen:\n  web: 127.0.0.1:8080\n  readTimeout: 500ms\n  writeTimeout: -5s\nzones:\n" + soundZone,
         {"listen, line 3: readTimeout 500ms is below one second: the server uses 1s\nit also bounds the wait "
          "for the next request on an idle keep-alive connection, and a proxy in front keeps its idle connections "
          "to the server longer than that",
          "listen, line 4: writeTimeout -5s is below one second: the server uses 1s\n"}},
        {"privileged port, check without the right",
         "listen:\n  web: 127.0.0.1:80\n  readTimeout: 30s\n  writeTimeout: 30s\n",
         {"listen, line 2: web \"127.0.0.1:80\": port 80 is below 1024 (net.ipv4.ip_unprivileged_port_start)\n"
          "neither this check's user nor the shipped service unit's dynamic user"}},
        {"privileged port, check as root",
         "listen:\n  web: \"[::1]:443\"\n  readTimeout: 30s\n  writeTimeout: 30s\n",
         {"listen, line 2: web \"[::1]:443\": port 443 is below 1024 (net.ipv4.ip_unprivileged_port_start)\nthis check "
          "may bind it (it runs as root or "
          "with CAP_NET_BIND_SERVICE), but the shipped service unit runs the server as a dynamic user without "
          "capabilities, which may not: the service would stop with"},
         {.UnprivilegedPortStart = 1024, .CheckMayBindAny = true}},
        {"privileged port under a lowered start",
         "listen:\n  web: :80\n  readTimeout: 30s\n  writeTimeout: 30s\n",
         {"port 80 is below 100"},
         {.UnprivilegedPortStart = 100, .CheckMayBindAny = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> got = warningsOf(c.config, c.rights);
        // Every warning has to be listed in want, so an extra one fails the case as much as an
        // absent one. The assertion also ends the test before the loop below could index past the
        // end of the shorter list.
        ASSERT_EQ(got.size(), c.want.size()) << c.config << "gave:\n" << joined(got);
        for (size_t i = 0; i < got.size(); ++i) {
            // Entries are matched by position, so the order of the warnings matters: the one for
            // readTimeout comes before the one for writeTimeout.
            EXPECT_NE(got[i].find(c.want[i]), std::string::npos) << "want: " << c.want[i] << "\ngot: " << got[i];
        }
    }
}

TEST(CheckWarnings, ParseFailuresGetTheirLikelyCause) {
    // Here want is compared as a whole, not as a part, and an empty one means that the explanation
    // must be empty too.
    struct Case {
        const char* name;
        std::string config;
        std::string want;  // the whole explanation
    };
    const Case cases[] = {
        {"tab in the indentation", "listen:\n\tweb: 127.0.0.1:8080\n",
         "line 2 is indented with a tab; YAML indents with spaces only"},
        {"tab after spaces", "listen:\n  web: 127.0.0.1:8080\n \treadTimeout: 30s\n",
         "line 3 is indented with a tab; YAML indents with spaces only"},
        {"durations without a unit", "listen:\n  readTimeout: 30\n  writeTimeout: \"1.5\"\n",
         "line 2: a duration needs a unit: 30s for 30 seconds (or ms, m, h)\n"
         "line 3: a duration needs a unit: 1.5s for 1.5 seconds (or ms, m, h)"},
        {"quoted boolean", "listen:\n  identify: \"True\"\n",
         "line 2: \"True\" in quotes is text, not a boolean: write true without quotes"},
        {"number for a boolean", "zones:\n  - rangeSupported: 1\n", "line 2: a boolean is true or false, not a number"},
        {"value beginning with @", "zones:\n  - username: @example\n",
         "line 2: a value that begins with @ must be quoted"},
        {"nothing to add", "listen:\n  web: [a, b]\n", ""},
        {"duration with a wrong unit", "listen:\n  readTimeout: 30sec\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = conf::DecodeConfig(c.config);
        // Each text must really be refused by the decoder, or the case would test an explanation
        // for a failure that does not happen.
        ASSERT_FALSE(config.has_value());
        // The explanation is worked out from the text alone; the decoder's own message is only
        // printed when the comparison fails.
        EXPECT_EQ(check::ExplainParseFailure(c.config), c.want) << config.error().Message;
    }
}

TEST(CheckWarnings, ArgumentsAreLookedUpBare) {
    struct Case {
        std::string arg, bare;
        std::string warning;  // part of the warning's detail, or empty for none
    };
    const Case cases[] = {
        {"/tools/cmd/x", "/tools/cmd/x", ""},
        {"go.example.org/tools", "go.example.org/tools", ""},
        {"/tools?go-get=1", "/tools", "it adds the query (?go-get=1) itself"},
        {"go.example.org/tools@v1.2.3", "go.example.org/tools", "it sends no version (@v1.2.3)"},
        {"https://go.example.org/tools/cmd/x@latest?go-get=1", "go.example.org/tools/cmd/x",
         "the go command asks for the bare path: it adds the query (?go-get=1) itself; it sends no version "
         "(@latest); an import path has no scheme (https://)"},
    };
    for (const Case& c : cases) {
        check::Report report;
        EXPECT_EQ(check::BareArgument(c.arg, report), c.bare);
        // An argument that needed no change must give no warning at all; the continue keeps such a
        // case away from the reads of Warnings[0] below.
        if (c.warning.empty()) {
            EXPECT_TRUE(report.Warnings.empty()) << c.arg;
            continue;
        }
        // However many parts were cut, they share one warning. The assertion also makes sure that
        // index 0 exists.
        ASSERT_EQ(report.Warnings.size(), 1u) << c.arg;
        EXPECT_EQ(report.Warnings[0].Text, "argument \"" + c.arg + "\" is looked up as \"" + c.bare + "\"");
        EXPECT_NE(report.Warnings[0].Detail.find(c.warning), std::string::npos) << report.Warnings[0].Detail;
    }
}

}  // namespace
