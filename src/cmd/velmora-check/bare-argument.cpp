/*
 * Cuts the query, the version and the scheme from a path argument, in that order, and joins the
 * reasons into a single warning on the report; an argument with nothing to cut comes back
 * unchanged and unreported.
 */
#include "cmd/velmora-check/bare-argument.hpp"

#include <vector>

namespace check {

std::string BareArgument(std::string_view arg, Report& report) {
    std::string_view bare = arg;
    std::vector<std::string> dropped;
    // The query goes first, so an "@" inside it is not taken for a version: "/a?x=@v1" loses only
    // its query.
    if (const size_t query = bare.find('?'); query != std::string_view::npos) {
        dropped.push_back("it adds the query (" + std::string(bare.substr(query)) + ") itself");
        bare = bare.substr(0, query);
    }
    if (const size_t version = bare.find('@'); version != std::string_view::npos) {
        dropped.push_back("it sends no version (" + std::string(bare.substr(version)) + ")");
        bare = bare.substr(0, version);
    }
    // A leading slash marks a URL path, where "://" is left alone.
    if (!bare.starts_with('/')) {
        if (const size_t scheme = bare.find("://"); scheme != std::string_view::npos) {
            dropped.push_back("an import path has no scheme (" + std::string(bare.substr(0, scheme + 3)) + ")");
            bare = bare.substr(scheme + 3);
        }
    }
    if (dropped.empty()) {
        return std::string(arg);
    }
    std::string why = "the go command asks for the bare path: ";
    for (size_t i = 0; i < dropped.size(); ++i) {
        why += (i == 0 ? "" : "; ") + dropped[i];
    }
    report.Warnings.push_back(
        {"argument \"" + std::string(arg) + "\" is looked up as \"" + std::string(bare) + "\"", std::move(why), true});
    return std::string(bare);
}

}  // namespace check
