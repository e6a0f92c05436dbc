// Path cleaning and the router's redirect to the clean path.
//
// Input fields (separated by 0x1f): a path, a second path element, a
// request target.
//
// Properties of pathutil:
// - Clean equals a plain stack reading of the cleaning rules; it is
//   idempotent, never empty, keeps a rooted path rooted and an unrooted one
//   unrooted, never holds "//" nor ends in "/" (but for "/"), and a rooted
//   result holds no "." or ".." element;
// - Join and TrimLeadingSlashes follow their rules.
// Properties of the router, for the target and for the path as a decoded
// request path:
// - a request reaches a route only with a rooted clean path (a trailing "/"
//   allowed), unchanged; otherwise the answer is 301 with no body, no
//   middleware header, and a Location that carries the scheme and host of an
//   absolute target and the raw query exactly; the Location's path is
//   percent-encoded (no byte a header cannot carry), decodes to the clean
//   form of the request path, and requesting it is routed without a
//   further redirect.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz-support.hpp"
#include "platform/http/recorder.hpp"
#include "platform/http/request.hpp"
#include "platform/http/router.hpp"
#include "platform/http/url.hpp"
#include "platform/pathutil/pathutil.hpp"

namespace {

std::string refClean(std::string_view path) {
    if (path.empty()) {
        return ".";
    }
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> kept;
    for (std::string_view e : fuzz::Split(path, '/')) {
        if (e.empty() || e == ".") {
            continue;
        }
        if (e == "..") {
            if (!kept.empty() && kept.back() != "..") {
                kept.pop_back();
            } else if (!rooted) {
                kept.push_back(e);
            }
            continue;
        }
        kept.push_back(e);
    }
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        out.append(i == 0 ? "" : "/").append(kept[i]);
    }
    return out.empty() ? "." : out;
}

// routedForm is the form every routed path has: rooted, clean, with the
// client's trailing slash kept.
std::string routedForm(std::string_view path) {
    std::string rooted = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
    std::string clean = refClean(rooted);
    if (rooted.back() == '/' && clean != "/") {
        clean.push_back('/');
    }
    return clean;
}

void checkClean(std::string_view p) {
    const std::string c = pathutil::Clean(p);
    FUZZ_CHECK(c == refClean(p),
               fuzz::Quoted(p) + " cleans to " + fuzz::Quoted(c) + ", want " + fuzz::Quoted(refClean(p)));
    FUZZ_CHECK(pathutil::Clean(c) == c, "not idempotent: " + fuzz::Quoted(c));
    FUZZ_CHECK(!c.empty(), fuzz::Quoted(p));
    FUZZ_CHECK((c.front() == '/') == (!p.empty() && p.front() == '/'), fuzz::Quoted(p) + " -> " + fuzz::Quoted(c));
    FUZZ_CHECK(c.find("//") == std::string::npos, fuzz::Quoted(c));
    FUZZ_CHECK(c == "/" || !c.ends_with('/'), fuzz::Quoted(c));
    const std::vector<std::string_view> elems = fuzz::Split(c, '/');
    bool pastDotDots = false;
    for (size_t i = 0; i < elems.size(); ++i) {
        const std::string_view e = elems[i];
        if (c.front() == '/') {
            FUZZ_CHECK(e != "." && e != "..", "element " + fuzz::Quoted(e) + " in " + fuzz::Quoted(c));
        } else {
            FUZZ_CHECK(e != "." || c == ".", "element \".\" in " + fuzz::Quoted(c));
            // ".." can only lead an unrooted result.
            pastDotDots = pastDotDots || e != "..";
            FUZZ_CHECK(!(pastDotDots && e == ".."), "inner \"..\" in " + fuzz::Quoted(c));
        }
    }
}

void checkJoinAndTrim(std::string_view a, std::string_view b) {
    const std::string j = pathutil::Join({a, b});
    std::string want;
    if (!a.empty()) {
        want = refClean(std::string(a) + "/" + std::string(b));
    } else if (!b.empty()) {
        want = refClean(b);
    }
    FUZZ_CHECK(j == want, "Join(" + fuzz::Quoted(a) + ", " + fuzz::Quoted(b) + ") = " + fuzz::Quoted(j));
    FUZZ_CHECK(pathutil::Join({"", "", a}) == pathutil::Join({a}), fuzz::Quoted(a));

    const std::string_view t = pathutil::TrimLeadingSlashes(a);
    FUZZ_CHECK(!t.starts_with('/') && a.ends_with(t) &&
                   a.substr(0, a.size() - t.size()).find_first_not_of('/') == std::string_view::npos,
               fuzz::Quoted(a) + " trims to " + fuzz::Quoted(t));
}

struct Routed {
    http::ResponseRecorder rec;
    bool reached = false;
    std::string path;
};

Routed route(const http::Router& router, const http::Request& req) {
    Routed out;
    http::ResponseRecorder& rec = out.rec;
    // The handlers record what reached them through the recorder's body.
    router.ServeHTTP(rec, req);
    if (rec.Code != 301) {
        out.reached = rec.Body.starts_with("reached ");
        out.path = rec.Body.substr(std::min<size_t>(8, rec.Body.size()));
    }
    return out;
}

