#include "web/utils/process-preconditions.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/base/ascii.hpp"
#include "platform/httpdate/httpdate.hpp"
#include "platform/multipart/multipart-writer.hpp"
#include "web/utils/counting-writer.hpp"
#include "web/utils/etag.hpp"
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

bool strictlyAfter(TimePoint t, Seconds date) {
    const Seconds whole = wholeSeconds(t);
    return whole > date || (whole == date && t != TimePoint(whole));
}

void preconditionFailed(http::ResponseWriter& w, const http::Request& r) {
    SwitchToNonCachingHeaders(w.Header());
    w.Header().Set("Content-Length", "0");
    WriteResponseHeaderCanWriteBody(r.Method, w, 412, "");
}

bool modifiedSinceSaysNotModified(TimePoint lastModified, std::string_view header) {
    if (const std::optional<Seconds> date = httpdate::Parse(header); date && strictlyBefore(lastModified, *date)) {
        return true;
    }
    // A client echoing the page's own Last-Modified must get 304 even
    // though the page's time carries a fraction of a second.
    return ascii::EqualFold(httpdate::Format(lastModified), header);
}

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
        return date == httpdate::Parse(httpdate::Format(lastModified));
    }
    if (!tagValue.empty() && !ifRange.empty()) {
        return GetETagValue(ifRange) == tagValue;
    }
    return true;
}

RangeResult sendStatus(http::ResponseWriter& w, const http::Request& r, int status, RangeResult result) {
    result.Stop = !WriteResponseHeaderCanWriteBody(r.Method, w, status, "");
    if (result.Stop) {
        result.Ranges.clear();
    }
    return result;
}

RangeResult wholePage(http::ResponseWriter& w, const http::Request& r, int64_t pageLength) {
    RangeResult result;
    result.PageLength = pageLength;
    return sendStatus(w, r, 200, std::move(result));
}

// cut gives the range's bytes of page, clamped so that a page shorter than
// the length the ranges were checked against cannot be read past its end.
std::string_view cut(std::string_view page, const ContentRangeValue& range) {
    const auto start = std::min(static_cast<size_t>(range.Start), page.size());
    return page.substr(start, static_cast<size_t>(range.Length));
}

// forwardSink hands the multipart writer's output to the sink of the call
// in progress and counts what that sink took.
class forwardSink final : public http::ByteSink {
  public:
    Result<size_t> Write(std::string_view bytes) override {
        Result<size_t> written = To->Write(bytes);
        if (written) {
            Written += *written;
        }
        return written;
    }

    http::ByteSink* To = nullptr;
    size_t Written = 0;
};

// multipartSource makes the multipart/byteranges body a part's piece at a
// time, so that a request listing the page many times over does not buy a
// body of that size held whole. It outlives the handler, so it keeps its
// own copy of the page and of the ranges.
class multipartSource final : public http::BodySource {
  public:
    multipartSource(const RangeResult& result, std::string_view page)
        : page(page),
          ranges(result.Ranges),
          partType(result.PartContentType),
          pageLength(result.PageLength),
          size(static_cast<uint64_t>(result.BodyLength)),
          writer(sink, result.Boundary) {}

    uint64_t Size() const override { return size; }

    // Next writes what the writer would for the whole body in one go, in
    // the same writes, only stopping once max bytes are out; a failed write
    // ends the body as it would there.
    bool Next(http::ByteSink& out, size_t max) override {
        if (done) {
            return false;
        }
        sink.To = &out;
        sink.Written = 0;
        for (;;) {
            if (index == ranges.size()) {
                return finish();
            }
            const ContentRangeValue& range = ranges[index];
            if (!inPart) {
                const std::string field = range.ToField(pageLength);
                if (!writer.CreatePart({{"Content-Range", field}, {"Content-Type", partType}})) {
                    return finish();
                }
                inPart = true;
                offset = 0;
            }
            if (sink.Written >= max) {
                return true;
            }
            const std::string_view bytes = cut(page, range);
            const std::string_view piece = bytes.substr(std::min(offset, bytes.size()), max - sink.Written);
            if (!writer.Write(piece)) {
                return finish();
            }
            offset += piece.size();
            if (offset >= bytes.size()) {
                inPart = false;
                ++index;
            }
            if (sink.Written >= max) {
                return true;
            }
        }
    }

