// The package page, for arbitrary zone settings and request paths.
//
// Input fields (separated by 0x1f): flags, max-age, path length limit,
// name, style sheet URL, base path, user name, base prefix URL, directory
// suffix, file suffix, request path, Range, If-None-Match, and one module
// (listed when its path is clean): path, repository, vcs, directory suffix,
// file suffix, description.
//   flags: 'c' page contents on, 'h' HEAD, 'o' OPTIONS, 'p' POST, 'g' the
//   method "get" in lower case, 'L' the largest path length limit, 'r'
//   ranges on, 'e' entity tags on, 'm' dates on, 'M' modulesOnly, 'B' a
//   browserURL, 'q' the query go-get=1, 'I' the zone's index (its title
//   the name field), 'D' the module's description set.
//
// Properties:
// - GET and HEAD get 200, or 500 with "Page Template Execution Failure"
//   exactly when the package path cannot be formed; other methods get 405
//   (OPTIONS 200) with Allow and no body;
// - Content-Length equals the body's size; HEAD has GET's headers and no
//   body; the caching headers are well-formed; the entity tag is the
//   page's digest; with Range or If-None-Match the answer is 200, 206, 304,
//   412 or 416, framed the same way;
// - the body is, byte for byte, the page assembled from its fixed lines with
//   each inserted value escaped for its place (worked out here from the
//   zone's rules, independently of the page code), so no inserted value
//   brings a raw '<', '>', '"', '\'' or NUL into the page; the meta contents
//   follow the outputter's path rules;
// - a path under the module (equal to its path or below it at a segment
//   boundary, after cleaning) gets the module's contents; under modulesOnly
//   any other GET or HEAD gets 404 "Module Not Found", and with a
//   browserURL a GET or HEAD without go-get=1 gets 302 "Found" whose
//   Location holds the import path percent-encoded, never a raw control
//   byte, space, '?' or '#'; both with never-cache headers;
// - with the index, a GET or HEAD without go-get=1 for "/" or for a path
//   above the module (not the module itself) gets the index page, before
//   both short answers: its entity tag its digest, no inserted value
//   unescaped, and, when the module is listed, its escaped go get line and
//   description; a module with a description shows both, and its
//   documentation link, on its own page.

#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz-support.hpp"
#include "outputMeta/package-meta-tag-outputter.hpp"
#include "platform/http/recorder.hpp"
#include "platform/http/request.hpp"
#include "platform/http/url.hpp"
#include "platform/pathutil/pathutil.hpp"
#include "web/index-page.hpp"
#include "web/page-handler.hpp"

