// What velmora-check says of the access log and the metrics listener: only
// when they are configured, and a problem where the server would stop.
#include "cmd/velmora-check/watch-report.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/config-decode.hpp"
#include "support/process.hpp"

namespace {

// A YAML text is decoded, check::DescribeWatching writes what it finds into a report, and the test
// compares that report with each case. The summary must match entirely, there must be no warnings,
// and at most one problem may appear. The log paths lie in a temporary directory, which is looked
// at again at the end.
check::Report reportOf(const std::string& yaml) {
    check::Report report;
    check::DescribeWatching(conftest::decoded(yaml), report);
    return report;
}

TEST(WatchReport, NamesWhatIsConfiguredAndWhatWouldStopTheServer) {
    testsupport::TempDir dir;
    struct Case {
        std::string yaml;
        std::vector<std::string> summary;
        std::string problem;  // empty: none
    };
    // The directory "missing" is not created, so opening a file in it fails, and 99999 is above
    // 65535, the highest port. In both cases the summary line is still wanted beside the problem.
    const Case cases[] = {
        {"listen:\n  web: :8080\n", {}, ""},
        {"listen:\n  accessLog: stderr\n", {"  access log: stderr (json)"}, ""},
        {"listen:\n  accessLog: " + dir.Path() + "/access.log\n  accessLogFormat: combined\n",
         {"  access log: " + dir.Path() + "/access.log (combined)"},
         ""},
        {"listen:\n  accessLog: " + dir.Path() + "/missing/access.log\n",
         {"  access log: " + dir.Path() + "/missing/access.log (json)"},
         "[Http] Cannot open the access log: open " + dir.Path() + "/missing/access.log: no such file or directory"},
        {"metrics:\n  listen: 127.0.0.1:0\n", {"metrics: 127.0.0.1:0 (/metrics, /healthz, /readyz)"}, ""},
        {"metrics:\n  listen: 127.0.0.1:99999\n",
         {"metrics: 127.0.0.1:99999 (/metrics, /healthz, /readyz)"},
         "[Http] Error trying to host the metrics listener: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.yaml);
        const check::Report r = reportOf(c.yaml);
        EXPECT_EQ(r.Summary, c.summary);
        EXPECT_TRUE(r.Warnings.empty());
        if (c.problem.empty()) {
            EXPECT_TRUE(r.Problems.empty()) << r.Problems.front().Text;
        } else {
            ASSERT_EQ(r.Problems.size(), 1u);
            // Only the beginning is compared, so the reason given after the listener's message is
            // left open.
            EXPECT_TRUE(r.Problems[0].Text.starts_with(c.problem)) << r.Problems[0].Text;
        }
    }
    // Nothing was created where the log would go.
    EXPECT_EQ(testsupport::ReadWholeFile(dir.Path() + "/access.log"), "");
    // An empty file would also read as "", so this is what shows that none exists.
    EXPECT_NE(::access((dir.Path() + "/access.log").c_str(), F_OK), 0);
}

}  // namespace
