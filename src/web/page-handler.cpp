#include "web/page-handler.hpp"

#include <charconv>

#include "platform/html/escape.hpp"
#include "web/page-handler-template-marshal.hpp"
#include "web/page-memo.hpp"
#include "web/utils/etag.hpp"
#include "web/utils/process-preconditions.hpp"
#include "web/utils/utils.hpp"
#include "web/zone-answers.hpp"

namespace web {

const std::chrono::system_clock::time_point startTime = std::chrono::system_clock::now();

namespace {

constexpr std::string_view pageContentType = "text/html; charset=utf-8";
constexpr std::string_view blankLine = "    \n";

struct otherPieces {
    bool OwnRepository = false;
    bool OwnLink = false;
    size_t RepositoryEnd = 0;
};

// appendOtherPieces writes, after the file URL, go-import's repository
// where it is not the home URL (a module served by a module proxy) and the
// page's link where it is not that repository (a zone without a prefix
// URL, whose home URL is "_"). Kept out of renderPage, whose size decides
// how much of its own text appending the compiler inlines.
[[gnu::noinline]] otherPieces appendOtherPieces(const outputMeta::PackageMetaTagOutputter& meta, std::string_view pkg,
                                                bool withLink, std::string& pieces) {
    otherPieces out;
    out.OwnRepository = !meta.repositoryIsHomeURL(pkg);
    if (out.OwnRepository) {
        meta.appendRepositoryURL(pieces, pkg);
    }
    out.RepositoryEnd = pieces.size();
    out.OwnLink = withLink && !meta.linkIsRepositoryURL(pkg);
    if (out.OwnLink) {
        meta.appendLink(pieces, pkg);
    }
    return out;
}

}  // namespace

// The page is generated directly rather than through a template engine:
// each inserted value is escaped for its place, and the lines of four
// spaces stand where the optional blocks open and close. The package path
// is found once and each piece of the meta contents formed once; escaping
// works byte by byte and a space needs none, so the pieces are escaped
// one by one into the page and give the bytes the whole contents would.
Result<void> renderPage(const handlerTemplateMarshal& model, utils::BufferedWriter& out) {
    const PageHandler& h = model.PageHandler;
    const outputMeta::PackageMetaTagOutputter& meta = *h.MetaOutput;
    auto pkg = meta.GetPath(model.RequestPath);
    if (!pkg) {
        return std::unexpected(pkg.error());
    }
    // The pieces are scratch for this rendering only; the thread's buffer
    // is reused so that forming them allocates nothing.
    thread_local std::string pieces;
    pieces.clear();
    pieces.reserve(4 * meta.BasePrefixURL.size() + meta.BasePath.size() + 4 * meta.Username.size() +
                   meta.SuffixDirectoryURL.size() + meta.SuffixFileURL.size() + 6 * pkg->size() + 16);
    meta.appendPrefix(pieces, *pkg);
    const size_t prefixEnd = pieces.size();
    meta.appendHomeURL(pieces, *pkg);
    const size_t homeEnd = pieces.size();
    meta.appendDirectoryURL(pieces, *pkg);
    const size_t directoryEnd = pieces.size();
    meta.appendFileURL(pieces, *pkg);
    const size_t fileEnd = pieces.size();
    otherPieces others;
    others.RepositoryEnd = pieces.size();
    if (!meta.Modules.empty() || (h.OutputPage && meta.BasePrefixURL.empty())) {
        others = appendOtherPieces(meta, *pkg, h.OutputPage, pieces);
    }
    const std::string_view all = pieces;
    const std::string_view prefix = all.substr(0, prefixEnd);
    const std::string_view home = all.substr(prefixEnd, homeEnd - prefixEnd);
    const std::string_view directory = all.substr(homeEnd, directoryEnd - homeEnd);
    const std::string_view file = all.substr(directoryEnd, fileEnd - directoryEnd);
    const std::string_view repository =
        others.OwnRepository ? all.substr(fileEnd, others.RepositoryEnd - fileEnd) : home;
    const std::string_view link = others.OwnLink ? all.substr(others.RepositoryEnd) : repository;

    std::string& p = out.Data;
    p.reserve(p.size() + 400 + 2 * (all.size() + prefix.size() + home.size() + link.size() + h.Name.size()) +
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
    html::AppendEscaped(p, prefix);
    p.append(meta.getSpacedVcs(*pkg));
    html::AppendEscaped(p, repository);
    p.append("\">\n    <meta name=\"go-source\" content=\"");
    html::AppendEscaped(p, prefix);
    p.push_back(' ');
    html::AppendEscaped(p, home);
    p.push_back(' ');
    html::AppendEscaped(p, directory);
    p.push_back(' ');
    html::AppendEscaped(p, file);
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

namespace {

// servePage answers with a rendered page and its entity tag: the page
// headers, the conditional evaluation, then the whole page or its ranges.
void servePage(const PageHandler& h, http::ResponseWriter& w, const http::Request& r, std::string_view page,
               std::string_view tag) {
    http::HeaderMap& header = w.Header();
    char len[24];
    auto [end, ec] = std::to_chars(len, len + sizeof len, page.size());
    (void)ec;
    header.Set("Content-Length", std::string_view(len, static_cast<size_t>(end - len)));
    header.Set("Content-Type", pageContentType);
    utils::SetLastModifiedHeader(header, startTime);
    utils::SetCacheHeaderWithAge(header, h.CacheSettings.MaxAge, startTime);

    header.Set("ETag", tag);
    if (!utils::ProcessSupportedPreconditionsForNext(w, r, startTime, tag,
                                                     h.CacheSettings.NotModifiedResponseUsingLastModified,
                                                     h.CacheSettings.NotModifiedResponseUsingETags)) {
        return;
    }
    const utils::RangeResult ranges =
        utils::ProcessRangePreconditions(static_cast<int64_t>(page.size()), w, r, startTime, tag, h.RangeSupported);
    utils::WriteRangeBody(w, ranges, page);
}

}  // namespace

void PageHandler::ServeHTTP(http::ResponseWriter& w, const http::Request& r) const {
    if (r.Method != "GET" && r.Method != "HEAD") {
        w.Header().Set("Allow", "OPTIONS, GET, HEAD");
        utils::WriteResponseHeaderCanWriteBody(r.Method, w, r.Method == "OPTIONS" ? 200 : 405, "");
        return;
    }
    if ((ModulesOnly || !BrowserURL.empty()) && answeredWithoutPage(*this, w, r)) {
        return;
    }

    PageMemo* memo = memoZone != 0 ? &PageMemo::ForThisThread() : nullptr;
    if (memo != nullptr) {
        if (const MemoPage* known = memo->Find(memoZone, r.Url.Path)) {
            servePage(*this, w, r, known->Page, known->ETag);
            return;
        }
    }

    utils::BufferedWriter page;
    handlerTemplateMarshal model{*this, r.Url.Path};
    if (!renderPage(model, page)) {
        utils::WriteResponseHeaderCanWriteBody(r.Method, w, 500, "Page Template Execution Failure");
        return;
    }
    const std::string tag = utils::GetValueForETagUsingBufferedWriter(page);
    if (memo != nullptr) {
        memo->Insert(memoZone, r.Url.Path, page.Data, tag);
    }
    servePage(*this, w, r, page.Data, tag);
}

}  // namespace web
