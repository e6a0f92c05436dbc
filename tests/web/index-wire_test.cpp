// The zone's index pages and the module keys for people, on the assembled
// server (New) on 127.0.0.1, spoken to in raw bytes. Each zone with the new
// keys has a twin without them, on another host, whose answers are what
// the server sent before those keys existed.
#include "web/web.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/web-wire-test.hpp"
#include "support/wire-client.hpp"

namespace {

using testsupport::WireResponse;

const char* const configYaml = R"(
listen:
  web: 127.0.0.1:0
zones:
  - &brq
    name: Brq
    domains: [brq.test]
    havePageContents: true
    cssURL: /static/site.css
    basePath: brq.test
    basePrefixURL: https://github.com/brq
    rangeSupported: true
    cacheSettings:
      maxAge: 60
      notModifiedUsingLastModified: true
      notModifiedUsingETags: true
    indexPage:
      title: Brq modules
      intro: Go modules of the Brq project.
    modules:
      - path: retry
        repository: https://github.com/alice/go-retry
        description: Retries with backoff.
      - path: net/metrics
        repository: https://gitlab.com/brq/metrics
        description: "Metrics <b>&amp;</b> \"quoted\" 'single'\r\n<script>alert(1)</script>"
        browserURL: https://docs.brq.test/search?q={importPath}&x=1
      - path: net/trace
        repository: https://gitlab.com/brq/trace
      - path: plain
        repository: https://github.com/brq/plain
  - <<: *brq
    name: Brq
    domains: [twin.test]
    indexPage: false
    modules:
      - {path: retry, repository: "https://github.com/alice/go-retry"}
      - {path: net/metrics, repository: "https://gitlab.com/brq/metrics"}
      - {path: net/trace, repository: "https://gitlab.com/brq/trace"}
      - {path: plain, repository: "https://github.com/brq/plain"}
)";

class IndexWire : public testsupport::WebWireTest {
  protected:
    void SetUp() override { StartServer(configYaml); }

    WireResponse get(const std::string& target, const std::string& extra = "", const std::string& method = "GET",
                     const std::string& host = "brq.test") {
        return Ask(method, target, host, extra);
    }
};

bool has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }

// sameAnswer compares two answers but for their Date.
void expectSameAnswer(const WireResponse& got, const WireResponse& want, const std::string& what) {
    EXPECT_EQ(got.Status, want.Status) << what;
    EXPECT_EQ(got.Body, want.Body) << what;
    auto headers = [](const WireResponse& r) {
        auto h = r.Headers;
        std::erase_if(h, [](const auto& line) { return line.first == "Date"; });
        return h;
    };
    EXPECT_EQ(headers(got), headers(want)) << what;
}

TEST_F(IndexWire, RootListsEveryModule) {
    auto r = get("/");
    ASSERT_EQ(r.Status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.Header("Cache-Control"), "max-age=60, must-revalidate");
    EXPECT_TRUE(r.HasHeader("Last-Modified"));
    EXPECT_EQ(r.Header("Etag").size(), 42u);
    EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
    EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.Body.size()));
    EXPECT_TRUE(r.Body.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n    <meta charset=\"utf-8\">\n"));
    EXPECT_TRUE(has(r.Body, "<title>Brq modules</title>"));
    EXPECT_TRUE(has(r.Body, "<link rel=\"stylesheet\" href=\"/static/site.css\">"));
    EXPECT_TRUE(has(r.Body, "<p>Go modules of the Brq project.</p>"));
    EXPECT_TRUE(has(r.Body, "<pre><code>go get brq.test/retry</code></pre>"));
    EXPECT_TRUE(has(r.Body,
                    "<a href=\"https://pkg.go.dev/brq.test/retry\">Documentation</a> · "
                    "<a href=\"https://github.com/alice/go-retry\">Repository</a>"));
    EXPECT_TRUE(has(r.Body, "<p>Retries with backoff.</p>"));
    // A module's own browserURL is its documentation link.
    EXPECT_TRUE(has(r.Body, "<a href=\"https://docs.brq.test/search?q=brq.test/net/metrics&amp;x=1\">"));
    for (const char* path : {"retry", "net/metrics", "net/trace", "plain"}) {
        EXPECT_TRUE(has(r.Body, std::string("<h2><code>brq.test/") + path + "</code></h2>")) << path;
    }
    EXPECT_TRUE(r.Body.ends_with("</body>\n</html>\n"));
}