namespace {

struct Zone {
    std::string name;
    std::string css;
    bool contents = false;
    std::string basePath;
    std::string username;
    std::string basePrefixURL;
    std::string suffixDir;
    std::string suffixFile;
    uint64_t limit = 0;
};

std::optional<std::string> refPackagePath(std::string_view requestPath, uint64_t limit) {
    const std::string clean = pathutil::Clean(requestPath);
    if (clean == "/" || clean == ".") {
        return clean;
    }
    std::vector<std::string_view> pieces = fuzz::Split(clean, '/');
    std::string out;
    uint64_t taken = 0;
    for (size_t i = 1; i < pieces.size() && taken < limit; ++i, ++taken) {
        if (taken > 0) {
            out.push_back('/');
        }
        out.append(pieces[i]);
    }
    if (taken == 0) {
        return std::nullopt;
    }
    return out;
}

struct Expected {
    std::string goImport;
    std::string goSource;
    std::string link;
};

Expected refContents(const Zone& z, const std::string& pkg) {
    const std::string base = z.basePrefixURL.empty() && !z.basePath.empty() ? "http://" + z.basePath : z.basePrefixURL;
    const bool known = !base.empty();
    const std::string prefix = z.basePath.empty() ? "_" : pathutil::Join({z.basePath, pkg});
    const std::string rest = std::string(
        pathutil::TrimLeadingSlashes(z.username.empty() ? pathutil::Clean(pkg) : pathutil::Join({z.username, pkg})));
    const std::string home = known ? base + "/" + rest : "_";
    auto suffixed = [&](const std::string& suffix) -> std::string {
        if (!known || suffix.empty()) {
            return "_";
        }
        const std::string joined =
            z.username.empty() ? pathutil::Join({pkg, suffix}) : pathutil::Join({z.username, pkg, suffix});
        return base + "/" + std::string(pathutil::TrimLeadingSlashes(joined));
    };
    Expected e;
    e.goImport = prefix + " git " + home;
    e.goSource = prefix + " " + home + " " + suffixed(z.suffixDir) + " " + suffixed(z.suffixFile);
    e.link = base + "/" + rest;
    return e;
}

// refUnder: the cleaned request path, without its first piece as the
// package path is taken (the empty one before a leading slash), is the
// module's path or lies below it at a segment boundary.
bool refUnder(std::string_view requestPath, std::string_view modulePath) {
    const std::string clean = pathutil::Clean(requestPath);
    const size_t slash = clean.find('/');
    if (modulePath.empty() || slash == std::string::npos) {
        return false;
    }
    const std::string_view rest = std::string_view(clean).substr(slash + 1);
    return rest == modulePath ||
           (rest.size() > modulePath.size() && rest.starts_with(modulePath) && rest[modulePath.size()] == '/');
}

Expected refModuleContents(const Zone& z, const outputMeta::Module& m) {
    const std::string vcs(m.Vcs.empty() ? "git" : m.Vcs);
    const bool proxy = vcs == "mod";
    const std::string prefix = z.basePath.empty() ? "_" : pathutil::Join({z.basePath, m.Path});
    auto suffixed = [&](std::string_view own, std::string_view zone) -> std::string {
        const std::string_view suffix = own.empty() ? zone : own;
        if (proxy || suffix.empty()) {
            return "_";
        }
        return std::string(m.Repository) + "/" + std::string(pathutil::TrimLeadingSlashes(pathutil::Join({suffix})));
    };
    const std::string home(proxy ? "_" : m.Repository);
    Expected e;
    e.goImport = prefix + " " + vcs + " " + std::string(m.Repository);
    e.goSource = prefix + " " + home + " " + suffixed(m.SuffixDirectoryURL, z.suffixDir) + " " +
                 suffixed(m.SuffixFileURL, z.suffixFile);
    e.link = m.Repository;
    return e;
}

std::string refHTML(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\0':
                out += "\xEF\xBF\xBD";
                break;
            case '"':
                out += "&#34;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '+':
                out += "&#43;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

bool schemeIsSafe(std::string_view scheme) {
    std::string folded;
    for (size_t i = 0; i < scheme.size(); ++i) {
        const auto b = static_cast<unsigned char>(scheme[i]);
        if (b == 0xC5 && i + 1 < scheme.size() && static_cast<unsigned char>(scheme[i + 1]) == 0xBF) {
            folded.push_back('s');  // U+017F folds to "s"
            ++i;
        } else {
            folded.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
        }
    }
    return folded == "http" || folded == "https" || folded == "mailto";
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string refURLAttribute(std::string_view s) {
    const size_t colon = s.find(':');
    if (colon != std::string_view::npos && s.substr(0, colon).find('/') == std::string_view::npos &&
        !schemeIsSafe(s.substr(0, colon))) {
        s = "#ZgotmplZ";
    }
    static constexpr std::string_view kept = "-._~!#$&*+,/:;=?@[]";
    static constexpr char hex[] = "0123456789abcdef";
    std::string normalized;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        const bool alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
        if (alnum || (b != 0 && kept.find(static_cast<char>(b)) != std::string_view::npos) ||
            (b == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2]))) {
            normalized.push_back(static_cast<char>(b));
        } else {
            normalized.push_back('%');
            normalized.push_back(hex[b >> 4]);
            normalized.push_back(hex[b & 15]);
        }
    }
    return refHTML(normalized);
}

