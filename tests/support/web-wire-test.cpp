/*
 * Starts the configured server for a test and sends it single requests over real connections.
 * StartServer must succeed before Ask, which uses the port it learned from the listening signal.
 * The server stays in the fixture until TearDown closes it.
 */
#include "support/web-wire-test.hpp"

#include "conf/config.hpp"
#include "platform/http/server.hpp"
#include "support/listening-signal.hpp"
#include "web/web.hpp"

namespace testsupport {

using namespace std::chrono_literals;

WebWireTest::WebWireTest() = default;

WebWireTest::~WebWireTest() = default;

void WebWireTest::TearDown() {
    // Null when StartServer was not called or stopped at a bad configuration.
    if (server) {
        server->Close();
    }
}

void WebWireTest::StartServer(const std::string& configYaml, web::Watching watching) {
    auto config = conf::DecodeConfig(configYaml);
    ASSERT_TRUE(config) << config.error().Message;
    const ListeningSignal listening;
    const ListeningSignal metricsListening;
    watching.Metrics = config->Metrics;
    watching.MetricsListening = metricsListening.Signal();
    server = web::New(config->Listen, config->Zones, listening.Signal(), std::move(watching));
    port = listening.Wait(5s);
    ASSERT_NE(port, 0);
    if (!config->Metrics.Listen.empty()) {
        metricsPort = metricsListening.Wait(5s);
        ASSERT_NE(metricsPort, 0);
    }
}

WireResponse WebWireTest::Ask(const std::string& method, const std::string& target, const std::string& host,
                              const std::string& extra) const {
    // extra goes directly before the blank line, so each header in it must end with its own CRLF.
    auto r = Exchange(port, method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n",
                      method == "HEAD");
    EXPECT_TRUE(r) << method << " " << target;
    return r.value_or(WireResponse{});
}

}  // namespace testsupport
