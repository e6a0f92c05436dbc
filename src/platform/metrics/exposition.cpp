/*
 * Builds metrics text in the Prometheus exposition format by appending to one string, text, in the
 * order of the calls. Nothing is sorted or checked, so a family's header has to be asked for
 * before its samples, and metric names, types and label names go in as given; only help text and
 * label values are escaped. Samples and histograms share sampleStart for the part of a line before
 * its number, then append the number and a line feed.
 */
#include "platform/metrics/exposition.hpp"

#include <charconv>
#include <cmath>
#include <vector>

namespace metrics {

namespace {

void appendUnsigned(std::string& out, uint64_t v) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
}

void appendDouble(std::string& out, double v, std::chars_format form = std::chars_format::general) {
    // to_chars would spell these inf and nan, while the format wants +Inf, -Inf and NaN; Histogram
    // relies on this branch for the bound of its last bucket.
    if (std::isinf(v)) {
        out.append(v > 0 ? "+Inf" : "-Inf");
        return;
    }
    if (std::isnan(v)) {
        out.append("NaN");
        return;
    }
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, v, form).ptr;
    out.append(digits, end);
}

// Help text escapes backslash and line feed only.
void appendHelp(std::string& out, std::string_view help) {
    for (const char c : help) {
        if (c == '\\') {
            out.append("\\\\");
        } else if (c == '\n') {
            out.append("\\n");
        } else {
            out.push_back(c);
        }
    }
}

}  // namespace

void AppendLabelValue(std::string& out, std::string_view value) {
    for (const char c : value) {
        if (c == '\\') {
            out.append("\\\\");
        } else if (c == '"') {
            out.append("\\\"");
        } else if (c == '\n') {
            out.append("\\n");
        } else {
            out.push_back(c);
        }
    }
}

void Exposition::Family(std::string_view name, std::string_view type, std::string_view help) {
    text.append("# HELP ").append(name).push_back(' ');
    appendHelp(text, help);
    text.append("\n# TYPE ").append(name).push_back(' ');
    text.append(type).push_back('\n');
}

void Exposition::sampleStart(std::string_view name, std::string_view suffix, std::span<const Label> labels,
                             const Label* extra) {
    text.append(name).append(suffix);
    // Without labels the braces are left out; both paths end with a space, so the caller appends
    // the number directly.
    if (labels.empty() && extra == nullptr) {
        text.push_back(' ');
        return;
    }
    text.push_back('{');
    bool first = true;
    auto one = [&](const Label& l) {
        if (!first) {
            text.push_back(',');
        }
        first = false;
        text.append(l.first).append("=\"");
        AppendLabelValue(text, l.second);
        text.push_back('"');
    };
    for (const Label& l : labels) {
        one(l);
    }
    if (extra != nullptr) {
        one(*extra);
    }
    text.append("} ");
}

void Exposition::Sample(std::string_view name, std::span<const Label> labels, uint64_t value) {
    sampleStart(name, "", labels, nullptr);
    appendUnsigned(text, value);
    text.push_back('\n');
}

void Exposition::Sample(std::string_view name, std::span<const Label> labels, double value) {
    sampleStart(name, "", labels, nullptr);
    appendDouble(text, value);
    text.push_back('\n');
}

// counts holds each bucket's own number, not running totals, with one entry past the last bound
// for larger values, and bounds must ascend. Bounds 0.1 and 1 with counts 2, 3 and 1 give buckets
// of 2, 5 and, at +Inf, 6, which is also _count.
void Exposition::Histogram(std::string_view name, std::span<const Label> labels, std::span<const double> bounds,
                           std::span<const uint64_t> counts, double sum) {
    uint64_t cumulated = 0;
    std::string bound;
    for (size_t i = 0; i <= bounds.size(); ++i) {
        // A missing count adds nothing, so its bucket repeats the total before it.
        cumulated += i < counts.size() ? counts[i] : 0;
        bound.clear();
        // Bounds are written as people write them (0.0001, not 1e-04).
        appendDouble(bound, i < bounds.size() ? bounds[i] : HUGE_VAL, std::chars_format::fixed);
        const Label le{"le", bound};
        sampleStart(name, "_bucket", labels, &le);
        appendUnsigned(text, cumulated);
        text.push_back('\n');
    }
    sampleStart(name, "_sum", labels, nullptr);
    appendDouble(text, sum);
    text.push_back('\n');
    sampleStart(name, "_count", labels, nullptr);
    appendUnsigned(text, cumulated);
    text.push_back('\n');
}

}  // namespace metrics
