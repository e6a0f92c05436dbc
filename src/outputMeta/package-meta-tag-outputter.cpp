#include "outputMeta/package-meta-tag-outputter.hpp"

#include <utility>

#include "platform/html/escape.hpp"
#include "platform/pathutil/pathutil.hpp"

namespace outputMeta {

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
void dropLeadingSlashes(std::string& out, size_t from) {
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
    if (BasePrefixURL.empty()) {
        out.push_back('_');
        return;
    }
    out.append(BasePrefixURL);
    out.push_back('/');
    appendRepositoryPath(out, packagePath);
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

void PackageMetaTagOutputter::appendDirectoryURL(std::string& out, std::string_view packagePath) const {
    appendSuffixedURL(out, packagePath, SuffixDirectoryURL);
}

void PackageMetaTagOutputter::appendFileURL(std::string& out, std::string_view packagePath) const {
    appendSuffixedURL(out, packagePath, SuffixFileURL);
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

Result<std::string> PackageMetaTagOutputter::GetMetaContentForGoImport(std::string_view path) const {
    auto pkg = GetPath(path);
    if (!pkg) {
        return std::unexpected(pkg.error());
    }
    std::string out;
    appendPrefix(out, *pkg);
    out.append(" git ");
    appendHomeURL(out, *pkg);
    return out;
}

Result<std::string> PackageMetaTagOutputter::GetMetaContentForGoSource(std::string_view path) const {
    auto pkg = GetPath(path);
    if (!pkg) {
        return std::unexpected(pkg.error());
    }
    std::string out;
    appendPrefix(out, *pkg);
    out.push_back(' ');
    appendHomeURL(out, *pkg);
    out.push_back(' ');
    appendDirectoryURL(out, *pkg);
    out.push_back(' ');
    appendFileURL(out, *pkg);
    return out;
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