// What escaping guarantees of every inserted value, whatever its place.
void expectEscaped(std::string_view inserted, std::string_view what) {
    FUZZ_CHECK(inserted.find_first_of(std::string_view("<>\"'\0", 5)) == std::string_view::npos,
               std::string(what) + " inserted unescaped: " + fuzz::Quoted(inserted));
}

std::string refPage(const Zone& z, const Expected& e, const std::string& details) {
    const std::string blank = "    \n";
    std::string p = "<!DOCTYPE html>\n<html>\n<head>\n" + blank;
    const std::string name = refHTML(z.name);
    expectEscaped(name, "name");
    if (z.contents) {
        p += blank;
        if (!z.name.empty()) {
            p += "    <title>Go Package Set: " + name + "</title>\n" + blank;
        }
        p += blank;
        if (!z.css.empty()) {
            const std::string css = refURLAttribute(z.css);
            expectEscaped(css, "style sheet address");
            p += "    <link rel=\"stylesheet\" type=\"text/css\" href=\"" + css + "\">\n" + blank;
        }
        p += blank;
    }
    const std::string goImport = refHTML(e.goImport);
    const std::string goSource = refHTML(e.goSource);
    expectEscaped(goImport, "go-import content");
    expectEscaped(goSource, "go-source content");
    p += "    <meta name=\"go-import\" content=\"" + goImport + "\">\n";
    p += "    <meta name=\"go-source\" content=\"" + goSource + "\">\n";
    p += "</head>\n<body>\n" + blank;
    if (z.contents) {
        p += blank;
        if (!z.name.empty()) {
            p += "    <h1>Go Package Set: " + name + "</h1>\n" + blank;
        }
        const std::string href = refURLAttribute(e.link);
        const std::string text = refHTML(e.link);
        expectEscaped(href, "link address");
        expectEscaped(text, "link text");
        p += "    <a href=\"" + href + "\">" + text + "</a>\n" + details + blank;
    }
    p += "</body>\n</html>";
    return p;
}

// withoutIndexMarkup is an index page with its literal markup taken out:
// what is left is the inserted values, escaped, and the literal texts.
std::string withoutIndexMarkup(std::string page) {
    static constexpr std::string_view literals[] = {
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
        "<link rel=\"stylesheet\" href=\"",
        "<a href=\"/\">all modules</a>",
        "\">Documentation</a>",
        "\">Repository</a>",
        "<html lang=\"en\">",
        "<meta charset=\"utf-8\">",
        "<!DOCTYPE html>",
        "<a href=\"",
        "<h2><code>",
        "</code></h2>",
        "<pre><code>",
        "</code></pre>",
        "<title>",
        "</title>",
        "</head>",
        "<head>",
        "</body>",
        "<body>",
        "</html>",
        "<h1>",
        "</h1>",
        "<ul>",
        "</ul>",
        "<li>",
        "</li>",
        "<code>",
        "</code>",
        "<p>",
        "</p>",
        "\">",
    };
    for (std::string_view literal : literals) {
        for (size_t at = page.find(literal); at != std::string::npos; at = page.find(literal, at)) {
            page.erase(at, literal.size());
        }
    }
    return page;
}

// refDocumentation is the module's documentation link: the zone's
// browserURL, else pkg.go.dev, with its import path in the path.
std::string refDocumentation(const std::string& browserURL, const std::string& importPath) {
    std::string url = browserURL.empty() ? "https://pkg.go.dev/{importPath}" : browserURL;
    return url.replace(url.find("{importPath}"), 12, http::EscapePath(importPath));
}

std::string sha1Hex(std::string_view s) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

std::string show(const http::ResponseRecorder& rec) {
    std::string out = "status " + std::to_string(rec.Code) + "\n";
    for (const auto& e : rec.Sent.Entries()) {
        out += "  " + e.Name + ": " + fuzz::Quoted(e.Value) + "\n";
    }
    return out + "  body " + fuzz::Quoted(rec.Body);
}

