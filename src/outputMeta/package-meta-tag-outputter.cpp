#include "outputMeta/package-meta-tag-outputter.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "outputMeta/meta-contents.hpp"
#include "platform/html/escape.hpp"
#include "platform/pathutil/pathutil.hpp"

namespace outputMeta {

namespace {

// subdirectoryAt gives where the subdirectory goes into a source template
// and how it is written there: before "{/dir}" as "/sub", before "{dir}" as
// "sub/". A template naming neither has no place for it.
std::optional<std::pair<size_t, std::string>> subdirectoryAt(std::string_view suffix, std::string_view subdirectory) {
    if (const size_t at = suffix.find("{/dir}"); at != std::string_view::npos) {
        return std::pair{at, "/" + std::string(subdirectory)};
    }
    if (const size_t at = suffix.find("{dir}"); at != std::string_view::npos) {
        return std::pair{at, std::string(subdirectory) + "/"};
    }
    return std::nullopt;
}

// intoSubdirectory points the module's source templates, its own or the
// zone's, into its subdirectory where they name the directory, and forms
// the page's link to the subdirectory from the directory template with the
// package directory left out. Forges lay out their tree and blob URLs as
// a fixed part naming the revision, then the path; that path is where the
// subdirectory goes.
// The texts it forms are kept in made until Build has copied them.
void intoSubdirectory(Module& m, std::string_view zoneDirectory, std::string_view zoneFile,
                      std::deque<std::string>& made) {
    if (m.Vcs == ProxyVcs) {
        return;
    }
    for (auto [own, zone] : {std::pair{&m.SuffixDirectoryURL, zoneDirectory}, std::pair{&m.SuffixFileURL, zoneFile}}) {
        const std::string_view suffix = own->empty() ? zone : *own;
        if (const auto at = subdirectoryAt(suffix, m.Subdirectory)) {
            *own = made.emplace_back(std::string(suffix.substr(0, at->first)) + at->second +
                                     std::string(suffix.substr(at->first)));
        }
    }
    if (const auto at = subdirectoryAt(m.SuffixDirectoryURL, "")) {
        std::string_view path = m.SuffixDirectoryURL.substr(0, at->first);
        while (!path.empty() && path.back() == '/') {
            path.remove_suffix(1);
        }
        while (!path.empty() && path.front() == '/') {
            path.remove_prefix(1);
        }
        m.Link = made.emplace_back(std::string(m.Repository) + "/" + std::string(path));
    }
}

// A module's place in the sort: its path's first eight bytes as one
// number, which orders most paths without reading them again, and its
// place in the list.
struct sortEntry {
    uint64_t Lead = 0;
    size_t Index = 0;
};

// leadingBytes reads up to eight bytes of s, most significant first, the
// rest zero. It never orders two texts against their byte order: where
// they tie, the texts themselves decide.
uint64_t leadingBytes(std::string_view s) {
    uint64_t lead = 0;
    for (size_t i = 0; i < 8; ++i) {
        lead = lead << 8 | (i < s.size() ? static_cast<uint8_t>(s[i]) : 0u);
    }
    return lead;
}

constexpr std::array<std::string_view Module::*, 7> moduleTexts = {
    &Module::Path,          &Module::Repository,   &Module::Vcs,  &Module::SuffixDirectoryURL,
    &Module::SuffixFileURL, &Module::Subdirectory, &Module::Link,
};

// packTexts copies every text of the modules into one block, in the
// modules' order, and points their views at the copies.
std::shared_ptr<const char[]> packTexts(std::vector<Module>& modules) {
    size_t total = 0;
    for (const Module& m : modules) {
        for (std::string_view Module::*text : moduleTexts) {
            total += (m.*text).size();
        }
    }
    if (total == 0) {
        return nullptr;
    }
    std::shared_ptr<char[]> block = std::make_shared_for_overwrite<char[]>(total);
    char* at = block.get();
    for (Module& m : modules) {
        for (std::string_view Module::*text : moduleTexts) {
            std::string_view& view = m.*text;
            std::copy(view.begin(), view.end(), at);
            view = {at, view.size()};
            at += view.size();
        }
    }
    return block;
}

}  // namespace

PackageMetaTagOutputter PackageMetaTagOutputter::Build(std::string basePath, std::string username,
                                                       std::string basePrefixURL, std::string suffixDirectoryURL,
                                                       std::string suffixFileURL, uint64_t pathLengthLimit) {
    PackageMetaTagOutputter o;
    o.BasePath = std::move(basePath);
    o.Username = std::move(username);
    o.BasePrefixURL = std::move(basePrefixURL);
    o.SuffixDirectoryURL = std::move(suffixDirectoryURL);
    o.SuffixFileURL = std::move(suffixFileURL);
    o.PathLengthLimit = pathLengthLimit;
    o.assureBasePrefixURL();
    return o;
}

PackageMetaTagOutputter PackageMetaTagOutputter::Build(std::string basePath, std::string username,
                                                       std::string basePrefixURL, std::string suffixDirectoryURL,
                                                       std::string suffixFileURL, uint64_t pathLengthLimit,
                                                       std::vector<Module> modules) {
    PackageMetaTagOutputter o = Build(std::move(basePath), std::move(username), std::move(basePrefixURL),
                                      std::move(suffixDirectoryURL), std::move(suffixFileURL), pathLengthLimit);
    std::erase_if(modules, [](const Module& m) { return !IsCleanModulePath(m.Path); });
    std::deque<std::string> made;
    for (Module& m : modules) {
        if (m.Vcs.empty()) {
            m.Vcs = "git";
        }
        if (!m.Subdirectory.empty()) {
            intoSubdirectory(m, o.SuffixDirectoryURL, o.SuffixFileURL, made);
        }
    }
    // Sorted once here, so that a request finds its module by binary
    // search; among equal paths the first listed stays first. The order is
    // worked out on positions, and each module then moved once.
    std::vector<sortEntry> order(modules.size());
    for (size_t i = 0; i < modules.size(); ++i) {
        order[i] = {leadingBytes(modules[i].Path), i};
    }
    std::sort(order.begin(), order.end(), [&modules](const sortEntry& a, const sortEntry& b) {
        if (a.Lead != b.Lead) {
            return a.Lead < b.Lead;
        }
        const int byPath = modules[a.Index].Path.compare(modules[b.Index].Path);
        return byPath != 0 ? byPath < 0 : a.Index < b.Index;
    });
    o.Modules.reserve(modules.size());
    for (const sortEntry& e : order) {
        o.Modules.push_back(modules[e.Index]);
    }
    o.ModuleTexts = packTexts(o.Modules);
    return o;
}

bool IsCleanModulePath(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        const std::string_view segment = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        start = slash + 1;
    }
}

