// velmora-check and the keys for people: every key known, what each zone's
// index would list, the warnings, and a refused browserURL named by the
// check as the server names it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/velmora-check/warnings.hpp"
#include "cmd/velmora-check/zone-report.hpp"
#include "conf/config.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;

const std::string listen = "listen:\n  web: 127.0.0.1:8080\n  readTimeout: 30s\n  writeTimeout: 30s\n";

// The text ends inside the zone's mapping, so a test adds further keys of that zone by appending
// lines indented by four spaces.
const std::string zone =
    "zones:\n"
    "  - name: Brq\n"
    "    domains: [brq.test]\n"
    "    basePath: brq.test\n"
    "    basePrefixURL: https://github.com/brq\n";

// Both passes write into the one report, first the warnings of the configuration and then the zone
// descriptions, so a test can look at either part. The port limit and the bind permission are
// passed as fixed values, which port 8080 does not run into.
check::Report reportOf(const std::string& text, const check::Queries& queries = {}) {
    check::Report report;
    auto config = conf::DecodeConfig(text);
    EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().Message);
    // EXPECT_TRUE only records the failure and goes on, so the result is tested again before it is
    // dereferenced. A text that does not decode gives an empty report.
    if (config) {
        check::WarnOfConfiguration(*config, text, {.UnprivilegedPortStart = 1024, .CheckMayBindAny = false}, report);
        check::DescribeZones(*config, queries, report);
    }
    return report;
}

// Each finding takes two lines, the text and then the detail, so an expected string can run from
// one into the other. Only a report without findings gives the empty string.
std::string warnings(const check::Report& r) {
    std::string out;
    for (const check::Finding& f : r.Warnings) {
        out += f.Text + "\n" + f.Detail + "\n";
    }
    return out;
}

std::string summary(const check::Report& r) {
    std::string out;
    for (const std::string& line : r.Summary) {
        out += line + "\n";
    }
    return out;
}

// Three modules give two index pages: "/" lists them all, and "/net" exists because net/metrics
// and net/trace lie below it. The lists are ordered by import path, not as configured, so retry
// comes last though it is written first.
TEST(CheckIndex, EveryKeyIsKnownAndTheIndexIsShown) {
    const auto r = reportOf(listen + zone +
                                "    indexPage:\n      title: Brq modules\n      intro: All of them.\n"
                                "    modules:\n"
                                "      - path: retry\n"
                                "        repository: https://github.com/alice/go-retry\n"
                                "        description: Retries.\n"
                                "      - path: net/metrics\n"
                                "        repository: https://gitlab.com/brq/metrics\n"
                                "        browserURL: https://docs.brq.test/?q={importPath}\n"
                                "      - {path: net/trace, repository: \"https://gitlab.com/brq/trace\"}\n",
                            {.Paths = {"/net", "/net/metrics/x"}, .ImportPaths = {}});
    EXPECT_EQ(warnings(r), "");
    const std::string s = summary(r);
    // The indentation and line ends are part of what is searched for, so these entries also hold
    // which lines follow each other. The "/net" entry stops at the open parenthesis and leaves the
    // rest of that line free. For /net/metrics/x the placeholder takes the whole requested path,
    // so the Location ends in "/x".
    for (const char* line : {
             "      documentation: https://pkg.go.dev/brq.test/retry\n",
             "      documentation: https://docs.brq.test/?q=brq.test/net/metrics\n",
             "  index pages (browsers, no go-get=1 in the query): 2\n"
             "    /: 3 modules: brq.test/net/metrics, brq.test/net/trace, brq.test/retry\n"
             "    /net: 2 modules: brq.test/net/metrics, brq.test/net/trace\n",
             "  /net\n    resolves to: the zone's pattern\n    browser: 200, the index page (",
             "  /net/metrics/x\n    resolves to: module net/metrics\n"
             "    browser: 302 Found, Location https://docs.brq.test/?q=brq.test/net/metrics/x\n",
         }) {
        EXPECT_NE(s.find(line), std::string::npos) << line << "\nin:\n" << s;
    }
    // A module without keys for people shows no documentation line.
    EXPECT_EQ(s.find("documentation: https://pkg.go.dev/brq.test/net/trace"), std::string::npos);
}

