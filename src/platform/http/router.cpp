/*
 * Routes requests by host once their path is known to be clean. Adding a route records its
 * position in a name table or as the first catch-all, and routeFor picks the lowest position that
 * matches, so the order of adding decides. ServeHTTP and MatchHost both go through routeFor and so
 * agree. Each route keeps its bare handler beside the wrapped one, which lets Use rebuild the
 * chain.
 */
#include "platform/http/router.hpp"

#include <algorithm>
#include <string_view>

#include "platform/http/url.hpp"
#include "platform/pathutil/pathutil.hpp"

namespace http {

std::string CleanRequestPath(std::string_view path) {
    if (path.empty()) {
        return "/";
    }
    std::string rooted;
    if (path.front() != '/') {
        rooted.reserve(path.size() + 1);
        rooted.push_back('/');
        rooted.append(path);
        // path now views rooted, which is why rooted is declared outside this block.
        path = rooted;
    }
    std::string clean = pathutil::Clean(path);
    // Cleaning drops a trailing slash, so it is put back, except on the root, which would become
    // "//": "a//b/../c/" ends as "/a/c/".
    if (path.back() == '/' && clean != "/") {
        clean.push_back('/');
    }
    return clean;
}

// A clean path is rooted and has no empty, "." or ".." element, bar the
// empty one after a trailing slash.
bool IsCleanRequestPath(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    // For "/a/", start moves from 1 to 3, the size, and the loop ends before the empty last
    // element; "/a//" still has an empty element at 3 and is refused.
    for (size_t start = 1; start < path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view element = path.substr(start, end - start);
        if (element.empty() || element == "." || element == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

namespace {

void redirectToClean(ResponseWriter& w, const Request& r, std::string_view cleanPath) {
    std::string location;
    if (!r.Url.Scheme.empty()) {
        location.append(r.Url.Scheme).append("://").append(r.Url.Host);
    }
    // The path was decoded, so it is escaped again; a decoded "?" would otherwise begin a query.
    location.append(EscapePath(cleanPath));
    if (r.Url.ForceQuery) {
        location.push_back('?');
        location.append(r.Url.RawQuery);
    }
    w.Header().Set("Location", location);
    w.WriteHeader(301);
}

void notFound(ResponseWriter& w, const Request&) {
    static constexpr std::string_view body = "404 page not found\n";
    w.Header().Set("Content-Type", "text/plain; charset=utf-8");
    w.Header().Set("X-Content-Type-Options", "nosniff");
    w.WriteHeader(404);
    (void)w.Write(body);
}

}  // namespace

// The name is recorded before it is moved from, with the position addRoute is about to fill.
// emplace leaves an existing entry alone, so the first route of a name keeps it.
void Router::AddHostRoute(std::string name, Handler handler) {
    route r;
    (name.find(':') != std::string::npos ? withPort : withoutPort).emplace(name, routes.size());
    r.name = std::move(name);
    r.handler = std::move(handler);
    addRoute(std::move(r));
}

void Router::AddCatchAll(Handler handler) {
    route r;
    r.catchAll = true;
    r.handler = std::move(handler);
    if (!firstCatchAll) {
        firstCatchAll = routes.size();
    }
    addRoute(std::move(r));
}

void Router::Use(Middleware middleware) {
    middlewares.push_back(std::move(middleware));
    for (route& r : routes) {
        // Wrapping starts again from the bare handler; wrapping r.wrapped would apply the earlier
        // middlewares twice.
        r.wrapped = wrap(r.handler);
    }
}

void Router::addRoute(route r) {
    r.wrapped = wrap(r.handler);
    routes.push_back(std::move(r));
}

Handler Router::wrap(const Handler& h) const {
    Handler out = h;
    // Going backwards puts the first middleware outermost: A, then B, gives A(B(h)).
    for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it) {
        out = (*it)(std::move(out));
    }
    return out;
}

void Router::ServeHTTP(ResponseWriter& w, const Request& r) const {
    if (!IsCleanRequestPath(r.Url.Path)) {
        redirectToClean(w, r, CleanRequestPath(r.Url.Path));
        return;
    }
    if (const route* rt = routeFor(r.Host)) {
        rt->wrapped(w, r);
        return;
    }
    notFound(w, r);
}

const Router::route* Router::routeFor(std::string_view host) const {
    // routes.size() stands for no match. With "a.com" at 0, a catch-all at 1 and "a.com:80" at 2,
    // host "a.com:80" starts at 1, stays there after withPort, and ends at 0.
    size_t first = firstCatchAll.value_or(routes.size());
    const size_t colon = host.find(':');
    // Only a host with a ":" can equal a name that has one.
    if (colon != std::string_view::npos && !withPort.empty()) {
        if (const auto at = withPort.find(host); at != withPort.end()) {
            first = std::min(first, at->second);
        }
    }
    if (const auto at = withoutPort.find(host.substr(0, colon)); at != withoutPort.end()) {
        first = std::min(first, at->second);
    }
    return first < routes.size() ? &routes[first] : nullptr;
}

std::optional<std::string_view> Router::MatchHost(std::string_view host) const {
    const route* rt = routeFor(host);
    if (rt == nullptr || rt->catchAll) {
        return std::nullopt;
    }
    // The view points into the route's own name, so it is good only while the routes stay
    // unchanged.
    return rt->name;
}

Handler Router::AsHandler() const {
    return [this](ResponseWriter& w, const Request& r) { ServeHTTP(w, r); };
}

}  // namespace http
