/*
 * Checks how byte ranges are read from a Range header value for a page of known size, and how one
 * is written back as a Content-Range field. A range is held as start and length, so an item
 * "first-last" is expected as {first, last - first + 1}. GetRange judges a single item and gives
 * nullopt when it refuses it, while GetRanges splits a whole header and drops refused pieces
 * without failing the rest.
 */
#include "web/utils/content-range-value.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using web::utils::ContentRangeValue;
using web::utils::GetRange;
using web::utils::GetRanges;

TEST(ContentRange, ToFieldNamesFirstAndLastByte) {
    EXPECT_EQ((ContentRangeValue{0, 10}).ToField(1000), "bytes 0-9/1000");
    // A one-byte range names its position twice, as 999 + 1 - 1 = 999. GetRange refuses an item of
    // that form, so the two are not inverses.
    EXPECT_EQ((ContentRangeValue{999, 1}).ToField(1000), "bytes 999-999/1000");
    EXPECT_EQ((ContentRangeValue{20, 10}).ToField(1000), "bytes 20-29/1000");
}

TEST(ContentRange, GetRangeAgainstThousandBytePage) {
    struct Case {
        std::string item;
        std::optional<ContentRangeValue> want;
    };
    // On 1000 bytes a suffix counts back from the end: "-10" starts at 1000 - 10 = 990. Numbers
    // are decimal even with leading zeros, so "007-010" covers 7 to 10, four bytes. Spaces around
    // a number are skipped, but tabs and spaces between digits are not.
    const std::vector<Case> cases = {
        {"0-9", ContentRangeValue{0, 10}},
        {"0-999", ContentRangeValue{0, 1000}},
        {"998-999", ContentRangeValue{998, 2}},
        {"990-", ContentRangeValue{990, 10}},
        {"0-", ContentRangeValue{0, 1000}},
        {"999-", ContentRangeValue{999, 1}},
        {"-10", ContentRangeValue{990, 10}},
        {"-1", ContentRangeValue{999, 1}},
        {"-1000", ContentRangeValue{0, 1000}},
        {" 0 - 9 ", ContentRangeValue{0, 10}},
        {"   5-   ", ContentRangeValue{5, 995}},
        {"+0-+9", ContentRangeValue{0, 10}},
        {"007-010", ContentRangeValue{7, 4}},
        // A negative last position counts like an absent one.
        {"5--3", ContentRangeValue{5, 995}},
        {"5--9223372036854775808", ContentRangeValue{5, 995}},
        {"-+10", ContentRangeValue{990, 10}},
        // Past the end is refused, not cut to fit.
        {"0-1000", std::nullopt},
        {"990-1000", std::nullopt},
        {"-1001", std::nullopt},
        {"1000-", std::nullopt},
        {"1000-1001", std::nullopt},
        // The first position must lie strictly below the last.
        {"4-4", std::nullopt},
        {"5-3", std::nullopt},
        {"0-0", std::nullopt},
        {"-0", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"x", std::nullopt},
        {"5", std::nullopt},
        {"a-9", std::nullopt},
        {"0-b", std::nullopt},
        {"0-9x", std::nullopt},
        {"0x1-9", std::nullopt},
        {"1 2-30", std::nullopt},
        {"\t0-9", std::nullopt},
        {"0-9\t", std::nullopt},
        {"+-9", std::nullopt},
        {"0-+", std::nullopt},
        {"0--", std::nullopt},
        {"++1-9", std::nullopt},
        {"0-1_0", std::nullopt},
        {"0-9223372036854775807", std::nullopt},
        {"0-9223372036854775808", std::nullopt},
        {"0-99999999999999999999999999", std::nullopt},
        {"9223372036854775808-", std::nullopt},
        {"-9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"5--9223372036854775809", std::nullopt},
        {"5--", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetRange(c.item, 1000), c.want) << "item [" << c.item << "]";
    }
}

TEST(ContentRange, GetRangeAtPageSizeLimits) {
    EXPECT_EQ(GetRange("0-0", 0), std::nullopt);
    EXPECT_EQ(GetRange("0-", 0), std::nullopt);
    EXPECT_EQ(GetRange("-1", 0), std::nullopt);
    // An open end reaches the sole byte of a one-byte page, though "0-0" below is refused because
    // its first position is not below its last.
    EXPECT_EQ(GetRange("0-", 1), (ContentRangeValue{0, 1}));
    EXPECT_EQ(GetRange("-1", 1), (ContentRangeValue{0, 1}));
    EXPECT_EQ(GetRange("0-0", 1), std::nullopt);

    // The last position is INT64_MAX - 1, so start plus length comes to exactly INT64_MAX and
    // still fits.
    constexpr int64_t huge = INT64_MAX;
    EXPECT_EQ(GetRange("0-9223372036854775806", huge), (ContentRangeValue{0, huge}));
    EXPECT_EQ(GetRange("9223372036854775806-", huge), (ContentRangeValue{huge - 1, 1}));
    EXPECT_EQ(GetRange("-9223372036854775807", huge), (ContentRangeValue{0, huge}));
}

// Duplicates and overlaps stay as sent, neither merged nor sorted. An empty result does not tell
// an empty header from one whose pieces were all refused.
TEST(ContentRange, GetRangesKeepsValidPiecesInOrder) {
    struct Case {
        std::string header;
        std::vector<ContentRangeValue> want;
    };
    const std::vector<Case> cases = {
        {"bytes=0-9", {{0, 10}}},
        {"0-9", {{0, 10}}},
        {"bytes=0-9,20-29", {{0, 10}, {20, 10}}},
        {"bytes=20-29,0-9", {{20, 10}, {0, 10}}},
        {"bytes=0-9,0-9", {{0, 10}, {0, 10}}},
        {"bytes=0-9,5-14", {{0, 10}, {5, 10}}},
        {"bytes=0-9,x", {{0, 10}}},
        {"bytes=,0-9,,", {{0, 10}}},
        {"bytes= 0 - 9 , -1", {{0, 10}, {999, 1}}},
        {"bytes=0-1000,-1001,1000-", {}},
        {"bytes=", {}},
        {"bytes=x", {}},
        {",", {}},
        {"", {}},
        {"bytes", {}},
        // Only the unit is dropped, so a second one spoils its piece.
        {"bytes=bytes=0-9", {}},
        {"Bytes=0-9", {}},
        {"items=0-9", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetRanges(c.header, 1000), c.want) << "header [" << c.header << "]";
    }
}

TEST(ContentRange, GetRangesTakesThousandsOfRanges) {
    std::string header = "bytes=";
    std::vector<ContentRangeValue> want;
    for (int i = 0; i < 5000; ++i) {
        // Starts stop at 989, so the largest last byte is 998 and every range fits the page.
        const int start = i % 990;
        header += std::to_string(start) + "-" + std::to_string(start + 9) + ",";
        want.push_back({start, 10});
        // Junk after each range makes a limit on pieces differ from one on ranges: the first 33
        // pieces hold only 17 valid ranges.
        header += "junk,";
    }
    EXPECT_EQ(GetRanges(header, 1000), want);
    // Asked to keep a few, it keeps the first valid ones, invalid pieces
    // among them counting for nothing.
    for (const size_t keep : {size_t{0}, size_t{1}, size_t{33}, size_t{5000}}) {
        // A limit of 0 yields an empty list; it does not mean unlimited.
        EXPECT_EQ(GetRanges(header, 1000, keep), std::vector(want.begin(), want.begin() + keep)) << keep;
    }
}

}  // namespace
