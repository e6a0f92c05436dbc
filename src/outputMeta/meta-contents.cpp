#include "outputMeta/meta-contents.hpp"

namespace outputMeta {

// Each piece is formed once: the prefix, and the repository where the home
// URL and the link are the same text, are copied rather than formed again.
Result<MetaContents> FormMetaContents(const PackageMetaTagOutputter& meta, std::string_view requestPath,
                                      MetaContents reuse) {
    auto pkg = meta.GetPath(requestPath);
    if (!pkg) {
        return std::unexpected(pkg.error());
    }
    std::string& goImport = reuse.GoImport;
    goImport.clear();
    meta.appendPrefix(goImport, *pkg);
    const size_t prefixEnd = goImport.size();
    goImport.push_back(' ');
    goImport.append(meta.getVcs(*pkg));
    goImport.push_back(' ');
    const size_t repositoryAt = goImport.size();
    meta.appendRepositoryURL(goImport, *pkg);
    const std::string_view all = goImport;
    const std::string_view repository = all.substr(repositoryAt);

    std::string& goSource = reuse.GoSource;
    goSource.clear();
    goSource.append(all.substr(0, prefixEnd));
    goSource.push_back(' ');
    if (meta.repositoryIsHomeURL(*pkg)) {
        goSource.append(repository);
    } else {
        meta.appendHomeURL(goSource, *pkg);
    }
    goSource.push_back(' ');
    meta.appendDirectoryURL(goSource, *pkg);
    goSource.push_back(' ');
    meta.appendFileURL(goSource, *pkg);

    std::string& link = reuse.Link;
    link.clear();
    if (meta.linkIsRepositoryURL(*pkg)) {
        link.append(repository);
    } else {
        meta.appendLink(link, *pkg);
    }
    // Last, since the pieces above view into go-import as it was.
    if (const Module* m = meta.moduleOf(*pkg); m && !m->Subdirectory.empty()) {
        goImport.push_back(' ');
        goImport.append(m->Subdirectory);
    }
    return reuse;
}

}  // namespace outputMeta
