// The built velmora-check on configurations generated to the sizes the
// server takes: it has to end by itself, with the status and the summary of
// a configuration the server starts with.
#include <gtest/gtest.h>

#include <string>

#include "support/process.hpp"

#ifdef VELMORA_CHECK_BINARY

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

testsupport::Ended checkIn(const TempDir& dir, const std::string& config) {
    dir.WriteFile(".env", "DIR_DATA=" + dir.Path() + "\n");
    dir.WriteFile("config.yml", config);
    return testsupport::RunToEnd(VELMORA_CHECK_BINARY, dir.Path(), {}, {}, 60s);
}

// Each anchor merges the one before, so the zone's keys lie at the end of a
// chain as long as the file allows; the decoder walks it without a call per
// link, and so must everything that reads the file after it.
TEST(CheckProcess, ZoneMergingTheEndOfALongChainOfAnchors) {
    constexpr int links = 60000;
    std::string config = "listen:\n  web: 127.0.0.1:0\nchain:\n  - &a0 {basePath: go.example.org, nmae: x}\n";
    for (int i = 1; i < links; ++i) {
        config += "  - &a" + std::to_string(i) + " {<<: *a" + std::to_string(i - 1) + "}\n";
    }
    config += "zones:\n  - <<: *a" + std::to_string(links - 1) + "\n    domains: [go.example.org]\n";
    TempDir dir;
    const testsupport::Ended r = checkIn(dir, config);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    for (const std::string want : {
             "zone 1\n  hosts: go.example.org\n",
             "go-import: go.example.org/repo git http://go.example.org/repo\n",
             "warning: top level, line 3: unknown key \"chain\"\n",
             // A key in the chain's first link is reached through all of it.
             "warning: zone 1, line 4: unknown key \"nmae\", did you mean name?\n",
             "OK: velmora would start with this configuration\n",
         }) {
        EXPECT_NE(r.Out.find(want), std::string::npos) << want << "\nin:\n" << r.Out.substr(0, 4000);
    }
}

}  // namespace

#endif
