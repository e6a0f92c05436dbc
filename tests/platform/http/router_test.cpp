/*
 * Runs a Router in memory and checks which handler a request reaches, when an unclean path is
 * redirected instead, and how middleware is applied. Handlers made by naming write their own name
 * as the body, and routeOf reads it back from a recorder, so a route can be compared as a plain
 * string. Routes are consulted in the order they were added, so the order of the Add calls in a
 * test is part of what it checks.
 */
#include "platform/http/router.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/recorder.hpp"
#include "platform/http/url.hpp"

namespace {

// request builds what the server would hand the router for a target and a
// Host header.
http::Request request(const std::string& target, const std::string& hostHeader, const std::string& method = "GET") {
    http::Request r;
    r.Method = method;
    r.RequestURI = target;
    auto u = http::ParseRequestTarget(target);
    EXPECT_TRUE(u.has_value()) << target;
    // EXPECT_TRUE does not stop the test, so a target that fails to parse goes on as an empty URL
    // instead of an access to a missing value.
    r.Url = u.value_or(http::URL{});
    r.Header.Add("Host", hostHeader);
    r.Host = r.Url.Host.empty() ? hostHeader : r.Url.Host;
    return r;
}

// The name is captured by value because the handler outlives this call.
http::Handler naming(std::string name) {
    return [name](http::ResponseWriter& w, const http::Request&) { (void)w.Write(name); };
}

// A redirect leaves the body empty, so a path that is not clean gives "" here and not a handler's
// name.
std::string routeOf(const http::Router& router, const http::Request& r) {
    http::ResponseRecorder rec;
    router.ServeHTTP(rec, r);
    return rec.Body;
}

TEST(Router, HostRoutesInOrderThenCatchAll) {
    http::Router router;
    router.AddHostRoute("pkg.example.org", naming("pkg"));
    router.AddHostRoute("example.org:8080", naming("a"));
    router.AddHostRoute("example.org", naming("b"));
    router.AddHostRoute("example.org", naming("shadowed"));
    router.AddHostRoute("", naming("empty"));
    router.AddCatchAll(naming("catch-all"));

    struct Case {
        std::string target, host, route;
    };
    // The route names the handler; MatchHost gives the route's name.
    const std::map<std::string, std::string> names = {
        {"pkg", "pkg.example.org"}, {"a", "example.org:8080"}, {"b", "example.org"}, {"empty", ""}};
    // A port in the request is ignored by names without one: "example.org:9090" misses
    // "example.org:8080" and falls to "example.org". An empty port, as in "example.org:", counts
    // as none, and ":80" leaves an empty host, which the "" route takes. A trailing dot is not
    // stripped, so "example.org." matches no name.
    const Case cases[] = {
        {"/x", "pkg.example.org", "pkg"},
        {"/x", "pkg.example.org:443", "pkg"},
        {"/x", "Pkg.Example.org", "catch-all"},  // the router never folds case
        {"/x", "example.org:8080", "a"},
        {"/x", "example.org:9090", "b"},
        {"/x", "example.org", "b"},
        {"/x", "example.org:", "b"},
        {"/x", "", "empty"},
        {"/x", ":80", "empty"},
        {"/x", "other.org", "catch-all"},
        {"/x", "example.org.", "catch-all"},
        {"http://pkg.example.org/x", "other.org", "pkg"},  // the target's host wins
        {"http://example.org:8080/x", "pkg.example.org", "a"},
    };
    for (const Case& c : cases) {
        const http::Request r = request(c.target, c.host);
        EXPECT_EQ(routeOf(router, r), c.route) << c.target << " host " << c.host;
        const std::optional<std::string_view> matched = router.MatchHost(r.Host);
        // "catch-all" is not in names, so MatchHost must return nullopt for it. The "" route must
        // return an empty name instead, which is a match and not the same as nullopt.
        EXPECT_EQ(matched.has_value(), names.contains(c.route)) << c.host;
        if (matched && names.contains(c.route)) {
            EXPECT_EQ(*matched, names.at(c.route)) << c.host;
        }
    }
}

// Routes are tried in the order they were added, whatever their kind: a
// catch-all added between host routes hides the later ones.
TEST(Router, ACatchAllHidesTheHostRoutesAfterIt) {
    http::Router router;
    router.AddHostRoute("early.example", naming("early"));
    router.AddHostRoute("early.example:8080", naming("early-port"));
    router.AddCatchAll(naming("catch-all"));
    router.AddHostRoute("late.example", naming("late"));
    router.AddHostRoute("early.example", naming("shadowed"));
    router.AddCatchAll(naming("second catch-all"));
    struct Case {
        std::string host, route;
        std::optional<std::string_view> matched;
    };
    // The matched column holds the name as it was added, not the host asked for:
    // "early.example:8080" reports "early.example".
    const Case cases[] = {
        {"early.example", "early", "early.example"},
        {"early.example:8080", "early", "early.example"},  // the name without a port came first
        {"late.example", "catch-all", std::nullopt},
        {"other.example", "catch-all", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(routeOf(router, request("/x", c.host)), c.route) << c.host;
        EXPECT_EQ(router.MatchHost(c.host), c.matched) << c.host;
    }
}

// The first claim of a name keeps it however many routes there are, and a
// name is matched whole, never by a prefix or a suffix.
TEST(Router, ManyHostRoutes) {
    http::Router router;
    constexpr int hosts = 20000;
    for (int i = 0; i < hosts; ++i) {
        router.AddHostRoute("h" + std::to_string(i) + ".example", naming(std::to_string(i)));
    }
    router.AddHostRoute("h7.example", naming("shadowed"));
    router.AddHostRoute("h7.example:81", naming("port"));
    router.AddCatchAll(naming("catch-all"));
    // "h7.example:81" reaches 7, since the plain name was added long before the one with the port.
    // "h1999.example" differs from "h19999.example" by one digit and must not be confused with it;
    // "h20000.example" is one past the last name added.
    const std::pair<std::string, std::string> cases[] = {
        {"h0.example", "0"},         {"h7.example:81", "7"},
        {"h19999.example", "19999"}, {"h19999.example:443", "19999"},
        {"h1999.example", "1999"},   {"h20000.example", "catch-all"},
        {"h1.exampl", "catch-all"},  {"xh1.example", "catch-all"},
    };
    for (const auto& [host, route] : cases) {
        EXPECT_EQ(routeOf(router, request("/x", host)), route) << host;
    }
}

// A name added with a port does not match a host that gives none, nor one that gives another port.
TEST(Router, NamesWithPortNeedThatExactPort) {
    http::Router router;
    router.AddHostRoute("example.org:8080", naming("port"));
    router.AddCatchAll(naming("catch-all"));
    EXPECT_EQ(routeOf(router, request("/", "example.org:8080")), "port");
    EXPECT_EQ(routeOf(router, request("/", "example.org")), "catch-all");
    EXPECT_EQ(routeOf(router, request("/", "example.org:80")), "catch-all");
}

// With no catch-all to fall back on, the router answers by itself.
TEST(Router, WithoutAnyRouteAnswers404) {
    http::Router router;
    http::ResponseRecorder rec;
    router.ServeHTTP(rec, request("/", "example.org"));
    EXPECT_EQ(rec.Code, 404);
}

TEST(Router, UncleanPathsAreRedirectedBeforeRouting) {
    struct Case {
        std::string target;
        std::string location;  // "" when the request is routed as it is
    };
    // In the first case the doubled slash shrinks to one, "." is dropped, "sub/.." cancels out and
    // the query is carried over untouched. A ".." at the root stays at the root, and a trailing
    // slash is kept. Escapes stay as written: were %3F decoded in the Location, the rest of the
    // path would turn into a query.
    const Case cases[] = {
        {"//pkg/./sub/../x?go-get=1", "/pkg/x?go-get=1"},
        {"/pkg/", ""},
        {"/pkg", ""},
        {"/", ""},
        {"/pkg/..", "/"},
        {"/pkg/../", "/"},
        {"/..", "/"},
        {"/a//b/", "/a/b/"},
        {"/a/./b?", "/a/b?"},
        {"/a/./b?x=1&y=%41", "/a/b?x=1&y=%41"},
        {"/a/../b%20c", "/b%20c"},
        {"/x/../%3F%23%25", "/%3F%23%25"},
        {"/x/../caf%C3%A9", "/caf%C3%A9"},
        {"/x/../a;b=c,d@e", "/a;b=c,d@e"},
        {"http://example.org", "http://example.org/"},
        {"http://example.org/a/../b?q", "http://example.org/b?q"},
    };
    for (const Case& c : cases) {
        int handlerRuns = 0;
        http::Router router;
        // The wrapper marks what passes through it, which tells an answer from a routed handler
        // apart from the router's own redirect.
        router.Use([](http::Handler next) {
            return [next](http::ResponseWriter& w, const http::Request& r) {
                w.Header().Set("X-Wrapped", "1");
                next(w, r);
            };
        });
        router.AddCatchAll([&](http::ResponseWriter& w, const http::Request&) {
            ++handlerRuns;
            w.WriteHeader(200);
        });
        // Both methods are redirected alike, and a clean path runs the handler once for each,
        // hence the count of 2 below.
        for (const std::string method : {"GET", "POST"}) {
            http::ResponseRecorder rec;
            router.ServeHTTP(rec, request(c.target, "unknown.org", method));
            if (c.location.empty()) {
                EXPECT_EQ(rec.Code, 200) << c.target;
                EXPECT_EQ(rec.Sent.Get("X-Wrapped"), "1") << c.target;
                continue;
            }
            EXPECT_EQ(rec.Code, 301) << c.target;
            EXPECT_EQ(rec.Sent.Get("Location"), c.location) << c.target;
            EXPECT_FALSE(rec.Sent.Has("X-Wrapped")) << c.target;
            EXPECT_EQ(rec.Body, "") << c.target;
            // Body alone would not show a Write call with no bytes; the count of writes does.
            EXPECT_EQ(rec.Writes, 0) << c.target;
        }
        EXPECT_EQ(handlerRuns, c.location.empty() ? 2 : 0) << c.target;
    }
}

// The quick test stands in for cleaning a path, so it must agree with it on
// every path: all those of up to eight slashes, dots and letters.
TEST(Router, CleanPathTestAgreesWithCleaning) {
    const std::string alphabet = "/.a";
    std::vector<std::string> paths = {""};
    // Paths are visited by index while the loop appends to the same vector, which would invalidate
    // iterators. The copy of paths[at] is needed for the same reason: push_back may move the
    // strings.
    for (size_t at = 0; at < paths.size(); ++at) {
        const std::string path = paths[at];
        EXPECT_EQ(http::IsCleanRequestPath(path), http::CleanRequestPath(path) == path) << '"' << path << '"';
        if (path.size() < 8) {
            for (char c : alphabet) {
                paths.push_back(path + c);
            }
        }
    }
    // One path of each length from 0 to 8 over three characters: 1 + 3 + 9 + ... + 6561 = 9841.
    // The check guards against the loop quietly covering less.
    EXPECT_EQ(paths.size(), 9841u);
}

TEST(Router, MiddlewareWrapsEveryRouteOnceAtBuildTime) {
    int wraps = 0;
    std::vector<std::string> seen;
    http::Router router;
    router.AddHostRoute("example.org", naming("zone"));
    // Use comes after one route and before the other, and both must end up wrapped.
    router.Use([&](http::Handler next) {
        ++wraps;
        // The handler runs long after this function has returned, so next is copied, while seen is
        // shared by reference to gather the hosts of all requests.
        return [&seen, next](http::ResponseWriter& w, const http::Request& r) {
            seen.push_back(r.Host);
            w.Header().Set("Server", "test");
            next(w, r);
        };
    });
    router.AddCatchAll(naming("catch-all"));
    const int wrapsBuilt = wraps;
    // One wrap for the host route and one for the catch-all. Serving must not add to it, which the
    // comparison after the loop confirms.
    EXPECT_EQ(wrapsBuilt, 2);
    for (int i = 0; i < 3; ++i) {
        for (const char* host : {"example.org", "other.org"}) {
            http::ResponseRecorder rec;
            router.ServeHTTP(rec, request("/p", host));
            EXPECT_EQ(rec.Sent.Get("Server"), "test") << host;
        }
    }
    EXPECT_EQ(wraps, wrapsBuilt);
    // Three rounds of two hosts, each passing the middleware once; a route wrapped twice would
    // show as more.
    EXPECT_EQ(seen.size(), 6u);
}

TEST(Router, AsHandlerServesThroughTheRouter) {
    http::Router router;
    router.AddHostRoute("example.org", naming("zone"));
    // The handler stands for the whole router, so it picks the route by the request's host as
    // ServeHTTP does.
    const http::Handler h = router.AsHandler();
    http::ResponseRecorder rec;
    h(rec, request("/p", "example.org"));
    EXPECT_EQ(rec.Body, "zone");
}

}  // namespace
