#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "conf/listen.hpp"
#include "conf/metrics.hpp"
#include "conf/zone.hpp"
#include "platform/http/response.hpp"
#include "platform/http/router.hpp"
#include "web/page-handler.hpp"

namespace http {
class Server;
}  // namespace http

namespace linelog {
class LineLog;
}  // namespace linelog

namespace web {

// DomainTable maps a lower-cased host name to the zone that claimed it first.
using DomainTable = std::unordered_map<std::string, const PageHandler*>;

// LowerCaseDomain is a configured domain name as requests' hosts are compared
// with it: every letter in its lowercase form by the Unicode simple case
// mapping, so a name spelt with U+212A KELVIN SIGN for its "k" is reached as
// plain ASCII. The request's host itself is compared as sent.
std::string LowerCaseDomain(std::string_view domain);

// Assembly is everything the zones give for serving: per zone, in file
// order, its outputter and its page handler (which refers to the outputter),
// the domain table, and the router over them. The parts refer to each other
// by address, so an assembly is moved, never copied; it stays unchanged
// while it serves.
struct Assembly {
    std::vector<std::unique_ptr<outputMeta::PackageMetaTagOutputter>> Outputters;
    std::vector<std::unique_ptr<PageHandler>> Handlers;
    DomainTable Domains;
    std::unique_ptr<http::Router> Router;
};

// Assemble builds the assembly from the settings: the routes and the
// middleware, no server. The server and velmora-check both build through it.
Assembly Assemble(const conf::ListenYaml& listen, const std::vector<conf::ZoneYaml>& zones);

// WebServer owns the assembly and the HTTP server that serves it. It lives
// as long as the process, and only Close changes it after New returns.
// Listening is told the bound port once the server listens; tests wait on
// it rather than polling. The program leaves it empty.
using Listening = std::function<void(uint16_t port)>;

// Watching is what New takes beyond the listen settings and the zones for
// the access log (listen.accessLog), the metrics listener and its probes.
// With neither configured nothing watches the server.
struct Watching {
    conf::MetricsYaml Metrics{};
    std::string Version{};   // the release, shown by the build info series
    std::string Revision{};  // the source revision, when known
    // For tests: told the metrics listener's port; stricter probes.
    Listening MetricsListening{};
    std::chrono::milliseconds ReadyWithin{2000};
    std::chrono::milliseconds LiveWithin{10000};
    // Listening sockets from socket activation, served on instead of
    // binding listen.web.
    std::vector<int> Inherited{};
};

class Watch;

class WebServer {
  public:
    WebServer(Assembly assembly, const conf::ListenYaml& listen, Listening listening = {});
    WebServer(Assembly assembly, const conf::ListenYaml& listen, Listening listening, std::unique_ptr<Watch> watch,
              std::unique_ptr<linelog::LineLog> accessLog, std::vector<int> inherited = {});
    // The destructor closes the server and waits for serving to end; the
    // process itself never gets here, it ends without tearing down.
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Close shuts the listener and every connection at once.
    void Close();
    // Shutdown ends serving gracefully (http::Server::Shutdown) and gives
    // the number of connections cut with a request unanswered.
    size_t Shutdown(std::chrono::nanoseconds grace);
    http::Server& Server() { return *server; }
    const DomainTable& Domains() const { return assembly.Domains; }
    // AccessLog is the access log, when one is configured.
    linelog::LineLog* AccessLog() { return accessLog.get(); }

  private:
    friend std::unique_ptr<WebServer> New(const conf::ListenYaml& listen, const std::vector<conf::ZoneYaml>& zones,
                                          Listening listening, Watching watching);

    // The log and the watch outlive the servers that write to them.
    std::unique_ptr<linelog::LineLog> accessLog;
    std::unique_ptr<Watch> watch;
    Assembly assembly;
    std::unique_ptr<http::Server> server;
    std::thread serving;
    std::unique_ptr<http::Server> probes;
    std::thread probing;
};

// New assembles the zones, makes the server and starts serving on a thread
// of its own; the domain table comes with the server. An empty listen
// address ends the process. Given inherited listening sockets, it serves
// on them and binds nothing.
std::unique_ptr<WebServer> New(const conf::ListenYaml& listen, const std::vector<conf::ZoneYaml>& zones,
                               Listening listening = {}, Watching watching = {});

void domainNotAllowed(http::ResponseWriter& w, const http::Request& r);
http::Handler headerMiddleware(http::Handler next);
void runBackgroundHttp(http::Server& server);

}  // namespace web
