/*
 * Runs pages through the steps that answer conditional and range requests, and checks the recorded
 * status, headers and body. serve builds the request, sets the page's headers and hands over to
 * the code under test. runCases feeds it tables of request header lines and passes the recording
 * to expectResponse, which chooses its checks by the wanted status and reads multipart bodies back
 * with parseMultipart. Tests that need a failing writer, a counted write or a direct call to
 * ProcessRangePreconditions work outside the tables. The constants at the top are shared and
 * read-only; they are initialised in the order they are declared, so a constant may use those
 * above it but not those below.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/recorder.hpp"
#include "web/utils/buffered-writer.hpp"
#include "web/utils/etag.hpp"
#include "web/utils/limits.hpp"
#include "web/utils/process-preconditions.hpp"
#include "web/utils/utils.hpp"

namespace {

using namespace std::chrono;
using web::utils::ContentRangeValue;
using web::utils::RangeResult;
using web::utils::TimePoint;

using Lines = std::vector<std::pair<std::string, std::string>>;

// The extra 250ms matters: an HTTP date has whole seconds, so lastModified below names 10:20:30
// while the page's time lies a quarter of a second later. The "If-Range date equal" cases pass
// only if the comparison drops that fraction.
const TimePoint startTime = sys_days{2024y / March / 5} + 10h + 20min + 30s + 250ms;
const std::string lastModified = "Tue, 05 Mar 2024 10:20:30 GMT";
const std::string pageType = "text/html; charset=utf-8";
constexpr std::string_view multipartPrefix = "multipart/byteranges; boundary=";

// Letters in no short period, so a range cut at a wrong offset shows.
std::string makePage(size_t n) {
    std::string s;
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned 32-bit arithmetic wraps by definition, so the same n gives the same page on any
        // platform. The letter is taken from the upper 16 bits because the low bits of such a
        // generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        s.push_back(static_cast<char>('a' + (x >> 16) % 26));
    }
    return s;
}

const std::string page1000 = makePage(1000);

// failingResponse records like the recorder but fails its body write number
// failOn (counting from 1), taking nothing of it.
class failingResponse : public http::ResponseWriter {
  public:
    explicit failingResponse(int failOn) : failOn(failOn) {}
    http::HeaderMap& Header() override { return rec.Header(); }
    void WriteHeader(int status) override { rec.WriteHeader(status); }
    Result<size_t> Write(std::string_view bytes) override {
        // The count goes up before the comparison, so writes holds attempts, failed ones included.
        // Just the one numbered failOn fails; later writes go through to rec again, which lets a
        // test see whether the code went on writing after the failure.
        if (++writes == failOn) {
            return Fail("connection reset");
        }
        return rec.Write(bytes);
    }
    http::ResponseRecorder rec;
    int failOn;
    int writes = 0;
};

// Settings for one call of serve. The defaults describe a plain GET for a page that allows ranges,
// so a case names just what differs.
struct options {
    std::string method = "GET";
    bool rangeSupported = true;
    TimePoint lastModified = startTime;
};

// serve answers as the page handler does once the page is rendered.
void serve(http::ResponseWriter& w, const std::string& page, const Lines& lines, const options& o = {}) {
    http::Request r;
    r.Method = o.method;
    for (const auto& [name, value] : lines) {
        // Add keeps repeated names as separate lines, which the case with two Range lines relies
        // on; setting the value instead would leave just the last one.
        r.Header.Add(name, value);
    }
    web::utils::BufferedWriter buffer;
    (void)buffer.Write(page);
    http::HeaderMap& h = w.Header();
    // The length of the whole page goes in first, before it is known whether a range is served.
    // The range step has to replace it before the status goes out: for bytes=0-9 of 1000 bytes,
    // "1000" becomes "10", and for a 416 it becomes "0".
    h.Set("Content-Length", std::to_string(buffer.Data.size()));
    h.Set("Content-Type", pageType);
    web::utils::SetLastModifiedHeader(h, o.lastModified);
    // The current time is passed in as five seconds after the modification time, so the cache
    // headers don't depend on the clock of the machine.
    web::utils::setCacheHeaderWithAgeAt(h, 3600, o.lastModified, o.lastModified + 5s);
    const std::string tag = web::utils::GetValueForETagUsingBufferedWriter(buffer);
    h.Set("ETag", tag);
    // A false result means the answer is already finished, as with a 304. Going on would send a
    // second status and add Accept-Ranges, and expectResponse checks for both. This also puts
    // If-None-Match ahead of Range, so a malformed Range with a matching tag still gives 304.
    if (!web::utils::ProcessSupportedPreconditionsForNext(w, r, o.lastModified, tag, true, true)) {
        return;
    }
    const RangeResult result = web::utils::ProcessRangePreconditions(static_cast<int64_t>(buffer.Data.size()), w, r,
                                                                     o.lastModified, tag, o.rangeSupported);
    // Called whatever the range step decided: result tells it whether to write the whole page, one
    // slice, a multipart body or, when Stop is set, nothing.
    web::utils::WriteRangeBody(w, result, buffer.Data);
}

// Computes the tag the same way serve does, so the expectations follow the tag function and don't
// fix the format of its value.
std::string pageTag(const std::string& page) {
    web::utils::BufferedWriter buffer;
    (void)buffer.Write(page);
    return web::utils::GetValueForETagUsingBufferedWriter(buffer);
}

struct part {
    // Being a sorted map, it lets expectResponse compare a part's headers without regard to their
    // order, while an extra or missing name still shows.
    std::map<std::string, std::string> header;
    std::string bytes;
};

// parseMultipart reads a multipart body the way a client would: the
// boundary from the Content-Type, then delimiter by delimiter.
std::optional<std::vector<part>> parseMultipart(std::string_view contentType, std::string_view body) {
    if (!contentType.starts_with(multipartPrefix)) {
        return std::nullopt;
    }
    const std::string boundary(contentType.substr(multipartPrefix.size()));
    // The first delimiter has no line break before it because the body starts with it. In later
    // ones the leading CRLF belongs to the delimiter, not to the part, so it must not end up in
    // the part's bytes.
    const std::string first = "--" + boundary + "\r\n";
    const std::string delimiter = "\r\n--" + boundary;
    if (!body.starts_with(first)) {
        return std::nullopt;
    }
    size_t at = first.size();
    std::vector<part> parts;
    while (true) {
        part p;
        while (true) {
            const size_t eol = body.find("\r\n", at);
            if (eol == std::string_view::npos) {
                return std::nullopt;
            }
            const std::string_view line = body.substr(at, eol - at);
            at = eol + 2;
            // An empty line ends the header block; at already points past it, to the first byte of
            // the part.
            if (line.empty()) {
                break;
            }
            const size_t colon = line.find(": ");
            if (colon == std::string_view::npos) {
                return std::nullopt;
            }
            p.header[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 2));
        }
        // The search looks for the full delimiter, line break included, so a CRLF inside the
        // part's content doesn't end it.
        const size_t end = body.find(delimiter, at);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        p.bytes = std::string(body.substr(at, end - at));
        parts.push_back(std::move(p));
        at = end + delimiter.size();
        // Comparing the whole remainder, not just its start, makes any bytes after the closing
        // delimiter an error: they match neither this nor the plain CRLF below, and the result is
        // nullopt.
        if (body.substr(at) == "--\r\n") {
            return parts;
        }
        if (body.substr(at, 2) != "\r\n") {
            return std::nullopt;
        }
        at += 2;
    }
}

constexpr int notModified = 304;

// One row of a table. A header value of exactly TAG or W/TAG stands for the page's real tag and is
// filled in by runCases. ranges holds start and length, not first and last position: bytes=990- on
// 1000 bytes is {990, 10}.
struct Case {
    std::string name;
    Lines lines;
    int want;
    std::vector<ContentRangeValue> ranges = {};  // for 206
    options opts = {};
};

// The ASSERT macros return from this function alone, so a failed case stops its own checks and
// runCases carries on with the next one. The trace adds the case's name to each failure message.
void expectResponse(const Case& c, const http::ResponseRecorder& w, const std::string& page) {
    SCOPED_TRACE(c.name);
    const auto pageLength = static_cast<int64_t>(page.size());
    const bool head = c.opts.method == "HEAD";
    ASSERT_EQ(w.Code, c.want);
    EXPECT_EQ(w.WriteHeaderCalls, 1);
    const http::HeaderMap& sent = w.Sent;
    if (c.want == notModified) {
        EXPECT_EQ(w.Body, "");
        EXPECT_FALSE(sent.Has("Accept-Ranges"));
        return;
    }
    EXPECT_EQ(sent.Get("Accept-Ranges"), c.opts.rangeSupported ? "bytes" : "");
    // Get gives an empty string for a missing header too, so Has is needed to tell "not sent" from
    // "sent empty".
    EXPECT_EQ(sent.Has("Accept-Ranges"), c.opts.rangeSupported);
    if (c.want == 200) {
        EXPECT_EQ(sent.Get("Content-Length"), std::to_string(page.size()));
        EXPECT_EQ(sent.Get("Content-Type"), pageType);
        EXPECT_FALSE(sent.Has("Content-Range"));
        EXPECT_EQ(sent.Get("Etag"), pageTag(page));
        EXPECT_EQ(w.Body, head ? "" : page);
        return;
    }
    if (c.want == 416) {
        EXPECT_EQ(sent.Get("Content-Range"), "bytes */" + std::to_string(page.size()));
        EXPECT_EQ(sent.Get("Content-Length"), "0");
        EXPECT_EQ(sent.Get("Content-Type"), pageType);
        EXPECT_EQ(sent.Get("Cache-Control"), "max-age=0, no-cache, no-store, must-revalidate");
        EXPECT_EQ(sent.Get("Pragma"), "no-cache");
        // These describe the page, and a 416 doesn't carry the page. serve has set the tag and the
        // date by then, so the range step must take them out again.
        for (const char* gone : {"Etag", "Last-Modified", "Age"}) {
            EXPECT_FALSE(sent.Has(gone)) << gone;
        }
        EXPECT_EQ(w.Body, "");
        return;
    }
    ASSERT_EQ(c.want, 206);
    ASSERT_FALSE(c.ranges.empty());
    EXPECT_EQ(sent.Get("Etag"), pageTag(page));
    if (c.ranges.size() == 1) {
        const ContentRangeValue& r = c.ranges.front();
        EXPECT_EQ(sent.Get("Content-Length"), std::to_string(r.Length));
        EXPECT_EQ(sent.Get("Content-Range"), r.ToField(pageLength));
        EXPECT_EQ(sent.Get("Content-Type"), pageType);
        EXPECT_EQ(w.Body, head ? "" : page.substr(r.Start, r.Length));
        return;
    }
    EXPECT_FALSE(sent.Has("Content-Range"));
    // Checked against the computed length first, since a HEAD answer has no body to measure. With
    // a body, the same header is compared further down with the bytes really written.
    EXPECT_EQ(sent.Get("Content-Length"),
              std::to_string(web::utils::GetMultipartLength(c.ranges, pageType, pageLength)));
    const std::string_view contentType = sent.Get("Content-Type");
    ASSERT_TRUE(contentType.starts_with(multipartPrefix)) << contentType;
    const std::string_view boundary = contentType.substr(multipartPrefix.size());
    // The length of the boundary is part of the contract: GetMultipartLength counts on it without
    // seeing the boundary itself.
    EXPECT_EQ(boundary.size(), 60u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string_view::npos);
    if (head) {
        EXPECT_EQ(w.Body, "");
        return;
    }
    EXPECT_EQ(sent.Get("Content-Length"), std::to_string(w.Body.size()));
    const std::optional<std::vector<part>> parts = parseMultipart(contentType, w.Body);
    ASSERT_TRUE(parts) << w.Body;
    ASSERT_EQ(parts->size(), c.ranges.size());
    for (size_t i = 0; i < c.ranges.size(); ++i) {
        const ContentRangeValue& r = c.ranges[i];
        const part& p = (*parts)[i];
        EXPECT_EQ(p.header, (std::map<std::string, std::string>{{"Content-Range", r.ToField(pageLength)},
                                                                {"Content-Type", pageType}}))
            << "part " << i;
        // Parts are compared by index, so they must come in the order requested; overlapping or
        // repeated ranges are neither merged nor sorted.
        EXPECT_EQ(p.bytes, page.substr(r.Start, r.Length)) << "part " << i;
    }
}