namespace {

// longestModule tries the whole of rest, then each shorter prefix of it
// that ends at a segment boundary; rest is a cleaned path without its
// leading slash.
template <typename Lookup>
const Module* longestModule(std::string_view rest, Lookup lookup) {
    while (!rest.empty()) {
        if (const Module* m = lookup(rest)) {
            return m;
        }
        const size_t slash = rest.rfind('/');
        if (slash == std::string_view::npos) {
            return nullptr;
        }
        rest = rest.substr(0, slash);
    }
    return nullptr;
}

}  // namespace

const Module* PackageMetaTagOutputter::listedModule(std::string_view packagePath) const {
    const auto at = std::lower_bound(Modules.begin(), Modules.end(), packagePath,
                                     [](const Module& m, std::string_view p) { return std::string_view(m.Path) < p; });
    return at != Modules.end() && at->Path == packagePath ? &*at : nullptr;
}

// moduleForCleaned matches what follows the cleaned path's first piece,
// which is empty for a rooted path: the same pieces the pattern takes the
// package path from, so that a package path the pattern forms is never a
// listed module's path.
const Module* PackageMetaTagOutputter::moduleForCleaned(std::string_view cleaned) const {
    const size_t slash = cleaned.find('/');
    if (slash == std::string_view::npos) {
        return nullptr;
    }
    return longestModule(cleaned.substr(slash + 1), [this](std::string_view p) { return moduleOf(p); });
}

