/*
 * Holds the http helpers to fixed tables of input and expected output: decoding and encoding of
 * path escapes, the split of a request target into URL fields, and the check of a Host header
 * value. Refusal shows as an empty result or as false, so accepted inputs are paired with refused
 * ones. The target rows run through one shared URL object as well as a fresh one, which makes
 * their order part of the test.
 */
#include "platform/http/url.hpp"

#include <gtest/gtest.h>

namespace {

TEST(UnescapePath, ResolvesEscapesAndRejectsBrokenOnes) {
    struct Case {
        std::string in;
        bool ok;
        std::string out;
    };
    // Escapes take hex digits of either case, and '+' stays a plus instead of becoming a space.
    // The %00 row gives its length, 2, because a string built from the bare literal would end at
    // the NUL.
    const Case cases[] = {
        {"/plain/path", true, "/plain/path"},
        {"/a%20b", true, "/a b"},
        {"/%2Fx%2fy", true, "//x/y"},
        {"/a+b", true, "/a+b"},
        {"/%e2%82%AC", true, "/\xe2\x82\xac"},
        {"/%00", true, std::string("/\0", 2)},
        {"/%", false, ""},
        {"/%4", false, ""},
        {"/%zz", false, ""},
        {"/%g0", false, ""},
    };
    for (const Case& c : cases) {
        auto got = http::UnescapePath(c.in);
        ASSERT_EQ(got.has_value(), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(*got, c.out) << c.in;
        }
    }
}

TEST(EscapePath, KeepsOnlyTheSafeBytes) {
    EXPECT_EQ(http::EscapePath("/azAZ09-_.~$&+,/:;=@"), "/azAZ09-_.~$&+,/:;=@");
    // A '%' in the input is data like any other byte: "d%e" becomes "d%25e".
    EXPECT_EQ(http::EscapePath("/a b?c#d%e"), "/a%20b%3Fc%23d%25e");
    EXPECT_EQ(http::EscapePath("/\"<>\\^`{|}!'()*[]"), "/%22%3C%3E%5C%5E%60%7B%7C%7D%21%27%28%29%2A%5B%5D");
    EXPECT_EQ(http::EscapePath("/\xe2\x82\xac\x7f\x01"), "/%E2%82%AC%7F%01");
    EXPECT_EQ(http::EscapePath(""), "");
}

TEST(ParseRequestTarget, OriginAndAbsoluteForms) {
    struct Case {
        std::string target;
        std::string scheme, host, path, rawPath, rawQuery;
        bool forceQuery;
    };
    // Path holds the decoded form and RawPath the bytes as sent. The query starts at the first
    // '?', so "/a?b?c" leaves "b?c", and forceQuery is true in each row with a '?', whether or not
    // a query follows. The scheme is lowered while the host keeps its case, and "user@" is
    // dropped.
    const Case cases[] = {
        {"/", "", "", "/", "/", "", false},
        {"/pkg/sub?go-get=1", "", "", "/pkg/sub", "/pkg/sub", "go-get=1", true},
        {"/a?", "", "", "/a", "/a", "", true},
        {"/a?b?c", "", "", "/a", "/a", "b?c", true},
        {"//pkg/./x", "", "", "//pkg/./x", "//pkg/./x", "", false},
        {"/a%20b/%3F", "", "", "/a b/?", "/a%20b/%3F", "", false},
        {"/a#frag", "", "", "/a#frag", "/a#frag", "", false},
        {"http://example.org/p?q=1", "http", "example.org", "/p", "/p", "q=1", true},
        {"HTTP://Example.org:8080/p", "http", "Example.org:8080", "/p", "/p", "", false},
        {"http://example.org", "http", "example.org", "", "", "", false},
        {"http://example.org?x", "http", "example.org", "", "", "x", true},
        {"http://user@example.org/", "http", "example.org", "/", "/", "", false},
        {"https://[::1]:443/x", "https", "[::1]:443", "/x", "/x", "", false},
        {"http:/only/path", "http", "", "/only/path", "/only/path", "", false},
    };
    // The server parses each request's target into the URL of the one
    // before: nothing of an earlier target may be left in it.
    http::URL reused;
    for (const Case& c : cases) {
        auto u = http::ParseRequestTarget(c.target);
        ASSERT_TRUE(u.has_value()) << c.target;
        ASSERT_TRUE(http::ParseRequestTargetInto(c.target, reused).has_value()) << c.target;
        for (const http::URL* got : {&*u, &reused}) {
            EXPECT_EQ(got->Scheme, c.scheme) << c.target;
            EXPECT_EQ(got->Host, c.host) << c.target;
            EXPECT_EQ(got->Path, c.path) << c.target;
            EXPECT_EQ(got->RawPath, c.rawPath) << c.target;
            EXPECT_EQ(got->RawQuery, c.rawQuery) << c.target;
            EXPECT_EQ(got->ForceQuery, c.forceQuery) << c.target;
        }
    }
}

TEST(ParseRequestTarget, RejectsWhatNoRequestMayCarry) {
    for (const char* target : {"", "*", "pkg/x", "example.org:443", "1http://x/", "http:relative", "http:", "/%zz",
                               "http://exa mple.org/", "http://host/%", "http://a<b/"}) {
        EXPECT_FALSE(http::ParseRequestTarget(target).has_value()) << target;
    }
}

TEST(ValidHostHeader, RegisteredNamesLiteralsAndPorts) {
    for (const char* ok : {"", "example.org", "Example.ORG:8080", "[::1]:80", "127.0.0.1", "a_b-c~d", "x%41"}) {
        EXPECT_TRUE(http::ValidHostHeader(ok)) << ok;
    }
    // '@' is refused here, although ParseRequestTarget accepts a user name before the host.
    for (const char* bad : {"a b", "a/b", "a@b", "a\"b", "a\\b", "a<b", "a\x7f", "\xc3\xa9"}) {
        EXPECT_FALSE(http::ValidHostHeader(bad)) << bad;
    }
}

}  // namespace
