/*
 * Builds one metrics page through an Exposition and compares the complete text, so escaping,
 * number formats and line order are pinned together.
 */
#include "platform/metrics/exposition.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Exposition, WritesFamiliesSamplesAndHistograms) {
    metrics::Exposition e;
    e.Family("x_total", "counter", "Help with a \\ and a\nline.");
    e.Sample("x_total", {}, uint64_t{3});
    e.Sample("x_total", {{"zone", "a\"b\\c\nd"}, {"code", "200"}}, uint64_t{18446744073709551615u});
    e.Family("d_seconds", "histogram", "Durations.");
    const double bounds[] = {0.0001, 0.5};
    const uint64_t counts[] = {1, 2, 3};
    const metrics::Label labels[] = {{"k", "v"}};
    // Counts go in per bucket and come out cumulative: 1, then 1+2 = 3, then 1+2+3 = 6 for +Inf,
    // repeated as _count. There is one count more than there are bounds.
    e.Histogram("d_seconds", labels, bounds, counts, 1.25);
    EXPECT_EQ(e.Text(),
              "# HELP x_total Help with a \\\\ and a\\nline.\n"
              "# TYPE x_total counter\n"
              "x_total 3\n"
              "x_total{zone=\"a\\\"b\\\\c\\nd\",code=\"200\"} 18446744073709551615\n"
              "# HELP d_seconds Durations.\n"
              "# TYPE d_seconds histogram\n"
              "d_seconds_bucket{k=\"v\",le=\"0.0001\"} 1\n"
              "d_seconds_bucket{k=\"v\",le=\"0.5\"} 3\n"
              "d_seconds_bucket{k=\"v\",le=\"+Inf\"} 6\n"
              "d_seconds_sum{k=\"v\"} 1.25\n"
              "d_seconds_count{k=\"v\"} 6\n");
}

}  // namespace
