// velmora-check's answer for an import path beside the real server's answer
// to the go command's request for it: the same zone (the same go-import),
// or, where the check finds none, the server's 404 "Domain Not Allowed".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/velmora-check/zone-report.hpp"
#include "conf/config.hpp"
#include "support/web-wire-test.hpp"

namespace {

const std::string configYaml = R"(listen:
  web: 127.0.0.1:0
zones:
  - name: Plain
    domains: [Go.Example.org, "\u212Aelvin.example.org"]
    basePath: go.example.org
  - name: Ported
    domains: ["port.example.org:8443", go.example.org]
    basePath: port.example.org
)";

// checked is what the check says of one import path: the go-import it
// shows, or empty when no zone claims the host.
struct checked {
    std::string Summary;
    std::string GoImport;
    std::string Detail;
};

checked check(const conf::ConfigYaml& config, const std::string& importPath) {
    check::Report report;
    check::DescribeZones(config, check::Queries{.Paths = {}, .ImportPaths = {importPath}}, report);
    checked out;
    const std::string start = importPath + ": ";
    for (size_t i = 0; i < report.Summary.size(); ++i) {
        if (!report.Summary[i].starts_with(start)) {
            continue;
        }
        out.Summary = report.Summary[i];
        if (i + 1 < report.Summary.size() && report.Summary[i + 1].starts_with("  go-import: ")) {
            out.GoImport = report.Summary[i + 1].substr(13);
        }
    }
    for (const check::Finding& w : report.Warnings) {
        if (w.Text.starts_with("import path \"" + importPath + "\"")) {
            out.Detail = w.Detail;
        }
    }
    return out;
}

std::string goImportOf(const testsupport::WireResponse& r) {
    const std::string marker = "name=\"go-import\" content=\"";
    const size_t at = r.Body.find(marker);
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + marker.size();
    return r.Body.substr(start, r.Body.find('"', start) - start);
}

class CheckImportPath : public testsupport::WebWireTest {};

TEST_F(CheckImportPath, FindsTheZoneTheServerAnswersFrom) {
    StartServer(configYaml);
    ASSERT_NE(port, 0);
    const Result<conf::ConfigYaml> config = conf::DecodeConfig(configYaml);
    ASSERT_TRUE(config.has_value());
    struct Case {
        std::string importPath;
        std::string summary;  // the check's line for it
    };
    const Case cases[] = {
        {"go.example.org/repo", "go.example.org/repo: zone 1 \"Plain\", request path /repo"},
        // The host is compared as the go command sends it, not lower-cased.
        {"Go.Example.org/repo", "Go.Example.org/repo: no zone claims Go.Example.org"},
        // A port is ignored unless a claimed name has one.
        {"go.example.org:8080/repo", "go.example.org:8080/repo: zone 1 \"Plain\", request path /repo"},
        {"port.example.org:8443/repo", "port.example.org:8443/repo: zone 2 \"Ported\", request path /repo"},
        {"port.example.org/repo", "port.example.org/repo: no zone claims port.example.org"},
        {"port.example.org:9/repo", "port.example.org:9/repo: no zone claims port.example.org:9"},
        {"kelvin.example.org/a/b", "kelvin.example.org/a/b: zone 1 \"Plain\", request path /a/b"},
        {"unknown.example/repo", "unknown.example/repo: no zone claims unknown.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.importPath);
        const checked said = check(*config, c.importPath);
        EXPECT_EQ(said.Summary, c.summary);
        const size_t slash = c.importPath.find('/');
        const testsupport::WireResponse served =
            Ask("GET", c.importPath.substr(slash) + "?go-get=1", c.importPath.substr(0, slash), "");
        if (said.GoImport.empty()) {
            EXPECT_EQ(served.Status, 404);
            EXPECT_EQ(served.Body, "Domain Not Allowed\r\n");
        } else {
            EXPECT_EQ(served.Status, 200);
            EXPECT_EQ(goImportOf(served), said.GoImport);
        }
    }
    // A host that differs from a claimed one in case alone says so.
    EXPECT_EQ(check(*config, "Go.Example.org/repo").Detail,
              "the server answers 404 \"Domain Not Allowed\"; it compares the request's host as sent, and only "
              "\"go.example.org\" is claimed");
    EXPECT_EQ(check(*config, "unknown.example/repo").Detail, "the server answers 404 \"Domain Not Allowed\"");
}

}  // namespace
