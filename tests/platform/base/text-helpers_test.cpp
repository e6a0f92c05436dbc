/*
 * Pins down the small text helpers byte by byte: hex digits in both directions, decimal numbers
 * with optional zero padding, splitting at commas and trimming blanks. Each test feeds fixed
 * inputs, mostly from a table, and compares the exact output. No state is shared between the
 * tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/ascii.hpp"
#include "platform/base/comma-list.hpp"
#include "platform/base/decimal.hpp"
#include "platform/base/hex.hpp"

namespace {

TEST(Hex, DigitValues) {
    // Covers the whole ASCII range, so characters just outside the digit ranges, such as '/', ':',
    // 'G' and 'g', must give -1 too.
    for (int i = 0; i < 128; ++i) {
        const char c = static_cast<char>(i);
        int want = -1;
        if (c >= '0' && c <= '9') {
            want = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            want = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            want = c - 'A' + 10;
        }
        EXPECT_EQ(hex::DigitValue(c), want) << i;
    }
    // Where char is signed this value is negative, so a lookup that used it directly as an index
    // would read before its table.
    EXPECT_EQ(hex::DigitValue('\xff'), -1);
    std::string out;
    hex::AppendByte(out, 0xaf);
    hex::AppendByte(out, 0x0e, hex::UpperDigits);
    EXPECT_EQ(out, "af0E");
    const unsigned char bytes[] = {0x00, 0x7f, 0xff};
    // Two characters for each of the three bytes and no room for a terminator, which is why the
    // string below is built with an explicit length.
    char text[6];
    hex::EncodeTo(text, bytes, 3);
    EXPECT_EQ(std::string(text, 6), "007fff");
}

TEST(Decimal, Digits) {
    struct {
        uint64_t v;
        size_t width;
        std::string plain, padded;
    } cases[] = {
        {0, 0, "0", "0"},
        {0, 3, "0", "000"},
        {7, 2, "7", "07"},
        {1234, 2, "1234", "1234"},
        {UINT64_MAX, 0, "18446744073709551615", "18446744073709551615"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimal::Digits(c.v).View(), c.plain);
        // Starting with a character in place shows that Append adds to the string instead of
        // replacing it.
        std::string out = "x";
        decimal::Append(out, c.v);
        EXPECT_EQ(out, "x" + c.plain);
        out.clear();
        // The width is a minimum: 7 at width 2 becomes 07, while 1234 at width 2 keeps all its
        // digits.
        decimal::AppendPadded(out, c.v, c.width);
        EXPECT_EQ(out, c.padded) << c.v << " width " << c.width;
    }
}

TEST(CommaList, EveryPieceInOrder) {
    struct {
        std::string list;
        std::vector<std::string> items;
    } cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a,b", {"a", "b"}},
        {",a,,b,", {"", "a", "", "b", ""}},
        {"\"x,y\", z", {"\"x", "y\"", " z"}},  // quotes protect nothing
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        commalist::ForEachItem(c.list, [&got](std::string_view item) { got.emplace_back(item); });
        EXPECT_EQ(got, c.items) << c.list;
    }
}

TEST(Ascii, TrimBlanksDropsSpacesAndTabsAtBothEnds) {
    struct {
        std::string_view in, out;
    } cases[] = {
        {"", ""},       {" \t ", ""},       {"chunked", "chunked"}, {" \tchunked\t ", "chunked"},
        {"a b", "a b"}, {"\ra\n", "\ra\n"},  // only space and tab are blanks
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii::TrimBlanks(c.in), c.out) << "[" << c.in << "]";
    }
}

}  // namespace