http::Router makeRouter() {
    http::Router router;
    const http::Handler record = [](http::ResponseWriter& w, const http::Request& r) {
        w.WriteHeader(200);
        (void)w.Write("reached " + r.Url.Path);
    };
    router.AddHostRoute("example.org", record);
    router.AddCatchAll(record);
    router.Use([](http::Handler next) {
        return [next](http::ResponseWriter& w, const http::Request& r) {
            w.Header().Set("X-Wrapped", "yes");
            next(w, r);
        };
    });
    return router;
}

void checkRouting(const http::Router& router, const http::Request& req) {
    const Routed first = route(router, req);
    const std::string want = routedForm(req.Url.Path);
    const std::string context = "target " + fuzz::Quoted(req.RequestURI) + " path " + fuzz::Quoted(req.Url.Path) +
                                " -> " + std::to_string(first.rec.Code) + " Location " +
                                fuzz::Quoted(first.rec.Sent.Get("Location")) + " body " + fuzz::Quoted(first.rec.Body);
    FUZZ_CHECK(first.rec.WriteHeaderCalls == 1, context);
    if (want == req.Url.Path) {
        FUZZ_CHECK(first.rec.Code == 200 && first.reached && first.path == req.Url.Path, context);
        FUZZ_CHECK(first.rec.Sent.Get("X-Wrapped") == "yes", context);
        return;
    }
    FUZZ_CHECK(first.rec.Code == 301 && first.rec.Body.empty() && !first.rec.Sent.Has("X-Wrapped"), context);
    std::string_view location = first.rec.Sent.Get("Location");
    // The query is echoed raw, so bytes above 0x7f may pass; no byte that
    // would end or split the header line may.
    for (char c : location) {
        const auto b = static_cast<unsigned char>(c);
        FUZZ_CHECK(b > 0x20 && b != 0x7f, context);
    }
    if (!req.Url.Scheme.empty()) {
        const std::string origin = req.Url.Scheme + "://" + req.Url.Host;
        FUZZ_CHECK(location.starts_with(origin), context);
        location.remove_prefix(origin.size());
    }
    const size_t question = location.find('?');
    FUZZ_CHECK((question != std::string_view::npos) == req.Url.ForceQuery, context);
    if (question != std::string_view::npos) {
        FUZZ_CHECK(location.substr(question + 1) == req.Url.RawQuery, context);
    }
    const std::string_view encoded = location.substr(0, question);
    for (size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("-_.~$&+,/:;=@").find(c) != std::string_view::npos;
        const bool escape = c == '%' && i + 2 < encoded.size() &&
                            std::string_view("0123456789ABCDEF").find(encoded[i + 1]) != std::string_view::npos &&
                            std::string_view("0123456789ABCDEF").find(encoded[i + 2]) != std::string_view::npos;
        FUZZ_CHECK(plain || escape, context + "\nbyte " + std::to_string(i) + " of the path not encoded");
    }
    const Result<std::string> decoded = http::UnescapePath(encoded);
    FUZZ_CHECK(decoded && *decoded == want, context + "\nwant path " + fuzz::Quoted(want));
    FUZZ_CHECK(routedForm(*decoded) == *decoded, context);

    // Following the redirect ends at a route, with the clean path.
    const Result<http::URL> next = http::ParseRequestTarget(first.rec.Sent.Get("Location"));
    FUZZ_CHECK(next.has_value(), context + "\nthe Location does not parse as a target");
    http::Request again = req;
    again.RequestURI = first.rec.Sent.Get("Location");
    again.Url = *next;
    const Routed second = route(router, again);
    FUZZ_CHECK(second.rec.Code == 200 && second.reached && second.path == want,
               context + "\nfollowing it: " + std::to_string(second.rec.Code) + " Location " +
                   fuzz::Quoted(second.rec.Sent.Get("Location")));
}

// A request line cannot carry spaces or control bytes; the server refuses
// such targets before routing.
bool targetCharsOk(std::string_view t) {
    for (char c : t) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Fields in(data, size);
    const std::string_view path = in.Next();
    const std::string_view other = in.Next();
    const std::string_view target = in.Next();

    checkClean(path);
    checkClean(other);
    checkJoinAndTrim(path, other);

    static const http::Router router = makeRouter();

    // The path as the decoded request path, whatever bytes it holds.
    http::Request direct;
    direct.Method = "GET";
    direct.Host = "example.org";
    direct.RequestURI = http::EscapePath(path);
    direct.Url.Path = std::string(path);
    direct.Url.RawPath = direct.RequestURI;
    direct.Url.RawQuery = std::string(other);
    direct.Url.ForceQuery = !other.empty() && targetCharsOk(other) && other.find('#') == std::string_view::npos;
    if (!direct.Url.ForceQuery) {
        direct.Url.RawQuery.clear();
    }
    checkRouting(router, direct);

    // The target as a client sends it.
    if (targetCharsOk(target)) {
        if (const Result<http::URL> u = http::ParseRequestTarget(target)) {
            http::Request req;
            req.Method = "GET";
            req.RequestURI = std::string(target);
            req.Url = *u;
            req.Host = u->Host.empty() ? "example.org" : u->Host;
            checkRouting(router, req);
        }
    }
    return 0;
}
