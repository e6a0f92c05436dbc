#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace http {

using Middleware = std::function<Handler(Handler)>;

// CleanRequestPath gives the form every routed path must have: rooted,
// lexically clean, and keeping a trailing slash the client gave.
std::string CleanRequestPath(std::string_view path);

// IsCleanRequestPath tells, without building it, whether CleanRequestPath
// gives path back unchanged, as it does for nearly every request.
bool IsCleanRequestPath(std::string_view path);

// Router sends each request to the first matching route, after answering a
// path that is not in clean form with 301 to the clean path. It is built
// completely before serving and only read afterwards, so it needs no lock.
// Host routes are found by their name in a table, so a request costs the
// same with one host or with many.
class Router {
  public:
    // AddHostRoute matches requests whose host equals name exactly. Unless
    // name holds a ":", the request host's port is ignored. Names are not
    // case-folded here: callers lower-case what they configure.
    void AddHostRoute(std::string name, Handler handler);

    // AddCatchAll matches every path beginning with "/", which after
    // cleaning is every request.
    void AddCatchAll(Handler handler);

    // Use wraps the handler of every route, present and future; the first
    // middleware added is the outermost. Redirects to clean paths bypass it.
    void Use(Middleware middleware);

    void ServeHTTP(ResponseWriter& w, const Request& r) const;

    // MatchHost gives the name of the host route that a request with this
    // host reaches, by the same rules ServeHTTP routes with; nothing when
    // the request reaches a catch-all or no route at all.
    std::optional<std::string_view> MatchHost(std::string_view host) const;

    // AsHandler gives ServeHTTP as a Handler; the router must outlive it.
    Handler AsHandler() const;

  private:
    struct route {
        bool catchAll = false;
        std::string name;
        Handler handler;
        Handler wrapped;
    };

    struct nameHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using nameTable = std::unordered_map<std::string, size_t, nameHash, std::equal_to<>>;

    void addRoute(route r);
    Handler wrap(const Handler& h) const;
    // routeFor is the one place a host is matched: the earliest of the
    // route named as the host with its port, the route named as the host
    // without it, and the first catch-all.
    const route* routeFor(std::string_view host) const;

    std::vector<route> routes;
    // The position in routes of the first route of each name; a later
    // route of the same name is never reached. Names with a port are
    // compared with the whole host, the others with the host before its
    // first ":".
    nameTable withPort;
    nameTable withoutPort;
    std::optional<size_t> firstCatchAll;
    std::vector<Middleware> middlewares;
};

}  // namespace http
