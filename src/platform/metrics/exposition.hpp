#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// The Prometheus text exposition format (version 0.0.4), written family by
// family.
namespace metrics {

inline constexpr std::string_view ExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

using Label = std::pair<std::string_view, std::string_view>;

class Exposition {
  public:
    // Family opens a family: its help text and type ("counter", "gauge",
    // "histogram"). Its samples follow.
    void Family(std::string_view name, std::string_view type, std::string_view help);
    void Sample(std::string_view name, std::span<const Label> labels, uint64_t value);
    void Sample(std::string_view name, std::initializer_list<Label> labels, uint64_t value) {
        Sample(name, std::span<const Label>(labels.begin(), labels.size()), value);
    }
    void Sample(std::string_view name, std::span<const Label> labels, double value);
    // Histogram writes one histogram's series: counts[i] is the number of
    // observations not above bounds[i] (not cumulated), counts[bounds.size()]
    // those above every bound.
    void Histogram(std::string_view name, std::span<const Label> labels, std::span<const double> bounds,
                   std::span<const uint64_t> counts, double sum);

    const std::string& Text() const { return text; }

  private:
    void sampleStart(std::string_view name, std::string_view suffix, std::span<const Label> labels, const Label* extra);

    std::string text;
};

// AppendLabelValue writes a label value escaped as the format requires:
// backslash, double quote and line feed.
void AppendLabelValue(std::string& out, std::string_view value);

}  // namespace metrics
