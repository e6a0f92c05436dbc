#include "web/web.hpp"

#include <thread>

#include "conf/start-up-messages.hpp"
#include "platform/http/router.hpp"
#include "platform/http/server.hpp"
#include "platform/log/logger.hpp"
#include "platform/unicode/simple-lower.hpp"
#include "web/page-memo.hpp"
#include "web/utils/process-preconditions.hpp"

namespace web {

WebServer::WebServer(Assembly built, const conf::ListenYaml& listen, Listening listening) : assembly(std::move(built)) {
    server = std::make_unique<http::Server>(http::ServerConfig{
        .Addr = listen.Web,
        .Handler = assembly.Router->AsHandler(),
        .ReadTimeout = listen.GetReadTimeout(),
        .WriteTimeout = listen.GetWriteTimeout(),
        .Listening = std::move(listening),
    });
}

WebServer::~WebServer() {
    // Joining, not just waiting for a signal, lets the serving thread's
    // thread-local state go before the server's does.
    if (serving.joinable()) {
        Close();
        serving.join();
    }
}

void WebServer::Close() { server->Close(); }

std::string LowerCaseDomain(std::string_view domain) { return unicode::SimpleLower(domain); }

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

Assembly Assemble(const conf::ListenYaml& listen, const std::vector<conf::ZoneYaml>& zones) {
    Assembly a;
    a.Router = std::make_unique<http::Router>();
    for (const conf::ZoneYaml& zone : zones) {
        a.Outputters.push_back(
            std::make_unique<outputMeta::PackageMetaTagOutputter>(zone.GetPackageMetaTagOutputter()));
        auto handler = std::make_unique<PageHandler>();
        handler->Name = zone.Name;
        handler->CSS = zone.CssURL;
        handler->OutputPage = zone.HavePageContents;
        handler->RangeSupported = zone.RangeSupported;
        handler->CacheSettings = zone.CacheSettings;
        handler->MetaOutput = a.Outputters.back().get();
        handler->ModulesOnly = zone.ModulesOnly;
        handler->BrowserURL = zone.BrowserURL;
        for (const conf::ModuleYaml& m : zone.Modules) {
            // Most modules have neither, and then need no search.
            if (m.Description.empty() && m.BrowserURL.empty()) {
                continue;
            }
            const outputMeta::Module* listed = handler->MetaOutput->moduleOf(m.Path);
            if (listed != nullptr) {
                handler->Notes[listed] = {m.Description, m.BrowserURL};
                handler->ModuleBrowserURLs = handler->ModuleBrowserURLs || !m.BrowserURL.empty();
            }
        }
        handler->EnableMemo();
        if (zone.IndexPage.Enabled) {
            handler->Index = BuildIndexPages(*handler, zone.IndexPage);
        }
        const PageHandler* page = handler.get();
        a.Handlers.push_back(std::move(handler));
        for (const std::string& domain : zone.Domains) {
            std::string name = LowerCaseDomain(domain);
            if (a.Domains.contains(name)) {
                continue;  // the first zone to claim a name keeps it
            }
            a.Domains.emplace(name, page);
            a.Router->AddHostRoute(name,
                                   [page](http::ResponseWriter& w, const http::Request& r) { page->ServeHTTP(w, r); });
        }
    }
    a.Router->AddCatchAll(domainNotAllowed);
    if (listen.Identify) {
        a.Router->Use(headerMiddleware);
    }
    return a;
}

std::unique_ptr<WebServer> New(const conf::ListenYaml& listen, const std::vector<conf::ZoneYaml>& zones,
                               Listening listening) {
    Assembly built = Assemble(listen, zones);
    if (listen.Web.empty()) {
        logging::Fatalln({conf::InvalidListenAddress});
    }
    auto ws = std::make_unique<WebServer>(std::move(built), listen, std::move(listening));
    // Nothing waits for the serving thread: the process ends when start-up's
    // main task does, without tearing the server down.
    ws->serving = std::thread([server = ws->server.get()] { runBackgroundHttp(*server); });
    return ws;
}

void runBackgroundHttp(http::Server& server) {
    const Result<void> served = server.ListenAndServe();
    if (served) {
        logging::Println({"The http server shutdown successfully"});
        return;
    }
    logging::Fatalf("%s: %s\n", {conf::HostingFailure, served.error().Message});
}

}  // namespace web
