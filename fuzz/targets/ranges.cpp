// Byte ranges, from the Range header to the body on the wire.
//
// Input fields (separated by 0x1f): flags, page length, Range value,
// If-Range choice, chunk sizes.
//   flags: 'r' ranges supported, 'h' HEAD, 'b' a huge page length (only the
//   parser is run, no body).
//
// Properties:
// - GetRanges equals a plain reading of the range rules, and every range it
//   accepts lies inside the page;
// - the response has exactly one status, 200, 206 or 416, as the rules
//   decide (200 for ranges past the bounds of web/utils/limits.hpp);
//   Accept-Ranges only when ranges are supported;
// - the Content-Length sent equals the body written, for the whole page,
//   one range and the multipart body; HEAD gets the same headers and no body;
// - a single range's body is that stretch of the page; the multipart body
//   parses back into one part per requested range, in order, with the right
//   Content-Range, Content-Type and bytes, framed by the announced boundary;
// - GetMultipartLength matches the closed form of the body's length;
// - a PartialRangeWriter passes exactly the range's bytes however the
//   stream is cut into chunks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz-support.hpp"
#include "platform/http/recorder.hpp"
#include "platform/http/request.hpp"
#include "platform/httpdate/httpdate.hpp"
#include "web/utils/buffered-writer.hpp"
#include "web/utils/content-range-value.hpp"
#include "web/utils/etag.hpp"
#include "web/utils/limits.hpp"
#include "web/utils/partial-range-writer.hpp"
#include "web/utils/process-preconditions.hpp"
#include "web/utils/utils.hpp"

namespace {

using web::utils::ContentRangeValue;

// Goes out as the page's Content-Type and comes back in each multipart part, so its 24 characters
// also count once per range in closedFormLength.
constexpr std::string_view pageType = "text/html; charset=utf-8";

// A fixed last-modification time with a fraction of a second, as startTime has.
const web::utils::TimePoint lastModified =
    std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) + std::chrono::milliseconds(250);

// Strips spaces only. A tab stays in the text, and readPosition then refuses it as a non-digit.
std::string trimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return std::string(s);
}

// readPosition: -1 for an empty side, nullopt for anything but an optionally
// signed decimal that fits in 64 bits.
std::optional<int64_t> readPosition(std::string_view side) {
    const std::string t = trimSpaces(side);
    if (t.empty()) {
        // A written "-1" gives the same value as an empty side. refRange cuts at the first hyphen,
        // so "5--1" reads as first 5 and last -1, which is the open range "5-".
        return -1;
    }
    size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    if (i == t.size()) {
        return std::nullopt;
    }
    // 128 bits leave room for one more digit after the check below: v is at most 2^64 before it is
    // multiplied by ten, so the step cannot overflow however many digits follow.
    __int128 v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') {
            return std::nullopt;
        }
        v = v * 10 + (t[i] - '0');
        // Only stops the growth early. The exact limits are tested after the sign is applied,
        // because 2^63 fits as a negative number but not as a positive one.
        if (v > (static_cast<__int128>(1) << 64)) {
            return std::nullopt;
        }
    }
    if (negative) {
        v = -v;
    }
    if (v < std::numeric_limits<int64_t>::min() || v > std::numeric_limits<int64_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int64_t>(v);
}