const Module* PackageMetaTagOutputter::FindModule(std::string_view path) const {
    if (Modules.empty()) {
        return nullptr;
    }
    return moduleForCleaned(pathutil::Clean(path));
}

// The default prefix is settled while building, never on first use, so the
// record is immutable by the time request tasks share it.
bool PackageMetaTagOutputter::assureBasePrefixURL() {
    if (BasePrefixURL.empty() && !BasePath.empty()) {
        BasePrefixURL = "http://" + BasePath;
    }
    return !BasePrefixURL.empty();
}

Result<std::string> PackageMetaTagOutputter::GetPath(std::string_view path) const {
    std::string cleaned = pathutil::Clean(path);
    if (cleaned == "/" || cleaned == ".") {
        return cleaned;
    }
    if (!Modules.empty()) {
        if (const Module* m = moduleForCleaned(cleaned)) {
            // The module's path is never longer than the cleaned path it
            // was found in, so this reuses the buffer.
            cleaned.assign(m->Path);
            return cleaned;
        }
    }
    std::string_view rest = cleaned;
    // The first piece is whatever precedes the first slash: empty for a
    // rooted path, the first element of an unrooted one. Either way it is
    // not part of the package path.
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos || PathLengthLimit == 0) {
        return Fail("package path has no segment within the path length limit");
    }
    rest.remove_prefix(slash + 1);
    uint64_t taken = 0;
    size_t end = 0;
    while (taken < PathLengthLimit) {
        size_t next = rest.find('/', end);
        ++taken;
        if (next == std::string_view::npos) {
            end = rest.size();
            break;
        }
        end = next;
        if (taken < PathLengthLimit) {
            ++end;
        }
    }
    // The package path is cut out of the cleaned path where it stands.
    cleaned.resize(slash + 1 + end);
    cleaned.erase(0, slash + 1);
    return cleaned;
}

namespace {

// dropLeadingSlashes removes the slashes that begin out[from:].
[[gnu::always_inline]] inline void dropLeadingSlashes(std::string& out, size_t from) {
    size_t n = from;
    while (n < out.size() && out[n] == '/') {
        ++n;
    }
    out.erase(from, n - from);
}

}  // namespace

void PackageMetaTagOutputter::appendPrefix(std::string& out, std::string_view packagePath) const {
    if (BasePath.empty()) {
        out.push_back('_');
        return;
    }
    pathutil::AppendJoin(out, {BasePath, packagePath});
}

void PackageMetaTagOutputter::appendRepositoryPath(std::string& out, std::string_view packagePath) const {
    const size_t from = out.size();
    if (Username.empty()) {
        pathutil::AppendClean(out, packagePath);
    } else {
        pathutil::AppendJoin(out, {Username, packagePath});
    }
    dropLeadingSlashes(out, from);
}

void PackageMetaTagOutputter::appendHomeURL(std::string& out, std::string_view packagePath) const {
    if (const Module* m = moduleOf(packagePath)) {
        // A module proxy is no place to read sources in.
        if (m->Vcs == ProxyVcs) {
            out.push_back('_');
        } else {
            out.append(m->Repository);
        }
        return;
    }
    if (BasePrefixURL.empty()) {
        out.push_back('_');
        return;
    }
    out.append(BasePrefixURL);
    out.push_back('/');
    appendRepositoryPath(out, packagePath);
}

// The repository stands where the zone's prefix URL and repository path
// do, and the suffix is joined and cleaned the same way.
void PackageMetaTagOutputter::appendModuleURL(std::string& out, const Module& module, std::string_view ownSuffix,
                                              std::string_view zoneSuffix) const {
    const std::string_view suffix = ownSuffix.empty() ? zoneSuffix : ownSuffix;
    if (module.Vcs == ProxyVcs || suffix.empty()) {
        out.push_back('_');
        return;
    }
    out.append(module.Repository);
    out.push_back('/');
    const size_t from = out.size();
    pathutil::AppendJoin(out, {suffix});
    dropLeadingSlashes(out, from);
}

