/*
 * Checks that a page's entity tag is its quoted SHA-1 digest and that tags sent back by a client
 * are reduced to the bare text between quotes. Single tags go through GetETagValue, and whole
 * header lists through GetETagValues, which splits first.
 */
#include "web/utils/etag.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using web::utils::BufferedWriter;
using web::utils::GetETagValue;
using web::utils::GetETagValues;
using web::utils::GetValueForETagUsingBufferedWriter;

TEST(ETag, TagIsQuotedDigestOfThePage) {
    BufferedWriter empty;
    EXPECT_EQ(GetValueForETagUsingBufferedWriter(empty), "\"da39a3ee5e6b4b0d3255bfef95601890afd80709\"");

    BufferedWriter page;
    (void)page.Write("abc");
    EXPECT_EQ(GetValueForETagUsingBufferedWriter(page), "\"a9993e364706816aba3e25717850c26c9cd0d89d\"");
    // Taking the digest must leave the buffer as it was, since the same bytes form the page.
    EXPECT_EQ(page.Data, "abc");
}

TEST(ETag, ValueIsTextBetweenOutermostQuotes) {
    struct Case {
        std::string tag;
        std::string value;
    };
    // The value runs from the first quote to the last, so the W/ mark falls away and weak and
    // strong tags read alike. A lone quote, an empty pair and * all give an empty value.
    const std::vector<Case> cases = {
        {"\"abc\"", "abc"},
        {"W/\"abc\"", "abc"},
        {"  \"abc\"  ", "abc"},
        {"x\"abc\"y", "abc"},
        {"\"a\"b\"", "a\"b"},
        {"\"a\" , \"b\"", "a\" , \"b"},
        {"\"a\"\"", "a\""},
        {"\"x\"", "x"},
        {"", ""},
        {"abc", ""},
        {"\"", ""},
        {"\"\"", ""},
        {"W/\"\"", ""},
        {"\"abc", ""},
        {"abc\"", ""},
        {"*", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetETagValue(c.tag), c.value) << "tag [" << c.tag << "]";
    }
}

TEST(ETag, ValuesSplitAtEveryComma) {
    struct Case {
        std::string header;
        std::vector<std::string> values;
    };
    const std::vector<Case> cases = {
        {"\"a\"", {"a"}},
        {"\"a\", \"b\"", {"a", "b"}},
        {"W/\"a\",\"b\"", {"a", "b"}},
        {"\"a\",,\"b\",", {"a", "b"}},
        {"\"a\", \"a\"", {"a", "a"}},
        {"\"b\", junk, \"a\"", {"b", "a"}},
        // A comma inside quotes still splits: neither half has two quotes.
        {"\"a,b\"", {}},
        {"\"a,b\", \"c\"", {"c"}},
        {"*", {}},
        {",", {}},
        {"", {}},
        {"\"\"", {}},
        {"junk", {}},
    };
    for (const Case& c : cases) {
        // The views own no text, so the header they came from must stay alive; here it sits in the
        // table.
        const std::vector<std::string_view> got = GetETagValues(c.header);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.values) << "header [" << c.header << "]";
    }
}

}  // namespace