TEST_F(IndexWire, SubIndexListsOnlyWhatIsBelow) {
    auto r = get("/net");
    ASSERT_EQ(r.Status, 200);
    EXPECT_TRUE(has(r.Body, "<title>Brq modules: brq.test/net</title>"));
    EXPECT_TRUE(has(r.Body, "<code>brq.test/net/metrics</code>"));
    EXPECT_TRUE(has(r.Body, "<code>brq.test/net/trace</code>"));
    EXPECT_FALSE(has(r.Body, "brq.test/retry"));
    EXPECT_FALSE(has(r.Body, "brq.test/plain"));
    EXPECT_NE(r.Header("Etag"), get("/").Header("Etag"));
    // The same page however the path is written, with any query but go-get=1.
    for (const char* target : {"/net/", "/net?tab=doc", "/net?go-get=0"}) {
        auto again = get(target);
        EXPECT_EQ(again.Body, r.Body) << target;
        EXPECT_EQ(again.Header("Etag"), r.Header("Etag")) << target;
    }
}

// The go command, and a browser at a path without modules below it, get
// what they got before: the answers of the twin zone without the keys.
TEST_F(IndexWire, OtherAnswersAreUnchanged) {
    const std::string targets[] = {"/?go-get=1",     "/net?go-get=1", "/net/?go-get=1", "/net/trace/x?go-get=1",
                                   "/plain/sub",     "/nothing",      "/nothing/below", "/net/trace",
                                   "/plain?go-get=1"};
    for (const std::string& target : targets) {
        for (const char* method : {"GET", "HEAD"}) {
            expectSameAnswer(get(target, "", method), get(target, "", method, "twin.test"),
                             std::string(method) + " " + target);
        }
    }
}

TEST_F(IndexWire, ConditionalsRangesAndHead) {
    auto page = get("/net");
    ASSERT_EQ(page.Status, 200);
    const std::string tag = page.Header("Etag");
    const std::string len = std::to_string(page.Body.size());

    auto head = get("/net", "", "HEAD");
    EXPECT_EQ(head.Status, 200);
    EXPECT_EQ(head.Body, "");
    EXPECT_EQ(head.Header("Content-Length"), len);
    EXPECT_EQ(head.Header("Etag"), tag);

    EXPECT_EQ(get("/net", "If-None-Match: " + tag + "\r\n").Status, 304);
    EXPECT_EQ(get("/net", "If-None-Match: W/" + tag + "\r\n").Status, 304);
    EXPECT_EQ(get("/net", "If-None-Match: \"other\"\r\n").Status, 200);
    EXPECT_EQ(get("/net", "If-Modified-Since: " + page.Header("Last-Modified") + "\r\n").Status, 304);
    EXPECT_EQ(get("/net", "If-Match: \"other\"\r\n").Status, 412);
    auto notModifiedHead = get("/", "If-None-Match: " + get("/").Header("Etag") + "\r\n", "HEAD");
    EXPECT_EQ(notModifiedHead.Status, 304);

    auto first = get("/net", "Range: bytes=0-14\r\n");
    EXPECT_EQ(first.Status, 206);
    EXPECT_EQ(first.Header("Content-Range"), "bytes 0-14/" + len);
    EXPECT_EQ(first.Body, "<!DOCTYPE html>");
    auto multi = get("/net", "Range: bytes=20-29,0-9\r\n");
    EXPECT_EQ(multi.Status, 206);
    EXPECT_TRUE(multi.Header("Content-Type").starts_with("multipart/byteranges; boundary="));
    auto tagged = get("/net", "Range: bytes=-8\r\nIf-Range: " + tag + "\r\n");
    EXPECT_EQ(tagged.Status, 206);
    EXPECT_EQ(tagged.Body, "</html>\n");
    auto stale = get("/net", "Range: bytes=0-9\r\nIf-Range: \"other\"\r\n");
    EXPECT_EQ(stale.Status, 200);
    EXPECT_EQ(stale.Body, page.Body);
    EXPECT_EQ(get("/net", "Range: bytes=" + len + "-\r\n").Status, 416);
}

