// The assembled server (New: router, zones, page handlers, HTTP server) on
// 127.0.0.1, spoken to in raw bytes.
#include "web/web.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/web-wire-test.hpp"
#include "support/wire-client.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::WireClient;
using testsupport::WireResponse;

// The literal opens with a line break on purpose: start() glues it straight after the identify
// value, so zones: has to begin on its own line. Six names are listed across both zones, but
// DUP.example.org lower-cases to one the first zone already holds, which leaves five distinct
// names once example.org and example.org:8080 are counted apart.
const char* const zonesYaml = R"(
zones:
  - name: Pkg
    domains: [Pkg.Example.org, example.org:8080, "", dup.example.org]
    havePageContents: true
    basePath: example.org
    basePrefixURL: https://code.example.net
    rangeSupported: true
    cacheSettings:
      maxAge: 60
      notModifiedUsingLastModified: true
      notModifiedUsingETags: true
  - name: Second
    domains: [example.org, DUP.example.org]
    basePath: second.example.org
)";

class WebWire : public testsupport::WebWireTest {
  protected:
    // Has to run before get() or any WireClient, since it brings up the server they talk to. Port
    // 0 lets the system pick a free port. A replacement for zones must also start with a line
    // break, or its first key would run on from "true" or "false".
    void start(bool identify, const char* zones = zonesYaml) {
        StartServer(std::string("listen:\n  web: 127.0.0.1:0\n  identify: ") + (identify ? "true" : "false") + zones);
    }

    // extra holds raw header lines, and each needs its own "\r\n" at the end, because the tests
    // pass complete lines that go out as bytes.
    WireResponse get(const std::string& target, const std::string& host, const std::string& extra = "",
                     const std::string& method = "GET") {
        return Ask(method, target, host, extra);
    }
};

// Returns the first word of the go-import content, so content="example.org/repo git ..." gives
// "example.org/repo". A page without the tag gives "", which is what the 404 cases compare
// against. Without a space after the start, the length wraps to a huge value and substr clamps it
// to the rest of the body.
std::string importPrefix(const WireResponse& r) {
    const std::string marker = "name=\"go-import\" content=\"";
    const size_t at = r.Body.find(marker);
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + marker.size();
    return r.Body.substr(start, r.Body.find(' ', start) - start);
}

