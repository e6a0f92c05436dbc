/*
 * Checks which duration texts are accepted, and with what value, and which are refused. One table
 * pairs each text with its exact count of nanoseconds; the other lists texts that must fail, many
 * of them one character or one unit away from a valid form.
 */
#include "platform/duration/parse-duration.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using std::chrono::nanoseconds;

TEST(ParseDuration, AcceptedForms) {
    constexpr int64_t s = 1'000'000'000;
    // Parts add up in whatever order they come, so 1m30s equals 30s1m. Digits beyond a nanosecond
    // are cut, not rounded: a third of an hour written with 21 decimals falls just short of 1200
    // seconds and gives 1199999999999. The micro unit is accepted as u, as the micro sign and as
    // the Greek letter mu.
    const std::pair<std::string, int64_t> cases[] = {
        {"0", 0},
        {"+0", 0},
        {"-0", 0},
        {"0s", 0},
        {"30s", 30 * s},
        {"1m30s", 90 * s},
        {"30s1m", 90 * s},
        {"1h30m", 5400 * s},
        {"2m3.5s", 123 * s + s / 2},
        {"1.5h", 5400 * s},
        {"1.s", s},
        {".5s", s / 2},
        {"-5s", -5 * s},
        {"+500ms", 500'000'000},
        {"750ns", 750},
        {"12us", 12'000},
        {"12\xC2\xB5s", 12'000},
        {"12\xCE\xBCs", 12'000},
        {"1.0000000009s", s},  // finer than a nanosecond is dropped
        {"0.333333333333333333333h", 1'199'999'999'999},
        {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
        {"2562047h47m16.854775807s", std::numeric_limits<int64_t>::max()},
    };
    for (const auto& [text, want] : cases) {
        Result<nanoseconds> got = duration::ParseDuration(text);
        ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Message;
        EXPECT_EQ(got->count(), want) << text;
    }
}

TEST(ParseDuration, RejectedForms) {
    // A lone 0 is the one number allowed without a unit; even 00 is refused.
    const std::string rejected[] = {
        "",
        "+",
        "-",
        "30",
        "00",
        "1.",
        ".s",
        "s",
        "1S",
        "1 s",
        " 1s",
        "1s ",
        "1hh",
        "1d",
        "1m30",
        "1.5",
        "1..5s",
        "0x10s",
        "1e3s",
        "--1s",
        "9223372036854775808ns",
        "-9223372036854775809ns",
        "2562048h",
        "99999999999999999999ns",
        "5124095576030431h",  // whole hours overflow before the unit is applied
    };
    for (const std::string& text : rejected) {
        EXPECT_FALSE(duration::ParseDuration(text).has_value()) << text;
    }
}

}  // namespace
