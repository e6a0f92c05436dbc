/*
 * Tells what the listen settings amount to and tests the address by binding it for a moment.
 * DescribeListen writes the summary lines first, then leaves the address to ProbeListener, which
 * takes the failure text from its caller. Findings go into the caller's Report, as problems or as
 * warnings.
 */
#include "cmd/velmora-check/listen-report.hpp"

#include <cerrno>
#include <string>

#include "conf/start-up-messages.hpp"
#include "platform/duration/format-duration.hpp"
#include "platform/http/server.hpp"

namespace check {

namespace {

// A raised value shows both times: with 200ms configured and one second in effect, the line leads
// with the second and puts the 200ms in brackets.
std::string timeoutLine(std::string_view what, std::chrono::nanoseconds configured,
                        std::chrono::nanoseconds effective) {
    std::string line = "  " + std::string(what) + ": " + duration::FormatDuration(effective);
    if (configured != effective) {
        line += " (configured " + duration::FormatDuration(configured) + ", raised to the one-second minimum)";
    }
    return line;
}

// probe opens and at once closes the server's own listening sockets, so
// the address is parsed, resolved and bound by the very code that serves.
Result<uint16_t> probe(const std::string& addr) {
    http::Server server(http::ServerConfig{
        .Addr = addr,
        .Handler = [](http::ResponseWriter&, const http::Request&) {},
    });
    // The result is held until after Close, so the server is closed whether or not Listen
    // succeeded, and the error is still there to return.
    auto port = server.Listen();
    (void)server.Close();
    return port;
}

}  // namespace

void DescribeListen(const conf::ListenYaml& listen, Report& report) {
    report.Summary.push_back("listen: " + (listen.Web.empty() ? std::string("(empty)") : listen.Web));
    report.Summary.push_back(timeoutLine("read timeout", listen.ReadTimeout, listen.GetReadTimeout()));
    report.Summary.push_back(timeoutLine("write timeout", listen.WriteTimeout, listen.GetWriteTimeout()));
    report.Summary.push_back(std::string("  identification headers: ") + (listen.Identify ? "on" : "off"));
    if (listen.ShutdownGrace > std::chrono::nanoseconds::zero()) {
        report.Summary.push_back("  shutdown grace: " + duration::FormatDuration(listen.ShutdownGrace));
    }
    // An empty address is reported here and never probed.
    if (listen.Web.empty()) {
        // The server's own check, in web::New, after the routes are built.
        report.Problems.push_back({std::string(conf::InvalidListenAddress), "listen.web is empty or missing"});
        return;
    }
    ProbeListener(listen.Web, conf::HostingFailure, report);
}

void ProbeListener(const std::string& addr, std::string_view failure, Report& report) {
    auto bound = probe(addr);
    if (bound) {
        return;
    }
    const std::string& why = bound.error().Message;
    // Only this code is softened to a warning; another failure, such as a port the user may not
    // bind, is a problem.
    if (bound.error().Code == EADDRINUSE) {
        report.Warnings.push_back(
            {"something already listens on " + addr + " (" + why + ")",
             "fine if that is Velmora itself; otherwise the server stops with \"" + std::string(failure) + "\"", true});
        return;
    }
    report.Problems.push_back({std::string(failure) + ": " + why, ""});
}

}  // namespace check
