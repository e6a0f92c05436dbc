/*
 * Checks that header names and list tokens match in any letter case, and what repeated, empty and
 * absent headers give.
 */
#include "platform/http/header-map.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HasToken, CommaSeparatedCaseInsensitive) {
    EXPECT_TRUE(http::HasToken("close", "close"));
    EXPECT_TRUE(http::HasToken("Keep-Alive, Upgrade", "keep-alive"));
    EXPECT_TRUE(http::HasToken("upgrade ,  CLOSE ", "close"));
    // The whole element has to match, so a longer word that starts with the token does not count.
    EXPECT_FALSE(http::HasToken("closed", "close"));
    EXPECT_FALSE(http::HasToken("", "close"));
}

TEST(HeaderMap, CanonicalNamesAndSetSemantics) {
    EXPECT_EQ(http::CanonicalHeaderName("ETag"), "Etag");
    EXPECT_EQ(http::CanonicalHeaderName("x-content-TYPE-options"), "X-Content-Type-Options");
    EXPECT_EQ(http::CanonicalHeaderName("-a--b"), "-A--B");

    http::HeaderMap h;
    h.Set("ETag", "\"1\"");
    h.Set("etag", "\"2\"");
    ASSERT_EQ(h.Entries().size(), 1u);
    EXPECT_EQ(h.Entries()[0].Name, "Etag");
    EXPECT_EQ(h.Get("ETAG"), "\"2\"");
    EXPECT_EQ(h.Get("Age"), "");
    // Get gives an empty string for an absent name too, so Has is what tells the two apart.
    h.Set("Age", "");
    EXPECT_TRUE(h.Has("age"));
    h.Del("AGE");
    EXPECT_FALSE(h.Has("Age"));
}

TEST(RequestHeaders, FirstOccurrenceOnly) {
    http::RequestHeaders h;
    h.Add("if-none-match", "\"a\"");
    h.Add("If-None-Match", "\"b\"");
    EXPECT_EQ(h.Get("If-None-Match"), "\"a\"");
    // Both lines are kept and counted, though Get reads the first.
    EXPECT_EQ(h.Count("IF-NONE-MATCH"), 2u);
    EXPECT_EQ(h.Get("Range"), "");
}

}  // namespace
