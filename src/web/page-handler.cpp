#include "web/page-handler.hpp"

#include <algorithm>
#include <span>

#include "platform/base/coarse-clock.hpp"
#include "platform/base/decimal.hpp"
#include "platform/html/escape.hpp"
#include "platform/http/response-head.hpp"
#include "web/answer-note.hpp"
#include "web/module-links.hpp"
#include "web/page-handler-template-marshal.hpp"
#include "web/page-memo.hpp"
#include "web/utils/etag.hpp"
#include "web/utils/process-preconditions.hpp"
#include "web/utils/utils.hpp"
#include "web/zone-answers.hpp"

namespace web {

// Last-Modified and Age both count from this moment. A restart therefore gives a page a new
// modification time even when its bytes, and so its entity tag, are unchanged.
const std::chrono::system_clock::time_point startTime = CoarseNow();

namespace {

constexpr std::string_view pageContentType = "text/html; charset=utf-8";
constexpr std::string_view blankLine = "    \n";

}  // namespace

// The page is generated directly rather than through a template engine:
// each inserted value is escaped for its place, and the lines of four
// spaces stand where the optional blocks open and close.
Result<void> renderPage(const handlerTemplateMarshal& model, utils::BufferedWriter& out) {
    const PageHandler& h = model.PageHandler;
    // The contents are scratch for this rendering only; the thread's last
    // ones are handed back, so that forming them allocates nothing.
    thread_local outputMeta::MetaContents kept;
    auto formed = outputMeta::FormMetaContents(*h.MetaOutput, model.RequestPath, std::move(kept));
    if (!formed) {
        return std::unexpected(formed.error());
    }
    const outputMeta::MetaContents& c = *formed;

    std::string& p = out.Data;
    p.reserve(p.size() + 400 + 2 * (c.GoImport.size() + c.GoSource.size() + 2 * c.Link.size() + h.Name.size()) +
              h.CSS.size());
    p.append("<!DOCTYPE html>\n<html>\n<head>\n");
    p.append(blankLine);
    if (h.OutputPage) {
        p.append(blankLine);
        if (isNotEmpty(h.Name)) {
            p.append("    <title>Go Package Set: ");
            html::AppendEscaped(p, h.Name);
            p.append("</title>\n");
            p.append(blankLine);
        }
        p.append(blankLine);
        if (isNotEmpty(h.CSS)) {
            p.append("    <link rel=\"stylesheet\" type=\"text/css\" href=\"");
            html::AppendURLAttribute(p, h.CSS);
            p.append("\">\n");
            p.append(blankLine);
        }
        p.append(blankLine);
    }
    p.append("    <meta name=\"go-import\" content=\"");
    html::AppendEscaped(p, c.GoImport);
    p.append("\">\n    <meta name=\"go-source\" content=\"");
    html::AppendEscaped(p, c.GoSource);
    p.append("\">\n</head>\n<body>\n");
    p.append(blankLine);
    if (h.OutputPage) {
        p.append(blankLine);
        if (isNotEmpty(h.Name)) {
            p.append("    <h1>Go Package Set: ");
            html::AppendEscaped(p, h.Name);
            p.append("</h1>\n");
            p.append(blankLine);
        }
        p.append("    <a href=\"");
        html::AppendURLAttribute(p, c.Link);
        p.append("\">");
        html::AppendEscaped(p, c.Link);
        p.append("</a>\n");
        const outputMeta::Module* m = h.Notes.empty() ? nullptr : h.MetaOutput->FindModule(model.RequestPath);
        if (m != nullptr && NotesOf(h, *m) != nullptr) {
            appendModuleDetails(p, h, *m, "    ");
            p.append("    ");
            appendDocumentationLink(p, h, *m);
            p.append("\n");
        }
        p.append(blankLine);
    }
    p.append("</body>\n</html>");
    kept = std::move(*formed);
    return {};
}

namespace {

constexpr std::string_view tagName = "ETag";

// The headers of a page answer come in this order: Content-Type,
// Last-Modified, Cache-Control, Age, ETag, then Accept-Ranges and whatever
// the answer adds. Content-Length goes out with the framing, last.
void setTypeAndDate(http::HeaderMap& header) {
    header.Set("Content-Type", pageContentType);
    utils::SetLastModifiedHeader(header, startTime);
}

// servePage answers with a rendered page and its entity tag: the page
// headers, the conditional evaluation, then the whole page or its ranges.
void servePage(const PageHandler& h, http::ResponseWriter& w, const http::Request& r, std::string_view page,
               std::string_view tag) {
    http::HeaderMap& header = w.Header();
    header.Set("Content-Length", decimal::Digits(page.size()).View());
    setTypeAndDate(header);
    utils::SetCacheHeaderWithAge(header, h.CacheSettings.MaxAge, startTime);
    header.Set(tagName, tag);
    // A false result ends the answer here, so ranges are considered only once the conditions have
    // let the request through.
    if (!utils::ProcessSupportedPreconditionsForNext(w, r, startTime, tag,
                                                     h.CacheSettings.NotModifiedResponseUsingLastModified,
                                                     h.CacheSettings.NotModifiedResponseUsingETags)) {
        return;
    }
    const utils::RangeResult ranges =
        utils::ProcessRangePreconditions(static_cast<int64_t>(page.size()), w, r, startTime, tag, h.RangeSupported);
    utils::WriteRangeBody(w, ranges, page);
}

// serveWholePage answers a plain GET or HEAD for a memoised page: the same
// answer servePage gives it, from the lines formed ahead.
void serveWholePage(const PageHandler& h, http::ResponseWriter& w, const http::Request& r, const MemoPage& known) {
    w.Header().Set("Content-Length", decimal::Digits(known.Page.size()).View());
    static constexpr std::string_view ageName = "Age: ";
    // Holds the name, the longest number and the closing CR LF. An age of 75 fills 5 + 2 + 2 = 9
    // bytes.
    char age[ageName.size() + decimal::MaxDigits + 2];
    std::string_view pieces[3];
    size_t count = 0;
    pieces[count++] = h.linesBeforeAge;
    // Age changes with time, so it is the one line here formed per request rather than ahead. With
    // a MaxAge of 0 it is left out and two pieces are sent instead of three.
    if (const uint64_t maxAge = h.CacheSettings.MaxAge; maxAge != 0) {
        const decimal::Digits digits(utils::AgeSeconds(maxAge, startTime, CoarseNow()));
        char* end = std::copy(ageName.begin(), ageName.end(), age);
        end = std::copy(digits.View().begin(), digits.View().end(), end);
        *end++ = '\r';
        *end++ = '\n';
        pieces[count++] = std::string_view(age, static_cast<size_t>(end - age));
    }
    pieces[count++] = known.TagLines;
    w.WriteHeaderWithLines(200, std::span<const std::string_view>(pieces, count));
    // HEAD gets the same header, with the page's Content-Length, but no body.
    if (r.Method != "HEAD") {
        (void)w.Write(known.Page);
    }
}

// serveIndex answers a browser's request for one of the zone's index pages
// and tells whether it did; the go command's keeps the answer the path
// would have without the index.
bool serveIndex(const PageHandler& h, http::ResponseWriter& w, const http::Request& r) {
    if (queryAsksForGoGet(r.Url.RawQuery)) {
        return false;
    }
    const auto at = h.Index.find(indexKey(r.Url.Path));
    if (at == h.Index.end()) {
        return false;
    }
    const IndexAnswer& index = at->second;
    if (utils::AsksForWholePage(r)) {
        serveWholePage(h, w, r, MemoPage{index.Page, index.ETag, index.TagLines});
    } else {
        servePage(h, w, r, index.Page, index.ETag);
    }
    return true;
}

}  // namespace

std::string wholePageTagLines(const PageHandler& h, std::string_view tag) {
    http::HeaderMap lines;
    lines.Set(tagName, tag);
    std::string formed;
    http::AppendHeaderLines(formed, lines);
    formed.append(h.linesAfterTag);
    return formed;
}

// The lines are a snapshot of the settings, so a later change to MaxAge or RangeSupported would
// reach servePage but not serveWholePage. Another call would take a new zone number, and this
// handler would no longer find the pages kept under the old one.
void PageHandler::EnableMemo() {
    memoZone = NewMemoZone();
    http::HeaderMap lines;
    setTypeAndDate(lines);
    utils::SetCacheControlHeader(lines, CacheSettings.MaxAge);
    linesBeforeAge.clear();
    http::AppendHeaderLines(linesBeforeAge, lines);
    // The map is used a second time; without emptying it, the lines that belong before Age would
    // appear again after the tag.
    lines.Clear();
    if (RangeSupported) {
        utils::SetAcceptRanges(lines);
    }
    linesAfterTag.clear();
    http::AppendHeaderLines(linesAfterTag, lines);
}

void PageHandler::ServeHTTP(http::ResponseWriter& w, const http::Request& r) const {
    w.Note({this, 0});
    if (r.Method != "GET" && r.Method != "HEAD") {
        w.Header().Set("Allow", "OPTIONS, GET, HEAD");
        utils::WriteResponseHeaderCanWriteBody(r.Method, w, r.Method == "OPTIONS" ? 200 : 405, "");
        return;
    }
    if (!Index.empty() && serveIndex(*this, w, r)) {
        w.Note({this, IndexMark});
        return;
    }
    if ((ModulesOnly || !BrowserURL.empty() || ModuleBrowserURLs) && answeredWithoutPage(*this, w, r)) {
        return;
    }

    PageMemo* memo = memoZone != 0 ? &PageMemo::ForThisThread() : nullptr;
    if (memo != nullptr) {
        if (const MemoPage* known = memo->Find(memoZone, r.Url.Path)) {
            w.Note({this, MemoHitMark});
            if (utils::AsksForWholePage(r)) {
                serveWholePage(*this, w, r, *known);
            } else {
                servePage(*this, w, r, known->Page, known->ETag);
            }
            return;
        }
    }

    if (memo != nullptr) {
        w.Note({this, MemoMissMark});
    }
    utils::BufferedWriter page;
    handlerTemplateMarshal model{*this, r.Url.Path};
    if (!renderPage(model, page)) {
        utils::WriteResponseHeaderCanWriteBody(r.Method, w, 500, "Page Template Execution Failure");
        return;
    }
    const std::string tag = utils::GetValueForETagUsingBufferedWriter(page);
    if (memo == nullptr) {
        servePage(*this, w, r, page.Data, tag);
        return;
    }
    // A page met for the first time is answered as it will be once
    // memoised: a plain GET or HEAD from the lines formed ahead, anything
    // else through the conditional and range rules.
    const std::string lines = wholePageTagLines(*this, tag);
    memo->Insert(memoZone, r.Url.Path, page.Data, tag, lines);
    if (utils::AsksForWholePage(r)) {
        serveWholePage(*this, w, r, MemoPage{.Page = page.Data, .ETag = tag, .TagLines = lines});
        return;
    }
    servePage(*this, w, r, page.Data, tag);
}

}  // namespace web
