#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the go command reads a discovery page: the meta tags of the head,
// read until <body> or </head>, and the go-import tag that matches an
// import path.
namespace check {

struct MetaImport {
    std::string Prefix;
    std::string VCS;
    std::string RepoRoot;
    // SubDir is the fourth field, which only Go 1.25 and later read.
    std::string SubDir;

    bool operator==(const MetaImport&) const = default;
    std::string Contents() const;
};

struct ScannedPage {
    // Imports are the go-import tags of three or four fields, in page order.
    std::vector<MetaImport> Imports;
    std::vector<std::string> GoSource;
    // Malformed holds go-import contents of another number of fields,
    // which the go command skips.
    std::vector<std::string> Malformed;
    // Unread holds the go-import contents after the point where the scan
    // stopped (StoppedAt: "<body>" or "</head>"), which the go command
    // never sees.
    std::vector<std::string> Unread;
    std::string StoppedAt;
};

ScannedPage ScanMetaTags(std::string_view page);

// ImportsAsRead are the imports a go command takes from the page, mod
// entries first and the other entries that no mod entry supersedes after
// them; with subdirectories false (before Go 1.25) a tag of four fields is
// left out.
std::vector<MetaImport> ImportsAsRead(const ScannedPage& page, bool subdirectories);

// HasPathPrefix: prefix is path itself or a leading run of its elements.
bool HasPathPrefix(std::string_view path, std::string_view prefix);

// ImportMatch is matchGoImport's outcome: the match, or the go command's
// error, with Mismatch telling the "did not match" kind apart.
struct ImportMatch {
    std::optional<MetaImport> Match;
    std::string Error;
    bool Mismatch = false;
};

ImportMatch MatchGoImport(const std::vector<MetaImport>& imports, std::string_view importPath);

}  // namespace check
