// Modules, modulesOnly and browserURL on the assembled server (New) on
// 127.0.0.1, spoken to in raw bytes.
#include "web/web.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "support/web-wire-test.hpp"
#include "support/wire-client.hpp"

namespace {

using testsupport::WireResponse;

// The second module has suffixes of its own beside those of the zone, and a path of two segments,
// so lookups must handle more than the first path element.
const char* const configYaml = R"(
listen:
  web: 127.0.0.1:0
  identify: true
zones:
  - name: Modules
    domains: [go.example.com]
    havePageContents: true
    basePath: go.example.com
    username: example
    basePrefixURL: https://github.com
    suffixDirectoryURL: tree/main{/dir}
    suffixFileURL: blob/main{/dir}/{file}#L{line}
    rangeSupported: true
    cacheSettings:
      maxAge: 60
      notModifiedUsingLastModified: true
      notModifiedUsingETags: true
    modules:
      - path: retry
        repository: https://github.com/alice/go-retry
      - path: libs/parser
        repository: https://gitlab.com/acme/go/parser
        suffixDirectoryURL: -/tree/main{/dir}
        suffixFileURL: -/blob/main{/dir}/{file}#L{line}
    modulesOnly: true
    browserURL: https://pkg.go.dev/{importPath}
)";

class ModulesWire : public testsupport::WebWireTest {
  protected:
    // Each test gets a server of its own, so no connection or state carries over.
    void SetUp() override { StartServer(configYaml); }

