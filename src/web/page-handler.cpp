#include "web/page-handler.hpp"

#include <charconv>

#include "platform/html/escape.hpp"
#include "web/page-handler-template-marshal.hpp"
#include "web/utils/etag.hpp"
#include "web/utils/process-preconditions.hpp"
#include "web/utils/utils.hpp"

namespace web {

const std::chrono::system_clock::time_point startTime = std::chrono::system_clock::now();

namespace {

constexpr std::string_view pageContentType = "text/html; charset=utf-8";
constexpr std::string_view blankLine = "    \n";

}  // namespace

// The page is generated directly rather than through a template engine:
// each inserted value is escaped for its place, and the lines of four
// spaces stand where the optional blocks open and close.
Result<void> renderPage(const handlerTemplateMarshal& model, utils::BufferedWriter& out) {
    const PageHandler& h = model.PageHandler;
    auto goImport = model.GetGoImportMetaContent();
    if (!goImport) {
        return std::unexpected(goImport.error());
    }
    auto goSource = model.GetGoSourceMetaContent();
    if (!goSource) {
        return std::unexpected(goSource.error());
    }
    std::string link;
    if (h.OutputPage) {
        auto l = model.GetLink();
        if (!l) {
            return std::unexpected(l.error());
        }
        link = std::move(*l);
    }

    std::string& p = out.Data;
    p.reserve(p.size() + 400 + 2 * (goImport->size() + goSource->size() + link.size() + h.Name.size()) +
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
    html::AppendEscaped(p, *goImport);
    p.append("\">\n    <meta name=\"go-source\" content=\"");
    html::AppendEscaped(p, *goSource);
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
        html::AppendURLAttribute(p, link);
        p.append("\">");
        html::AppendEscaped(p, link);
        p.append("</a>\n");
        p.append(blankLine);
    }
    p.append("</body>\n</html>");
    return {};
}

void PageHandler::ServeHTTP(http::ResponseWriter& w, const http::Request& r) const {
    if (r.Method != "GET" && r.Method != "HEAD") {
        w.Header().Set("Allow", "OPTIONS, GET, HEAD");
        utils::WriteResponseHeaderCanWriteBody(r.Method, w, r.Method == "OPTIONS" ? 200 : 405, "");
        return;
    }

    utils::BufferedWriter page;
    handlerTemplateMarshal model{*this, r.Url.Path};
    if (!renderPage(model, page)) {
        utils::WriteResponseHeaderCanWriteBody(r.Method, w, 500, "Page Template Execution Failure");
        return;
    }

    http::HeaderMap& header = w.Header();
    char len[24];
    auto [end, ec] = std::to_chars(len, len + sizeof len, page.Data.size());
    (void)ec;
    header.Set("Content-Length", std::string_view(len, static_cast<size_t>(end - len)));
    header.Set("Content-Type", pageContentType);
    utils::SetLastModifiedHeader(header, startTime);
    utils::SetCacheHeaderWithAge(header, CacheSettings.MaxAge, startTime);

    const std::string tag = utils::GetValueForETagUsingBufferedWriter(page);
    header.Set("ETag", tag);
    if (!utils::ProcessSupportedPreconditionsForNext(w, r, startTime, tag,
                                                     CacheSettings.NotModifiedResponseUsingLastModified,
                                                     CacheSettings.NotModifiedResponseUsingETags)) {
        return;
    }
    const utils::RangeResult ranges = utils::ProcessRangePreconditions(static_cast<int64_t>(page.Data.size()), w, r,
                                                                       startTime, tag, RangeSupported);
    utils::WriteRangeBody(w, ranges, page.Data);
}

}  // namespace web
