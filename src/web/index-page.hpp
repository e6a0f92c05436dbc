#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "conf/index-page.hpp"
#include "outputMeta/package-meta-tag-outputter.hpp"

namespace web {

struct PageHandler;

// A zone with `indexPage` shows browsers, at "/" and at every path that is
// not itself a listed module but has listed modules below it, a page that
// lists those modules. The pages depend on the settings alone, so each is
// rendered once when the server is assembled, with its entity tag and the
// header lines of its whole answer; a request renders nothing and finds
// its page with one lookup. A zone of N modules whose paths have at most D
// segments lists at most N * D entries in all, D of them per module (one
// on the root's page, one on each sub-index above it).

// IndexListing maps the key of each index page (indexKey) to the modules
// it lists, in path order; "" is the root's, there even without modules.
using IndexListing = std::map<std::string, std::vector<const outputMeta::Module*>>;
IndexListing ListIndexes(const outputMeta::PackageMetaTagOutputter& meta);

// indexKey is how the index pages are keyed: the cleaned request path
// without its leading slash ("" for "/", "net" for "/net/").
std::string indexKey(std::string_view requestPath);

// IndexAnswer is one index page with its entity tag and the header lines
// that follow Age in its whole-page answer, as a memoised page has them.
struct IndexAnswer {
    std::string Page;
    std::string ETag;
    std::string TagLines;
};
using IndexPages = std::unordered_map<std::string, IndexAnswer>;

// BuildIndexPages renders every index page of the handler's zone, once
// its other settings are final and EnableMemo has formed its header lines.
IndexPages BuildIndexPages(const PageHandler& h, const conf::IndexPageYaml& settings);

// renderIndex writes the index page with the key and modules given.
void renderIndex(const PageHandler& h, const conf::IndexPageYaml& settings, std::string_view key,
                 const std::vector<const outputMeta::Module*>& modules, std::string& out);

}  // namespace web