void runCases(const std::vector<Case>& cases, const std::string& page) {
    const std::string tag = pageTag(page);
    for (const Case& c : cases) {
        // Works on a copy because the cases are const and the tag is known only once the page is
        // given.
        Lines lines = c.lines;
        for (auto& line : lines) {
            if (line.second == "TAG") {
                line.second = tag;
            } else if (line.second == "W/TAG") {
                line.second = "W/" + tag;
            }
        }
        http::ResponseRecorder w;
        serve(w, page, lines, c.opts);
        expectResponse(c, w, page);
    }
}

const options head{.method = "HEAD"};
const options rangesOff{.rangeSupported = false};

// Pins how the header is read. A range needs a last position above its first and below the page
// length, so 4-4 and 0-1000 give 416. Invalid pieces are skipped as long as one valid range
// remains: "0-9,x" serves ten bytes. A unit other than lower-case "bytes" makes the header count
// as absent, giving 200 rather than 416. A failed If-Range does the same, even when the Range is
// malformed.
TEST(RangeRequests, ThousandBytePage) {
    runCases(
        {
            {"no Range", {}, 200},
            {"first ten", {{"Range", "bytes=0-9"}}, 206, {{0, 10}}},
            {"open-ended", {{"Range", "bytes=990-"}}, 206, {{990, 10}}},
            {"suffix", {{"Range", "bytes=-10"}}, 206, {{990, 10}}},
            {"whole page by positions", {{"Range", "bytes=0-999"}}, 206, {{0, 1000}}},
            {"whole page by suffix", {{"Range", "bytes=-1000"}}, 206, {{0, 1000}}},
            {"last byte", {{"Range", "bytes=999-999"}}, 416},
            {"past the end", {{"Range", "bytes=0-1000"}}, 416},
            {"suffix too long", {{"Range", "bytes=-1001"}}, 416},
            {"starts at the end", {{"Range", "bytes=1000-"}}, 416},
            {"backwards", {{"Range", "bytes=5-3"}}, 416},
            {"single position", {{"Range", "bytes=4-4"}}, 416},
            {"nothing after the unit", {{"Range", "bytes="}}, 416},
            {"not a number", {{"Range", "bytes=x"}}, 416},
            {"empty pieces only", {{"Range", "bytes=,,,,"}}, 416},
            {"negative zero", {{"Range", "bytes=-0"}}, 416},
            {"past 64 bits", {{"Range", "bytes=0-99999999999999999999"}}, 416},
            {"first past 64 bits", {{"Range", "bytes=18446744073709551616-"}}, 416},
            {"one valid of two", {{"Range", "bytes=0-9,x"}}, 206, {{0, 10}}},
            {"one valid among empties", {{"Range", "bytes=,,0-9,,"}}, 206, {{0, 10}}},
            {"spaces around numbers", {{"Range", "bytes= 0 - 9"}}, 206, {{0, 10}}},
            {"signs", {{"Range", "bytes=+0-+9"}}, 206, {{0, 10}}},
            {"negative last", {{"Range", "bytes=995--3"}}, 206, {{995, 5}}},
            {"tab is no space", {{"Range", "bytes=\t0-9"}}, 416},
            {"unit in capitals", {{"Range", "Bytes=0-9"}}, 200},
            {"other unit", {{"Range", "items=0-9"}}, 200},
            {"bare value", {{"Range", "0-9"}}, 200},
            {"space before unit", {{"Range", " bytes=0-9"}}, 200},
            {"empty Range", {{"Range", ""}}, 200},
            {"only first Range line", {{"Range", "items=0-9"}, {"Range", "bytes=0-9"}}, 200},
            {"name in lower case", {{"range", "bytes=0-9"}}, 206, {{0, 10}}},

            {"two ranges", {{"Range", "bytes=0-9,20-29"}}, 206, {{0, 10}, {20, 10}}},
            {"two ranges reversed", {{"Range", "bytes=20-29,0-9"}}, 206, {{20, 10}, {0, 10}}},
            {"same range twice", {{"Range", "bytes=0-9,0-9"}}, 206, {{0, 10}, {0, 10}}},
            {"overlapping", {{"Range", "bytes=0-99,50-149"}}, 206, {{0, 100}, {50, 100}}},
            {"mixed forms", {{"Range", "bytes=0-9,x,-5,990-"}}, 206, {{0, 10}, {995, 5}, {990, 10}}},
            {"whole page twice", {{"Range", "bytes=0-999,-1000"}}, 206, {{0, 1000}, {0, 1000}}},

            {"If-Range tag", {{"Range", "bytes=0-9"}, {"If-Range", "TAG"}}, 206, {{0, 10}}},
            {"If-Range weak tag", {{"Range", "bytes=0-9"}, {"If-Range", "W/TAG"}}, 206, {{0, 10}}},
            {"If-Range other tag", {{"Range", "bytes=0-9"}, {"If-Range", "\"other\""}}, 200},
            {"If-Range not a tag", {{"Range", "bytes=0-9"}, {"If-Range", "other"}}, 200},
            {"If-Range date equal", {{"Range", "bytes=0-9"}, {"If-Range", lastModified}}, 206, {{0, 10}}},
            {"If-Range date equal, several ranges",
             {{"Range", "bytes=0-9,20-29"}, {"If-Range", lastModified}},
             206,
             {{0, 10}, {20, 10}}},
            {"If-Range earlier date", {{"Range", "bytes=0-9"}, {"If-Range", "Tue, 05 Mar 2024 10:20:29 GMT"}}, 200},
            {"If-Range later date", {{"Range", "bytes=0-9"}, {"If-Range", "Tue, 05 Mar 2024 10:20:31 GMT"}}, 200},
            {"If-Range word ending in GMT", {{"Range", "bytes=0-9"}, {"If-Range", "someGMT"}}, 206, {{0, 10}}},
            {"If-Range just GMT", {{"Range", "bytes=0-9"}, {"If-Range", "GMT"}}, 206, {{0, 10}}},
            {"If-Range RFC 850 form",
             {{"Range", "bytes=0-9"}, {"If-Range", "Tuesday, 05-Mar-24 10:20:30 GMT"}},
             206,
             {{0, 10}}},
            {"If-Range asctime form", {{"Range", "bytes=0-9"}, {"If-Range", "Tue Mar  5 10:20:30 2024"}}, 200},
            {"If-Range date in lower case",
             {{"Range", "bytes=0-9"}, {"If-Range", "tue, 05 mar 2024 10:20:30 gmt"}},
             200},
            {"If-Range without Range", {{"If-Range", "TAG"}}, 200},
            {"If-Range other tag, bad Range", {{"Range", "bytes=x"}, {"If-Range", "\"other\""}}, 200},

            {"ranges off", {{"Range", "bytes=0-9"}}, 200, {}, rangesOff},
            {"ranges off, bad Range", {{"Range", "bytes=x"}}, 200, {}, rangesOff},
            {"ranges off, several", {{"Range", "bytes=0-9,20-29"}, {"If-Range", "TAG"}}, 200, {}, rangesOff},
            {"ranges off, no Range", {}, 200, {}, rangesOff},

            {"HEAD whole page", {}, 200, {}, head},
            {"HEAD one range", {{"Range", "bytes=0-9"}}, 206, {{0, 10}}, head},
            {"HEAD several ranges", {{"Range", "bytes=0-9,20-29"}}, 206, {{0, 10}, {20, 10}}, head},
            {"HEAD unsatisfiable", {{"Range", "bytes=1000-"}}, 416, {}, head},

            {"Range with matching If-None-Match", {{"Range", "bytes=0-9"}, {"If-None-Match", "TAG"}}, notModified},
            {"bad Range with matching If-None-Match", {{"Range", "bytes=x"}, {"If-None-Match", "TAG"}}, notModified},
        },
        page1000);
}