// Reads one piece between commas, in one of three forms. On a 10-byte page "2-5" gives start 2
// length 4, "7-" gives start 7 length 3, and "-3" gives the last three bytes, also start 7 length
// 3. A lone "-" has both sides at -1, matches no form and is refused.
std::optional<ContentRangeValue> refRange(std::string_view piece, int64_t size) {
    const size_t hyphen = piece.find('-');
    if (hyphen == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<int64_t> last = readPosition(piece.substr(hyphen + 1));
    const std::optional<int64_t> first = readPosition(piece.substr(0, hyphen));
    if (!last || !first) {
        return std::nullopt;
    }
    // The positions must rise and the last must lie inside the page; an end at or past size is
    // refused, not cut back. With these bounds the length cannot overflow, even for a size near
    // the 64-bit maximum.
    if (*first >= 0 && *first < *last && *last < size) {
        return ContentRangeValue{*first, *last - *first + 1};
    }
    if (*last < 0 && *first >= 0 && *first < size) {
        return ContentRangeValue{*first, size - *first};
    }
    // An empty first side makes last a count from the end. The bounds keep the start at zero or
    // more and the length at one or more, so "-0" and a suffix longer than the page are refused.
    if (*first < 0 && *last >= 1 && *last <= size) {
        return ContentRangeValue{size - *last, *last};
    }
    return std::nullopt;
}

// The "bytes=" prefix is optional here, because checkParser also passes raw headers without it;
// checkResponse tests for the prefix itself. Refused pieces are dropped and the rest keep their
// order and duplicates: "bytes=2-5,x,7-" on 10 bytes yields 2+4 and 7+3.
std::vector<ContentRangeValue> refRanges(std::string_view header, int64_t size) {
    if (header.size() >= 6 && header.starts_with("bytes=")) {
        header.remove_prefix(6);
    }
    std::vector<ContentRangeValue> out;
    for (std::string_view piece : fuzz::Split(header, ',')) {
        if (const auto r = refRange(piece, size)) {
            out.push_back(*r);
        }
    }
    return out;
}

// Prints each range as start+length, for failure messages: "[ 2+4 7+3 ]".
std::string describe(const std::vector<ContentRangeValue>& rs) {
    std::string out = "[";
    for (const auto& r : rs) {
        out += " " + std::to_string(r.Start) + "+" + std::to_string(r.Length);
    }
    return out + " ]";
}

// The wire form names the last byte, not the one after it, hence the -1: start 2 length 4 of 10 is
// "bytes 2-5/10". Needs a length of at least one.
std::string field(const ContentRangeValue& r, int64_t size) {
    return "bytes " + std::to_string(r.Start) + "-" + std::to_string(r.Start + r.Length - 1) + "/" +
           std::to_string(size);
}

void checkParser(std::string_view header, int64_t size) {
    const std::vector<ContentRangeValue> got = web::utils::GetRanges(header, size);
    const std::vector<ContentRangeValue> want = refRanges(header, size);
    FUZZ_CHECK(got == want, "Range " + fuzz::Quoted(header) + " size " + std::to_string(size) + ": got " +
                                describe(got) + ", want " + describe(want));
    // The bounds are tested on their own as well, so a mistake shared by GetRanges and refRanges
    // would still show. The end is added with an overflow check because size may be the 64-bit
    // maximum, and it is compared only once the addition has succeeded.
    for (const ContentRangeValue& r : got) {
        int64_t end = 0;
        FUZZ_CHECK(r.Start >= 0 && r.Length >= 1 && !__builtin_add_overflow(r.Start, r.Length, &end) && end <= size,
                   "range outside the page: " + describe({r}) + " of " + std::to_string(size));
        FUZZ_CHECK(r.ToField(size) == field(r, size), "ToField " + r.ToField(size));
    }
}

// Makes neighbouring stretches differ, so a range cut at the wrong offset shows up as wrong bytes.
// Steps of 7 visit all 26 letters before repeating, and i / 26 shifts each further row by one:
// byte 0 is 'a', byte 26 is 'b'. The pattern repeats after 676 bytes.
std::string makePage(size_t n) {
    std::string page(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        page[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    }
    return page;
}

std::string_view headerOf(const http::HeaderMap& h, std::string_view name) { return h.Get(name); }

// Lists the headers as sent, but gives only the size of the body, to keep failure messages short.
std::string showHeaders(const http::ResponseRecorder& rec) {
    std::string out = "status " + std::to_string(rec.Code) + "\n";
    for (const auto& e : rec.Sent.Entries()) {
        out += "  " + e.Name + ": " + fuzz::Quoted(e.Value) + "\n";
    }
    return out + "  body " + std::to_string(rec.Body.size()) + " bytes";
}

// expectMultipart checks body against the layout of a multipart/byteranges
// body for ranges of page with boundary.
void expectMultipart(std::string_view body, std::string_view boundary, const std::vector<ContentRangeValue>& ranges,
                     std::string_view page) {
    // The whole expected body is built and compared at once, so stray bytes before, between or
    // after the parts fail too. Only the first delimiter goes without a leading CRLF.
    std::string want;
    for (size_t i = 0; i < ranges.size(); ++i) {
        want.append(i == 0 ? "" : "\r\n").append("--").append(boundary).append("\r\n");
        want.append("Content-Range: ").append(field(ranges[i], static_cast<int64_t>(page.size()))).append("\r\n");
        want.append("Content-Type: ").append(pageType).append("\r\n\r\n");
        want.append(page.substr(static_cast<size_t>(ranges[i].Start), static_cast<size_t>(ranges[i].Length)));
    }
    want.append("\r\n--").append(boundary).append("--\r\n");
    FUZZ_CHECK(body == want, "multipart body differs from its parts, " + std::to_string(body.size()) + " vs " +
                                 std::to_string(want.size()) + " bytes");
}

int64_t closedFormLength(const std::vector<ContentRangeValue>& ranges, int64_t size) {
    // With a 60-character boundary the first delimiter takes 2+60+2 = 64 bytes, each later one 66
    // with its leading CRLF, and the closing one 4+60+4 = 68. The list must not be empty, or
    // size() - 1 wraps around.
    int64_t n = 64 + 66 * static_cast<int64_t>(ranges.size() - 1) + 68;
    for (const ContentRangeValue& r : ranges) {
        // The 35 is the fixed text of one part: "Content-Range: " 15, CRLF 2, "Content-Type: " 14,
        // and the two CRLFs before the bytes 4. For 2+4 of a 10-byte page the part adds 35 + 12 +
        // 24 + 4 = 75.
        n += 35 + static_cast<int64_t>(field(r, size).size() + pageType.size()) + r.Length;
    }
    return n;
}

// The fuzz input picks an entry by number, modulo 9. A new entry needs that modulus raised, and a
// changed order gives saved inputs another meaning.
enum class IfRange { None, OwnTag, WeakTag, OtherTag, OwnDate, OtherDate, BadGMT, AsctimeDate, Raw };

struct Answer {
    http::ResponseRecorder rec;
    web::utils::RangeResult result;
};

// Answers one request the way a page handler would: the headers of the full page first, then the
// preconditions, which get the recorder and may change them, then the body. An empty Range or
// If-Range value sends no such header at all.
Answer serve(const std::string& page, const std::string& method, std::string_view rangeHeader, std::string_view ifRange,
             bool rangeSupported) {
    const std::string tag = "\"" + std::string(40, 'f') + "\"";
    http::Request req;
    req.Method = method;
    req.RequestURI = "/";
    req.Url.Path = "/";
    if (!rangeHeader.empty()) {
        req.Header.Add("Range", rangeHeader);
    }
    if (!ifRange.empty()) {
        req.Header.Add("If-Range", ifRange);
    }
    Answer a;
    http::HeaderMap& h = a.rec.Header();
    h.Set("Content-Length", std::to_string(page.size()));
    h.Set("Content-Type", pageType);
    web::utils::SetLastModifiedHeader(h, lastModified);
    h.Set("ETag", tag);
    a.result = web::utils::ProcessRangePreconditions(static_cast<int64_t>(page.size()), a.rec, req, lastModified, tag,
                                                     rangeSupported);
    web::utils::WriteRangeBody(a.rec, a.result, page);
    return a;
}

// Works out from the inputs which answer is due, then checks the recorded one. The cases are tried
// in a fixed order, each ending the check: ranges not weighed (200), no usable range (416), too
// many or too large (200), one range, several ranges (206).
void checkResponse(const std::string& page, bool head, std::string_view rangeHeader, IfRange kind,
                   std::string_view rawIfRange, bool rangeSupported) {
    const std::string tagValue(40, 'f');
    const std::string ownDate = httpdate::Format(lastModified);
    std::string ifRange;
    bool ifRangeHolds = true;
    switch (kind) {
        case IfRange::None:
            break;
        case IfRange::OwnTag:
            ifRange = "\"" + tagValue + "\"";
            break;
        case IfRange::WeakTag:
            ifRange = "W/\"" + tagValue + "\"";
            break;
        case IfRange::OtherTag:
            ifRange = "\"" + std::string(40, 'e') + "\"";
            ifRangeHolds = false;
            break;
        case IfRange::OwnDate:
            // The date has whole seconds while lastModified carries a quarter second more, so this
            // case holds only if the comparison ignores the fraction.
            ifRange = ownDate;
            break;
        case IfRange::OtherDate:
            ifRange = httpdate::Format(lastModified + std::chrono::seconds(1));
            ifRangeHolds = false;
            break;
        case IfRange::BadGMT:
            ifRange = "not a date GMT";
            break;
        case IfRange::AsctimeDate:
            // The same second as lastModified, but without the "GMT" ending. It is therefore read
            // as an entity tag, and without quotes it matches none.
            ifRange = "Tue Nov 14 22:13:20 2023";
            ifRangeHolds = false;
            break;
        case IfRange::Raw: {
            ifRange = std::string(rawIfRange);
            // The ending decides how a raw value is read: "GMT" makes it a date, anything else a
            // tag. Both dates go through Parse, so the fraction in lastModified plays no part.
            if (ifRange.size() >= 3 && ifRange.ends_with("GMT")) {
                const auto d = httpdate::Parse(ifRange);
                ifRangeHolds = !d || *d == httpdate::Parse(ownDate);
            } else if (!ifRange.empty()) {
                const size_t first = ifRange.find('"');
                const size_t last = ifRange.rfind('"');
                // Takes what lies between the first and the last quote, whatever stands around
                // them. A single quote, an empty pair or no quote at all gives an empty tag, which
                // never equals the page's 40 letters.
                const std::string v = first != std::string::npos && last > first + 1
                                          ? ifRange.substr(first + 1, last - first - 1)
                                          : std::string();
                ifRangeHolds = v == tagValue;
            }
            break;
        }
    }

    const int64_t size = static_cast<int64_t>(page.size());
    const Answer a = serve(page, head ? "HEAD" : "GET", rangeHeader, ifRange, rangeSupported);
    const http::ResponseRecorder& rec = a.rec;
    const std::string context = "Range " + fuzz::Quoted(rangeHeader) + " If-Range " + fuzz::Quoted(ifRange) + " page " +
                                std::to_string(size) + (head ? " HEAD" : " GET") +
                                (rangeSupported ? " ranges on\n" : " ranges off\n") + showHeaders(rec);

    FUZZ_CHECK(rec.WriteHeaderCalls == 1, context);
    FUZZ_CHECK(rec.Code == 200 || rec.Code == 206 || rec.Code == 416, context);
    // Comparing the two truth values checks both directions: the header must be there when ranges
    // are supported, whatever the status, and must not say "bytes" when they are not.
    FUZZ_CHECK((headerOf(rec.Sent, "Accept-Ranges") == "bytes") == rangeSupported, context);

    // Without the "bytes=" prefix the Range header is ignored, so a bare "2-5" must bring the
    // whole page with 200, although refRanges alone would accept it.
    const bool rangesWeighed =
        rangeSupported && ifRangeHolds && rangeHeader.size() >= 6 && rangeHeader.starts_with("bytes=");
    const std::vector<ContentRangeValue> want =
        rangesWeighed ? refRanges(rangeHeader, size) : std::vector<ContentRangeValue>{};
    const std::string_view sentLength = headerOf(rec.Sent, "Content-Length");

    if (!rangesWeighed) {
        FUZZ_CHECK(rec.Code == 200, context);
        FUZZ_CHECK(sentLength == std::to_string(size), context);
        FUZZ_CHECK(head ? rec.Body.empty() : rec.Body == page, context);
        FUZZ_CHECK(!rec.Sent.Has("Content-Range"), context);
        return;
    }
    // The ranges counted but none was usable, which an empty page always leads to. The answer
    // names only the page size, and the validators that serve set beforehand must be gone.
    if (want.empty()) {
        FUZZ_CHECK(rec.Code == 416, context);
        FUZZ_CHECK(headerOf(rec.Sent, "Content-Range") == "bytes */" + std::to_string(size), context);
        FUZZ_CHECK(sentLength == "0" && rec.Body.empty(), context);
        FUZZ_CHECK(!rec.Sent.Has("ETag") && !rec.Sent.Has("Last-Modified"), context);
        FUZZ_CHECK(headerOf(rec.Sent, "Cache-Control") == "max-age=0, no-cache, no-store, must-revalidate", context);
        return;
    }
    // Overlapping ranges count in full each time: "0-,0-,0-" on a 10-byte page totals 30, three
    // times the page.
    int64_t total = 0;
    for (const ContentRangeValue& r : want) {
        total += r.Length;
    }
    // Both comparisons are strict, so a request exactly at a limit still gets its 206. The size is
    // at least 1 here, since an empty page has already left through the 416 case.
    if (want.size() > web::utils::limits::MaxRangeParts || total > web::utils::limits::MaxRangePages * size) {
        FUZZ_CHECK(rec.Code == 200, context);
        FUZZ_CHECK(sentLength == std::to_string(size), context);
        FUZZ_CHECK(head ? rec.Body.empty() : rec.Body == page, context);
        FUZZ_CHECK(!rec.Sent.Has("Content-Range"), context);
        return;
    }
    FUZZ_CHECK(rec.Code == 206, context);
    // The ranges in the result are compared for GET only; a HEAD request is judged by its headers.
    FUZZ_CHECK(head || a.result.Ranges == want,
               context + "\nranges " + describe(a.result.Ranges) + " want " + describe(want));
    if (want.size() == 1) {
        const ContentRangeValue& r = want.front();
        FUZZ_CHECK(sentLength == std::to_string(r.Length), context);
        FUZZ_CHECK(headerOf(rec.Sent, "Content-Range") == field(r, size), context);
        FUZZ_CHECK(headerOf(rec.Sent, "Content-Type") == pageType, context);
        FUZZ_CHECK(head ? rec.Body.empty()
                        : rec.Body == page.substr(static_cast<size_t>(r.Start), static_cast<size_t>(r.Length)),
                   context);
        return;
    }

    const std::string_view type = headerOf(rec.Sent, "Content-Type");
    constexpr std::string_view prefix = "multipart/byteranges; boundary=";
    FUZZ_CHECK(type.starts_with(prefix), context);
    const std::string_view boundary = type.substr(prefix.size());
    // The 64, 66 and 68 in closedFormLength rest on these 60 characters; another boundary length
    // would need them changed too.
    FUZZ_CHECK(boundary.size() == 60 && boundary.find_first_not_of("0123456789abcdef") == std::string_view::npos,
               context);
    FUZZ_CHECK(!rec.Sent.Has("Content-Range"), context);
    // Also checked for HEAD, where no body exists to measure. For GET the same header is then held
    // against the bytes really written.
    FUZZ_CHECK(sentLength == std::to_string(closedFormLength(want, size)), context);
    FUZZ_CHECK(web::utils::GetMultipartLength(want, pageType, size) == closedFormLength(want, size), context);
    if (head) {
        FUZZ_CHECK(rec.Body.empty(), context);
        return;
    }
    FUZZ_CHECK(sentLength == std::to_string(rec.Body.size()), context);
    expectMultipart(rec.Body, boundary, want, page);
}

// Chunked writes through a PartialRangeWriter deliver exactly the range.
void checkPartialWriter(const std::string& page, std::string_view chunkSizes, std::string_view rangeHeader) {
    // Only the first usable range is tried. An empty page has none, so the loop below always has
    // something to cut.
    const std::vector<ContentRangeValue> rs = refRanges(rangeHeader, static_cast<int64_t>(page.size()));
    if (rs.empty()) {
        return;
    }
    const ContentRangeValue r = rs.front();
    web::utils::BufferedWriter sink;
    web::utils::PartialRangeWriter w = web::utils::NewPartialRangeWriter(sink, r);
    size_t at = 0;
    size_t k = 0;
    while (at < page.size()) {
        // The bytes of the field serve as chunk sizes, over and over. A zero counts as one, or the
        // loop would never advance, and substr shortens the last chunk: sizes 3 and 0 cut 10 bytes
        // into 3, 1, 3, 1 and 2.
        const size_t n = chunkSizes.empty()
                             ? page.size()
                             : std::max<size_t>(1, static_cast<unsigned char>(chunkSizes[k++ % chunkSizes.size()]));
        const std::string_view chunk = std::string_view(page).substr(at, n);
        const Result<size_t> taken = w.Write(chunk);
        // The writer must report the full chunk as taken even when part or all of it lies outside
        // the range and is not passed on.
        FUZZ_CHECK(taken && *taken == chunk.size(), "a chunk was not taken whole");
        at += chunk.size();
    }
    FUZZ_CHECK(sink.Data == page.substr(static_cast<size_t>(r.Start), static_cast<size_t>(r.Length)),
               "chunked " + describe({r}) + " of " + std::to_string(page.size()) + " passed " +
                   std::to_string(sink.Data.size()) + " bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each call takes the next field, so the order of these reads is the input format; moving one
    // changes what every saved input means.
    fuzz::Fields in(data, size);
    const std::string_view flags = in.Next();
    const uint64_t lengthField = in.Number();
    const std::string_view rangeHeader = in.Next();
    const std::string_view ifRangeField = in.Next();
    const std::string_view chunkSizes = in.Next();

    if (fuzz::Fields::Has(flags, 'b')) {
        // Positions near the ends of the 64-bit range: parsing only.
        const int64_t huge = lengthField > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                 ? std::numeric_limits<int64_t>::max()
                                 : static_cast<int64_t>(lengthField);
        checkParser(rangeHeader, huge);
        // Sizes within two of the 64-bit maximum are tried whatever the length field says, so
        // inputs with a small length reach the overflow edges too.
        checkParser(rangeHeader, std::numeric_limits<int64_t>::max() - static_cast<int64_t>(lengthField % 3));
        return 0;
    }

    // Kept small so that a header of many ranges stays a cheap body.
    const size_t pageLength = static_cast<size_t>(lengthField % 2048);
    const std::string page = makePage(pageLength);
    checkParser(rangeHeader, static_cast<int64_t>(pageLength));

    IfRange kind = IfRange::None;
    if (!ifRangeField.empty()) {
        // The first byte picks the case and the rest is the raw value: '5' is 53, and 53 % 9 = 8
        // selects Raw, while '0' is 48 and selects OtherTag.
        const auto choice = static_cast<unsigned char>(ifRangeField[0]) % 9;
        kind = static_cast<IfRange>(choice);
    }
    // substr(1) throws on an empty view, hence the test.
    const std::string_view rawIfRange = ifRangeField.empty() ? ifRangeField : ifRangeField.substr(1);
    const bool rangeSupported = fuzz::Fields::Has(flags, 'r');
    checkResponse(page, fuzz::Fields::Has(flags, 'h'), rangeHeader, kind, rawIfRange, rangeSupported);
    checkPartialWriter(page, chunkSizes, rangeHeader);
    return 0;
}
