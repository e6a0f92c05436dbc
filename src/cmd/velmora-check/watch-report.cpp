#include "cmd/velmora-check/watch-report.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "cmd/velmora-check/listen-report.hpp"
#include "conf/start-up-messages.hpp"
#include "platform/base/system-error.hpp"

namespace check {

namespace {

// openable tells, without opening anything, why the server could not open
// path for appending: an existing file must be writable, a new one needs a
// directory it may write in.
Result<void> openable(const std::string& path) {
    if (::access(path.c_str(), F_OK) == 0) {
        if (::access(path.c_str(), W_OK) != 0) {
            return ::FailSystem("open " + path + ": ", errno);
        }
        return {};
    }
    if (errno != ENOENT) {
        return ::FailSystem("open " + path + ": ", errno);
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        return ::FailSystem("open " + path + ": ", errno);
    }
    return {};
}

}  // namespace

void DescribeWatching(const conf::ConfigYaml& config, Report& report) {
    const conf::ListenYaml& listen = config.Listen;
    if (!listen.AccessLog.empty()) {
        const bool combined = listen.Format == conf::AccessLogFormat::Combined;
        report.Summary.push_back("  access log: " + listen.AccessLog + (combined ? " (combined)" : " (json)"));
        if (listen.AccessLog != "stderr" && listen.AccessLog != "stdout") {
            if (Result<void> ok = openable(listen.AccessLog); !ok) {
                report.Problems.push_back({std::string(conf::AccessLogFailure) + " " + ok.error().Message, ""});
            }
        }
    }
    if (!config.Metrics.Listen.empty()) {
        report.Summary.push_back("metrics: " + config.Metrics.Listen + " (/metrics, /healthz, /readyz)");
        ProbeListener(config.Metrics.Listen, conf::MetricsHostingFailure, report);
    }
}

}  // namespace check
