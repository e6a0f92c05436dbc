/*
 * Decides whether a request is answered without the zone's page, and builds the address for a
 * redirect. answeredWithoutPage finds the module when the zone's settings call for it, refuses
 * unknown ones in a modules-only zone, and otherwise redirects to the module's or the zone's
 * browser URL. Requests carrying go-get=1 are not redirected, so they go on to the page.
 */
#include "web/zone-answers.hpp"

#include "conf/browser-url.hpp"
#include "platform/base/hex.hpp"
#include "platform/http/url.hpp"
#include "platform/pathutil/pathutil.hpp"
#include "web/module-links.hpp"
#include "web/page-handler.hpp"
#include "web/utils/process-preconditions.hpp"

namespace web {

namespace {

// formDecoded resolves "%XX" escapes and "+" as a form's query does;
// nothing for a broken escape, which makes the parameter count for nothing.
std::optional<std::string> formDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c != '%') {
            out.push_back(c);
        } else if (i + 2 < s.size() && hex::DigitValue(s[i + 1]) >= 0 && hex::DigitValue(s[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, the plus sign. The bound needs two characters after
            // the "%", so "%4" at the end of the text counts as broken.
            out.push_back(static_cast<char>(hex::DigitValue(s[i + 1]) * 16 + hex::DigitValue(s[i + 2])));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

// One matching parameter is enough, wherever it stands. A parameter with a broken escape is passed
// over without ending the search, so "x=%zz&go-get=1" still matches.
bool queryAsksForGoGet(std::string_view rawQuery) {
    while (!rawQuery.empty()) {
        const size_t amp = rawQuery.find('&');
        const std::string_view param = rawQuery.substr(0, amp);
        rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
        // The plain spelling needs no decoding. Others, such as "go%2Dget=1", are decoded and
        // compared below.
        if (param == "go-get=1") {
            return true;
        }
        const size_t eq = param.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        const std::optional<std::string> name = formDecoded(param.substr(0, eq));
        const std::optional<std::string> value = formDecoded(param.substr(eq + 1));
        if (name && value && *name == "go-get" && *value == "1") {
            return true;
        }
    }
    return false;
}

std::string ImportPathOf(std::string_view basePath, std::string_view path) {
    return std::string(pathutil::TrimLeadingSlashes(pathutil::Join({basePath, path})));
}

std::string browserLocation(std::string_view browserURL, std::string_view basePath, std::string_view path) {
    const std::string inPath = http::EscapePath(ImportPathOf(basePath, path));
    // In a query, "&", "=" and "+" from the path would end the parameter,
    // start another or stand for a space ("#" the path escaping takes).
    std::string inQuery;
    for (char c : inPath) {
        // A "%" written by the path escaping is copied as it is, so existing escapes are not
        // escaped twice; an "&" becomes "%26".
        if (c == '&' || c == '=' || c == '+') {
            inQuery.push_back('%');
            hex::AppendByte(inQuery, static_cast<unsigned char>(c), hex::UpperDigits);
        } else {
            inQuery.push_back(c);
        }
    }
    const size_t fragment = browserURL.find('#');
    // Only a "?" before the fragment starts a query; one after "#" belongs to the fragment.
    const size_t query = browserURL.substr(0, fragment).find('?');
    std::string out;
    out.reserve(browserURL.size() + inQuery.size());
    size_t from = 0;
    while (true) {
        const size_t at = browserURL.find(conf::ImportPathPlaceholder, from);
        out.append(browserURL.substr(from, at == std::string_view::npos ? at : at - from));
        if (at == std::string_view::npos) {
            return out;
        }
        // Without a "#", fragment is npos, the largest size_t, so at < fragment holds. In "/a?q="
        // followed by the placeholder, query is 2 and at is 5, so inQuery is used.
        const bool queried = query != std::string_view::npos && at > query && at < fragment;
        out.append(queried ? inQuery : inPath);
        // The search goes on in browserURL after the placeholder, so inserted text is not itself
        // searched for placeholders.
        from = at + conf::ImportPathPlaceholder.size();
    }
}

// A module's own URL wins over the zone's, which also serves when m is null. The result can be
// empty, meaning no redirect, and it views strings held by the notes or the handler, so it must
// not outlive them.
std::string_view browserURLFor(const PageHandler& h, const outputMeta::Module* m) {
    const ModuleNotes* notes = m != nullptr ? NotesOf(h, *m) : nullptr;
    return notes != nullptr && !notes->BrowserURL.empty() ? std::string_view(notes->BrowserURL)
                                                          : std::string_view(h.BrowserURL);
}

bool answeredWithoutPage(const PageHandler& h, http::ResponseWriter& w, const http::Request& r) {
    // An unknown module is not sent on to the documentation either: the
    // documentation has nothing to show for it.
    const outputMeta::Module* m = h.ModulesOnly || h.ModuleBrowserURLs ? h.MetaOutput->FindModule(r.Url.Path) : nullptr;
    if (h.ModulesOnly && m == nullptr) {
        utils::WriteResponseHeaderCanWriteBody(r.Method, w, 404, "Module Not Found");
        return true;
    }
    if (const std::string_view to = browserURLFor(h, m); !to.empty() && !queryAsksForGoGet(r.Url.RawQuery)) {
        w.Header().Set("Location", browserLocation(to, h.MetaOutput->BasePath, r.Url.Path));
        utils::WriteResponseHeaderCanWriteBody(r.Method, w, 302, "Found");
        return true;
    }
    // Nothing has been written to w at this point, so the caller can still produce the page.
    return false;
}

}  // namespace web
