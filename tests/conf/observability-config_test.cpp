// The keys for the access log and the metrics listener.
#include <gtest/gtest.h>

#include "support/config-decode.hpp"

namespace {

using conftest::decoded;
using conftest::failure;

TEST(ObservabilityConfig, AccessLogAndMetricsKeys) {
    const conf::ConfigYaml none = decoded("listen:\n  web: :8080\n");
    EXPECT_EQ(none.Listen.AccessLog, "");
    EXPECT_EQ(none.Listen.Format, conf::AccessLogFormat::Json);
    EXPECT_EQ(none.Metrics.Listen, "");

    const conf::ConfigYaml all = decoded(
        "metrics:\n  listen: 127.0.0.1:9101\n"
        "listen:\n  web: :8080\n  accessLog: /var/log/velmora/access.log\n  accessLogFormat: combined\n");
    EXPECT_EQ(all.Listen.AccessLog, "/var/log/velmora/access.log");
    EXPECT_EQ(all.Listen.Format, conf::AccessLogFormat::Combined);
    EXPECT_EQ(all.Metrics.Listen, "127.0.0.1:9101");

    EXPECT_EQ(decoded("listen:\n  accessLog: stdout\n  accessLogFormat: json\n").Listen.Format,
              conf::AccessLogFormat::Json);
    EXPECT_EQ(decoded("metrics:\n").Metrics.Listen, "");
    // Port 0 picks a free port for each listener, so both may ask for it.
    EXPECT_EQ(decoded("listen:\n  web: 127.0.0.1:0\nmetrics:\n  listen: 127.0.0.1:0\n").Metrics.Listen, "127.0.0.1:0");
}

TEST(ObservabilityConfig, Failures) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"listen:\n  accessLogFormat: clf\n", "line 2: accessLogFormat must be json or combined: clf"},
        {"listen:\n  accessLogFormat: JSON\n", "accessLogFormat must be json or combined"},
        {"listen:\n  accessLog: [a, b]\n", "line 2"},
        {"metrics: 9100\n", "line 1"},
        {"metrics:\n  listen: :8080\nlisten:\n  web: 127.0.0.1:8080\n",
         "line 2: metrics.listen must not share the port of listen.web: :8080"},
    };
    for (const Case& c : cases) {
        const std::string why = failure(c.text);
        EXPECT_NE(why.find(c.want), std::string::npos) << c.text << "\n-> " << why;
    }
}

}  // namespace
