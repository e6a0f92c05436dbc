// The go command's pattern lists (GOPRIVATE, GOINSECURE, ...) and its
// choice of proxy, as the check reads them.
#include "cmd/velmora-check/go-environment.hpp"

#include <gtest/gtest.h>

namespace {

TEST(GoEnvironment, PrefixPatternsMatchLeadingElements) {
    struct c {
        const char* globs;
        const char* path;
        bool want;
    };
    // The number of elements in a pattern decides how much of the path is compared: "a.org/x" is
    // held against the first two elements of "a.org/x/y", and "a.org/x/y/z" cannot match a path of
    // two. A star stays inside one element, so "a*x" does not match "a/x".
    const c cases[] = {
        {"a.org", "a.org/x/y", true},    {"a.org/x", "a.org/x/y", true},
        {"a.org/x", "a.org/xy", false},  {"a.org/x/y/z", "a.org/x", false},
        {"*.a.org", "go.a.org/x", true}, {"*.a.org", "a.org/x", false},
        {"*", "a.org/x", true},          {"b.org, a.org ,", "a.org/x", true},
        {"a.org/", "a.org/x", true},     {"a.or[fg]", "a.org/x", true},
        {"a.or[^g]", "a.org/x", false},  {"a.or?", "a.org", true},
        {"a*x", "a/x", false},           {"", "a.org", false},
    };
    for (const c& t : cases) {
        EXPECT_EQ(check::MatchPrefixPatterns(t.globs, t.path), t.want) << t.globs << " " << t.path;
    }
}

TEST(GoEnvironment, ProxyAsTheGoCommandChoosesIt) {
    check::GoEnvironment e;
    e.HttpsProxy = "proxy.internal:3128";
    e.HttpProxy = "http://plain.internal:3128";
    e.NoProxy = "direct.example, .inner.example";
    EXPECT_EQ(check::ProxyFor(e, "https://go.example/x?go-get=1"), "http://proxy.internal:3128");
    EXPECT_EQ(check::ProxyFor(e, "http://go.example/x"), "http://plain.internal:3128");
    EXPECT_EQ(check::ProxyFor(e, "https://direct.example/x"), "");
    EXPECT_EQ(check::ProxyFor(e, "https://sub.direct.example/x"), "");
    EXPECT_EQ(check::ProxyFor(e, "https://a.inner.example/x"), "");
    // Loopback hosts bypass the proxy without standing in NoProxy, whether given as an address
    // with a port or as localhost.
    EXPECT_EQ(check::ProxyFor(e, "https://127.0.0.1:8443/x"), "");
    EXPECT_EQ(check::ProxyFor(e, "https://localhost/x"), "");
    // The star replaces the whole list, so go.example, which went through the proxy above, is now
    // reached directly.
    e.NoProxy = "*";
    EXPECT_EQ(check::ProxyFor(e, "https://go.example/x"), "");
}

}  // namespace
