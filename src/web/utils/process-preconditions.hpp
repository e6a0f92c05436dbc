#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "web/utils/content-range-value.hpp"
#include "web/utils/utils.hpp"

// How a page handler answers once the page is rendered into a BufferedWriter
// and Content-Length, Content-Type, Last-Modified and Cache-Control/Age are
// set:
//
//     const std::string tag = GetValueForETagUsingBufferedWriter(page);
//     w.Header().Set("ETag", tag);
//     if (!ProcessSupportedPreconditionsForNext(w, r, startTime, tag, useLastModified, useETags)) {
//         return;  // 304 or 412 sent
//     }
//     const RangeResult ranges =
//         ProcessRangePreconditions(length, w, r, startTime, tag, rangeSupported);  // 200, 206 or 416 sent
//     WriteRangeBody(w, ranges, page.Data);
//
// Each step sends at most one status line, always through
// WriteResponseHeaderCanWriteBody, so HEAD gets every header and no body.
namespace web::utils {

// WriteResponseHeaderCanWriteBody sends the status line, with message as a
// short plain-text body when one is given and a body may follow, and tells
// whether the caller may now write a body of its own.
bool WriteResponseHeaderCanWriteBody(std::string_view method, http::ResponseWriter& w, int status,
                                     std::string_view message);

// ProcessSupportedPreconditionsForNext weighs If-None-Match and If-Match
// (when useETags) and If-Modified-Since and If-Unmodified-Since (when
// useLastModified and lastModified is not ZeroTime()) against the page's
// quoted entityTag and lastModified. It returns false once it has sent 304
// or 412, and true when the caller goes on to serve the page.
bool ProcessSupportedPreconditionsForNext(http::ResponseWriter& w, const http::Request& r, TimePoint lastModified,
                                          std::string_view entityTag, bool useLastModified, bool useETags);

// AsksForWholePage tells whether r carries none of the headers that the two
// functions here weigh (If-None-Match, If-Match, If-Modified-Since,
// If-Unmodified-Since, If-Range, Range) with a value: a GET like that gets
// the whole page with 200 whatever the settings. A name given twice counts
// even when its first value is empty.
bool AsksForWholePage(const http::Request& r);

// SetAcceptRanges announces ranges, as ProcessRangePreconditions does when
// they are supported.
void SetAcceptRanges(http::HeaderMap& header);

// RangeResult tells the page handler what body follows the status line
// that ProcessRangePreconditions sent.
struct RangeResult {
    // Stop: the response is complete (HEAD, 416, or no body allowed).
    bool Stop = true;
    // Empty: the whole page follows (200). One range: that stretch of the
    // page (206). Several: a multipart/byteranges body (206).
    std::vector<ContentRangeValue> Ranges;
    // For several ranges: the boundary announced in Content-Type, the part
    // type the body's length was counted with (the body must use both), and
    // that length as announced in Content-Length.
    std::string Boundary;
    std::string PartContentType;
    int64_t BodyLength = 0;
    int64_t PageLength = 0;
};

// ProcessRangePreconditions announces Accept-Ranges when rangeSupported,
// weighs If-Range and Range, sets the range headers and sends 200, 206 or
// 416. Ranges past the bounds of web/utils/limits.hpp (too many parts, or
// parts adding up to too many pages) get the whole page with 200. The part type of a multipart answer is the response's
// Content-Type as the page handler set it, so that must be in place before the call.
RangeResult ProcessRangePreconditions(int64_t pageLength, http::ResponseWriter& w, const http::Request& r,
                                      TimePoint lastModified, std::string_view entityTag, bool rangeSupported);

// GetMultipartLength gives the exact length of the multipart/byteranges
// body for ranges, counted by running the multipart writer, with a filler
// boundary of the real one's length, over a CountingWriter without any
// page bytes.
int64_t GetMultipartLength(const std::vector<ContentRangeValue>& ranges, std::string_view contentType,
                           int64_t pageLength);

// WriteRangeBody writes the body that result calls for: nothing, the whole
// page, one range of it, or the multipart body. page must be the page whose
// length was given to ProcessRangePreconditions. The multipart body goes to
// the writer as a BodySource holding copies of the page and the ranges, so
// a writer may make it piece by piece after the handler has returned.
// Write failures end the body early and are not reported: the status line
// is already out.
void WriteRangeBody(http::ResponseWriter& w, const RangeResult& result, std::string_view page);

}  // namespace web::utils