// With length 0 no start lies inside the page and any suffix is too long, so ranges that would be
// fine elsewhere give 416. Without a Range the empty page is still a normal 200.
TEST(RangeRequests, EmptyPageSatisfiesNoRange) {
    runCases(
        {
            {"first byte", {{"Range", "bytes=0-0"}}, 416},
            {"open-ended", {{"Range", "bytes=0-"}}, 416},
            {"suffix", {{"Range", "bytes=-1"}}, 416},
            {"no Range", {}, 200},
        },
        "");
}

// The same request gets a 206 when the page's time is startTime. With the zero time there is no
// date to compare with, so the value is taken as a tag, matches nothing, and the whole page is
// sent.
TEST(RangeRequests, ZeroTimeReadsIfRangeDateAsTag) {
    const options zero{.lastModified = web::utils::ZeroTime()};
    http::ResponseRecorder w;
    serve(w, page1000, {{"Range", "bytes=0-9"}, {"If-Range", "Tue, 05 Mar 2024 10:20:30 GMT"}}, zero);
    EXPECT_EQ(w.Code, 200);
    EXPECT_EQ(w.Body, page1000);
}

TEST(RangeRequests, MultipartLengthClosedForm) {
    // A worked total to hold against the formula below: the closing 68, then 64 + 35 + 14 + 24 +
    // 10 = 147 for "bytes 0-9/1000", and 66 + 35 + 16 + 24 + 10 = 151 for "bytes 20-29/1000",
    // which makes 366.
    EXPECT_EQ(web::utils::GetMultipartLength({{0, 10}, {20, 10}}, pageType, 1000), 366);
    struct Case {
        std::vector<ContentRangeValue> ranges;
        std::string type;
        int64_t pageLength;
    };
    const std::vector<Case> cases = {
        {{{0, 10}, {20, 10}}, pageType, 1000},
        {{{0, 1}}, "", 1},
        {{{0, 1000}, {0, 1000}, {999, 1}}, pageType, 1000},
        {{{123456789, 5}, {0, 1}}, "application/octet-stream", 9876543210},
        {{}, pageType, 1000},
    };
    for (const Case& c : cases) {
        // With a 60-character boundary, the closing delimiter is CRLF, two dashes, the boundary,
        // two dashes and CRLF: 68 bytes. An opening delimiter takes 64, or 66 with the CRLF that
        // ends the part before it. The 35 are the two header names with their separators, their
        // line ends and the blank line. An empty list leaves just the 68.
        int64_t want = 68;
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            const ContentRangeValue& r = c.ranges[i];
            want += (i == 0 ? 64 : 66) + 35 + static_cast<int64_t>(r.ToField(c.pageLength).size()) +
                    static_cast<int64_t>(c.type.size()) + r.Length;
        }
        EXPECT_EQ(web::utils::GetMultipartLength(c.ranges, c.type, c.pageLength), want);
    }
}