TEST_F(WebWire, RoutesByHost) {
    start(false);
    EXPECT_EQ(server->Domains().size(), 5u);  // pkg, example.org:8080, "", dup, example.org
    struct Case {
        std::string host, prefix;
        int status;
    };
    // A host with a port is matched as written first, and then without the port: example.org:8080
    // is listed by the first zone and goes there, while example.org:9090 is listed nowhere and
    // falls back to example.org in the second. The prefix tells the zones apart, as each has its
    // own basePath.
    const Case cases[] = {
        {"pkg.example.org", "example.org/repo", 200},
        {"pkg.example.org:9999", "example.org/repo", 200},
        {"Pkg.Example.org", "", 404},  // the request's host is not lower-cased
        {"example.org:8080", "example.org/repo", 200},
        {"example.org:9090", "second.example.org/repo", 200},
        {"example.org", "second.example.org/repo", 200},
        {"dup.example.org", "example.org/repo", 200},  // the first claim wins
        {"", "example.org/repo", 200},                 // an empty Host reaches the zone listing ""
        {"unknown.example", "", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // The request goes one level below the repository, yet the prefix expected is that of
        // /repo, so the extra path element must not leak into the tag.
        auto r = get("/repo/sub?go-get=1", c.host);
        EXPECT_EQ(r.Status, c.status);
        EXPECT_EQ(importPrefix(r), c.prefix);
    }
    auto r = get("/x", "unknown.example");
    EXPECT_EQ(r.Body, "Domain Not Allowed\r\n");
    // 18 characters of text and the closing "\r\n" make 20.
    EXPECT_EQ(r.Header("Content-Length"), "20");
}

// Configured names are lower-cased by Unicode's simple mapping, so U+212A
// KELVIN SIGN becomes "k" and U+0130 becomes "i"; requests' hosts are
// compared as sent.
TEST_F(WebWire, ConfiguredNamesLowerCasedBeyondAscii) {
    start(false, R"(
zones:
  - domains: ["\u212AELVIN.Example.org", "\u0130STANBUL.example"]
    basePath: example.org
  - domains: [kelvin.example.org, istanbul.example, "\u212Aelvin.example.org"]
    basePath: second.example.org
)");
    // In the second zone the sign and the plain "k" spelling fold to the same name, so that zone
    // adds nothing, and every 200 below must carry the first zone's prefix.
    EXPECT_EQ(server->Domains().size(), 2u);  // the second zone's names are all taken
    EXPECT_TRUE(server->Domains().contains("kelvin.example.org"));
    EXPECT_TRUE(server->Domains().contains("istanbul.example"));
    struct Case {
        std::string host, prefix;
        int status;
    };
    const Case cases[] = {
        {"kelvin.example.org", "example.org/repo", 200},
        {"istanbul.example:8080", "example.org/repo", 200},
        {"KELVIN.example.org", "", 404},
        {"kelvin.Example.org", "", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        auto r = get("/repo?go-get=1", c.host);
        EXPECT_EQ(r.Status, c.status);
        EXPECT_EQ(importPrefix(r), c.prefix);
    }
    // The sign itself is no host byte: the server refuses it before routing.
    EXPECT_EQ(get("/repo?go-get=1",
                  "\xE2\x84\xAA"
                  "elvin.example.org")
                  .Status,
              400);
}

// The host inside an absolute target decides the zone in both directions: a served one rescues a
// request with an unknown Host header, and an unknown one gets 404 although the header names a
// served zone.
TEST_F(WebWire, AbsoluteFormTargetWinsOverHostHeader) {
    start(false);
    auto r = get("http://pkg.example.org/repo?go-get=1", "unknown.example");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(importPrefix(r), "example.org/repo");
    r = get("http://unknown.example/repo", "pkg.example.org");
    EXPECT_EQ(r.Status, 404);
}

// Identification is switched on here so that the missing headers mean something: the redirect is
// answered before the step that adds them, unlike the routed answers in
// IdentificationHeadersOnRoutedAnswers.
TEST_F(WebWire, RedirectsUncleanPathsBeforeRouting) {
    start(true);
    struct Case {
        std::string target, location;
    };
    // In the first case the double slash collapses, "." vanishes and ".." takes "sub" with it,
    // leaving /pkg/x with its query intact. A trailing slash, an empty query after "?", the %20
    // escape and the scheme and host of an absolute target must all survive the cleaning.
    const Case cases[] = {
        {"//pkg/./sub/../x?go-get=1", "/pkg/x?go-get=1"},
        {"/pkg/..", "/"},
        {"/a//b/?", "/a/b/?"},
        {"/my%20repo/./x", "/my%20repo/x"},
        {"http://pkg.example.org/a/../b", "http://pkg.example.org/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = get(c.target, "pkg.example.org");
        EXPECT_EQ(r.Status, 301);
        EXPECT_EQ(r.Header("Location"), c.location);
        EXPECT_EQ(r.Body, "");
        EXPECT_FALSE(r.HasHeader("Server") || r.HasHeader("X-Powered-By") || r.HasHeader("X-Friendly"));
    }
    // A trailing slash alone does not make a path unclean, so this one is served directly.
    EXPECT_EQ(get("/pkg/", "pkg.example.org").Status, 200);
}

// The method is judged before the host: POST gets 405 and OPTIONS gets 200 even where no zone
// matches, and only GET and HEAD get as far as the 404.
TEST_F(WebWire, UnknownHostMethods) {
    start(false);
    auto post = get("/x", "unknown.example", "Content-Length: 0\r\n", "POST");
    EXPECT_EQ(post.Status, 405);
    EXPECT_EQ(post.Header("Allow"), "OPTIONS, GET, HEAD");
    EXPECT_EQ(post.Header("Content-Length"), "0");
    EXPECT_EQ(post.Body, "");
    auto options = get("/x", "unknown.example", "", "OPTIONS");
    EXPECT_EQ(options.Status, 200);
    EXPECT_EQ(options.Header("Allow"), "OPTIONS, GET, HEAD");
    EXPECT_EQ(options.Header("Content-Length"), "0");
    auto head = get("/x", "unknown.example", "", "HEAD");
    EXPECT_EQ(head.Status, 404);
    // The GET answer for the same host carries a length of 20; the HEAD answer leaves the header
    // out altogether.
    EXPECT_FALSE(head.HasHeader("Content-Length"));
    EXPECT_FALSE(head.HasHeader("Server"));
}

// An HTTP/1.0 request that names a transfer coding is answered as its last
// on the connection: what follows it is not served.
TEST_F(WebWire, Http10WithTransferEncodingEndsTheConnection) {
    start(false);
    WireClient c(port);
    // Both requests go out in one Send, so the GET is already on its way when the POST is
    // answered. The chunked body is complete, and keep-alive is asked for, so neither a half-read
    // body nor the client's wish explains the close.
    ASSERT_TRUE(
        c.Send("POST /atk HTTP/1.0\r\nHost: go.test\r\nConnection: keep-alive\r\nTransfer-Encoding: "
               "chunked\r\n\r\n0\r\n\r\nGET /smug HTTP/1.1\r\nHost: go.test\r\n\r\n"));
    auto r = c.ReadResponse();
    ASSERT_TRUE(r) << c.Error();
    EXPECT_EQ(r->Proto, "HTTP/1.0");
    EXPECT_EQ(r->Status, 405);
    EXPECT_EQ(r->Header("Connection"), "close");
    bool closed = false;
    // An empty result shows that no second answer was written; the flag is checked as well because
    // silence until the time limit would also read as empty.
    EXPECT_EQ(c.ReadUntilClosed(5s, &closed), "");
    EXPECT_TRUE(closed);
}

TEST_F(WebWire, IdentificationHeadersOnRoutedAnswers) {
    start(true);
    // One target ends in the 404 for an unknown host and the other in a page, so the headers must
    // not depend on whether a zone was found.
    for (const auto& [target, host] : {std::pair{"/x", "unknown.example"}, std::pair{"/repo", "pkg.example.org"}}) {
        auto r = get(target, host);
        EXPECT_EQ(r.Header("Server"), "Orvandel");
        EXPECT_EQ(r.Header("X-Powered-By"), "Love");
        EXPECT_EQ(r.Header("X-Friendly"), "True");
    }
}

TEST_F(WebWire, ConditionalRequests) {
    start(false);
    auto page = get("/repo", "pkg.example.org");
    ASSERT_EQ(page.Status, 200);
    const std::string tag = page.Header("Etag");
    ASSERT_EQ(tag.size(), 42u);

    // Two rules in one request: the W/ prefix is ignored, as If-None-Match compares weakly, and a
    // deeper path shares the tag of /repo because both get the same page.
    auto notModified = get("/repo/deeper", "pkg.example.org", "If-None-Match: W/" + tag + "\r\n");
    EXPECT_EQ(notModified.Status, 304);
    EXPECT_EQ(notModified.Header("Etag"), tag);
    EXPECT_EQ(notModified.Header("Last-Modified"), page.Header("Last-Modified"));
    // The 60 comes from maxAge in the first zone's cacheSettings.
    EXPECT_EQ(notModified.Header("Cache-Control"), "max-age=60, must-revalidate");
    EXPECT_FALSE(notModified.HasHeader("Content-Type") || notModified.HasHeader("Content-Length"));
    EXPECT_EQ(notModified.Body, "");

    // A date equal to Last-Modified counts as not modified; only a later change would bring the
    // page back.
    auto since = get("/repo", "pkg.example.org", "If-Modified-Since: " + page.Header("Last-Modified") + "\r\n");
    EXPECT_EQ(since.Status, 304);

    // No page has the tag "other", so the precondition fails. The answer must drop the page's
    // validators and forbid storing, or a cache could keep the failure in the page's place.
    auto failed = get("/repo", "pkg.example.org", "If-Match: \"other\"\r\n");
    EXPECT_EQ(failed.Status, 412);
    EXPECT_EQ(failed.Header("Content-Length"), "0");
    EXPECT_FALSE(failed.HasHeader("Etag") || failed.HasHeader("Last-Modified") || failed.HasHeader("Age"));
    EXPECT_EQ(failed.Header("Cache-Control"), "max-age=0, no-cache, no-store, must-revalidate");
}

TEST_F(WebWire, Ranges) {
    start(false);
    auto page = get("/repo", "pkg.example.org");
    const std::string& body = page.Body;
    // The page's length is measured, not written down, so the range checks hold when the template
    // changes.
    const std::string len = std::to_string(body.size());

    // Both ends of a byte range are inclusive, so 0-9 is ten bytes.
    auto first = get("/repo", "pkg.example.org", "Range: bytes=0-9\r\n");
    EXPECT_EQ(first.Status, 206);
    EXPECT_EQ(first.Header("Content-Range"), "bytes 0-9/" + len);
    EXPECT_EQ(first.Body, body.substr(0, 10));

    // Two spellings of the same last ten bytes: a suffix length, and an open range from size - 10.
    // For a page of 500 bytes the second becomes bytes=490-.
    for (const char* rangeValue : {"bytes=-10", "bytes=" /* filled below */}) {
        std::string range = rangeValue;
        if (range == "bytes=") {
            range += std::to_string(body.size() - 10) + "-";
        }
        auto last = get("/repo", "pkg.example.org", "Range: " + range + "\r\n");
        EXPECT_EQ(last.Status, 206) << range;
        EXPECT_EQ(last.Body, body.substr(body.size() - 10)) << range;
    }

    auto unsatisfiable = get("/repo", "pkg.example.org", "Range: bytes=" + len + "-\r\n");
    EXPECT_EQ(unsatisfiable.Status, 416);
    EXPECT_EQ(unsatisfiable.Header("Content-Range"), "bytes */" + len);
    EXPECT_EQ(unsatisfiable.Header("Content-Length"), "0");

    // The ranges are asked for out of order, and the parts must come back in the order of the
    // request, not sorted by offset.
    auto multi = get("/repo", "pkg.example.org", "Range: bytes=20-29,0-9\r\n");
    EXPECT_EQ(multi.Status, 206);
    const std::string type = multi.Header("Content-Type");
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary="));
    const std::string boundary = type.substr(type.find('=') + 1);
    EXPECT_EQ(boundary.size(), 60u);
    EXPECT_EQ(multi.Header("Content-Length"), std::to_string(multi.Body.size()));
    const std::string firstPart = "--" + boundary + "\r\nContent-Range: bytes 20-29/" + len +
                                  "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body.substr(20, 10);
    EXPECT_TRUE(multi.Body.starts_with(firstPart));
    EXPECT_TRUE(multi.Body.ends_with(body.substr(0, 10) + "\r\n--" + boundary + "--\r\n"));

    // If-Range keeps the range only while the validator still matches. A tag that does not match
    // turns the answer into the full page with 200, so a client never joins pieces of two
    // versions; a matching date works like a matching tag.
    auto tagged = get("/repo", "pkg.example.org", "Range: bytes=0-9\r\nIf-Range: " + page.Header("Etag") + "\r\n");
    EXPECT_EQ(tagged.Status, 206);
    auto stale = get("/repo", "pkg.example.org", "Range: bytes=0-9\r\nIf-Range: \"other\"\r\n");
    EXPECT_EQ(stale.Status, 200);
    EXPECT_EQ(stale.Body, body);
    auto dated =
        get("/repo", "pkg.example.org", "Range: bytes=0-9\r\nIf-Range: " + page.Header("Last-Modified") + "\r\n");
    EXPECT_EQ(dated.Status, 206);

    auto head = get("/repo", "pkg.example.org", "Range: bytes=0-9\r\n", "HEAD");
    EXPECT_EQ(head.Status, 206);
    // HEAD reports the length of the ten-byte part that GET would send, not of the page.
    EXPECT_EQ(head.Header("Content-Length"), "10");
    EXPECT_EQ(head.Body, "");

    // If-None-Match is settled before Range, so a matching tag gives 304 and no partial content.
    auto both = get("/repo", "pkg.example.org", "Range: bytes=0-9\r\nIf-None-Match: " + page.Header("Etag") + "\r\n");
    EXPECT_EQ(both.Status, 304);

    // The second zone has ranges off.
    auto off = get("/repo", "example.org", "Range: bytes=0-9\r\n");
    EXPECT_EQ(off.Status, 200);
    EXPECT_FALSE(off.HasHeader("Accept-Ranges"));
}

// On one connection that stays open, a multipart answer within the bounds
// arrives byte for byte and in step with the requests around it, while a
// Range naming the page thousands of times over gets the whole page with
// 200, for GET and for HEAD alike.
TEST_F(WebWire, RangeSetsPastTheBoundsGetTheWholePage) {
    start(false);
    const std::string page = get("/repo", "pkg.example.org").Body;
    const std::string len = std::to_string(page.size());
    struct piece {
        const char* item;
        size_t start, length;
    };
    // Each item stands beside the offset and length it must resolve to; 3-7 is five bytes from
    // offset 3. The first item already covers the page, so the three together add up to the page
    // size plus 15, and overlap alone must not rule out a multipart answer.
    const piece pieces[] = {{"0-", 0, page.size()}, {"3-7", 3, 5}, {"-10", page.size() - 10, 10}};
    std::string bounded = "bytes=", copies = "bytes=";
    for (const piece& p : pieces) {
        // "bytes=" is six characters long, so a longer string means an item is already there and a
        // comma is due.
        bounded += (bounded.size() > 6 ? "," : "") + std::string(p.item);
    }
    // The same three items repeated 2000 times, which makes a Range value of 22005 characters.
    for (size_t i = 0; i < 6000; ++i) {
        copies += (i == 0 ? "" : ",") + std::string(pieces[i % 3].item);
    }
    const std::string host = "Host: pkg.example.org\r\n";
    const auto ask = [&](const char* method, const std::string& range) {
        return std::string(method) + " /repo HTTP/1.1\r\n" + host + (range.empty() ? "" : "Range: " + range + "\r\n") +
               "\r\n";
    };
    WireClient c(port, 4096);
    // All five requests are sent before anything is read, so the answers have to be read in
    // exactly this order. One stray or missing body byte would throw off every later read.
    ASSERT_TRUE(
        c.Send(ask("GET", bounded) + ask("GET", copies) + ask("HEAD", copies) + ask("HEAD", bounded) + ask("GET", "")));

    auto multi = c.ReadResponse(false, 30s);
    ASSERT_TRUE(multi) << c.Error();
    EXPECT_EQ(multi->Status, 206);
    const std::string type = multi->Header("Content-Type");
    ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary="));
    const std::string boundary = type.substr(type.find('=') + 1);
    // The boundary is taken from the answer itself, and the whole body is then rebuilt around it.
    // Only the first delimiter lacks a leading line break, and the end offset is inclusive: 3 + 5
    // - 1 gives 7.
    std::string expected;
    for (const piece& p : pieces) {
        expected += (expected.empty() ? "--" : "\r\n--") + boundary + "\r\nContent-Range: bytes " +
                    std::to_string(p.start) + "-" + std::to_string(p.start + p.length - 1) + "/" + len +
                    "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + page.substr(p.start, p.length);
    }
    expected += "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(multi->Header("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(multi->Body, expected);

    auto whole = c.ReadResponse();
    ASSERT_TRUE(whole) << c.Error();
    EXPECT_EQ(whole->Status, 200);
    EXPECT_EQ(whole->Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(whole->Header("Content-Length"), len);
    EXPECT_EQ(whole->Header("Content-Range"), "");
    EXPECT_EQ(whole->Body, page);

    // The true tells the reader that this answers a HEAD. Without it, the announced Content-Length
    // would make it swallow the next answers as a body.
    auto wholeHead = c.ReadResponse(true);
    ASSERT_TRUE(wholeHead) << c.Error();
    EXPECT_EQ(wholeHead->Status, 200);
    EXPECT_EQ(wholeHead->Header("Content-Length"), len);

    auto head = c.ReadResponse(true);
    ASSERT_TRUE(head) << c.Error();
    EXPECT_EQ(head->Status, 206);
    EXPECT_TRUE(head->Header("Content-Type").starts_with("multipart/byteranges; boundary="));
    // Compared with the GET body's size, which holds only while every boundary has the same
    // length.
    EXPECT_EQ(head->Header("Content-Length"), std::to_string(expected.size()));
    auto last = c.ReadResponse();  // no body bytes came after the HEAD answers' heads
    ASSERT_TRUE(last) << c.Error();
    EXPECT_EQ(last->Status, 200);
    EXPECT_EQ(last->Body, page);
}

}  // namespace
