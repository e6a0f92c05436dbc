#include "web/web.hpp"

#include <thread>

#include "platform/base/ascii.hpp"
#include "platform/http/router.hpp"
#include "platform/http/server.hpp"
#include "platform/log/logger.hpp"
#include "web/utils/process-preconditions.hpp"

namespace web {

WebServer::WebServer() = default;
WebServer::~WebServer() {
    // Joining, not just waiting for a signal, lets the serving thread's
    // thread-local state go before the server's does.
    if (serving.joinable()) {
        (void)server->Close();
        serving.join();
    }
}

Result<void> WebServer::Close() { return server->Close(); }

void domainNotAllowed(http::ResponseWriter& w, const http::Request& r) {
    if (r.Method == "GET" || r.Method == "HEAD") {
        utils::WriteResponseHeaderCanWriteBody(r.Method, w, 404, "Domain Not Allowed");
        return;
    }
    w.Header().Set("Allow", "OPTIONS, GET, HEAD");
    utils::WriteResponseHeaderCanWriteBody(r.Method, w, r.Method == "OPTIONS" ? 200 : 405, "");
}

http::Handler headerMiddleware(http::Handler next) {
    return [next = std::move(next)](http::ResponseWriter& w, const http::Request& r) {
        http::HeaderMap& h = w.Header();
        h.Set("Server", "Orvandel");
        h.Set("X-Powered-By", "Love");
        h.Set("X-Friendly", "True");
        next(w, r);
    };
}

std::unique_ptr<http::Router> buildRouter(const conf::ListenYaml& listen, const std::vector<conf::ZoneYaml>& zones,
                                          std::vector<std::unique_ptr<outputMeta::PackageMetaTagOutputter>>& outputters,
                                          std::vector<std::unique_ptr<PageHandler>>& handlers, DomainTable& domains) {
    auto router = std::make_unique<http::Router>();
    for (const conf::ZoneYaml& zone : zones) {
        outputters.push_back(std::make_unique<outputMeta::PackageMetaTagOutputter>(zone.GetPackageMetaTagOutputter()));
        auto handler = std::make_unique<PageHandler>();
        handler->Name = zone.Name;
        handler->CSS = zone.CssURL;
        handler->OutputPage = zone.HavePageContents;
        handler->RangeSupported = zone.RangeSupported;
        handler->CacheSettings = zone.CacheSettings;
        handler->MetaOutput = outputters.back().get();
        const PageHandler* page = handler.get();
        handlers.push_back(std::move(handler));
        for (const std::string& domain : zone.Domains) {
            std::string name = ascii::ToLower(domain);
            if (domains.contains(name)) {
                continue;  // the first zone to claim a name keeps it
            }
            domains.emplace(name, page);
            router->AddHostRoute(name, [page](http::ResponseWriter& w, const http::Request& r) { page->ServeHTTP(w, r); });
        }
    }
    router->AddCatchAll(domainNotAllowed);
    if (listen.Identify) {
        router->Use(headerMiddleware);
    }
    return router;
}

NewResult New(const conf::ListenYaml& listen, const std::vector<conf::ZoneYaml>& zones) {
    NewResult result;
    result.Server = std::make_unique<WebServer>();
    WebServer& ws = *result.Server;
    ws.router = buildRouter(listen, zones, ws.outputters, ws.handlers, result.Domains);
    if (listen.Web.empty()) {
        logging::Fatalln({"[Http] Invalid Listening Address"});
    }
    const http::Router* router = ws.router.get();
    ws.server = std::make_unique<http::Server>(http::ServerConfig{
        .Addr = listen.Web,
        .Handler = [router](http::ResponseWriter& w, const http::Request& r) { router->ServeHTTP(w, r); },
        .ReadTimeout = listen.GetReadTimeout(),
        .WriteTimeout = listen.GetWriteTimeout(),
    });
    // Nothing waits for the serving thread: the process ends when start-up's
    // main task does, without tearing the server down.
    ws.serving = std::thread([server = ws.server.get()] { runBackgroundHttp(*server); });
    return result;
}

void runBackgroundHttp(http::Server& server) {
    http::ServeOutcome outcome = server.ListenAndServe();
    if (outcome.Closed) {
        logging::Println({"The http server shutdown successfully"});
        return;
    }
    logging::Fatalf("[Http] Error trying to host the http server: %s\n", {outcome.Error});
}

}  // namespace web
