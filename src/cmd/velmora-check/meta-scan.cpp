/*
 * Extracts the go-import and go-source tags from a page with a small forgiving tag reader, then
 * picks the import that covers a path. ScanMetaTags walks from one '<' to the next with readTag
 * and sorts what it finds into a ScannedPage. ImportsAsRead turns that into the ordered list one
 * go version would see, and MatchGoImport chooses from the list. The last step relies on the order
 * made by the one before: mod entries must come first.
 */
#include "cmd/velmora-check/meta-scan.hpp"

#include "platform/base/ascii.hpp"
#include "platform/html/unescape.hpp"

namespace check {

namespace {

// Works on single bytes without regard to the locale; all six are ASCII, so the bytes of a
// multi-byte UTF-8 character never count as white space.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Runs of white space separate fields and never make empty ones, so blank contents give an empty
// list, which the caller files as malformed.
std::vector<std::string> fields(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isSpace(s[i])) {
            ++i;
        }
        const size_t start = i;
        while (i < s.size() && !isSpace(s[i])) {
            ++i;
        }
        if (i > start) {
            out.emplace_back(s.substr(start, i - start));
        }
    }
    return out;
}

struct attribute {
    std::string Name;
    std::string Value;
};

// tag is one start or end tag as a lenient XML reader sees it: the local
// name (after any "prefix:") and the attributes.
struct tag {
    bool End = false;
    std::string Name;
    std::vector<attribute> Attributes;

    // Names are compared without regard to ASCII case and the first of duplicate attributes wins.
    // A missing attribute and an empty one both give an empty string.
    std::string Attr(std::string_view name) const {
        for (const attribute& a : Attributes) {
            if (ascii::EqualFold(a.Name, name)) {
                return a.Value;
            }
        }
        return "";
    }
};

// Cuts at the first colon: "x:meta" gives "meta", and a name without a colon is returned whole.
std::string localName(std::string_view name) {
    const size_t colon = name.find(':');
    return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

bool nameChar(char c) { return !isSpace(c) && c != '>' && c != '/' && c != '=' && c != '<'; }

// readTag reads the tag starting at page[i] == '<' and moves i past it; it
// gives nothing for markup that is no element (comments, declarations,
// processing instructions), which is skipped all the same.
std::optional<tag> readTag(std::string_view page, size_t& i) {
    // Without the closing mark the rest of the page is swallowed, which ends the scan.
    auto skipTo = [&](std::string_view end) {
        const size_t at = page.find(end, i);
        i = at == std::string_view::npos ? page.size() : at + end.size();
    };
    const std::string_view rest = page.substr(i);
    if (rest.starts_with("<!--")) {
        // The opening mark is stepped over before the search, so that its own dashes cannot serve
        // as the end: in "<!-->" the comment is still open.
        i += 4;
        skipTo("-->");
        return std::nullopt;
    }
    if (rest.starts_with("<![CDATA[")) {
        skipTo("]]>");
        return std::nullopt;
    }
    if (rest.starts_with("<!")) {
        skipTo(">");
        return std::nullopt;
    }
    if (rest.starts_with("<?")) {
        skipTo("?>");
        return std::nullopt;
    }
    tag t;
    ++i;
    if (i < page.size() && page[i] == '/') {
        t.End = true;
        ++i;
    }
    const size_t nameStart = i;
    while (i < page.size() && nameChar(page[i])) {
        ++i;
    }
    // A '<' without a name, as in "a < b", is plain text. By now i is past the '<', so the
    // caller's search goes on from there and cannot find the same one again.
    if (i == nameStart) {
        return std::nullopt;
    }
    t.Name = localName(page.substr(nameStart, i - nameStart));
    while (i < page.size() && page[i] != '>') {
        if (isSpace(page[i]) || page[i] == '/') {
            ++i;
            continue;
        }
        const size_t attrStart = i;
        while (i < page.size() && nameChar(page[i])) {
            ++i;
        }
        // A character that can begin no name, such as a stray '=' or '<', is stepped over; without
        // this the loop would stand still.
        if (i == attrStart) {
            ++i;
            continue;
        }
        attribute a{localName(page.substr(attrStart, i - attrStart)), ""};
        // Looks ahead with j and leaves i at the end of the name, so white space around '=' is
        // accepted and a bare attribute consumes nothing beyond its name.
        size_t j = i;
        while (j < page.size() && isSpace(page[j])) {
            ++j;
        }
        if (j < page.size() && page[j] == '=') {
            ++j;
            while (j < page.size() && isSpace(page[j])) {
                ++j;
            }
            if (j < page.size() && (page[j] == '"' || page[j] == '\'')) {
                // Only the same kind of quote closes the value, so a '>' or the other quote may
                // stand inside it. An unclosed value runs to the end of the page.
                const size_t close = page.find(page[j], j + 1);
                const size_t end = close == std::string_view::npos ? page.size() : close;
                a.Value = html::UnescapeXML(page.substr(j + 1, end - j - 1));
                i = end == page.size() ? end : end + 1;
            } else {
                const size_t valueStart = j;
                // An unquoted value ends at white space or '>'; a slash belongs to it, as
                // repository URLs need.
                while (j < page.size() && !isSpace(page[j]) && page[j] != '>') {
                    ++j;
                }
                a.Value = html::UnescapeXML(page.substr(valueStart, j - valueStart));
                i = j;
            }
        } else {
            // A lenient reader takes a bare attribute as its own value.
            a.Value = a.Name;
        }
        t.Attributes.push_back(std::move(a));
    }
    // Steps over the closing '>'. A tag cut off by the end of the page is still returned with the
    // attributes read so far.
    if (i < page.size()) {
        ++i;
    }
    return t;
}

}  // namespace

