#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/wire-client.hpp"

#include "web/web.hpp"

namespace testsupport {

// WebWireTest is a fixture that runs the assembled server (New) from a
// configuration text on 127.0.0.1 and closes it when the test ends.
class WebWireTest : public ::testing::Test {
  protected:
    WebWireTest();
    ~WebWireTest() override;
    void TearDown() override;

    // StartServer decodes configYaml and starts the server on it; a failure
    // fails the test, leaving port 0.
    void StartServer(const std::string& configYaml, web::Watching watching = {});

    // Ask sends one request on a new connection; a failed exchange fails the
    // test and gives an empty response.
    WireResponse Ask(const std::string& method, const std::string& target, const std::string& host,
                     const std::string& extra) const;

    std::unique_ptr<web::WebServer> server;
    uint16_t port = 0;
    uint16_t metricsPort = 0;  // when the configuration has a metrics listener
};

}  // namespace testsupport