TEST(RangeRequests, OneWriteForWholePageAndSingleRange) {
    for (const Lines& lines : {Lines{}, Lines{{"Range", "bytes=100-199"}}}) {
        http::ResponseRecorder w;
        serve(w, page1000, lines);
        EXPECT_EQ(w.Writes, 1);
    }
}

// The two requests are identical, so their Content-Type values can differ only in the boundary.
TEST(RangeRequests, BoundaryIsDrawnPerResponse) {
    http::ResponseRecorder a;
    http::ResponseRecorder b;
    serve(a, page1000, {{"Range", "bytes=0-9,20-29"}});
    serve(b, page1000, {{"Range", "bytes=0-9,20-29"}});
    EXPECT_NE(a.Sent.Get("Content-Type"), b.Sent.Get("Content-Type"));
}

// Past a few dozen parts, or past twice the page in all, Range is ignored
// and the whole page comes with 200; up to the bounds every part is served
// as asked, and invalid pieces, however many, count for nothing.
TEST(RangeRequests, RangeSetsPastTheBoundsGetTheWholePage) {
    const size_t most = web::utils::limits::MaxRangeParts;
    std::string fewest = "bytes=", tooMany = "bytes=", junkAround = "bytes=";
    std::vector<ContentRangeValue> served;
    for (size_t i = 0; i < most; ++i) {
        // Starts stay at or below 989 and ends at most 8 higher, so each item lies inside the 1000
        // bytes. For i = 27, 999 % 990 gives 9 and the item is 9-13, five bytes, recorded in
        // served as {9, 5}.
        const int start = static_cast<int>(i * 37 % 990);
        const std::string item = std::to_string(start) + "-" + std::to_string(start + static_cast<int>(i % 8) + 1);
        fewest += item + ",";
        tooMany += item + ",";
        // Each valid item is followed by an empty piece, a word, a zero suffix and a number too
        // big for 64 bits. If invalid pieces counted towards the limit, this header would exceed
        // it.
        junkAround += item + ",,x,-0,99999999999999999999999-,";
        served.push_back({start, static_cast<int64_t>(i % 8) + 2});
    }
    tooMany += "0-9";
    // Grows to 19999 open-ended ranges, each the whole page, so both the part limit and the size
    // limit are far exceeded.
    std::string copies = "bytes=0-";
    while (copies.size() < 60000) {
        copies += ",0-";
    }
    // 20000 invalid pieces without a valid one. The wanted answer is 416, not 200, which shows
    // that the limit counts valid ranges and not pieces.
    std::string junk = "bytes=";
    for (int i = 0; i < 5000; ++i) {
        junk += "-0,99999999999999999999999-,+-,- ,";
    }
    // The size limit is inclusive: 500 + 1000 + 500 is exactly twice the page and is served, while
    // 501 + 1000 + 500 is one byte more and gets the whole page.
    runCases(
        {
            {"as many parts as allowed", {{"Range", fewest}}, 206, served},
            {"as many parts among invalid pieces", {{"Range", junkAround}}, 206, served},
            {"one part too many", {{"Range", tooMany}}, 200},
            {"twice the page in all", {{"Range", "bytes=0-499,-1000,500-999"}}, 206, {{0, 500}, {0, 1000}, {500, 500}}},
            {"a byte past twice the page", {{"Range", "bytes=0-500,-1000,500-999"}}, 200},
            {"the page thousands of times", {{"Range", copies}}, 200},
            {"the page thousands of times, HEAD", {{"Range", copies}}, 200, {}, head},
            {"thousands of invalid pieces", {{"Range", junk}}, 416},
        },
        page1000);
}

