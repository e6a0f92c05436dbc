/*
 * Fetches a custom import path's page over https, or over http as a fallback in insecure mode, and
 * judges its go-import tag by the go command's rules. Discover calls FetchPage, which makes one or
 * two tries through get, with fresh options for each hop. The body then goes through the tag scan
 * and the match, and a match on a shorter prefix sends that prefix through the same steps.
 * Discover stops at the first failed step and leaves in the result what earlier steps found.
 */
#include "cmd/velmora-check/discovery.hpp"

#include <algorithm>
#include <chrono>

#include "platform/base/ascii.hpp"
#include "platform/httpclient/fetch.hpp"

namespace check {

namespace {

using namespace std::chrono_literals;

constexpr int redirectLimit = 10;

bool isRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

bool isHttps(std::string_view url) { return ascii::EqualFold(url.substr(0, 8), "https://"); }

httpclient::FetchOptions optionsFor(const std::string& url, bool verify, const HttpSettings& settings) {
    httpclient::FetchOptions o;
    o.CAFile = settings.Env.CertFile;
    o.CADir = settings.Env.CertDir;
    o.VerifyPeer = verify;
    o.ConnectTo = settings.ConnectTo;
    // The go command's own client names itself so; fronts that route by
    // the user agent then answer the check as they answer it.
    o.UserAgent = "Go-http-client/1.1";
    // A ConnectTo override takes the place of the proxy settings, which are consulted only without
    // one.
    if (settings.ConnectTo.empty()) {
        o.Proxy = ProxyFor(settings.Env, url);
    }
    o.Timeout = settings.Timeout;
    if (!verify) {
        // The go command gives up on an https server it does not verify
        // after five seconds, to fall back to http soon.
        o.Timeout = std::min<std::chrono::milliseconds>(o.Timeout, 5s);
    }
    // Runs after the cap above, so an unverified fetch limited to 5s cannot spend longer than that
    // on connecting.
    o.ConnectTimeout = std::min(o.ConnectTimeout, o.Timeout);
    return o;
}

// get is one fetch through its redirects; false when it failed, with the
// go command's "Get ..." error in page.Error.
bool get(const std::string& url, bool verify, const HttpSettings& settings, PageFetch& page) {
    std::string at = url;
    for (int hop = 0;; ++hop) {
        auto r = httpclient::Get(at, optionsFor(at, verify, settings));
        if (!r) {
            page.Steps.push_back("get " + at + ": " + r.error().Message);
            page.Error = "Get \"" + at + "\": " + r.error().Message;
            page.Certificate = r.error().Kind == httpclient::FailureKind::Certificate;
            return false;
        }
        page.Answered = true;
        // A redirect status with an empty Location is not followed; it falls through and counts as
        // the final answer.
        if (isRedirect(r->Code) && !r->Location.empty()) {
            page.Steps.push_back("get " + at + ": " + r->Status + ", redirected to " + r->Location);
            // The scheme of the first address decides, not that of the current hop: a fetch begun
            // on http may go to https and back, one begun on https ends at the first http target.
            if (isHttps(url) && !isHttps(r->Location)) {
                page.Error =
                    "Get \"" + r->Location + "\": redirected from secure URL " + at + " to insecure URL " + r->Location;
                return false;
            }
            // Counts requests, the first included: hop 9 is the tenth, and a redirect in its
            // answer ends the fetch.
            if (hop + 1 >= redirectLimit) {
                page.Error = "Get \"" + r->Location + "\": stopped after 10 redirects";
                return false;
            }
            at = r->Location;
            continue;
        }
        // A 404 gets here too and counts as a page got: Discover looks for tags in the body before
        // it minds the code.
        page.Steps.push_back("get " + at + ": " + r->Status + (r->Truncated ? " (page cut at 4 MiB)" : ""));
        page.FinalURL = at;
        page.Code = r->Code;
        page.Status = r->Status;
        page.Body = std::move(r->Body);
        if (r->Code != 200 && ascii::ToLower(r->ContentType).starts_with("text/plain")) {
            std::string_view detail = ascii::TrimBlanks(page.Body);
            while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) {
                detail.remove_suffix(1);
            }
            page.ErrorDetail = std::string(detail.substr(0, 400));
        }
        return true;
    }
}

// responseError is the go command's error for an answer other than 200
// that carried no go-import tag.
std::string responseError(const PageFetch& page) {
    std::string e = "reading " + page.URL + ": " + page.Status;
    if (!page.ErrorDetail.empty()) {
        e += "\n\tserver response: " + page.ErrorDetail;
    }
    return e;
}

std::string discoveryURL(const std::string& scheme, const std::string& importPath) {
    const size_t slash = importPath.find('/');
    const std::string host = importPath.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : importPath.substr(slash);
    return scheme + "://" + host + path + "?go-get=1";
}

// readFor is ImportsAsRead and MatchGoImport as one Go version does them.
ImportMatch readFor(const ScannedPage& page, std::string_view importPath, bool go125) {
    return MatchGoImport(ImportsAsRead(page, go125), importPath);
}

}  // namespace

