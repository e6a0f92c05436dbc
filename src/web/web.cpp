/*
 * Builds the web server from the settings and runs it. Assemble turns the zones into outputters,
 * page handlers, a domain table and a router, linked to each other by plain pointers. New calls it
 * first, then opens the access log, makes the watch when a log or metrics are configured, and
 * hands all of them to a WebServer. Serving runs on one thread, and the metrics listener, when
 * configured, on a second. An error from either listener ends the process, while a normal return
 * lets its thread finish, to be joined by the destructor.
 */
#include "web/web.hpp"

#include <thread>

#include "conf/start-up-messages.hpp"
#include "platform/http/router.hpp"
#include "platform/http/server.hpp"
#include "platform/linelog/line-log.hpp"
#include "platform/log/logger.hpp"
#include "platform/unicode/simple-lower.hpp"
#include "web/page-memo.hpp"
#include "web/probes.hpp"
#include "web/utils/process-preconditions.hpp"
#include "web/watch.hpp"

namespace web {

namespace {

// The metrics listener answers scrapes and probes: one worker, and
// timeouts that a scraper on a slow link still meets.
constexpr std::chrono::seconds probeTimeout{10};

}  // namespace

WebServer::WebServer(Assembly built, const conf::ListenYaml& listen, Listening listening)
    : WebServer(std::move(built), listen, std::move(listening), nullptr, nullptr) {}

// Both constructors only prepare the server; the threads are started by New. The watch and the log
// may be null, and the server then gets a null observer.
WebServer::WebServer(Assembly built, const conf::ListenYaml& listen, Listening listening,
                     std::unique_ptr<Watch> watched, std::unique_ptr<linelog::LineLog> log, std::vector<int> inherited)
    : accessLog(std::move(log)), watch(std::move(watched)), assembly(std::move(built)) {
    // The router has to come from the assembly member: built was moved from in the initializer
    // list, so its own Router is null here.
    server = std::make_unique<http::Server>(http::ServerConfig{
        .Addr = listen.Web,
        .Handler = assembly.Router->AsHandler(),
        .Inherited = std::move(inherited),
        .ReadTimeout = listen.GetReadTimeout(),
        .WriteTimeout = listen.GetWriteTimeout(),
        .Observer = watch.get(),
        .Listening = std::move(listening),
    });
}

// Both threads use servers that this object owns, so they are joined before any member is
// destroyed; destroying a joinable std::thread would also terminate the process. An object made by
// a constructor alone has neither thread, and both blocks are skipped.
WebServer::~WebServer() {
    // Joining, not just waiting for a signal, lets the serving thread's
    // thread-local state go before the server's does.
    if (serving.joinable()) {
        Close();
        serving.join();
    }
    // New sets probes before it starts probing, so a joinable thread means the pointer is not
    // null.
    if (probing.joinable()) {
        probes->Close();
        probing.join();
    }
}

void WebServer::Close() { server->Close(); }

size_t WebServer::Shutdown(std::chrono::nanoseconds grace) { return server->Shutdown(grace); }

std::string LowerCaseDomain(std::string_view domain) { return unicode::SimpleLower(domain); }

// Answers hosts that no zone claimed. GET and HEAD get 404, OPTIONS gets 200 and any other method,
// such as POST, gets 405, the last two with an Allow header and an empty text. Methods compare by
// exact case, so "get" ends in 405.
void domainNotAllowed(http::ResponseWriter& w, const http::Request& r) {
    if (r.Method == "GET" || r.Method == "HEAD") {
        utils::WriteResponseHeaderCanWriteBody(r.Method, w, 404, "Domain Not Allowed");
        return;
    }
    w.Header().Set("Allow", "OPTIONS, GET, HEAD");
    utils::WriteResponseHeaderCanWriteBody(r.Method, w, r.Method == "OPTIONS" ? 200 : 405, "");
}

// The returned handler owns next. The headers are set before next runs, so they are in place when
// it writes its response, and next can still replace them.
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
        // Each outputter sits in its own heap allocation, so the pointers to it kept below stay
        // valid when the vector grows or the assembly is moved.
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
            // Notes are keyed by the address of the outputter's own Module, not by path, so a
            // lookup must come with a pointer from the same outputter. A module the outputter does
            // not list gets no note.
            const outputMeta::Module* listed = handler->MetaOutput->moduleOf(m.Path);
            if (listed != nullptr) {
                handler->Notes[listed] = {m.Description, m.BrowserURL};
                // Once one module has a browser URL the flag stays true for the zone. It makes
                // answeredWithoutPage look up the module even when ModulesOnly is off; without it
                // the module's own URL would not be used there.
                handler->ModuleBrowserURLs = handler->ModuleBrowserURLs || !m.BrowserURL.empty();
            }
        }
        handler->EnableMemo();
        if (zone.IndexPage.Enabled) {
            // The index is built from the handler itself, so this comes after its settings and
            // notes are filled in.
            handler->Index = BuildIndexPages(*handler, zone.IndexPage);
        }
        // Taken before the move below empties handler. The domain table and the routes share this
        // pointer without owning the page handler; a.Handlers does.
        const PageHandler* page = handler.get();
        a.Handlers.push_back(std::move(handler));
        for (const std::string& domain : zone.Domains) {
            std::string name = LowerCaseDomain(domain);
            // Names are compared after lower-casing: if one zone lists "Example.com" and a later
            // one "example.com", the later entry gets no route. The same check drops a name
            // repeated within one zone.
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
                               Listening listening, Watching watching) {
    Assembly built = Assemble(listen, zones);
    if (listen.Web.empty()) {
        logging::Fatalln({conf::InvalidListenAddress});
    }
    std::unique_ptr<linelog::LineLog> log;
    if (!listen.AccessLog.empty()) {
        // The callback only logs, so a failed reopening leaves the process running, whereas
        // failing to open the log at start-up ends it.
        auto opened = linelog::LineLog::Open(listen.AccessLog, [](const Error& e) {
            logging::Println({conf::AccessLogReopenFailure, e.Message});
        });
        if (!opened) {
            logging::Fatalln({conf::AccessLogFailure, opened.error().Message});
        }
        log = std::move(*opened);
    }
    const bool withMetrics = !watching.Metrics.Listen.empty();
    std::unique_ptr<Watch> watch;
    // Either feature needs the watch. With metrics alone its AccessLog is null; with a log alone
    // there is a watch but no probe server.
    if (log != nullptr || withMetrics) {
        // This must come before built and log are moved into the WebServer. The raw log pointer
        // stays good after that move, because only its ownership changes hands.
        watch = std::make_unique<Watch>(built, WatchSettings{
                                                   .AccessLog = log.get(),
                                                   .Format = listen.Format,
                                                   .Version = watching.Version,
                                                   .Revision = watching.Revision,
                                                   .ReadyWithin = watching.ReadyWithin,
                                                   .LiveWithin = watching.LiveWithin,
                                               });
    }
    // From here on built, watch and log are moved from, and the code below reaches them through
    // ws.
    auto ws = std::make_unique<WebServer>(std::move(built), listen, std::move(listening), std::move(watch),
                                          std::move(log), std::move(watching.Inherited));
    // Nothing waits for the serving thread: the process ends when start-up's
    // main task does, without tearing the server down.
    ws->serving = std::thread([server = ws->server.get()] { runBackgroundHttp(*server); });
    if (withMetrics) {
        // The watch is not null here, since withMetrics alone is enough to have made it.
        ws->probes = std::make_unique<http::Server>(http::ServerConfig{
            .Addr = watching.Metrics.Listen,
            .Handler = probeHandler(*ws->watch),
            .ReadTimeout = probeTimeout,
            .WriteTimeout = probeTimeout,
            .Workers = 1,
            .Listening = std::move(watching.MetricsListening),
        });
        ws->probing = std::thread([probes = ws->probes.get()] {
            if (const Result<void> served = probes->ListenAndServe(); !served) {
                logging::Fatalf("%s: %s\n", {conf::MetricsHostingFailure, served.error().Message});
            }
        });
    }
    return ws;
}

// Blocks its thread for as long as the server serves. A return without an error counts as a
// shutdown and is logged; an error, such as a failure to listen, ends the whole process.
void runBackgroundHttp(http::Server& server) {
    const Result<void> served = server.ListenAndServe();
    if (served) {
        logging::Println({"The http server shutdown successfully"});
        return;
    }
    logging::Fatalf("%s: %s\n", {conf::HostingFailure, served.error().Message});
}

}  // namespace web
