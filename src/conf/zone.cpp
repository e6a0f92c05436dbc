#include "conf/zone.hpp"

namespace conf {

outputMeta::PackageMetaTagOutputter ZoneYaml::GetPackageMetaTagOutputter() const {
    // When request paths carry the owner's name, the name comes from the
    // request, so the configured one must not be put in front of it again,
    // and the package root spans the user and repository segments.
    uint64_t limit = PathLengthLimit;
    if (limit == 0) {
        limit = UsernameProvided ? 2 : 1;
    }
    std::vector<outputMeta::Module> modules;
    modules.reserve(Modules.size());
    for (const ModuleYaml& m : Modules) {
        modules.push_back({m.Path, m.Repository, m.Vcs, m.SuffixDirectoryURL, m.SuffixFileURL, m.Subdirectory});
    }
    return outputMeta::PackageMetaTagOutputter::Build(BasePath, UsernameProvided ? std::string() : Username,
                                                      BasePrefixURL, SuffixDirectoryURL, SuffixFileURL, limit,
                                                      std::move(modules));
}

}  // namespace conf
