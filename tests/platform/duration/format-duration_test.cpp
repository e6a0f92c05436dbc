/*
 * Checks the exact text written for a duration given as a count of nanoseconds. Each table row is
 * one test that wraps the count, formats it and compares the result. The rows sit on both sides of
 * each change of unit, then cover negative values and the two ends of the 64-bit range.
 */
#include "platform/duration/format-duration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using std::chrono::nanoseconds;

struct FormatCase {
    int64_t nanos;
    std::string want;
};

class FormatDurationTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatDurationTest, WritesExactText) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(duration::FormatDuration(nanoseconds(c.nanos)), c.want) << c.nanos << "ns";
}

// Each constant builds on the one before in 64 bits, so a row such as 100 * hour cannot overflow a
// plain int.
constexpr int64_t micro = 1000;
constexpr int64_t milli = 1000 * micro;
constexpr int64_t second = 1000 * milli;
constexpr int64_t minute = 60 * second;
constexpr int64_t hour = 60 * minute;

// Fractions lose their trailing zeros: 1500 gives 1.5 and 1001 gives 1.001 microseconds. Below a
// minute one unit holds the whole value; from there on it splits, so 3723.5 seconds become
// 1h2m3.5s. The bytes c2 b5 are the micro sign in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Units, FormatDurationTest,
    ::testing::Values(FormatCase{0, "0s"}, FormatCase{1, "1ns"}, FormatCase{750, "750ns"}, FormatCase{999, "999ns"},
                      // The unit changes exactly at each boundary.
                      FormatCase{micro, "1\xc2\xb5s"}, FormatCase{1500, "1.5\xc2\xb5s"},
                      FormatCase{12 * micro, "12\xc2\xb5s"}, FormatCase{1001, "1.001\xc2\xb5s"},
                      FormatCase{999999, "999.999\xc2\xb5s"}, FormatCase{milli, "1ms"},
                      FormatCase{1500 * micro, "1.5ms"}, FormatCase{12345678, "12.345678ms"},
                      FormatCase{milli + 1, "1.000001ms"}, FormatCase{second - 1, "999.999999ms"},
                      FormatCase{second, "1s"}, FormatCase{2 * second, "2s"}, FormatCase{second + 1, "1.000000001s"},
                      FormatCase{59 * second + 500 * milli, "59.5s"},
                      // Minutes and hours appear once reached, with zero parts kept after them.
                      FormatCase{minute, "1m0s"}, FormatCase{90 * second, "1m30s"}, FormatCase{hour, "1h0m0s"},
                      FormatCase{hour + 2 * minute + 3500 * milli, "1h2m3.5s"}, FormatCase{hour + 5 * second, "1h0m5s"},
                      FormatCase{100 * hour + 59 * minute + 59 * second + 999999999, "100h59m59.999999999s"}));

// One minus sign covers the whole text, so -90 seconds read -1m30s. The smallest value cannot
// simply be negated in int64_t, as its magnitude is one more than the largest value; hence the
// endings 807 and 808.
INSTANTIATE_TEST_SUITE_P(Signs, FormatDurationTest,
                         ::testing::Values(FormatCase{-1, "-1ns"}, FormatCase{-1500, "-1.5\xc2\xb5s"},
                                           FormatCase{-1500 * micro, "-1.5ms"}, FormatCase{-90 * second, "-1m30s"},
                                           // The extremes have no counterpart of the other sign in 64 bits.
                                           FormatCase{std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
                                           FormatCase{std::numeric_limits<int64_t>::min(),
                                                      "-2562047h47m16.854775808s"}));

}  // namespace
