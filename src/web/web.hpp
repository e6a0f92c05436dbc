#pragma once

#include <thread>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "conf/listen.hpp"
#include "conf/zone.hpp"
#include "platform/http/response.hpp"
#include "web/page-handler.hpp"

namespace http {
class Server;
class Router;
}  // namespace http

namespace web {

// DomainTable maps a lower-cased host name to the zone that claimed it first.
using DomainTable = std::unordered_map<std::string, const PageHandler*>;

// WebServer owns everything built for serving: the zones' outputters and
// page handlers, the router and the HTTP server. It lives as long as the
// process, and only Close changes it after New returns.
class WebServer {
  public:
    WebServer();
    // The destructor closes the server and waits for serving to end; the
    // process itself never gets here, it ends without tearing down.
    ~WebServer();
    Result<void> Close();
    http::Server& Server() { return *server; }

    std::vector<std::unique_ptr<outputMeta::PackageMetaTagOutputter>> outputters;
    std::vector<std::unique_ptr<PageHandler>> handlers;
    std::unique_ptr<http::Router> router;
    std::unique_ptr<http::Server> server;
    std::thread serving;
};

struct NewResult {
    std::unique_ptr<WebServer> Server;
    DomainTable Domains;
};

// New builds the router and the server from the settings and starts serving
// on a thread of its own. An empty listen address ends the process.
NewResult New(const conf::ListenYaml& listen, const std::vector<conf::ZoneYaml>& zones);

// buildRouter is New without the server: the routes and middleware only.
std::unique_ptr<http::Router> buildRouter(const conf::ListenYaml& listen, const std::vector<conf::ZoneYaml>& zones,
                                          std::vector<std::unique_ptr<outputMeta::PackageMetaTagOutputter>>& outputters,
                                          std::vector<std::unique_ptr<PageHandler>>& handlers, DomainTable& domains);

void domainNotAllowed(http::ResponseWriter& w, const http::Request& r);
http::Handler headerMiddleware(http::Handler next);
void runBackgroundHttp(http::Server& server);

}  // namespace web
