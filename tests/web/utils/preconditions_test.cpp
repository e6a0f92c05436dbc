/*
 * Pins how a page's conditional request headers decide between serving the page, answering 304 and
 * answering 412. Each table row starts from a fresh recorder whose headers are filled as for a
 * finished page; the row's tag placeholder is then swapped for the computed tag, the request is
 * built, and the call under test may answer into the recorder. Its return value and the recorder
 * are judged together, because a request that is let through must leave the response unsent.
 * Smaller tests cover a zero time, an empty tag, and the shortcut check for requests that need
 * neither conditions nor ranges.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/recorder.hpp"
#include "platform/httpdate/httpdate.hpp"
#include "web/utils/buffered-writer.hpp"
#include "web/utils/etag.hpp"
#include "web/utils/process-preconditions.hpp"
#include "web/utils/utils.hpp"

namespace {

using namespace std::chrono;
using web::utils::TimePoint;

using Lines = std::vector<std::pair<std::string, std::string>>;

// A last-modification time with a fraction of a second, as a real start
// time has: the date tests must see through it.
const TimePoint startTime = sys_days{2024y / March / 5} + 10h + 20min + 30s + 250ms;
// Must stay equal to startTime without its 250 ms, since HTTP dates carry whole seconds. The 304
// check compares the sent header with it, and the next two dates lie one second to either side.
const std::string lastModified = "Tue, 05 Mar 2024 10:20:30 GMT";
const std::string secondEarlier = "Tue, 05 Mar 2024 10:20:29 GMT";
const std::string secondLater = "Tue, 05 Mar 2024 10:20:31 GMT";
// Years 9999 and 1 lie far outside what 64 bits of nanoseconds around 1970 can hold (about 1677 to
// 2262), so a conversion that overflowed could turn these comparisons round.
const std::string yearsLater = "Fri, 31 Dec 9999 23:59:59 GMT";
const std::string longAgo = "Mon, 01 Jan 0001 00:00:00 GMT";
// The same moment as lastModified in the older form with a two-digit year. The table expects
// If-Modified-Since in this form to be passed over, so the page is served although the times are
// equal.
const std::string rfc850Form = "Tuesday, 05-Mar-24 10:20:30 GMT";

struct pageResponse {
    http::ResponseRecorder w;
    std::string tag;
};

// preparePage sets the headers the page handler has in place when it asks
// whether the request's conditions let it go on.
void preparePage(pageResponse& p) {
    // The page goes into this local buffer and not into the recorder, so the recorder's body is
    // still empty when the conditions are evaluated.
    web::utils::BufferedWriter page;
    (void)page.Write("<!DOCTYPE html>\n<html>\n</html>");
    p.tag = web::utils::GetValueForETagUsingBufferedWriter(page);
    http::HeaderMap& h = p.w.Header();
    h.Set("Content-Length", std::to_string(page.Data.size()));
    h.Set("Content-Type", "text/html; charset=utf-8");
    web::utils::SetLastModifiedHeader(h, startTime);
    // The last argument plays the current time. Fixing it 5 s after startTime keeps the real clock
    // out and gives the "Age: 5" that the 304 check expects.
    web::utils::setCacheHeaderWithAgeAt(h, 3600, startTime, startTime + 5s);
    h.Set("Expires", "Thu, 01 Jan 1970 00:00:00 GMT");
    h.Set("ETag", p.tag);
}

http::Request request(std::string method, const Lines& lines) {
    http::Request r;
    r.Method = std::move(method);
    for (const auto& [name, value] : lines) {
        // Add keeps repeated lines apart and in order; the rows that send one header name twice
        // depend on it.
        r.Header.Add(name, value);
    }
    return r;
}

constexpr int next = 0;  // the evaluation lets the page handler go on

struct Case {
    std::string name;
    Lines lines;  // "TAG" and "W/TAG" in a value stand for the page's tag
    // An HTTP status, or next; 0 is no HTTP status, so the two cannot be confused.
    int want;
    // Rows set these by position: "next, true, false" turns the tag tests off, "next, false, true"
    // the date tests, and a method can be given only after both flags.
    bool useLastModified = true;
    bool useETags = true;
    std::string method = "GET";
};

// Replaces just the three letters, so "W/TAG" turns into W/ followed by the quoted tag, and a tag
// inside a list works too. The search restarts at the front each time, so a tag that itself
// contained "TAG" would never let the loop end.
std::string withTag(std::string value, const std::string& tag) {
    for (size_t at; (at = value.find("TAG")) != std::string::npos;) {
        value.replace(at, 3, tag);
    }
    return value;
}

void expectOutcome(const Case& c, const pageResponse& p, bool goOn) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(goOn, c.want == next);
    EXPECT_EQ(p.w.Body, "");
    if (c.want == next) {
        // The caller still has to send its own status and body, so letting the request go on must
        // not have sent a header yet.
        EXPECT_FALSE(p.w.WroteHeader());
        return;
    }
    ASSERT_EQ(p.w.Code, c.want);
    EXPECT_EQ(p.w.WriteHeaderCalls, 1);
    const http::HeaderMap& sent = p.w.Sent;
    EXPECT_EQ(sent.Get("Content-Type"), "text/html; charset=utf-8");
    if (c.want == 304) {
        // Set as "ETag" and read as "Etag": the check relies on header names being matched without
        // regard to case.
        EXPECT_EQ(sent.Get("Etag"), p.tag);
        EXPECT_EQ(sent.Get("Last-Modified"), lastModified);
        EXPECT_EQ(sent.Get("Cache-Control"), "max-age=3600, must-revalidate");
        EXPECT_EQ(sent.Get("Age"), "5");
        EXPECT_FALSE(sent.Has("Pragma"));
        return;
    }
    // A 412 must not be cached or pass for the page, so the page's caching headers are replaced
    // and its validators removed, including the Expires that preparePage planted.
    EXPECT_EQ(sent.Get("Cache-Control"), "max-age=0, no-cache, no-store, must-revalidate");
    EXPECT_EQ(sent.Get("Pragma"), "no-cache");
    EXPECT_EQ(sent.Get("Content-Length"), "0");
    for (const char* gone : {"Etag", "Last-Modified", "Age", "Expires"}) {
        EXPECT_FALSE(sent.Has(gone)) << gone;
    }
}

TEST(Preconditions, Table) {
    // The combined rows at the end fix the order of the tests: a matching If-None-Match gives 304
    // first, then a failing If-Match gives 412, then If-Modified-Since may give 304, and
    // If-Unmodified-Since comes last. A tag or date test that does not stop the request hands over
    // to the next. Where a header is repeated, its first line decides, even when that line is
    // empty.
    const std::vector<Case> cases = {
        {"no conditions", {}, next},
        {"If-None-Match exact", {{"If-None-Match", "TAG"}}, 304},
        {"If-None-Match weak", {{"If-None-Match", "W/TAG"}}, 304},
        {"If-None-Match in a list", {{"If-None-Match", "\"other\", TAG"}}, 304},
        {"If-None-Match name in lower case", {{"if-none-match", "TAG"}}, 304},
        {"If-None-Match foreign", {{"If-None-Match", "\"other\""}}, next},
        {"If-None-Match asterisk", {{"If-None-Match", "*"}}, next},
        {"If-None-Match empty", {{"If-None-Match", ""}}, next},
        {"If-None-Match only second line matches", {{"If-None-Match", "\"other\""}, {"If-None-Match", "TAG"}}, next},
        {"If-None-Match with HEAD", {{"If-None-Match", "TAG"}}, 304, true, true, "HEAD"},
        {"If-None-Match with tags off", {{"If-None-Match", "TAG"}}, next, true, false},

        {"If-Match asterisk", {{"If-Match", "*"}}, 412},
        {"If-Match foreign", {{"If-Match", "\"other\""}}, 412},
        {"If-Match malformed", {{"If-Match", "W/\"unterminated, bare"}}, 412},
        {"If-Match foreign then page", {{"If-Match", "\"other\", TAG"}}, next},
        {"If-Match weak", {{"If-Match", "W/TAG"}}, next},
        {"If-Match empty first line", {{"If-Match", ""}, {"If-Match", "\"other\""}}, next},
        {"If-Match with tags off", {{"If-Match", "\"other\""}}, next, true, false},
        {"If-Match failing with HEAD", {{"If-Match", "*"}}, 412, true, true, "HEAD"},

        {"If-Modified-Since equal", {{"If-Modified-Since", lastModified}}, 304},
        {"If-Modified-Since second earlier", {{"If-Modified-Since", secondEarlier}}, next},
        {"If-Modified-Since second later", {{"If-Modified-Since", secondLater}}, 304},
        {"If-Modified-Since far future", {{"If-Modified-Since", yearsLater}}, 304},
        {"If-Modified-Since long ago", {{"If-Modified-Since", longAgo}}, next},
        {"If-Modified-Since lower case", {{"If-Modified-Since", "tue, 05 mar 2024 10:20:30 gmt"}}, 304},
        {"If-Modified-Since not a date", {{"If-Modified-Since", "yesterday"}}, next},
        {"If-Modified-Since obsolete form", {{"If-Modified-Since", rfc850Form}}, next},
        {"If-Modified-Since with dates off", {{"If-Modified-Since", lastModified}}, next, false, true},

        {"If-Unmodified-Since equal", {{"If-Unmodified-Since", lastModified}}, next},
        {"If-Unmodified-Since lower case", {{"If-Unmodified-Since", "tue, 05 mar 2024 10:20:30 gmt"}}, next},
        {"If-Unmodified-Since second earlier", {{"If-Unmodified-Since", secondEarlier}}, 412},
        {"If-Unmodified-Since long ago", {{"If-Unmodified-Since", longAgo}}, 412},
        {"If-Unmodified-Since later", {{"If-Unmodified-Since", secondLater}}, next},
        {"If-Unmodified-Since far future", {{"If-Unmodified-Since", yearsLater}}, next},
        {"If-Unmodified-Since not a date", {{"If-Unmodified-Since", "yesterday"}}, next},
        {"If-Unmodified-Since with dates off", {{"If-Unmodified-Since", secondEarlier}}, next, false, true},

        {"matching If-None-Match beats failing If-Match", {{"If-Match", "\"other\""}, {"If-None-Match", "TAG"}}, 304},
        {"foreign If-None-Match, If-Modified-Since equal",
         {{"If-None-Match", "\"other\""}, {"If-Modified-Since", lastModified}},
         304},
        {"foreign If-None-Match, If-Unmodified-Since earlier",
         {{"If-None-Match", "\"other\""}, {"If-Unmodified-Since", secondEarlier}},
         412},
        {"failing If-Match beats If-Modified-Since", {{"If-Match", "*"}, {"If-Modified-Since", lastModified}}, 412},
        {"If-Modified-Since before If-Unmodified-Since",
         {{"If-Unmodified-Since", secondEarlier}, {"If-Modified-Since", lastModified}},
         304},
        {"both flags off",
         {{"If-None-Match", "TAG"},
          {"If-Match", "*"},
          {"If-Modified-Since", lastModified},
          {"If-Unmodified-Since", secondEarlier}},
         next,
         false,
         false},
    };
    for (const Case& c : cases) {
        pageResponse p;
        preparePage(p);
        // Copied because the table is const and the tag is known only after preparePage has run.
        Lines lines = c.lines;
        for (auto& line : lines) {
            line.second = withTag(line.second, p.tag);
        }
        const http::Request r = request(c.method, lines);
        const bool goOn =
            web::utils::ProcessSupportedPreconditionsForNext(p.w, r, startTime, p.tag, c.useLastModified, c.useETags);
        expectOutcome(c, p, goOn);
    }
}

// With startTime these two headers give 304 and 412 in the table above. Here only the time
// argument is zero, while both flags stay true, so going on shows that the zero time alone
// disables the date tests.
TEST(Preconditions, ZeroTimeSwitchesDateTestsOff) {
    const std::vector<Lines> cases = {{{"If-Modified-Since", yearsLater}}, {{"If-Unmodified-Since", longAgo}}};
    for (const Lines& lines : cases) {
        pageResponse p;
        preparePage(p);
        const http::Request r = request("GET", lines);
        EXPECT_TRUE(
            web::utils::ProcessSupportedPreconditionsForNext(p.w, r, web::utils::ZeroTime(), p.tag, true, true));
        EXPECT_FALSE(p.w.WroteHeader());
    }
}

// A tag of two bare quotes counts as no tag. Otherwise the first request would match it and get
// 304, and the second would fail If-Match and get 412.
TEST(Preconditions, TagWithoutValueSwitchesTagTestsOff) {
    for (const Lines& lines : {Lines{{"If-None-Match", "\"\""}}, Lines{{"If-Match", "\"other\""}}}) {
        pageResponse p;
        preparePage(p);
        const http::Request r = request("GET", lines);
        EXPECT_TRUE(web::utils::ProcessSupportedPreconditionsForNext(p.w, r, startTime, "\"\"", true, true));
        EXPECT_FALSE(p.w.WroteHeader());
    }
}

}  // namespace

namespace {

// Only a request the two steps would let through untouched may skip them.
TEST(Preconditions, AsksForWholePage) {
    // Header names must match in full but in either case, so "If-" and "Ranges" do not count.
    // Empty values count as absent, yet one non-empty line among repeated ones is enough to refuse
    // the shortcut.
    const struct {
        Lines lines;
        bool whole;
    } cases[] = {
        {{}, true},
        {{{"Host", "example.org"}, {"User-Agent", "Go-http-client/1.1"}}, true},
        {{{"If-None-Match", "\"x\""}}, false},
        {{{"if-match", "*"}}, false},
        {{{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"}}, false},
        {{{"IF-UNMODIFIED-SINCE", "Sun, 06 Nov 1994 08:49:37 GMT"}}, false},
        {{{"If-Range", "\"x\""}}, false},
        {{{"Range", "bytes=0-1"}}, false},
        {{{"Range", "items=0-1"}}, false},  // the range step decides that one
        {{{"Range", ""}, {"If-None-Match", ""}}, true},
        {{{"If-None-Match", ""}, {"If-None-Match", "\"x\""}}, false},
        {{{"If-Match-Not", "x"}, {"Ranges", "x"}, {"If-", "x"}, {"Accept-Ranges", "bytes"}}, true},
    };
    for (const auto& c : cases) {
        // front() on an empty vector is undefined, hence the substitute label for the case without
        // headers.
        const std::string first = c.lines.empty() ? "none" : c.lines.front().first;
        EXPECT_EQ(web::utils::AsksForWholePage(request("GET", c.lines)), c.whole) << first;
    }
}

}  // namespace