std::string MetaImport::Contents() const {
    std::string s = Prefix + " " + VCS + " " + RepoRoot;
    return SubDir.empty() ? s : s + " " + SubDir;
}

// The scan goes on to the end of the page after the stopping point, with StoppedAt deciding where
// a later go-import is filed.
ScannedPage ScanMetaTags(std::string_view page) {
    ScannedPage out;
    size_t i = 0;
    while ((i = page.find('<', i)) != std::string_view::npos) {
        std::optional<tag> t = readTag(page, i);
        if (!t) {
            continue;
        }
        // Only the first stopping tag is recorded: for "</head><body>" StoppedAt remains
        // "</head>".
        if (out.StoppedAt.empty()) {
            if (!t->End && ascii::EqualFold(t->Name, "body")) {
                out.StoppedAt = "<body>";
            } else if (t->End && ascii::EqualFold(t->Name, "head")) {
                out.StoppedAt = "</head>";
            }
        }
        if (t->End || !ascii::EqualFold(t->Name, "meta")) {
            continue;
        }
        const std::string name = t->Attr("name");
        const std::string content = t->Attr("content");
        // The value must be exactly "go-import", case included, although tag and attribute names
        // are compared loosely.
        if (name == "go-import") {
            if (!out.StoppedAt.empty()) {
                out.Unread.push_back(content);
                continue;
            }
            std::vector<std::string> f = fields(content);
            if (f.size() == 3 || f.size() == 4) {
                out.Imports.push_back({f[0], f[1], f[2], f.size() == 4 ? f[3] : ""});
            } else {
                out.Malformed.push_back(content);
            }
        } else if (name == "go-source" && out.StoppedAt.empty()) {
            // A go-source after the stopping point is dropped without a record, unlike a
            // go-import, which goes to Unread.
            out.GoSource.push_back(content);
        }
    }
    return out;
}

std::vector<MetaImport> ImportsAsRead(const ScannedPage& page, bool subdirectories) {
    std::vector<MetaImport> list;
    std::vector<std::string> modPrefixes;
    auto readable = [&](const MetaImport& m) { return subdirectories || m.SubDir.empty(); };
    // The go command in module mode lets a mod entry supersede the other
    // entries of its prefix.
    for (const MetaImport& m : page.Imports) {
        // A mod entry that this go version cannot read is not recorded in modPrefixes either, so
        // it supersedes nothing.
        if (readable(m) && m.VCS == "mod") {
            list.push_back(m);
            modPrefixes.push_back(m.Prefix);
        }
    }
    for (const MetaImport& m : page.Imports) {
        if (!readable(m) || m.VCS == "mod") {
            continue;
        }
        bool superseded = false;
        for (const std::string& p : modPrefixes) {
            // Prefixes are compared whole: a mod entry for "a.org/x" removes a git entry for
            // "a.org/x" but leaves one for "a.org" in the list.
            superseded = superseded || p == m.Prefix;
        }
        if (!superseded) {
            list.push_back(m);
        }
    }
    return list;
}

// Compares whole path elements: "a.org/repo" is a prefix of "a.org/repo/sub", where the next
// character is a slash, but not of "a.org/repository". An empty prefix fits every path.
bool HasPathPrefix(std::string_view path, std::string_view prefix) {
    if (path.size() == prefix.size()) {
        return path == prefix;
    }
    if (prefix.empty()) {
        return true;
    }
    if (path.size() > prefix.size()) {
        if (prefix.back() == '/') {
            return path.starts_with(prefix);
        }
        return path[prefix.size()] == '/' && path.starts_with(prefix);
    }
    return false;
}

ImportMatch MatchGoImport(const std::vector<MetaImport>& imports, std::string_view importPath) {
    ImportMatch out;
    int match = -1;
    std::vector<std::string> mismatches;
    for (size_t i = 0; i < imports.size(); ++i) {
        const MetaImport& im = imports[i];
        if (!HasPathPrefix(importPath, im.Prefix)) {
            mismatches.push_back(im.Prefix);
            continue;
        }
        if (match >= 0) {
            // Mod entries stand first in the list, so at the first other match a mod match is
            // final and the rest need not be read. Two matching mod entries, or two matching
            // entries of other kinds, are ambiguous even if they are equal.
            if (imports[static_cast<size_t>(match)].VCS == "mod" && im.VCS != "mod") {
                break;
            }
            out.Error = "multiple meta tags match import path \"" + std::string(importPath) + "\"";
            return out;
        }
        match = static_cast<int>(i);
    }
    // Reached without a match, also for an empty list; then Mismatch is set while Error stays
    // empty. The ambiguity error above leaves Mismatch false, which is how callers tell the two
    // apart.
    if (match < 0) {
        out.Mismatch = true;
        for (size_t i = 0; i < mismatches.size(); ++i) {
            out.Error += (i == 0 ? "" : ", ") +
                         ("meta tag " + mismatches[i] + " did not match import path " + std::string(importPath));
        }
        return out;
    }
    out.Match = imports[static_cast<size_t>(match)];
    return out;
}

}  // namespace check