TEST(RangeRequests, StopsAfterStatusWhenNoBodyFollows) {
    const std::string tag = pageTag(page1000);
    for (const char* method : {"HEAD", "OPTIONS"}) {
        http::ResponseRecorder w;
        http::Request r;
        r.Method = method;
        r.Header.Add("Range", "bytes=0-9,20-29");
        w.Header().Set("Content-Type", pageType);
        // Called directly, without serve, so that the result itself can be inspected. Stop with no
        // ranges is what keeps WriteRangeBody from sending the page after the status.
        const RangeResult result = web::utils::ProcessRangePreconditions(1000, w, r, startTime, tag, true);
        EXPECT_TRUE(result.Stop) << method;
        EXPECT_TRUE(result.Ranges.empty()) << method;
        web::utils::WriteRangeBody(w, result, page1000);
        EXPECT_EQ(w.Body, "") << method;
    }
}

std::string withBoundary(std::string text, std::string_view boundary, std::string_view replacement) {
    // Stepping past the replacement keeps it from being searched again. boundary must not be
    // empty, since an empty string is found at each position and the loop would not end.
    for (size_t at = 0; (at = text.find(boundary, at)) != std::string::npos; at += replacement.size()) {
        text.replace(at, boundary.size(), replacement);
    }
    return text;
}

