/*
 * Pins httpdate to one fixed GMT date form by checking Format against known dates, Parse against
 * near misses of that form, and the two against each other.
 */
#include "platform/httpdate/httpdate.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

TEST(HttpDate, FormatsInGMTDroppingFractions) {
    // The 999ms must be cut, not rounded: 37.999 seconds still prints as 37.
    const auto t = sys_days{1994y / November / 6} + 8h + 49min + 37s + 999ms;
    EXPECT_EQ(httpdate::Format(t), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(httpdate::Format(sys_days{2026y / December / 20}), "Sun, 20 Dec 2026 00:00:00 GMT");
}

TEST(HttpDate, ParsesOnlyTheFixedForm) {
    auto ok = httpdate::Parse("Sun, 06 Nov 1994 08:49:37 GMT");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, sys_days{1994y / November / 6} + 8h + 49min + 37s);
    for (const char* bad : {
             "Sunday, 06-Nov-94 08:49:37 GMT",  // the RFC 850 form
             "Sun Nov  6 08:49:37 1994",        // the asctime form
             "Sun, 06 Nov 1994 08:49:37 UTC",
             "sun, 06 Nov 1994 08:49:37 GMT",
             "Sun, 6 Nov 1994 08:49:37 GMT",
             "Sun, 31 Feb 1994 08:49:37 GMT",
             "Sun, 06 Nov 1994 24:00:00 GMT",
             "Sun, 06 Nov 1994 08:49:37 GMT ",
             "",
             "GMT",
         }) {
        EXPECT_FALSE(httpdate::Parse(bad)) << bad;
    }
}

TEST(HttpDate, RoundTrips) {
    // Format drops fractions, so the current time is cut to whole seconds first; otherwise the
    // parsed value would differ by the lost part.
    const auto t = floor<seconds>(system_clock::now());
    EXPECT_EQ(httpdate::Parse(httpdate::Format(t)), t);
}

}  // namespace
