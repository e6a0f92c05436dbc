// What a zone answers instead of its page: 404 for a path under no listed
// module, 302 to the documentation for people; and the pages of modules.
#include "web/zone-answers.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"
#include "web/page-handler-template-marshal.hpp"
#include "web/page-handler.hpp"

namespace {

using outputMeta::PackageMetaTagOutputter;

// An empty vcs means git, and empty link templates fall back to the shared ones, as ModulePages
// shows. The object sits at namespace scope because handler() hands out its address, so it must
// outlive every handler.
const PackageMetaTagOutputter meta = PackageMetaTagOutputter::Build(
    "go.example.com", "example", "https://github.com", "tree/main{/dir}", "blob/main{/dir}/{file}#L{line}", 1,
    {{"retry", "https://github.com/alice/go-retry", "", "", ""},
     {"libs/parser", "https://gitlab.com/acme/go/parser", "", "-/tree/main{/dir}", "-/blob/main{/dir}/{file}#L{line}"},
     {"proxied", "https://proxy.example.net/mod", "mod", "", ""}});

// An empty browserURL turns the redirect off, so visitors without go-get get the page too.
// MetaOutput only points at meta and does not own it.
web::PageHandler handler(bool modulesOnly, std::string browserURL) {
    web::PageHandler h;
    h.OutputPage = true;
    h.MetaOutput = &meta;
    h.ModulesOnly = modulesOnly;
    h.BrowserURL = std::move(browserURL);
    return h;
}

// Calls the handler directly, with no HTTP parsing in between. The path is therefore taken as
// already decoded and may hold spaces or line breaks, while the query stays raw.
http::ResponseRecorder serve(const web::PageHandler& h, std::string path, std::string query = "",
                             std::string method = "GET") {
    http::Request r;
    r.Method = std::move(method);
    r.Url.Path = std::move(path);
    r.Url.RawQuery = std::move(query);
    http::ResponseRecorder w;
    h.ServeHTTP(w, r);
    return w;
}

// Checks a GET answer only, since HEAD has no body. The 2 is the closing "\r\n": "Found" gives a
// length of 7. The validators must be missing, so that the short text is not taken for a version
// of the page.
void expectShortAnswer(const http::ResponseRecorder& w, int status, const std::string& message) {
    EXPECT_EQ(w.Code, status);
    EXPECT_EQ(w.Body, message + "\r\n");
    EXPECT_EQ(w.Sent.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.Sent.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(w.Sent.Get("Content-Length"), std::to_string(message.size() + 2));
    EXPECT_EQ(w.Sent.Get("Cache-Control"), "max-age=0, no-cache, no-store, must-revalidate");
    EXPECT_EQ(w.Sent.Get("Pragma"), "no-cache");
    EXPECT_FALSE(w.Sent.Has("Etag") || w.Sent.Has("Last-Modified") || w.Sent.Has("Accept-Ranges"));
}

TEST(ZoneAnswers, ModulesOnly) {
    const auto h = handler(true, "");
    // A module matches whole path elements only: /retryx and /libs/parserx merely share leading
    // characters with a listed one, and /libs is just the first half of libs/parser.
    for (const char* path : {"/tolls", "/tolls/sub", "/", "/retryx", "/libs", "/libs/parserx"}) {
        SCOPED_TRACE(path);
        expectShortAnswer(serve(h, path, "go-get=1"), 404, "Module Not Found");
        auto head = serve(h, path, "go-get=1", "HEAD");
        EXPECT_EQ(head.Code, 404);
        EXPECT_EQ(head.Body, "");
        // As with an unknown host, the HEAD form of the 404 leaves the length out.
        EXPECT_FALSE(head.Sent.Has("Content-Length"));
    }
    // Other methods are answered as on every page, known module or not.
    for (const char* path : {"/tolls", "/retry"}) {
        auto options = serve(h, path, "", "OPTIONS");
        EXPECT_EQ(options.Code, 200);
        EXPECT_EQ(options.Sent.Get("Allow"), "OPTIONS, GET, HEAD");
        auto post = serve(h, path, "", "POST");
        EXPECT_EQ(post.Code, 405);
        EXPECT_EQ(post.Body, "");
    }
    // Any depth below a listed module counts as that module, also where its name has two elements.
    for (const char* path : {"/retry", "/retry/sub", "/libs/parser/x", "/proxied"}) {
        auto w = serve(h, path, "go-get=1");
        EXPECT_EQ(w.Code, 200) << path;
        EXPECT_EQ(w.Sent.Get("Content-Type"), "text/html; charset=utf-8");
    }
}

TEST(ZoneAnswers, BrowserURL) {
    const auto h = handler(false, "https://pkg.go.dev/{importPath}");
    struct Case {
        std::string path, query, location;  // location "" for the page
    };
    // The page is given only when a query pair decodes to exactly go-get and 1, in any position.
    // So %2D and %31 still match, while "1x", upper case and "go+get", whose plus decodes to a
    // space, all lead to the redirect. A trailing slash is dropped from the import path, and the
    // query is not carried over.
    const Case cases[] = {
        {"/retry/sub", "", "https://pkg.go.dev/go.example.com/retry/sub"},
        {"/retry/", "", "https://pkg.go.dev/go.example.com/retry"},
        {"/", "", "https://pkg.go.dev/go.example.com"},
        {"/tools", "tab=doc", "https://pkg.go.dev/go.example.com/tools"},
        {"/tools", "go-get=0", "https://pkg.go.dev/go.example.com/tools"},
        {"/tools", "go-get=1x", "https://pkg.go.dev/go.example.com/tools"},
        {"/tools", "go+get=1", "https://pkg.go.dev/go.example.com/tools"},
        {"/tools", "GO-GET=1", "https://pkg.go.dev/go.example.com/tools"},
        // A decoded path is written back encoded, so it cannot end the
        // header or turn into a query or a fragment.
        {"/my repo/a?b#c", "", "https://pkg.go.dev/go.example.com/my%20repo/a%3Fb%23c"},
        {"/x\r\nSet-Cookie: a=b", "", "https://pkg.go.dev/go.example.com/x%0D%0ASet-Cookie:%20a=b"},
        {"/retry", "go-get=1", ""},
        {"/retry", "a=b&go-get=1", ""},
        {"/retry", "go-get=1&a", ""},
        {"/retry", "go%2Dget=%31", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + "?" + c.query);
        auto w = serve(h, c.path, c.query);
        if (c.location.empty()) {
            EXPECT_EQ(w.Code, 200);
            EXPECT_FALSE(w.Sent.Has("Location"));
            continue;
        }
        expectShortAnswer(w, 302, "Found");
        EXPECT_EQ(w.Sent.Get("Location"), c.location);
        // HEAD must send the same Location as GET, only without the text.
        auto head = serve(h, c.path, c.query, "HEAD");
        EXPECT_EQ(head.Code, 302);
        EXPECT_EQ(head.Sent.Get("Location"), c.location);
        EXPECT_EQ(head.Body, "");
    }
    // Even without go-get, only GET and HEAD are redirected; other methods are answered as they
    // are on a page.
    EXPECT_EQ(serve(h, "/retry", "", "OPTIONS").Code, 200);
    EXPECT_EQ(serve(h, "/retry", "", "POST").Code, 405);
}

TEST(ZoneAnswers, BrowserLocation) {
    // Both placeholders are filled, and the slashes at the join and at the end are trimmed:
    // "go.example.com/" and "/a/b/" become go.example.com/a/b.
    EXPECT_EQ(web::browserLocation("https://docs.example/{importPath}?v={importPath}", "go.example.com/", "/a/b/"),
              "https://docs.example/go.example.com/a/b?v=go.example.com/a/b");
    // Without a complete placeholder the template is returned unchanged, which also covers the
    // unclosed brace below. An empty first part adds no slash of its own, so "/a" becomes just
    // "a".
    EXPECT_EQ(web::browserLocation("https://docs.example/", "go.example.com", "/a"), "https://docs.example/");
    EXPECT_EQ(web::browserLocation("https://d/{importPath}", "", "/a"), "https://d/a");
    EXPECT_EQ(web::browserLocation("https://d/{importPath", "e", "/a"), "https://d/{importPath");
    // Encoded for where the placeholder stands: in the query "&", "=" and
    // "+" would split or change the parameter; in the path and the
    // fragment they are left as they are.
    const std::string odd = "/a&b=c+d#e?f g";
    // "#", "?" and the space are escaped in all three places, as each would end the part it stands
    // in or break the URL; only "&", "=" and "+" differ, becoming %26, %3D and %2B in the query.
    EXPECT_EQ(web::browserLocation("https://d/{importPath}?q={importPath}&x=1#{importPath}", "e", odd),
              "https://d/e/a&b=c+d%23e%3Ff%20g?q=e/a%26b%3Dc%2Bd%23e%3Ff%20g&x=1#e/a&b=c+d%23e%3Ff%20g");
    // A "?" after "#" belongs to the fragment and opens no query, so the fragment's rule applies
    // and "&", "=" and "+" stay.
    EXPECT_EQ(web::browserLocation("https://d/#x?q={importPath}", "e", odd), "https://d/#x?q=e/a&b=c+d%23e%3Ff%20g");
}

TEST(ZoneAnswers, QueryAsksForGoGet) {
    // Only "&" separates pairs, so a ";" becomes part of the key or the value and spoils the
    // match. Empty pairs are skipped, and a broken escape such as "1%" or "%3" makes its pair not
    // count.
    const std::pair<const char*, bool> cases[] = {
        {"", false},          {"go-get=1", true},    {"x=1&go-get=1", true}, {"go-get=1&x", true},
        {"go-get=0", false},  {"go-get", false},     {"go-get=", false},     {"go%2Dget=1", true},
        {"go-get=%31", true}, {"go-get=1%", false},  {"go-get=%3", false},   {"&&go-get=1&&", true},
        {";go-get=1", false}, {"go-get=1;x", false},
    };
    for (const auto& [query, want] : cases) {
        EXPECT_EQ(web::queryAsksForGoGet(query), want) << query;
    }
}

// An unknown module under modulesOnly is not sent on to the documentation:
// there is nothing there to read about it.
TEST(ZoneAnswers, UnknownModuleBeforeBrowser) {
    // Both settings are on, so this fixes their order: the module check runs first, and only a
    // listed module reaches the redirect.
    const auto h = handler(true, "https://pkg.go.dev/{importPath}");
    expectShortAnswer(serve(h, "/tolls"), 404, "Module Not Found");
    auto w = serve(h, "/retry/sub");
    EXPECT_EQ(w.Code, 302);
    EXPECT_EQ(w.Sent.Get("Location"), "https://pkg.go.dev/go.example.com/retry/sub");
}

TEST(ZoneAnswers, ModulePages) {
    const auto h = handler(false, "");
    struct Case {
        std::string path, goImport, goSource, link;
    };
    const Case cases[] = {
        {"/retry/sub", "go.example.com/retry git https://github.com/alice/go-retry",
         "go.example.com/retry https://github.com/alice/go-retry https://github.com/alice/go-retry/tree/main{/dir} "
         "https://github.com/alice/go-retry/blob/main{/dir}/{file}#L{line}",
         "https://github.com/alice/go-retry"},
        {"/proxied/x", "go.example.com/proxied mod https://proxy.example.net/mod", "go.example.com/proxied _ _ _",
         "https://proxy.example.net/mod"},
        {"/tools/x", "go.example.com/tools git https://github.com/example/tools",
         "go.example.com/tools https://github.com/example/tools https://github.com/example/tools/tree/main{/dir} "
         "https://github.com/example/tools/blob/main{/dir}/{file}#L{line}",
         "https://github.com/example/tools"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto w = serve(h, c.path);
        EXPECT_EQ(w.Code, 200);
        EXPECT_NE(w.Body.find("<meta name=\"go-import\" content=\"" + c.goImport + "\">\n"), std::string::npos);
        EXPECT_NE(w.Body.find("<meta name=\"go-source\" content=\"" + c.goSource + "\">\n"), std::string::npos);
        EXPECT_NE(w.Body.find("    <a href=\"" + c.link + "\">" + c.link + "</a>\n"), std::string::npos);
        // The model is also asked directly, because the template takes its values from there: each
        // one must equal what the served page shows. value() throws on an empty result, which
        // fails the test.
        const web::handlerTemplateMarshal model{h, c.path};
        EXPECT_EQ(model.GetLink().value(), c.link);
        EXPECT_EQ(model.GetGoImportMetaContent().value(), c.goImport);
        EXPECT_EQ(model.GetGoSourceMetaContent().value(), c.goSource);
    }
    // A module's page is the same for every path under it, so its entity
    // tag is too.
    EXPECT_EQ(serve(h, "/libs/parser").Body, serve(h, "/libs/parser/a/b").Body);

    // Built by hand rather than decoded, a module may carry any vcs text;
    // the page escapes it like every other value.
    const auto odd = PackageMetaTagOutputter::Build("e", "", "", "", "", 1, {{"m", "https://h/r", "x\"<y", "", ""}});
    // A copy, so that h keeps pointing at the shared meta; odd is a local and has to outlive the
    // request made through it.
    auto oddPage = h;
    oddPage.MetaOutput = &odd;
    EXPECT_NE(serve(oddPage, "/m").Body.find("content=\"e/m x&#34;&lt;y https://h/r\">"), std::string::npos);
}

}  // namespace