    WireResponse get(const std::string& target, const std::string& extra = "", const std::string& method = "GET",
                     const std::string& host = "go.example.com") {
        return Ask(method, target, host, extra);
    }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// withoutDate gives the header lines as sent, the Date value blanked.
Headers withoutDate(const WireResponse& r) {
    // Works on a copy and keeps the order, so comparing the result also checks the sequence of
    // header lines and that no extra line was sent.
    Headers out = r.Headers;
    for (auto& [name, value] : out) {
        if (name == "Date") {
            EXPECT_TRUE(value.ends_with(" GMT")) << value;
            value = "";
        }
    }
    return out;
}

const Headers identification = {{"Server", "Orvandel"}, {"X-Powered-By", "Love"}, {"X-Friendly", "True"}};

// Builds the full header list of a short text answer. Lines in before, such as Location, go
// between the identification and Content-Type. The length includes the CR LF after the message:
// "Found" has 5 characters and gives 7.
Headers shortAnswer(const std::string& message, Headers before = {}) {
    Headers h = identification;
    h.insert(h.end(), before.begin(), before.end());
    // The server sends Content-Length after the other headers.
    const Headers rest = {{"Content-Type", "text/plain; charset=utf-8"},
                          {"X-Content-Type-Options", "nosniff"},
                          {"Cache-Control", "max-age=0, no-cache, no-store, must-revalidate"},
                          {"Pragma", "no-cache"},
                          {"Content-Length", std::to_string(message.size() + 2)},
                          {"Date", ""}};
    h.insert(h.end(), rest.begin(), rest.end());
    return h;
}

TEST_F(ModulesWire, ModulePagesAnswerTheGoCommand) {
    auto r = get("/retry/sub?go-get=1");
    ASSERT_EQ(r.Status, 200);
    // The request names the package retry/sub, but the go-import prefix must be the module's root,
    // go.example.com/retry.
    EXPECT_NE(r.Body.find("<meta name=\"go-import\" content=\"go.example.com/retry git "
                          "https://github.com/alice/go-retry\">"),
              std::string::npos);
    EXPECT_NE(r.Body.find("<a href=\"https://github.com/alice/go-retry\">"), std::string::npos);
    // The go command's second request, at the import prefix.
    auto atPrefix = get("/retry?go-get=1");
    // The page depends on the module and not on the package below it, so body and tag must be
    // identical for both paths.
    EXPECT_EQ(atPrefix.Body, r.Body);
    EXPECT_EQ(atPrefix.Header("Etag"), r.Header("Etag"));

    auto deep = get("/libs/parser/ast?go-get=1");
    ASSERT_EQ(deep.Status, 200);
    // The module's suffixes are appended to its repository URL, and the placeholders in braces
    // must arrive unexpanded, as the reader of the tag fills them in.
    EXPECT_NE(deep.Body.find("content=\"go.example.com/libs/parser https://gitlab.com/acme/go/parser "
                             "https://gitlab.com/acme/go/parser/-/tree/main{/dir} "
                             "https://gitlab.com/acme/go/parser/-/blob/main{/dir}/{file}#L{line}\""),
              std::string::npos);
}

TEST_F(ModulesWire, ConditionalRequestsAndRangesOnAModulePage) {
    auto page = get("/libs/parser?go-get=1");
    ASSERT_EQ(page.Status, 200);
    const std::string tag = page.Header("Etag");
    ASSERT_EQ(tag.size(), 42u);
    const std::string len = std::to_string(page.Body.size());
    EXPECT_EQ(page.Header("Accept-Ranges"), "bytes");

    // The tag was taken from /libs/parser and is sent for a deeper path; a 304 shows that one tag
    // holds for the whole module.
    auto notModified = get("/libs/parser/deeper?go-get=1", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(notModified.Status, 304);
    EXPECT_EQ(notModified.Header("Etag"), tag);
    EXPECT_EQ(notModified.Body, "");
    // The page has not changed since its own Last-Modified, so sending that date back must give
    // 304.
    auto since = get("/libs/parser?go-get=1", "If-Modified-Since: " + page.Header("Last-Modified") + "\r\n");
    EXPECT_EQ(since.Status, 304);
    // If-Match asks for a page with another tag, so the condition fails with 412 rather than 304.
    auto failed = get("/libs/parser?go-get=1", "If-Match: \"other\"\r\n");
    EXPECT_EQ(failed.Status, 412);

    auto first = get("/libs/parser?go-get=1", "Range: bytes=0-9\r\n");
    EXPECT_EQ(first.Status, 206);
    EXPECT_EQ(first.Header("Content-Range"), "bytes 0-9/" + len);
    EXPECT_EQ(first.Body, page.Body.substr(0, 10));
    // Two ranges that neither touch nor overlap need a multipart answer; only its type is checked,
    // as the boundary is not known beforehand.
    auto multi = get("/libs/parser?go-get=1", "Range: bytes=20-29,0-9\r\n");
    EXPECT_EQ(multi.Status, 206);
    EXPECT_TRUE(multi.Header("Content-Type").starts_with("multipart/byteranges; boundary="));
    // bytes=-5 means the last five bytes, and the matching If-Range lets the range apply.
    auto tagged = get("/libs/parser?go-get=1", "Range: bytes=-5\r\nIf-Range: " + tag + "\r\n");
    EXPECT_EQ(tagged.Status, 206);
    EXPECT_EQ(tagged.Body, page.Body.substr(page.Body.size() - 5));
    // With a tag that does not match, If-Range drops the range and the whole page comes with 200,
    // so a client cannot join parts of two versions.
    auto stale = get("/libs/parser?go-get=1", "Range: bytes=0-9\r\nIf-Range: \"other\"\r\n");
    EXPECT_EQ(stale.Status, 200);
    EXPECT_EQ(stale.Body, page.Body);
    // Offsets start at 0, so the last valid one is len - 1 and a range starting at len selects
    // nothing.
    auto unsatisfiable = get("/libs/parser?go-get=1", "Range: bytes=" + len + "-\r\n");
    EXPECT_EQ(unsatisfiable.Status, 416);
}

TEST_F(ModulesWire, UnknownModuleIs404WithTheShortAnswersHeaders) {
    auto r = get("/tolls?go-get=1");
    EXPECT_EQ(r.Status, 404);
    EXPECT_EQ(r.Reason, "Not Found");
    EXPECT_EQ(r.Body, "Module Not Found\r\n");
    EXPECT_EQ(withoutDate(r), shortAnswer("Module Not Found"));
    // The same headers as the unknown host's 404.
    auto domain = get("/tolls?go-get=1", "", "GET", "other.example");
    EXPECT_EQ(domain.Body, "Domain Not Allowed\r\n");
    EXPECT_EQ(withoutDate(domain), shortAnswer("Domain Not Allowed"));

    auto head = get("/tolls?go-get=1", "", "HEAD");
    EXPECT_EQ(head.Status, 404);
    // A HEAD answer here carries none of the text answer's headers, not even Content-Length, so
    // the expected list is built by hand instead of with shortAnswer.
    Headers headOnly = identification;
    headOnly.push_back({"Date", ""});
    EXPECT_EQ(withoutDate(head), headOnly);

    // The method is settled before the module is looked up: the same unknown path gives 200 to
    // OPTIONS and 405 to POST, not 404.
    auto options = get("/tolls", "", "OPTIONS");
    EXPECT_EQ(options.Status, 200);
    EXPECT_EQ(options.Header("Allow"), "OPTIONS, GET, HEAD");
    auto post = get("/tolls", "Content-Length: 0\r\n", "POST");
    EXPECT_EQ(post.Status, 405);
    EXPECT_EQ(post.Header("Content-Length"), "0");
}

TEST_F(ModulesWire, BrowsersAreSentToTheDocumentation) {
    // Without go-get=1 the request counts as a browser's. The target keeps the package path below
    // the module but loses the trailing slash.
    auto r = get("/libs/parser/ast/");
    EXPECT_EQ(r.Status, 302);
    EXPECT_EQ(r.Reason, "Found");
    EXPECT_EQ(r.Body, "Found\r\n");
    EXPECT_EQ(withoutDate(r),
              shortAnswer("Found", {{"Location", "https://pkg.go.dev/go.example.com/libs/parser/ast"}}));

    // The query ?tab=versions must not appear in the Location.
    auto head = get("/retry?tab=versions", "", "HEAD");
    EXPECT_EQ(head.Status, 302);
    Headers headOnly = identification;
    headOnly.push_back({"Location", "https://pkg.go.dev/go.example.com/retry"});
    headOnly.push_back({"Date", ""});
    EXPECT_EQ(withoutDate(head), headOnly);

    // The clean-path redirect comes first and keeps the query.
    auto unclean = get("/retry/./x/../?go-get=1");
    // "." is dropped and "x/.." cancels out, so /retry/./x/../ becomes /retry/ with its trailing
    // slash kept.
    EXPECT_EQ(unclean.Status, 301);
    EXPECT_EQ(unclean.Header("Location"), "/retry/?go-get=1");
    // A browser request with an unclean path also gets the 301 to the clean path first, and not
    // the 302 to the documentation.
    auto uncleanBrowser = get("//retry");
    EXPECT_EQ(uncleanBrowser.Status, 301);
    EXPECT_EQ(uncleanBrowser.Header("Location"), "/retry");
}

// Several requests on one connection: the short answers leave it usable.
TEST_F(ModulesWire, ShortAnswersKeepTheConnection) {
    testsupport::WireClient c(port);
    const std::string host = "Host: go.example.com\r\n";
    // All three requests go out in one write, so the second and third are answered only if the
    // server keeps the connection open after the 404 and the 302.
    ASSERT_TRUE(c.Send("GET /tolls?go-get=1 HTTP/1.1\r\n" + host + "\r\nGET /retry HTTP/1.1\r\n" + host +
                       "\r\nGET /retry?go-get=1 HTTP/1.1\r\n" + host + "\r\n"));
    // Each answer must state its length; one that ran to the end of the connection would swallow
    // those after it.
    const auto answers = c.ReadResponses(3);
    // Stops the test here when an answer is missing, as the lines below index into the vector.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].Status, 404);
    EXPECT_EQ(answers[1].Status, 302);
    EXPECT_EQ(answers[2].Status, 200);
}

}  // namespace
