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
#include "conf/zone.hpp"
#include "platform/http/response.hpp"
#include "platform/http/router.hpp"
#include "web/page-handler.hpp"

namespace http {
class Server;
}  // namespace http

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

class WebServer {
  public:
    // inherited are listening sockets to serve on instead of binding
    // listen.Web (from socket activation).
    WebServer(Assembly assembly, const conf::ListenYaml& listen, Listening listening = {},
              std::vector<int> inherited = {});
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

  private:
    friend std::unique_ptr<WebServer> New(const conf::ListenYaml& listen, const std::vector<conf::ZoneYaml>& zones,
                                          Listening listening, std::vector<int> inherited);

    Assembly assembly;
    std::unique_ptr<http::Server> server;
    std::thread serving;
};

// New assembles the zones, makes the server and starts serving on a thread
// of its own; the domain table comes with the server. An empty listen
// address ends the process. Given inherited listening sockets, it serves
// on them and binds nothing.
std::unique_ptr<WebServer> New(const conf::ListenYaml& listen, const std::vector<conf::ZoneYaml>& zones,
                               Listening listening = {}, std::vector<int> inherited = {});

void domainNotAllowed(http::ResponseWriter& w, const http::Request& r);
http::Handler headerMiddleware(http::Handler next);
void runBackgroundHttp(http::Server& server);

}  // namespace web
