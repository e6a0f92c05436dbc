/*
 * Drives web::PageHandler through whole requests without a socket and compares the answers with
 * text spelled out by hand. The helpers build a handler around an outputter, form a request and
 * run both against an in-memory recorder, whose status, body and sent headers the tests then read.
 * Page comparisons are exact down to blank lines, so a change in the template's whitespace fails
 * them. The later tests cover escaping, the method check, render failure, caching headers and
 * ranges.
 */
#include "web/page-handler.hpp"

#include <gtest/gtest.h>

#include "platform/http/recorder.hpp"
#include "platform/httpdate/httpdate.hpp"

namespace {

using outputMeta::PackageMetaTagOutputter;

const PackageMetaTagOutputter forgeMeta =
    PackageMetaTagOutputter::Build("example.org/pkg", "alice", "https://code.example.net", "src/branch/main{/dir}",
                                   "src/branch/main{/dir}/{file}#L{line}", 1);

web::PageHandler handlerFor(const PackageMetaTagOutputter& meta, bool outputPage, std::string name = "",
                            std::string css = "") {
    web::PageHandler h;
    h.Name = std::move(name);
    h.CSS = std::move(css);
    h.OutputPage = outputPage;
    // The handler keeps the address, not a copy, so the outputter must outlive every ServeHTTP
    // call. A temporary passed as meta would be gone by then, which is why tests that build their
    // own hold it in a named variable.
    h.MetaOutput = &meta;
    return h;
}

// The same unencoded text goes into the path and the request URI, so a test can hand a space, a
// quote or a NUL byte straight to the handler.
http::Request get(std::string path, std::string method = "GET") {
    http::Request r;
    r.Method = std::move(method);
    r.Url.Path = path;
    r.RequestURI = path;
    return r;
}

http::ResponseRecorder serve(const web::PageHandler& h, const http::Request& r) {
    http::ResponseRecorder w;
    h.ServeHTTP(w, r);
    return w;
}

// These are the values forgeMeta should yield for the path /repo: the import prefix plus the
// segment, and the base address plus alice plus the segment. metaTags joins them during static
// initialization, which runs top to bottom, so they must stay above it.
const std::string goImport = "example.org/pkg/repo git https://code.example.net/alice/repo";
const std::string goSource =
    "example.org/pkg/repo https://code.example.net/alice/repo "
    "https://code.example.net/alice/repo/src/branch/main{/dir} "
    "https://code.example.net/alice/repo/src/branch/main{/dir}/{file}#L{line}";
const std::string link = "https://code.example.net/alice/repo";
// metaTags are the two meta lines every page below carries.
const std::string metaTags = "    <meta name=\"go-import\" content=\"" + goImport +
                             "\">\n    <meta name=\"go-source\" content=\"" + goSource + "\">\n";

// Only the first path segment reaches the tags, so /repo/sub/dir gives the values for repo. With
// OutputPage false the body stays blank and the name and stylesheet appear nowhere.
TEST(PageHandler, PageWithoutContents) {
    auto w = serve(handlerFor(forgeMeta, false, "Ignored", "/ignored.css"), get("/repo/sub/dir"));
    const std::string want =
        "<!DOCTYPE html>\n<html>\n<head>\n    \n" + metaTags + "</head>\n<body>\n    \n</body>\n</html>";
    EXPECT_EQ(w.Code, 200);
    EXPECT_EQ(w.Body, want);
    // The fixed text is 148 bytes: 78 around the two meta values and 70 for the rest of the
    // skeleton. The count guards against an edit that changes both the template and the expected
    // string.
    EXPECT_EQ(w.Body.size(), 148 + goImport.size() + goSource.size());
    EXPECT_EQ(w.Sent.Get("Content-Length"), std::to_string(want.size()));
    EXPECT_EQ(w.Sent.Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(w.Sent.Get("Last-Modified"), httpdate::Format(web::startTime));
    EXPECT_EQ(w.Sent.Get("Cache-Control"), "max-age=0, must-revalidate");
    EXPECT_FALSE(w.Sent.Has("Age"));
}

TEST(PageHandler, PageWithContentsButNoNameOrCSS) {
    auto w = serve(handlerFor(forgeMeta, true), get("/repo"));
    // Skipped optional parts still leave lines of four spaces behind, so these blanks are part of
    // the expected page.
    const std::string want = "<!DOCTYPE html>\n<html>\n<head>\n    \n    \n    \n    \n" + metaTags +
                             "</head>\n<body>\n    \n    \n"
                             "    <a href=\"" +
                             link + "\">" + link +
                             "</a>\n    \n"
                             "</body>\n</html>";
    EXPECT_EQ(w.Body, want);
    // The link counts twice because it is both the href and the visible text.
    EXPECT_EQ(w.Body.size(), 193 + goImport.size() + goSource.size() + 2 * link.size());
}

TEST(PageHandler, PageWithEverything) {
    // The trailing slash adds no segment, so the link and tags are the same as for /repo.
    auto w = serve(handlerFor(forgeMeta, true, "Tools & <Libs>", "/static/site.css?v=1&x"), get("/repo/"));
    const std::string name = "Tools &amp; &lt;Libs&gt;";
    const std::string css = "/static/site.css?v=1&amp;x";
    const std::string want =
        "<!DOCTYPE html>\n<html>\n<head>\n    \n    \n"
        "    <title>Go Package Set: " +
        name +
        "</title>\n    \n    \n"
        "    <link rel=\"stylesheet\" type=\"text/css\" href=\"" +
        css + "\">\n    \n    \n" + metaTags +
        "</head>\n<body>\n    \n    \n"
        "    <h1>Go Package Set: " +
        name +
        "</h1>\n    \n"
        "    <a href=\"" +
        link + "\">" + link +
        "</a>\n    \n"
        "</body>\n</html>";
    EXPECT_EQ(w.Body, want);
    // Name and css are measured after escaping: the name grows from 14 to 24 bytes and appears in
    // both the title and the heading, while css appears once.
    EXPECT_EQ(w.Body.size(), 326 + goImport.size() + goSource.size() + 2 * name.size() + css.size() + 2 * link.size());
}

TEST(PageHandler, EscapingByPlace) {
    const auto meta = PackageMetaTagOutputter::Build("", "", "", "", "x{/dir}#L&{line}", 1);
    auto w = serve(handlerFor(meta, true), get("/my repo/x"));
    // One space in the path gives three results: the go-import fields become underscores, the href
    // carries %20, and the link text keeps the space.
    EXPECT_NE(w.Body.find("content=\"_ git _\""), std::string::npos);
    EXPECT_NE(w.Body.find("<a href=\"/my%20repo\">/my repo</a>"), std::string::npos);

    const auto ssh = PackageMetaTagOutputter::Build("e", "", "ssh://git@h", "", "x&{line}", 1);
    w = serve(handlerFor(ssh, true, "", "data:text/css,x"), get("/r\"<"));
    // An address whose scheme is not accepted in an href is replaced whole by #ZgotmplZ, here for
    // the data: stylesheet and the ssh: link. The link text and the meta content still show the
    // ssh address, with HTML escapes only.
    EXPECT_NE(w.Body.find("href=\"#ZgotmplZ\">"), std::string::npos);
    EXPECT_NE(w.Body.find("<a href=\"#ZgotmplZ\">ssh://git@h/r&#34;&lt;</a>"), std::string::npos);
    EXPECT_NE(w.Body.find("ssh://git@h/r&#34;&lt;/x&amp;{line}\">"), std::string::npos);
}

TEST(PageHandler, HostileRequestPathsStayEscaped) {
    const auto meta = PackageMetaTagOutputter::Build("e", "", "https://h", "", "", 1);
    // The explicit length 10 is needed because the literal holds a NUL; without it the string
    // would end after the slash.
    const std::string paths[] = {std::string("/\0\"'<>&+\xff\xfe", 10), "/" + std::string(100000, 'a'),
                                 "/<script>alert(1)</script>"};
    for (const std::string& p : paths) {
        auto w = serve(handlerFor(meta, true, "n", "c"), get(p));
        ASSERT_EQ(w.Code, 200);
        const std::string_view body = w.Body;
        const size_t headEnd = body.find("</head>");
        // Every "<" in the page opens one of the page's own tags.
        for (size_t i = body.find('<'); i != std::string::npos; i = body.find('<', i + 1)) {
            // The letters are the ones that start html, head, title, meta, link, body, h1 and a.
            // An unescaped <script> from the path would put an s here and fail.
            EXPECT_TRUE(body.substr(i, 2) == "<!" || body.substr(i, 2) == "</" ||
                        std::string_view("htmlab").find(body[i + 1]) != std::string::npos)
                << body.substr(i, 20);
        }
        EXPECT_EQ(body.find('\0'), std::string::npos);
        EXPECT_NE(headEnd, std::string::npos);
    }
}

TEST(PageHandler, MethodGate) {
    const auto h = handlerFor(forgeMeta, true);
    // Lowercase get is refused because method names are case-sensitive. OPTIONS differs from the
    // refused methods only in its status; they share the Allow header and the empty body.
    for (const char* m : {"OPTIONS", "POST", "PUT", "get", "DELETE"}) {
        auto w = serve(h, get("/repo", m));
        EXPECT_EQ(w.Code, std::string(m) == "OPTIONS" ? 200 : 405) << m;
        EXPECT_EQ(w.Sent.Get("Allow"), "OPTIONS, GET, HEAD");
        EXPECT_EQ(w.Body, "");
        EXPECT_FALSE(w.Sent.Has("Content-Type"));
    }
}

TEST(PageHandler, HeadGetsGetsHeadersWithoutBody) {
    const auto h = handlerFor(forgeMeta, true);
    auto g = serve(h, get("/repo"));
    auto hd = serve(h, get("/repo", "HEAD"));
    EXPECT_EQ(hd.Code, 200);
    EXPECT_EQ(hd.Body, "");
    // HEAD must announce the length GET would send, so the page size has to be known even though
    // no body goes out.
    EXPECT_EQ(hd.Sent.Get("Content-Length"), std::to_string(g.Body.size()));
    EXPECT_EQ(hd.Sent.Get("Content-Type"), g.Sent.Get("Content-Type"));
}

TEST(PageHandler, RenderFailureIs500WithoutPageHeaders) {
    // The final 0, where the other outputters pass 1, is what makes rendering fail.
    const auto broken = PackageMetaTagOutputter::Build("e", "", "", "", "", 0);
    auto w = serve(handlerFor(broken, true), get("/repo"));
    EXPECT_EQ(w.Code, 500);
    EXPECT_EQ(w.Body, "Page Template Execution Failure\r\n");
    EXPECT_EQ(w.Sent.Get("Content-Type"), "text/plain; charset=utf-8");
    // A failed render must not leave caching headers that describe a page, so the error has to be
    // known before those are sent.
    EXPECT_FALSE(w.Sent.Has("Last-Modified"));
}

TEST(PageHandler, MaxAgeGivesAge) {
    auto h = handlerFor(forgeMeta, false);
    h.CacheSettings.MaxAge = 3600;
    auto w = serve(h, get("/repo"));
    EXPECT_EQ(w.Sent.Get("Cache-Control"), "max-age=3600, must-revalidate");
    // Age comes with a nonzero max-age; with 0, as in PageWithoutContents, it is left out.
    EXPECT_TRUE(w.Sent.Has("Age"));
}

}  // namespace

namespace {

TEST(PageHandler, EntityTagPreconditionsAndRangesAreWired) {
    auto h = handlerFor(forgeMeta, true);
    h.CacheSettings.NotModifiedResponseUsingETags = true;
    h.RangeSupported = true;
    auto full = serve(h, get("/repo"));
    web::utils::BufferedWriter b;
    (void)b.Write(full.Body);
    EXPECT_EQ(full.Sent.Get("Etag"), "\"" + b.GetHashString() + "\"");
    EXPECT_EQ(full.Sent.Get("Accept-Ranges"), "bytes");

    // The deeper path renders the same page as /repo, so the tag from the first answer matches.
    // The request also asks for a range, and 304 rather than 206 shows that the If-None-Match
    // check comes first.
    auto r = get("/repo/other/deeper");
    r.Header.Add("If-None-Match", std::string(full.Sent.Get("Etag")));
    r.Header.Add("Range", "bytes=0-9");
    auto notModified = serve(h, r);
    EXPECT_EQ(notModified.Code, 304);
    EXPECT_EQ(notModified.Body, "");

    auto ranged = get("/repo");
    // A suffix range counts from the end, so this asks for the last ten bytes.
    ranged.Header.Add("Range", "bytes=-10");
    auto partial = serve(h, ranged);
    EXPECT_EQ(partial.Code, 206);
    EXPECT_EQ(partial.Body, full.Body.substr(full.Body.size() - 10));
    EXPECT_EQ(partial.Sent.Get("Content-Length"), "10");
}

}  // namespace
