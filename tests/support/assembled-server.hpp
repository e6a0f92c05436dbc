#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/wire-client.hpp"

namespace web {
class WebServer;
}

// The whole server as start-up builds it (New with one zone that serves
// pages, conditionals and ranges), in this process on 127.0.0.1.
namespace testsupport {

class AssembledServer {
  public:
    struct Timeouts {
        std::chrono::seconds Read{30};
        std::chrono::seconds Write{30};
    };
    static constexpr const char* Host = "pkg.example.org";
    static constexpr const char* PagePath = "/repo/sub?go-get=1";

    explicit AssembledServer(Timeouts timeouts);
    AssembledServer() : AssembledServer(Timeouts{}) {}
    // The destructor closes the server and waits until serving has ended.
    ~AssembledServer();

    uint16_t Port() const { return port; }
    bool Started() const { return port != 0; }
    // Stop closes the server and waits until serving has ended, every
    // connection is gone and the serving thread has finished exiting.
    void Stop();

    // Request is a request for target on the zone's host with extra header
    // lines (each ending in CR LF).
    static std::string Request(const std::string& target = PagePath, const std::string& extra = "",
                               const std::string& method = "GET");
    // Page is the answer to a plain GET of PagePath on a fresh connection,
    // as it came when the server had just started.
    const WireResponse& Page() const { return page; }

    // ServesNormally asks for the page on a new connection and compares the
    // answer with Page(): the server is not hurt by what came before.
    ::testing::AssertionResult ServesNormally() const;

  private:
    std::unique_ptr<web::WebServer> server;
    std::vector<pid_t> servingThreads;
    uint16_t port = 0;
    WireResponse page;
};

}  // namespace testsupport
