#pragma once

#include <functional>
#include <string>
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

    // AsHandler gives ServeHTTP as a Handler; the router must outlive it.
    Handler AsHandler() const;

  private:
    struct route {
        bool catchAll = false;
        bool nameHasPort = false;
        std::string name;
        Handler handler;
        Handler wrapped;
    };

    void addRoute(route r);
    Handler wrap(const Handler& h) const;

    std::vector<route> routes;
    std::vector<Middleware> middlewares;
};

}  // namespace http