void PackageMetaTagOutputter::appendSuffixedURL(std::string& out, std::string_view packagePath,
                                                std::string_view suffix) const {
    if (BasePrefixURL.empty() || suffix.empty()) {
        out.push_back('_');
        return;
    }
    out.append(BasePrefixURL);
    out.push_back('/');
    const size_t from = out.size();
    if (Username.empty()) {
        pathutil::AppendJoin(out, {packagePath, suffix});
    } else {
        pathutil::AppendJoin(out, {Username, packagePath, suffix});
    }
    dropLeadingSlashes(out, from);
}

// Without modules both URLs go straight to the pattern's forming, so a
// zone that lists none pays one test for them.
void PackageMetaTagOutputter::appendDirectoryURL(std::string& out, std::string_view packagePath) const {
    if (Modules.empty()) {
        appendSuffixedURL(out, packagePath, SuffixDirectoryURL);
        return;
    }
    appendListedURL(out, packagePath, SuffixDirectoryURL, &Module::SuffixDirectoryURL);
}

void PackageMetaTagOutputter::appendFileURL(std::string& out, std::string_view packagePath) const {
    if (Modules.empty()) {
        appendSuffixedURL(out, packagePath, SuffixFileURL);
        return;
    }
    appendListedURL(out, packagePath, SuffixFileURL, &Module::SuffixFileURL);
}

[[gnu::noinline]] void PackageMetaTagOutputter::appendListedURL(std::string& out, std::string_view packagePath,
                                                                std::string_view zoneSuffix,
                                                                std::string_view Module::*moduleSuffix) const {
    if (const Module* m = moduleOf(packagePath)) {
        appendModuleURL(out, *m, m->*moduleSuffix, zoneSuffix);
        return;
    }
    appendSuffixedURL(out, packagePath, zoneSuffix);
}

void PackageMetaTagOutputter::appendRepositoryURL(std::string& out, std::string_view packagePath) const {
    if (const Module* m = moduleOf(packagePath)) {
        out.append(m->Repository);
        return;
    }
    appendHomeURL(out, packagePath);
}

void PackageMetaTagOutputter::appendLink(std::string& out, std::string_view packagePath) const {
    if (const Module* m = moduleOf(packagePath)) {
        out.append(m->Link.empty() ? m->Repository : m->Link);
        return;
    }
    out.append(BasePrefixURL);
    out.push_back('/');
    appendRepositoryPath(out, packagePath);
}

std::string PackageMetaTagOutputter::getPrefix(std::string_view packagePath) const {
    std::string out;
    appendPrefix(out, packagePath);
    return out;
}

std::string PackageMetaTagOutputter::getHomeURL(std::string_view packagePath) const {
    std::string out;
    appendHomeURL(out, packagePath);
    return out;
}

std::string PackageMetaTagOutputter::getDirectoryURL(std::string_view packagePath) const {
    std::string out;
    appendDirectoryURL(out, packagePath);
    return out;
}

std::string PackageMetaTagOutputter::getFileURL(std::string_view packagePath) const {
    std::string out;
    appendFileURL(out, packagePath);
    return out;
}

// The contents are formed with the page's link, the one way of forming
// them; a caller that wants one of them pays for the others too.
Result<std::string> PackageMetaTagOutputter::GetMetaContentForGoImport(std::string_view path) const {
    auto contents = FormMetaContents(*this, path);
    if (!contents) {
        return std::unexpected(contents.error());
    }
    return std::move(contents->GoImport);
}

Result<std::string> PackageMetaTagOutputter::GetMetaContentForGoSource(std::string_view path) const {
    auto contents = FormMetaContents(*this, path);
    if (!contents) {
        return std::unexpected(contents.error());
    }
    return std::move(contents->GoSource);
}

Result<std::string> PackageMetaTagOutputter::GetMetaTags(std::string_view path) const {
    auto goImport = GetMetaContentForGoImport(path);
    if (!goImport) {
        return goImport;
    }
    auto goSource = GetMetaContentForGoSource(path);
    if (!goSource) {
        return goSource;
    }
    std::string out = "<meta name=\"go-import\" content=\"";
    html::AppendEscaped(out, *goImport);
    out.append("\">\r\n<meta name=\"go-source\" content=\"");
    html::AppendEscaped(out, *goSource);
    out.append("\">");
    return out;
}

}  // namespace outputMeta