bool isDecimal(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Fields in(data, size);
    const std::string_view flags = in.Next();
    const uint64_t maxAge = in.Number();
    Zone z;
    z.limit = in.Number();
    if (fuzz::Fields::Has(flags, 'L')) {
        z.limit = UINT64_MAX;
    }
    z.name = in.Next();
    z.css = in.Next();
    z.basePath = in.Next();
    z.username = in.Next();
    z.basePrefixURL = in.Next();
    z.suffixDir = in.Next();
    z.suffixFile = in.Next();
    z.contents = fuzz::Fields::Has(flags, 'c');
    const std::string requestPath(in.Next());
    const std::string_view rangeHeader = in.Next();
    const std::string_view ifNoneMatch = in.Next();
    // Views of the input, which outlives the outputter built from them.
    outputMeta::Module module{in.Next(), in.Next(), in.Next(), in.Next(), in.Next()};
    const std::string description(in.Next());
    // The outputter leaves out a module whose path is not clean; cleaning
    // the rooted path tells such a path by changing it.
    const bool listed =
        !module.Path.empty() && pathutil::Clean("/" + std::string(module.Path)) == "/" + std::string(module.Path);
    std::vector<outputMeta::Module> modules;
    if (listed) {
        modules.push_back(module);
    }

    std::string method = "GET";
    if (fuzz::Fields::Has(flags, 'h')) {
        method = "HEAD";
    } else if (fuzz::Fields::Has(flags, 'o')) {
        method = "OPTIONS";
    } else if (fuzz::Fields::Has(flags, 'p')) {
        method = "POST";
    } else if (fuzz::Fields::Has(flags, 'g')) {
        method = "get";
    }

    const outputMeta::PackageMetaTagOutputter outputter = outputMeta::PackageMetaTagOutputter::Build(
        z.basePath, z.username, z.basePrefixURL, z.suffixDir, z.suffixFile, z.limit, modules);
    web::PageHandler handler;
    handler.Name = z.name;
    handler.CSS = z.css;
    handler.OutputPage = z.contents;
    handler.CacheSettings.MaxAge = maxAge;
    handler.RangeSupported = fuzz::Fields::Has(flags, 'r');
    handler.CacheSettings.NotModifiedResponseUsingETags = fuzz::Fields::Has(flags, 'e');
    handler.CacheSettings.NotModifiedResponseUsingLastModified = fuzz::Fields::Has(flags, 'm');
    handler.MetaOutput = &outputter;
    handler.ModulesOnly = fuzz::Fields::Has(flags, 'M');
    if (fuzz::Fields::Has(flags, 'B')) {
        handler.BrowserURL = "https://docs.example/{importPath}?from=velmora";
    }
    const bool described = listed && fuzz::Fields::Has(flags, 'D') && !description.empty();
    if (described) {
        handler.Notes[&outputter.Modules.front()] = {description, ""};
    }
    if (fuzz::Fields::Has(flags, 'I')) {
        handler.EnableMemo();
        handler.Index = web::BuildIndexPages(handler, {.Enabled = true, .Title = z.name, .Intro = ""});
    }

    http::Request req;
    req.Method = method;
    req.RequestURI = requestPath;
    req.Url.Path = requestPath;
    req.Url.RawPath = requestPath;
    if (fuzz::Fields::Has(flags, 'q')) {
        req.Url.RawQuery = "go-get=1";
    }
    if (!rangeHeader.empty()) {
        req.Header.Add("Range", rangeHeader);
    }
    if (!ifNoneMatch.empty()) {
        req.Header.Add("If-None-Match", ifNoneMatch);
    }
    http::ResponseRecorder rec;
    handler.ServeHTTP(rec, req);
    const std::string context = "method " + method + " path " + fuzz::Quoted(requestPath) + " limit " +
                                std::to_string(z.limit) + "\n" + show(rec);

    FUZZ_CHECK(rec.WriteHeaderCalls == 1, context);
    if (method != "GET" && method != "HEAD") {
        FUZZ_CHECK(rec.Code == (method == "OPTIONS" ? 200 : 405), context);
        FUZZ_CHECK(rec.Sent.Get("Allow") == "OPTIONS, GET, HEAD", context);
        FUZZ_CHECK(rec.Body.empty(), context);
        return 0;
    }
    const bool head = method == "HEAD";

    // The zone's short answers, before any page.
    const bool underModule = listed && refUnder(requestPath, module.Path);
    auto expectShortAnswer = [&](int status, std::string_view message) {
        FUZZ_CHECK(rec.Code == status, context);
        FUZZ_CHECK(head ? rec.Body.empty() : rec.Body == std::string(message) + "\r\n", context);
        if (!head) {
            FUZZ_CHECK(rec.Sent.Get("Content-Length") == std::to_string(message.size() + 2), context);
            FUZZ_CHECK(rec.Sent.Get("Cache-Control") == "max-age=0, no-cache, no-store, must-revalidate", context);
        }
        FUZZ_CHECK(!rec.Sent.Has("ETag") && !rec.Sent.Has("Last-Modified"), context);
    };
    const std::string importPath(
        pathutil::TrimLeadingSlashes(pathutil::Join({z.basePath, "/" + std::string(module.Path)})));
    // The index, before both short answers.
    const std::string key(pathutil::TrimLeadingSlashes(pathutil::Clean(requestPath)));
    const bool aboveModule = listed && module.Path.starts_with(key + "/");
    if (!handler.Index.empty() && !fuzz::Fields::Has(flags, 'q') && (key.empty() || aboveModule)) {
        FUZZ_CHECK(rec.Code == 200 || rec.Code == 206 || rec.Code == 304 || rec.Code == 412 || rec.Code == 416,
                   context);
        FUZZ_CHECK(rec.Sent.Get("Content-Type").starts_with("text/html") || rec.Code != 200, context);
        if (rec.Code != 200 || head) {
            return 0;
        }
        const std::string& index = rec.Body;
        FUZZ_CHECK(rec.Sent.Get("Content-Length") == std::to_string(index.size()), context);
        FUZZ_CHECK(rec.Sent.Get("ETag") == "\"" + sha1Hex(index) + "\"", context);
        expectEscaped(withoutIndexMarkup(index), "index page value");
        if (listed) {
            FUZZ_CHECK(index.find("<pre><code>go get " + refHTML(importPath) + "</code></pre>") != std::string::npos,
                       context);
        }
        if (described) {
            FUZZ_CHECK(index.find("<p>" + refHTML(description) + "</p>") != std::string::npos, context);
        }
        return 0;
    }
    if (handler.ModulesOnly && !underModule) {
        expectShortAnswer(404, "Module Not Found");
        return 0;
    }
    if (!handler.BrowserURL.empty() && !fuzz::Fields::Has(flags, 'q')) {
        expectShortAnswer(302, "Found");
        const std::string_view location = rec.Sent.Get("Location");
        constexpr std::string_view head302 = "https://docs.example/";
        constexpr std::string_view tail302 = "?from=velmora";
        FUZZ_CHECK(location.starts_with(head302) && location.ends_with(tail302), context);
        const std::string_view encoded =
            location.substr(head302.size(), location.size() - head302.size() - tail302.size());
        for (char c : encoded) {
            const auto b = static_cast<unsigned char>(c);
            FUZZ_CHECK(b > 0x20 && b < 0x7f && c != '?' && c != '#', context);
        }
        const Result<std::string> decoded = http::UnescapePath(encoded);
        const std::string importPath = pathutil::Join({z.basePath, requestPath});
        FUZZ_CHECK(decoded && *decoded == pathutil::TrimLeadingSlashes(importPath),
                   context + "\nimport path want " + fuzz::Quoted(importPath));
        return 0;
    }

    const std::optional<std::string> pkg =
        underModule ? std::optional<std::string>(module.Path) : refPackagePath(requestPath, z.limit);
    const Result<std::string> gotPkg = outputter.GetPath(requestPath);
    FUZZ_CHECK(pkg.has_value() == gotPkg.has_value() && (!pkg || *pkg == *gotPkg),
               context + "\npackage path " + (gotPkg ? fuzz::Quoted(*gotPkg) : "failure") + ", want " +
                   (pkg ? fuzz::Quoted(*pkg) : "failure"));
    if (!pkg) {
        FUZZ_CHECK(rec.Code == 500, context);
        constexpr std::string_view message = "Page Template Execution Failure\r\n";
        FUZZ_CHECK(head ? rec.Body.empty() : rec.Body == message, context);
        if (!head) {
            FUZZ_CHECK(rec.Sent.Get("Content-Length") == std::to_string(message.size()), context);
        }
        return 0;
    }

    const Expected e = underModule ? refModuleContents(z, module) : refContents(z, *pkg);
    const Result<std::string> goImport = outputter.GetMetaContentForGoImport(requestPath);
    const Result<std::string> goSource = outputter.GetMetaContentForGoSource(requestPath);
    FUZZ_CHECK(goImport && *goImport == e.goImport, context + "\ngo-import want " + fuzz::Quoted(e.goImport));
    FUZZ_CHECK(goSource && *goSource == e.goSource, context + "\ngo-source want " + fuzz::Quoted(e.goSource));

    std::string details;
    if (described && underModule) {
        details = "    <p>" + refHTML(description) + "</p>\n    <pre><code>go get " + refHTML(importPath) +
                  "</code></pre>\n    <a href=\"" + refURLAttribute(refDocumentation(handler.BrowserURL, importPath)) +
                  "\">Documentation</a>\n";
    }
    const std::string page = refPage(z, e, details);
    if (rec.Sent.Has("ETag")) {
        FUZZ_CHECK(rec.Sent.Get("ETag") == "\"" + sha1Hex(page) + "\"", context);
    }
    FUZZ_CHECK((rec.Sent.Get("Accept-Ranges") == "bytes") == handler.RangeSupported, context);
    if (!rangeHeader.empty() || !ifNoneMatch.empty()) {
        // How the headers are weighed is the ranges target's concern; here
        // the answer must only be one of the page's and framed.
        FUZZ_CHECK(rec.Code == 200 || rec.Code == 206 || rec.Code == 304 || rec.Code == 412 || rec.Code == 416,
                   context);
        if (head || rec.Code == 304) {
            FUZZ_CHECK(rec.Body.empty(), context);
        } else {
            FUZZ_CHECK(rec.Sent.Get("Content-Length") == std::to_string(rec.Body.size()), context);
        }
        if (rec.Code == 200 && !head) {
            FUZZ_CHECK(rec.Body == page, context + "\nwant " + fuzz::Quoted(page));
        }
        return 0;
    }
    FUZZ_CHECK(rec.Code == 200, context);
    FUZZ_CHECK(rec.Sent.Get("Content-Length") == std::to_string(page.size()), context);
    FUZZ_CHECK(rec.Sent.Get("Content-Type") == "text/html; charset=utf-8", context);
    FUZZ_CHECK(!rec.Sent.Get("Last-Modified").empty(), context);
    FUZZ_CHECK(rec.Sent.Get("Cache-Control") == "max-age=" + std::to_string(maxAge) + ", must-revalidate", context);
    if (maxAge == 0) {
        FUZZ_CHECK(!rec.Sent.Has("Age"), context);
    } else {
        const std::string_view age = rec.Sent.Get("Age");
        FUZZ_CHECK(isDecimal(age) && std::stoull(std::string(age)) < maxAge, context);
    }
    if (head) {
        FUZZ_CHECK(rec.Body.empty(), context);
    } else {
        FUZZ_CHECK(rec.Body == page, context + "\nwant " + fuzz::Quoted(page));
    }
    return 0;
}
