/*
 * Turns a request's conditional and Range headers into one status line and a matching body for a
 * page that is already rendered. The validators are weighed first and may end the answer with 304
 * or 412. The range step then settles on 200, 206 or 416 and records in a RangeResult what must
 * follow, so the body step never looks at the request again. Headers have to be final before the
 * status line goes out, which is why each path sets its own before sending. The response's header
 * map is an input too: the Content-Type found there becomes the type of each part.
 */
#include "web/utils/process-preconditions.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/base/ascii.hpp"
#include "platform/httpdate/httpdate.hpp"
#include "platform/multipart/multipart-writer.hpp"
#include "web/utils/counting-writer.hpp"
#include "web/utils/etag.hpp"
#include "web/utils/limits.hpp"
#include "web/utils/multipart-source.hpp"
#include "web/utils/partial-range-writer.hpp"

namespace web::utils {

namespace {

using Seconds = httpdate::Seconds;

bool anyEquals(const std::vector<std::string_view>& values, std::string_view value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Comparisons with a header date go through whole seconds: a date far past
// the range of the nanosecond clock must not be converted to it.
Seconds wholeSeconds(TimePoint t) { return std::chrono::floor<std::chrono::seconds>(t); }

bool strictlyBefore(TimePoint t, Seconds date) { return wholeSeconds(t) < date; }

// Flooring alone would lose a fraction: a page of second 10.7 against a date of second 10 gives
// equal whole seconds, yet the page is later, so the last test looks for a remainder. Only the
// page's own second is turned back into a TimePoint, never the header's date.
bool strictlyAfter(TimePoint t, Seconds date) {
    const Seconds whole = wholeSeconds(t);
    return whole > date || (whole == date && t != TimePoint(whole));
}

// The handler has already set the page's Content-Length, so it is replaced by 0 here; left alone,
// it would announce bytes that never come.
void preconditionFailed(http::ResponseWriter& w, const http::Request& r) {
    SwitchToNonCachingHeaders(w.Header());
    w.Header().Set("Content-Length", "0");
    WriteResponseHeaderCanWriteBody(r.Method, w, 412, "");
}

bool modifiedSinceSaysNotModified(TimePoint lastModified, std::string_view header) {
    // A date in the page's own second is not after it, so that case is left to the text comparison
    // below.
    if (const std::optional<Seconds> date = httpdate::Parse(header); date && strictlyBefore(lastModified, *date)) {
        return true;
    }
    // A client echoing the page's own Last-Modified must get 304 even
    // though the page's time carries a fraction of a second.
    return ascii::EqualFold(httpdate::Format(lastModified), header);
}

// A date that does not parse fails nothing. For a page of second 10.7, a header naming second 9
// fails, while the page's own Last-Modified, second 10, is also strictly earlier but is let
// through by the text comparison.
bool unmodifiedSinceFails(TimePoint lastModified, std::string_view header) {
    const std::optional<Seconds> date = httpdate::Parse(header);
    return date && strictlyAfter(lastModified, *date) && !ascii::EqualFold(httpdate::Format(lastModified), header);
}

// ifRangeHolds tells whether the page is still the one an If-Range names.
// An If-Range ending in GMT is read as a date; one that does not parse
// keeps ranges on, since it proves nothing about the page.
bool ifRangeHolds(std::string_view ifRange, TimePoint lastModified, std::string_view tagValue) {
    if (lastModified != ZeroTime() && ifRange.size() >= 3 && ifRange.ends_with("GMT")) {
        const std::optional<Seconds> date = httpdate::Parse(ifRange);
        if (!date) {
            return true;
        }
        // Formatting and parsing the page's time drops its fraction, so both sides are whole
        // seconds; the dates must be equal, an earlier or later one turns ranges off.
        return date == httpdate::Parse(httpdate::Format(lastModified));
    }
    if (!tagValue.empty() && !ifRange.empty()) {
        return GetETagValue(ifRange) == tagValue;
    }
    return true;
}

RangeResult sendStatus(http::ResponseWriter& w, const http::Request& r, int status, RangeResult result) {
    // The call tells whether a body may follow, so its negation is Stop.
    result.Stop = !WriteResponseHeaderCanWriteBody(r.Method, w, status, "");
    if (result.Stop) {
        result.Ranges.clear();
    }
    return result;
}

// withinBounds tells whether the ranges are few enough, and small enough
// together, to be served as asked rather than with the whole page.
bool withinBounds(const std::vector<ContentRangeValue>& ranges, int64_t pageLength) {
    // Checking the count first also keeps the sum below to at most 32 lengths.
    if (ranges.size() > limits::MaxRangeParts) {
        return false;
    }
    int64_t sum = 0;
    for (const ContentRangeValue& range : ranges) {
        sum += range.Length;
    }
    // For a page of 1000 bytes the parts may add up to 2000: two full copies pass, three do not.
    return sum <= limits::MaxRangePages * pageLength;
}

// Starts from a fresh result, because empty Ranges is what means the whole page. Callers must get
// here before they change Content-Length or Content-Type, which still describe the whole page as
// the handler set them.
RangeResult wholePage(http::ResponseWriter& w, const http::Request& r, int64_t pageLength) {
    RangeResult result;
    result.PageLength = pageLength;
    return sendStatus(w, r, 200, std::move(result));
}

}  // namespace

bool WriteResponseHeaderCanWriteBody(std::string_view method, http::ResponseWriter& w, int status,
                                     std::string_view message) {
    // The status plays no part in this: a GET answered with 304 also yields true, so callers
    // sending 304, 412 or 416 ignore the result and stop by themselves.
    const bool bodyAllowed = method != "HEAD" && method != "OPTIONS";
    const bool sendMessage = bodyAllowed && !message.empty();
    if (sendMessage) {
        http::HeaderMap& h = w.Header();
        h.Set("Content-Type", "text/plain; charset=utf-8");
        h.Set("X-Content-Type-Options", "nosniff");
        // The two extra bytes are the CR LF appended below: a message of 4 bytes is announced as
        // 6.
        h.Set("Content-Length", std::to_string(message.size() + 2));
        SetNeverCacheHeader(h);
    }
    w.WriteHeader(status);
    if (sendMessage) {
        std::string body;
        body.reserve(message.size() + 2);
        body.append(message).append("\r\n");
        (void)w.Write(body);
        return false;
    }
    return bodyAllowed;
}

bool AsksForWholePage(const http::Request& r) {
    for (const auto& [name, value] : r.Header.Lines()) {
        if (value.empty()) {
            continue;
        }
        // The shared prefix is tested once and only the rest of the name compared, so If-Range is
        // caught here by its rest, "Range", and the plain Range header in the other branch.
        if (name.size() > 3 && ascii::EqualFold(name.substr(0, 3), "if-")) {
            const std::string_view rest = std::string_view(name).substr(3);
            if (ascii::EqualFold(rest, "None-Match") || ascii::EqualFold(rest, "Match") ||
                ascii::EqualFold(rest, "Modified-Since") || ascii::EqualFold(rest, "Unmodified-Since") ||
                ascii::EqualFold(rest, "Range")) {
                return false;
            }
        } else if (ascii::EqualFold(name, "Range")) {
            return false;
        }
    }
    return true;
}

void SetAcceptRanges(http::HeaderMap& header) { header.Set("Accept-Ranges", "bytes"); }

bool ProcessSupportedPreconditionsForNext(http::ResponseWriter& w, const http::Request& r, TimePoint lastModified,
                                          std::string_view entityTag, bool useLastModified, bool useETags) {
    // A page without a tag value skips both tag headers.
    const std::string_view value = GetETagValue(entityTag);
    if (useETags && !value.empty()) {
        if (const std::string_view h = r.Header.Get("If-None-Match"); !h.empty()) {
            // With a page tag "a", the header W/"a", "b" yields the values a and b, so the answer
            // is 304.
            if (anyEquals(GetETagValues(h), value)) {
                WriteResponseHeaderCanWriteBody(r.Method, w, 304, "");
                return false;
            }
        }
        if (const std::string_view h = r.Header.Get("If-Match"); !h.empty()) {
            if (!anyEquals(GetETagValues(h), value)) {
                preconditionFailed(w, r);
                return false;
            }
        }
    }
    if (useLastModified && lastModified != ZeroTime()) {
        if (const std::string_view h = r.Header.Get("If-Modified-Since"); !h.empty()) {
            if (modifiedSinceSaysNotModified(lastModified, h)) {
                WriteResponseHeaderCanWriteBody(r.Method, w, 304, "");
                return false;
            }
        }
        if (const std::string_view h = r.Header.Get("If-Unmodified-Since"); !h.empty()) {
            if (unmodifiedSinceFails(lastModified, h)) {
                preconditionFailed(w, r);
                return false;
            }
        }
    }
    return true;
}

RangeResult ProcessRangePreconditions(int64_t pageLength, http::ResponseWriter& w, const http::Request& r,
                                      TimePoint lastModified, std::string_view entityTag, bool rangeSupported) {
    const std::string_view value = GetETagValue(entityTag);
    http::HeaderMap& h = w.Header();
    if (rangeSupported) {
        SetAcceptRanges(h);
        // From here on the flag means that ranges are supported and If-Range allows them;
        // Accept-Ranges is announced either way.
        rangeSupported = ifRangeHolds(r.Header.Get("If-Range"), lastModified, value);
    }
    const std::string_view rangeHeader = r.Header.Get("Range");
    if (!rangeSupported || !rangeHeader.starts_with("bytes=")) {
        return wholePage(w, r, pageLength);
    }

    RangeResult result;
    result.PageLength = pageLength;
    // Asking for one more than the limit lets withinBounds tell a list that is too long from one
    // of exactly 32.
    result.Ranges = GetRanges(rangeHeader, pageLength, limits::MaxRangeParts + 1);
    if (result.Ranges.empty()) {
        SwitchToNonCachingHeaders(h);
        h.Set("Content-Range", "bytes */" + std::to_string(pageLength));
        h.Set("Content-Length", "0");
        WriteResponseHeaderCanWriteBody(r.Method, w, 416, "");
        // A default RangeResult has Stop set, so WriteRangeBody adds nothing to the 416.
        return RangeResult{};
    }
    if (!withinBounds(result.Ranges, pageLength)) {
        return wholePage(w, r, pageLength);
    }
    if (result.Ranges.size() == 1) {
        // This refers into result, so both headers must be set before result is moved into
        // sendStatus.
        const ContentRangeValue& only = result.Ranges.front();
        h.Set("Content-Length", std::to_string(only.Length));
        h.Set("Content-Range", only.ToField(pageLength));
        return sendStatus(w, r, 206, std::move(result));
    }
    Result<std::string> boundary = multipart::NewRandomBoundary();
    if (!boundary) {
        // Without a boundary no multipart body can be framed; ranges are
        // optional for a server, so the whole page is the sound answer.
        return wholePage(w, r, pageLength);
    }
    result.Boundary = std::move(*boundary);
    // Copied before Content-Type is overwritten with the multipart type below; the length is then
    // counted with this same text.
    result.PartContentType = std::string(h.Get("Content-Type"));
    result.BodyLength = GetMultipartLength(result.Ranges, result.PartContentType, pageLength);
    h.Set("Content-Length", std::to_string(result.BodyLength));
    h.Set("Content-Type", "multipart/byteranges; boundary=" + result.Boundary);
    return sendStatus(w, r, 206, std::move(result));
}

int64_t GetMultipartLength(const std::vector<ContentRangeValue>& ranges, std::string_view contentType,
                           int64_t pageLength) {
    // Only the boundary's length shows in the count, so a filler of that
    // length stands in for the one the answer will carry.
    CountingWriter counter;
    multipart::Writer mw(counter, std::string(multipart::BoundaryLength, '0'));
    int64_t sum = 0;
    for (const ContentRangeValue& range : ranges) {
        // The part headers, their order and the closing call must stay the same as in the source
        // that makes the body, or the announced Content-Length would no longer fit it.
        const std::string field = range.ToField(pageLength);
        (void)mw.CreatePart({{"Content-Range", field}, {"Content-Type", contentType}});
        sum += range.Length;
    }
    (void)mw.Close();
    return sum + counter.Length;
}

void WriteRangeBody(http::ResponseWriter& w, const RangeResult& result, std::string_view page) {
    // Has to come before the test for empty Ranges, since a stopped result has none either and
    // would otherwise send the whole page.
    if (result.Stop) {
        return;
    }
    if (result.Ranges.empty()) {
        (void)w.Write(page);
        return;
    }
    if (result.Ranges.size() == 1) {
        // The whole page goes in and the filter drops the rest: a range starting at 10 with length
        // 5 lets bytes 10 to 14 through.
        PartialRangeWriter pw = NewPartialRangeWriter(w, result.Ranges.front());
        (void)pw.Write(page);
        return;
    }
    // The fields are matched by position, and the boundary and part type are both strings, so
    // swapping them would still compile.
    w.WriteFrom(NewMultipartSource(
        {result.Ranges, result.Boundary, result.PartContentType, result.PageLength, result.BodyLength}, page));
}

}  // namespace web::utils
