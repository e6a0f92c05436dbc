#include "cmd/velmora-check/shared-repository.hpp"

#include <string_view>

#include "platform/base/ascii.hpp"

namespace check {

namespace {

// repositoryKey is a repository URL as forges compare it: the scheme and host in any
// case, a trailing slash or ".git" making no difference.
std::string repositoryKey(std::string_view url) {
    while (url.ends_with('/')) {
        url.remove_suffix(1);
    }
    if (url.ends_with(".git")) {
        url.remove_suffix(4);
    }
    const size_t scheme = url.find("://");
    const size_t hostEnd = scheme == std::string_view::npos ? 0 : url.find('/', scheme + 3);
    const size_t cut = hostEnd == std::string_view::npos ? url.size() : hostEnd;
    return ascii::ToLower(url.substr(0, cut)) + std::string(url.substr(cut));
}

std::string modulePath(const conf::ZoneYaml& zone, const conf::ModuleYaml& m) {
    return zone.BasePath.empty() ? m.Path : zone.BasePath + "/" + m.Path;
}

}  // namespace

void WarnSharedRepository(const conf::ZoneYaml& zone, const Place& place, Report& report) {
    for (size_t later = 1; later < zone.Modules.size(); ++later) {
        const conf::ModuleYaml& b = zone.Modules[later];
        if (b.Repository.empty()) {
            continue;
        }
        for (size_t earlier = 0; earlier < later; ++earlier) {
            const conf::ModuleYaml& a = zone.Modules[earlier];
            // Modules in different subdirectories of one repository are
            // what the subdirectory key is for.
            if (a.Repository.empty() || repositoryKey(a.Repository) != repositoryKey(b.Repository) ||
                a.Subdirectory != b.Subdirectory) {
                continue;
            }
            const Place at{place.Label, place.Path + ".modules." + std::to_string(later), place.Keys};
            const bool bDeeper = b.Path.size() > a.Path.size();
            const std::string deeper = modulePath(zone, bDeeper ? b : a);
            const std::string other = modulePath(zone, bDeeper ? a : b);
            report.Warnings.push_back(
                {at.At(at.LineOf("repository")) + ": modules \"" + a.Path + "\" and \"" + b.Path +
                     "\" name the same repository \"" + b.Repository + "\"",
                 "the go command reads go.mod " +
                     (b.Subdirectory.empty() ? std::string("at the root of the repository")
                                             : "in its subdirectory \"" + b.Subdirectory + "\"") +
                     " for both; at most one of them can be "
                     "the module it declares, and the other fails with \"module declares its path as: " +
                     other + " but was required as: " + deeper + "\" (or the reverse)"});
            break;
        }
    }
}

}  // namespace check