PageFetch FetchPage(const std::string& importPath, bool insecure, const HttpSettings& settings) {
    PageFetch page;
    page.URL = discoveryURL("https", importPath);
    if (get(page.URL, !insecure, settings, page)) {
        return page;
    }
    if (!insecure) {
        page.Error = "https fetch: " + page.Error;
        return page;
    }
    PageFetch plain;
    plain.URL = discoveryURL("http", importPath);
    // Keeps the https try in the log; its Error is dropped, as the http try sets its own.
    plain.Steps = std::move(page.Steps);
    // Passing true spares http the five-second cap, and has the certificate checked if http
    // redirects to https.
    if (!get(plain.URL, true, settings, plain)) {
        plain.Error = "http/https fetch: " + plain.Error;
    }
    return plain;
}

Discovery Discover(const std::string& importPath, bool insecure, bool subdirectories, const HttpSettings& settings) {
    Discovery d;
    // Only the part before the first slash counts: "tool/v1.2" fails here without a request, since
    // "tool" has no dot.
    if (importPath.substr(0, importPath.find('/')).find('.') == std::string::npos) {
        d.Error = "import path does not begin with hostname";
        return d;
    }
    d.Page = FetchPage(importPath, insecure, settings);
    if (!d.Page.Error.empty()) {
        d.Error = d.Page.Error;
        return d;
    }
    d.Scanned = ScanMetaTags(d.Page.Body);
    const ImportMatch m = readFor(d.Scanned, importPath, subdirectories);
    const ImportMatch other = readFor(d.Scanned, importPath, !subdirectories);
    // Compared before the error returns below, so a difference is reported even when this reading
    // fails.
    if (other.Match != m.Match || other.Error != m.Error) {
        d.OtherReading = other.Match ? "go-import " + other.Match->Contents() : other.Error;
    }
    // An error status matters only when no tag was read; a 404 page with a go-import tag carries
    // on.
    if (ImportsAsRead(d.Scanned, subdirectories).empty() && d.Page.Code != 200) {
        d.Error = responseError(d.Page);
        return d;
    }
    if (!m.Match) {
        d.Error = m.Mismatch ? "parse " + d.Page.URL + ": no go-import meta tags (" + m.Error + ")"
                             : "parse " + d.Page.URL + ": " + m.Error;
        return d;
    }
    // Set before the prefix and repo root checks, so a Match can stand beside an Error; test Error
    // to know the outcome.
    d.Match = m.Match;
    if (m.Match->Prefix != importPath) {
        PageFetch prefix = FetchPage(m.Match->Prefix, insecure, settings);
        d.PrefixPage = prefix;
        if (!prefix.Error.empty()) {
            d.Error = "fetching " + m.Match->Prefix + ": " + prefix.Error;
            return d;
        }
        d.PrefixScanned = ScanMetaTags(prefix.Body);
        const std::vector<MetaImport> imports = ImportsAsRead(*d.PrefixScanned, subdirectories);
        if (imports.empty()) {
            d.Error = prefix.Code != 200
                          ? responseError(prefix)
                          : "fetching " + m.Match->Prefix + ": no go-import meta tag found in " + prefix.URL;
            return d;
        }
        // The prefix's page is matched against the full import path, and the whole tag must be
        // equal, not just its prefix.
        const ImportMatch again = MatchGoImport(imports, importPath);
        if (!again.Match || *again.Match != *m.Match) {
            d.Error = d.Page.URL + " and " + prefix.URL + " disagree about go-import for " + m.Match->Prefix;
            return d;
        }
    }
    const std::string& root = m.Match->RepoRoot;
    const size_t colon = root.find(':');
    const bool hasScheme = colon != std::string::npos && colon > 0 && root.find('/') > colon;
    if (!hasScheme) {
        d.Error = d.Page.URL + ": invalid repo root \"" + root + "\": no scheme";
    } else if (ascii::EqualFold(root.substr(0, colon), "file")) {
        d.Error = d.Page.URL + ": invalid repo root \"" + root + "\": file scheme disallowed";
    } else if (m.Match->VCS != "mod" && m.Match->VCS != "git" && m.Match->VCS != "hg" && m.Match->VCS != "svn" &&
               m.Match->VCS != "bzr" && m.Match->VCS != "fossil") {
        d.Error = d.Page.URL + ": unknown vcs \"" + m.Match->VCS + "\"";
    }
    return d;
}

}  // namespace check
