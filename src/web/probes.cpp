/*
 * Answers health and metrics requests by asking a shared Watch for its state at that moment. The
 * method is checked before the path, so a POST gets 405 even where a GET would get 404.
 */
#include "web/probes.hpp"

#include <chrono>

#include "platform/metrics/exposition.hpp"
#include "web/utils/process-preconditions.hpp"
#include "web/watch.hpp"

namespace web {

namespace {

void verdict(http::ResponseWriter& w, const http::Request& r, const Watch::Verdict& v) {
    utils::WriteResponseHeaderCanWriteBody(r.Method, w, v.Ok ? 200 : 503, v.Why);
}

}  // namespace

http::Handler probeHandler(const Watch& watch) {
    // The handler holds a reference to watch, which must therefore outlive every copy of the
    // handler.
    return [&watch](http::ResponseWriter& w, const http::Request& r) {
        if (r.Method != "GET" && r.Method != "HEAD") {
            w.Header().Set("Allow", "GET, HEAD");
            utils::WriteResponseHeaderCanWriteBody(r.Method, w, 405, "Method Not Allowed");
            return;
        }
        const std::string_view path = r.Url.Path;
        if (path == "/healthz") {
            // Steady time never jumps when the system clock is set, so a clock change cannot
            // distort the verdict.
            verdict(w, r, watch.Live(std::chrono::steady_clock::now()));
        } else if (path == "/readyz") {
            verdict(w, r, watch.Ready(std::chrono::steady_clock::now()));
        } else if (path == "/metrics") {
            metrics::Exposition out;
            watch.WriteMetrics(out);
            w.Header().Set("Content-Type", metrics::ExpositionContentType);
            // Keeps caches from storing the figures and replaying old ones to a later scrape.
            w.Header().Set("Cache-Control", "no-store");
            w.WriteHeader(200);
            (void)w.Write(out.Text());
        } else {
            utils::WriteResponseHeaderCanWriteBody(r.Method, w, 404, "Not Found");
        }
    };
}

}  // namespace web
