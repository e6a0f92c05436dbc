#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/velmora-check/discovery.hpp"
#include "cmd/velmora-check/meta-scan.hpp"

// Whether the repository a go-import tag names answers, and with --deep
// whether its go.mod declares the path it is fetched as. The vcs commands
// run without a shell, their arguments passed as arguments, each bounded
// in time.
namespace check {

struct RepositoryCheck {
    // Command is what was run, for the report.
    std::string Command;
    bool Answered = false;
    // Error is the reason it did not answer, in the tool's own words.
    std::string Error;
    std::string Summary;
    std::vector<std::string> Tags;
    // Warnings hold what works but should not be relied on.
    std::vector<std::string> Warnings;
};

// CheckRepository asks the repository for its refs (git ls-remote, hg
// identify, svn info, bzr info; the proxy protocol's @v/list for mod).
RepositoryCheck CheckRepository(const MetaImport& im, const HttpSettings& settings);

// ModuleCheck is what a shallow fetch found: the revision read and each
// go.mod's module line against the path it would be fetched as.
struct ModuleCheck {
    // Revision is the tag read, empty for the default branch.
    std::string Revision;
    std::vector<std::string> Lines;
    std::string Error;
};

// CheckModule fetches the newest release tag (or the default branch) of a
// git or hg repository shallowly and compares the module lines of the
// go.mod files the go command would read for importPath.
ModuleCheck CheckModule(const MetaImport& im, const std::string& importPath, const std::vector<std::string>& tags,
                        std::chrono::milliseconds timeout);

// LatestTag is the tag of the highest release version (vMAJOR.MINOR.PATCH)
// among tags that start with prefix (a module's subdirectory and a slash,
// as its tags are named), or nothing.
std::optional<std::string> LatestTag(const std::vector<std::string>& tags, std::string_view prefix = "");

// ModuleLine is the path of go.mod's module directive, or nothing.
std::optional<std::string> ModuleLine(std::string_view gomod);

}  // namespace check