TEST(CheckIndex, ALargeIndexIsSummedUp) {
    // Here indexPage is a plain true, where the test above gives it a mapping with title and
    // intro; both forms have to decode.
    std::string modules = "    indexPage: true\n    modules:\n";
    for (int i = 0; i < 20; ++i) {
        // Counting from 10 keeps each name at two digits, m10 to m29, so their order as text is
        // also their order as numbers. Eight are named in the line, and the other 20 - 8 = 12 are
        // only counted.
        modules +=
            "      - {path: m" + std::to_string(10 + i) + ", repository: \"https://h/r" + std::to_string(i) + "\"}\n";
    }
    const std::string s = summary(reportOf(listen + zone + modules));
    EXPECT_NE(s.find("    /: 20 modules: brq.test/m10, brq.test/m11, brq.test/m12, brq.test/m13, brq.test/m14, "
                     "brq.test/m15, brq.test/m16, brq.test/m17 and 12 more\n"),
              std::string::npos)
        << s;
}

TEST(CheckIndex, Warnings) {
    const std::pair<std::string, std::string> cases[] = {
        {"    indexPage: true\n",
         "zone 1 \"Brq\", line 10: indexPage is on but no modules are listed\n"
         "browsers at / get an index that lists nothing, in place of the page they got before\n"},
        {"    browserURL: https://docs.brq.test/{ImportPath}\n",
         "zone 1 \"Brq\", line 10: browserURL \"https://docs.brq.test/{ImportPath}\": \"{ImportPath}\" is sent as it "
         "stands: the placeholder is written {importPath}\n"},
        {"    modules:\n      - path: retry\n        repository: https://h/r\n"
         "        browserURL: https://docs.brq.test/{importpath}\n",
         "zone 1 \"Brq\", module \"retry\", line 13: browserURL \"https://docs.brq.test/{importpath}\": "
         "\"{importpath}\" is sent as it stands"},
        {"    indexPage: {titel: x}\n",
         "zone 1 \"Brq\", indexPage, line 10: unknown key \"titel\", did you mean title?"},
    };
    for (const auto& [extra, want] : cases) {
        const std::string got = warnings(reportOf(listen + zone + extra));
        // The expected text may be a part of the output, so a case can leave out the end of a
        // message, and other warnings beside it do not fail it.
        EXPECT_NE(got.find(want), std::string::npos) << extra << "\ngot:\n" << got;
    }
}

#ifdef VELMORA_CHECK_BINARY

// The check stops on a refused browserURL with the server's own message,
// the line and the way to write it.
TEST(CheckIndex, ARefusedBrowserURLIsNamedAsTheServerNamesIt) {
    // The first value is a double-quoted YAML string, so its \r\n escapes become real control
    // characters only when the file is decoded. The message writes them back as \x0d\x0a in plain
    // text and cuts the value short after "Set-C".
    const struct {
        std::string value, problem;
    } cases[] = {
        {"\"https://docs.example/{importPath}\\r\\nSet-Cookie: x=1\"",
         "line 10: browserURL \"https://docs.example/{importPath}\\x0d\\x0aSet-C...\" holds a control character"},
        {"pkg.go.dev/{importPath}",
         "line 10: browserURL \"pkg.go.dev/{importPath}\" has no scheme, so browsers would "
         "be sent to a path on this host: write \"https://pkg.go.dev/{importPath}\""},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        dir.WriteFile(".env", "DIR_DATA=" + dir.Path() + "\n");
        dir.WriteFile("config.yml", listen + zone + "    browserURL: " + c.value + "\n");
        testsupport::ChildProcess server(VELMORA_BINARY, dir.Path(), {});
        // The server has to refuse the configuration and end by itself with status 1 within the 20
        // seconds. Its error output is looked at only after this wait.
        const auto serverStatus = server.Wait(20s);
        EXPECT_EQ(serverStatus, 1);
        EXPECT_NE(server.Stderr().find("Failed to parse config.yml: " + c.problem), std::string::npos)
            << server.Stderr();
        // The check runs in the same directory once the server is done, so both read the same .env
        // and config.yml, and the same problem text is searched for in both.
        testsupport::ChildProcess check(VELMORA_CHECK_BINARY, dir.Path(), {});
        const auto checkStatus = check.Wait(20s);
        EXPECT_EQ(checkStatus, 1);
        // Both streams are joined, so the test does not fix which one carries the message.
        EXPECT_NE((check.Stdout() + check.Stderr()).find(c.problem), std::string::npos)
            << check.Stdout() << check.Stderr();
    }
}

#endif

}  // namespace
