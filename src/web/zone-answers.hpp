#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "outputMeta/package-meta-tag-outputter.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace web {

struct PageHandler;

// answeredWithoutPage gives the answers a zone sends to a GET or HEAD
// instead of its page, and tells whether it sent one: 404 "Module Not
// Found" under `modulesOnly` for a path under no listed module (the go
// command then reports the import path as unrecognized at once, before any
// version control command runs), and 302 Found to the `browserURL` for a
// request whose query does not ask for go-get=1. Both are short plain-text
// answers with never-cache headers: the configuration, not the page,
// decides them.
bool answeredWithoutPage(const PageHandler& h, http::ResponseWriter& w, const http::Request& r);

// queryAsksForGoGet tells whether a raw query holds the parameter go-get
// with the value 1, its name and value percent-decoded as a form's are.
bool queryAsksForGoGet(std::string_view rawQuery);

// ImportPathOf is the import path of a request path: basePath joined with
// it, without a leading or trailing slash.
std::string ImportPathOf(std::string_view basePath, std::string_view path);

// browserLocation is browserURL with every "{importPath}" replaced by the
// requested import path, percent-encoded for where the placeholder stands
// so that nothing from the request can end the header or change the URL's
// shape: as a URL path, and in the query also "&", "=" and "+".
std::string browserLocation(std::string_view browserURL, std::string_view basePath, std::string_view path);

// browserURLFor is where a browser asking for a path under module m (none:
// nullptr) is sent: the module's own browserURL, else the zone's; empty
// when neither is set.
std::string_view browserURLFor(const PageHandler& h, const outputMeta::Module* m);

}  // namespace web