  private:
    bool finish() {
        (void)writer.Close();
        done = true;
        return false;
    }

    const std::string page;
    const std::vector<ContentRangeValue> ranges;
    const std::string partType;
    const int64_t pageLength;
    const uint64_t size;
    forwardSink sink;
    multipart::Writer writer;
    size_t index = 0;   // of the range being written
    size_t offset = 0;  // of its bytes already out
    bool inPart = false;
    bool done = false;
};

}  // namespace

bool WriteResponseHeaderCanWriteBody(std::string_view method, http::ResponseWriter& w, int status,
                                     std::string_view message) {
    const bool bodyAllowed = method != "HEAD" && method != "OPTIONS";
    const bool sendMessage = bodyAllowed && !message.empty();
    if (sendMessage) {
        http::HeaderMap& h = w.Header();
        h.Set("Content-Type", "text/plain; charset=utf-8");
        h.Set("X-Content-Type-Options", "nosniff");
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
    const std::string_view value = GetETagValue(entityTag);
    if (useETags && !value.empty()) {
        if (const std::string_view h = r.Header.Get("If-None-Match"); !h.empty()) {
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
        rangeSupported = ifRangeHolds(r.Header.Get("If-Range"), lastModified, value);
    }
    const std::string_view rangeHeader = r.Header.Get("Range");
    if (!rangeSupported || !rangeHeader.starts_with("bytes=")) {
        return wholePage(w, r, pageLength);
    }

    RangeResult result;
    result.PageLength = pageLength;
    result.Ranges = GetRanges(rangeHeader, pageLength);
    if (result.Ranges.empty()) {
        SwitchToNonCachingHeaders(h);
        h.Set("Content-Range", "bytes */" + std::to_string(pageLength));
        h.Set("Content-Length", "0");
        WriteResponseHeaderCanWriteBody(r.Method, w, 416, "");
        return RangeResult{};
    }
    if (result.Ranges.size() == 1) {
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
    result.PartContentType = std::string(h.Get("Content-Type"));
    result.BodyLength = GetMultipartLength(result.Ranges, result.PartContentType, pageLength);
    h.Set("Content-Length", std::to_string(result.BodyLength));
    h.Set("Content-Type", "multipart/byteranges; boundary=" + result.Boundary);
    return sendStatus(w, r, 206, std::move(result));
}

int64_t GetMultipartLength(const std::vector<ContentRangeValue>& ranges, std::string_view contentType,
                           int64_t pageLength) {
    // Only the boundary's length shows in the count, so a failed draw can
    // be stood in for by any text of that length.
    std::string boundary = multipart::NewRandomBoundary().value_or(std::string(multipart::BoundaryLength, '0'));
    CountingWriter counter;
    multipart::Writer mw(counter, std::move(boundary));
    int64_t sum = 0;
    for (const ContentRangeValue& range : ranges) {
        const std::string field = range.ToField(pageLength);
        (void)mw.CreatePart({{"Content-Range", field}, {"Content-Type", contentType}});
        sum += range.Length;
    }
    (void)mw.Close();
    return sum + counter.Length;
}

void WriteRangeBody(http::ResponseWriter& w, const RangeResult& result, std::string_view page) {
    if (result.Stop) {
        return;
    }
    if (result.Ranges.empty()) {
        (void)w.Write(page);
        return;
    }
    if (result.Ranges.size() == 1) {
        PartialRangeWriter pw = NewPartialRangeWriter(w, result.Ranges.front());
        (void)pw.Write(page);
        return;
    }
    w.WriteFrom(std::make_unique<multipartSource>(result, page));
}

}  // namespace web::utils