// A body write that fails ends the body; the parts already out stay a
// prefix of the full body and nothing follows the failed part.
TEST(RangeRequests, WriteFailuresEndTheBody) {
    // The undisturbed answer serves as the reference. Its boundary differs from those of the
    // failing runs, so both sides are rewritten to "B" before they are compared.
    http::ResponseRecorder full;
    const Lines lines = {{"Range", "bytes=0-9,20-29,40-49"}};
    serve(full, page1000, lines);
    ASSERT_EQ(full.Code, 206);
    // Writes: 1, 3, 5 header blocks; 2, 4, 6 part bytes; 7 closing.
    for (int failOn = 1; failOn <= 7; ++failOn) {
        SCOPED_TRACE("fail on write " + std::to_string(failOn));
        failingResponse w(failOn);
        serve(w, page1000, lines);
        EXPECT_EQ(w.rec.Code, 206);
        const std::string boundary(w.rec.Sent.Get("Content-Type").substr(multipartPrefix.size()));
        const std::string closing = "\r\n--" + boundary + "--\r\n";
        const std::string& body = w.rec.Body;
        const bool failedInHeaders = failOn % 2 == 1 && failOn < 7;
        // A failed header block leaves the body at a part's end, so the closing delimiter is still
        // written, as one more write: failing on 3 gives 4 writes and a body with one full part.
        // After failed part bytes nothing more is tried, as a delimiter there would make the part
        // look complete; failing on 4 stops at 4.
        EXPECT_EQ(w.writes, failedInHeaders ? failOn + 1 : failOn);
        EXPECT_EQ(body.ends_with(closing), failedInHeaders);
        std::string cut = body;
        if (failedInHeaders) {
            // The closing delimiter is cut off because the full body goes on with another part at
            // this point, so the prefix check would fail on it.
            cut.resize(body.size() - closing.size());
        }
        const std::string got = withBoundary(cut, boundary, "B");
        const std::string_view fullBoundary = full.Sent.Get("Content-Type").substr(multipartPrefix.size());
        const std::string whole = withBoundary(full.Body, fullBoundary, "B");
        EXPECT_TRUE(whole.starts_with(got)) << got;
        // Strictly shorter, so a failure that lost nothing would be noticed as well.
        EXPECT_LT(body.size(), full.Body.size());
    }
    // The whole page and a single range go out in one write, so a failure there leaves an empty
    // body, and the count of 1 shows that no second attempt is made.
    for (const Lines& single : {Lines{}, Lines{{"Range", "bytes=0-9"}}}) {
        failingResponse w(1);
        serve(w, page1000, single);
        EXPECT_EQ(w.rec.Body, "");
        EXPECT_EQ(w.writes, 1);
    }
}

}  // namespace