// A client that keeps its connection open gets every answer in turn.
TEST_F(IndexWire, AnswersOnOneOpenConnection) {
    testsupport::WireClient c(port);
    const std::string host = "Host: brq.test\r\n";
    ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\n" + host + "\r\nGET /net HTTP/1.1\r\n" + host +
                       "\r\nGET /?go-get=1 HTTP/1.1\r\n" + host + "\r\n"));
    const auto answers = c.ReadResponses(3);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(has(answers[0].Body, "<code>brq.test/plain</code>"));
    EXPECT_TRUE(has(answers[1].Body, "<code>brq.test/net/trace</code>"));
    EXPECT_TRUE(has(answers[2].Body, "<meta name=\"go-import\""));
    ASSERT_TRUE(c.Send("HEAD / HTTP/1.1\r\n" + host + "\r\n"));
    auto head = c.ReadResponse(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->Header("Content-Length"), std::to_string(answers[0].Body.size()));
    EXPECT_FALSE(c.PeerClosed());
}

TEST_F(IndexWire, HostileDescriptionsAreEscaped) {
    auto r = get("/");
    ASSERT_EQ(r.Status, 200);
    EXPECT_TRUE(has(r.Body,
                    "<p>Metrics &lt;b&gt;&amp;amp;&lt;/b&gt; &#34;quoted&#34; &#39;single&#39;\r\n"
                    "&lt;script&gt;alert(1)&lt;/script&gt;</p>"));
    EXPECT_FALSE(has(r.Body, "<script>"));
    EXPECT_FALSE(has(r.Body, "<b>"));
    // The text stays in the body: the header block ends where it did.
    EXPECT_FALSE(r.HasHeader("<script>alert(1)</script>"));
}

// A module's browserURL sends its browsers to its own documentation, the
// import path encoded for the query it stands in.
TEST_F(IndexWire, ModuleBrowserURLInAQuery) {
    auto r = get("/net/metrics/a&b=c+d");
    EXPECT_EQ(r.Status, 302);
    EXPECT_EQ(r.Header("Location"), "https://docs.brq.test/search?q=brq.test/net/metrics/a%26b%3Dc%2Bd&x=1");
    EXPECT_EQ(get("/net/metrics/x%23y").Header("Location"),
              "https://docs.brq.test/search?q=brq.test/net/metrics/x%23y&x=1");
    // Modules without one of their own keep the page, as the twin has.
    EXPECT_EQ(get("/net/trace").Status, 200);
}

// The module's own page tells people more only when a key for people is
// set for it.
TEST_F(IndexWire, ModulePageDetails) {
    auto retry = get("/retry?go-get=1");
    ASSERT_EQ(retry.Status, 200);
    EXPECT_TRUE(has(retry.Body,
                    "    <a href=\"https://github.com/alice/go-retry\">https://github.com/alice/go-retry</a>\n"
                    "    <p>Retries with backoff.</p>\n"
                    "    <pre><code>go get brq.test/retry</code></pre>\n"
                    "    <a href=\"https://pkg.go.dev/brq.test/retry\">Documentation</a>\n"
                    "    \n</body>"));
    EXPECT_EQ(get("/retry/deeper/pkg?go-get=1").Body, retry.Body);
    auto metrics = get("/net/metrics?go-get=1");
    EXPECT_TRUE(has(metrics.Body,
                    "<a href=\"https://docs.brq.test/search?q=brq.test/net/metrics&amp;x=1\">"
                    "Documentation</a>"));
    auto trace = get("/net/trace?go-get=1");
    EXPECT_FALSE(has(trace.Body, "go get"));
}

}  // namespace

