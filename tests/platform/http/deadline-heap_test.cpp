/*
 * Checks that http::DeadlineAfter adds a timeout to a clock reading without overflowing: a sum at
 * or past the clock's end, or a timeout of zero or less, gives the clock's last time point, which
 * stands for no limit.
 */
#include "platform/http/deadline-heap.hpp"

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

TEST(DeadlineAfter, SaturatesAtTheClocksEnd) {
    constexpr Clock::time_point never = Clock::time_point::max();
    constexpr nanoseconds longest = nanoseconds::max();
    const Clock::time_point uptime = Clock::time_point{} + std::chrono::hours(24 * 365);
    struct Case {
        const char* name;
        Clock::time_point from;
        nanoseconds d;
        Clock::time_point want;
    };
    // The edge is tested from both sides: never - uptime lands exactly on the end, one nanosecond
    // less stays an ordinary deadline. With a reading before the epoch, never - from would itself
    // overflow, so the room left can't be computed that way for every reading.
    const Case cases[] = {
        {"an ordinary timeout", uptime, std::chrono::seconds(30), uptime + std::chrono::seconds(30)},
        {"zero is no limit", uptime, nanoseconds::zero(), never},
        {"negative is no limit", uptime, nanoseconds(-1), never},
        {"the longest duration", uptime, longest, never},
        {"the longest duration at the clock's start", Clock::time_point{}, longest, never},
        {"just past the clock's end", uptime, never - uptime, never},
        {"just within the clock's end", uptime, never - uptime - nanoseconds(1), never - nanoseconds(1)},
        {"from a reading before the epoch", Clock::time_point{} - std::chrono::hours(1), longest / 2,
         Clock::time_point{} - std::chrono::hours(1) + longest / 2},
        {"from the clock's end", never, nanoseconds(1), never},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(http::DeadlineAfter(c.from, c.d), c.want) << c.name;
    }
}

}  // namespace
