/*
 * Turns a Report into one block of text and writes it to standard output. Print gathers the
 * summary, the warnings and the problems in a single string, closes it with a verdict line and
 * hands it to WriteOut, which repeats the system call until the text is out.
 */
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
        // The indent is as wide as the label, so under "error: " a detail starts seven columns in,
        // below the finding's text.
        out.append(label.size(), ' ').append(detail.substr(0, end)).append("\n");
        detail = end == std::string_view::npos ? std::string_view() : detail.substr(end + 1);
    }
}

}  // namespace

size_t StrictFailures(const Report& report) {
    size_t n = 0;
    for (const Finding& w : report.Warnings) {
        n += w.Circumstantial ? 0 : 1;
    }
    return n;
}

void Print(const Report& report, bool strict) {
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
    // Problems come first: with both problems and strict warnings, the verdict names the start-up
    // failure.
    if (!report.Problems.empty()) {
        out.append("FAILED: velmora would stop at start-up\n");
    } else if (strict && StrictFailures(report) != 0) {
        out.append("FAILED: velmora would start, but --strict fails on the warnings above\n");
    } else {
        out.append("OK: velmora would start with this configuration\n");
    }
    WriteOut(out);
}

void WriteOut(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        // Giving up here keeps a closed or full output from looping for ever.
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace check