// A zone of 10,000 modules: every one is listed at the root, each group's
// sub-index lists its own, and the pages are the same on every request.
class LargeIndexWire : public testsupport::WebWireTest {};

TEST_F(LargeIndexWire, TenThousandModules) {
    std::string config =
        "listen:\n  web: 127.0.0.1:0\nzones:\n  - domains: [big.test]\n    basePath: big.test\n"
        "    indexPage: true\n    rangeSupported: true\n    cacheSettings: {notModifiedUsingETags: true}\n"
        "    modules:\n";
    for (int i = 0; i < 10000; ++i) {
        const std::string path = "g" + std::to_string(i % 100) + "/m" + std::to_string(i);
        config += "      - {path: " + path + ", repository: \"https://git.example/" + path +
                  "\", description: \"Module number " + std::to_string(i) + "\"}\n";
    }
    StartServer(config);
    auto root = Ask("GET", "/", "big.test", "");
    ASSERT_EQ(root.Status, 200);
    size_t listed = 0;
    for (size_t at = root.Body.find("<li>"); at != std::string::npos; at = root.Body.find("<li>", at + 1)) {
        ++listed;
    }
    EXPECT_EQ(listed, 10000u);
    for (int i : {0, 1, 4999, 9999}) {
        const std::string path = "g" + std::to_string(i % 100) + "/m" + std::to_string(i);
        EXPECT_TRUE(has(root.Body, "<pre><code>go get big.test/" + path + "</code></pre>")) << path;
        EXPECT_TRUE(has(root.Body, "<a href=\"https://git.example/" + path + "\">Repository</a>")) << path;
    }
    auto group = Ask("GET", "/g7", "big.test", "");
    ASSERT_EQ(group.Status, 200);
    EXPECT_TRUE(has(group.Body, "<code>big.test/g7/m9907</code>"));
    EXPECT_FALSE(has(group.Body, "<code>big.test/g17/"));
    auto again = Ask("GET", "/", "big.test", "If-None-Match: " + root.Header("Etag") + "\r\n");
    EXPECT_EQ(again.Status, 304);
    auto part = Ask("GET", "/", "big.test", "Range: bytes=-8\r\n");
    EXPECT_EQ(part.Status, 206);
}

// A description far longer than any page: written whole and escaped, on
// the index and on the module's own page, which is then too large to keep
// in the worker's memo and is rendered for each request.
TEST_F(LargeIndexWire, AVeryLongHostileDescription) {
    std::string description;  // <&"'> as a YAML double-quoted scalar writes it
    for (int i = 0; i < 20000; ++i) {
        description += "<&\\\"'>";
    }
    StartServer(
        "listen:\n  web: 127.0.0.1:0\nzones:\n  - domains: [long.test]\n    basePath: long.test\n"
        "    havePageContents: true\n    indexPage: true\n    modules:\n"
        "      - path: retry\n        repository: https://h/r\n        description: \"" +
        description + "\"\n");
    std::string escaped;
    for (int i = 0; i < 20000; ++i) {
        escaped += "&lt;&amp;&#34;&#39;&gt;";
    }
    auto index = Ask("GET", "/", "long.test", "");
    ASSERT_EQ(index.Status, 200);
    EXPECT_TRUE(has(index.Body, "<p>" + escaped + "</p>"));
    EXPECT_EQ(index.Header("Content-Length"), std::to_string(index.Body.size()));
    for (int i = 0; i < 2; ++i) {
        auto page = Ask("GET", "/retry?go-get=1", "long.test", "");
        ASSERT_EQ(page.Status, 200);
        EXPECT_TRUE(has(page.Body, "    <p>" + escaped + "</p>\n"));
        EXPECT_GT(page.Body.size(), 200000u);
    }
}
