#include "cmd/velmora-check/report.hpp"

#include <unistd.h>

#include <string_view>

namespace check {

namespace {

void appendFinding(std::string& out, std::string_view label, const Finding& f) {
    out.append(label).append(f.Text).append("\n");
    // A detail of several lines keeps its indentation on each.
    std::string_view detail = f.Detail;
    while (!detail.empty()) {
        const size_t end = detail.find('\n');
        out.append(label.size(), ' ').append(detail.substr(0, end)).append("\n");
        detail = end == std::string_view::npos ? std::string_view() : detail.substr(end + 1);
    }
}

}  // namespace

void Print(const Report& report) {
    std::string out;
    for (const std::string& line : report.Summary) {
        out.append(line).append("\n");
    }
    for (const Finding& w : report.Warnings) {
        appendFinding(out, "warning: ", w);
    }
    for (const Finding& p : report.Problems) {
        appendFinding(out, "error: ", p);
    }
    out.append(report.Problems.empty() ? "OK: velmora would start with this configuration\n"
                                       : "FAILED: velmora would stop at start-up\n");
    WriteOut(out);
}

void WriteOut(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace check
