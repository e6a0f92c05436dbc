#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace outputMeta {

// ProxyVcs is the vcs of a module served by a module proxy.
inline constexpr std::string_view ProxyVcs = "mod";

// Module is a module listed apart from the zone's pattern, with a
// repository of its own. Its texts are views: handed to Build, of what
// the caller keeps until Build returns; in an outputter, of the one block
// of all its modules' texts that the outputter holds (ModuleTexts).
struct Module {
    std::string_view Path;                // below BasePath: clean segments, no leading slash
    std::string_view Repository;          // go-import's repository root, used as written
    std::string_view Vcs;                 // as go-import names it; git when built empty
    std::string_view SuffixDirectoryURL;  // the zone's when empty
    std::string_view SuffixFileURL;       // the zone's when empty
    // The repository's directory that holds the module, go-import's fourth
    // field; empty for a module at the repository's root.
    std::string_view Subdirectory = {};
    // Settled by Build for a module in a subdirectory whose directory
    // template names the directory: the page's link to the subdirectory.
    std::string_view Link = {};
};

// IsCleanModulePath: one or more segments joined by single slashes, none
// of them "." or "..", so the path is written the one way matching sees it.
bool IsCleanModulePath(std::string_view path);

// PackageMetaTagOutputter holds one zone's package layout and turns a request
// path into the package path, import prefix, repository URLs and the
// contents of the go-import and go-source meta tags. It is complete once
// built and only read afterwards, so request tasks share it without locks.
struct PackageMetaTagOutputter {
    std::string BasePath;
    std::string Username;
    std::string BasePrefixURL;
    std::string SuffixDirectoryURL;
    std::string SuffixFileURL;
    uint64_t PathLengthLimit = 0;
    // Modules are matched before the pattern; kept sorted by Path. Build
    // leaves out a module whose path is not clean (the configuration
    // refuses one at start-up), so no package path the pattern forms, "/"
    // included, is ever taken for a module's.
    std::vector<Module> Modules;
    // ModuleTexts holds what the modules' views show, side by side in one
    // allocation: a zone may list a hundred thousand modules, and a string
    // of its own for each text would cost a header and a block each, the
    // blocks scattered over pages that start-up's freed heap left behind.
    // Shared, so that a copy of the outputter views the same block.
    std::shared_ptr<const char[]> ModuleTexts;

    // Build sets the fields and settles the default base prefix URL.
    static PackageMetaTagOutputter Build(std::string basePath, std::string username, std::string basePrefixURL,
                                         std::string suffixDirectoryURL, std::string suffixFileURL,
                                         uint64_t pathLengthLimit);
    static PackageMetaTagOutputter Build(std::string basePath, std::string username, std::string basePrefixURL,
                                         std::string suffixDirectoryURL, std::string suffixFileURL,
                                         uint64_t pathLengthLimit, std::vector<Module> modules);

    // FindModule gives the module a request path falls under: the longest
    // listed path equal to the cleaned path (without its leading slash) or
    // a prefix of it at a segment boundary; nullptr when none is, and the
    // zone's pattern applies. Like GetPath, it leaves out the first piece
    // of an unrooted path, which the server never hands over.
    const Module* FindModule(std::string_view path) const;

    Result<std::string> GetPath(std::string_view path) const;
    Result<std::string> GetMetaContentForGoImport(std::string_view path) const;
    Result<std::string> GetMetaContentForGoSource(std::string_view path) const;
    Result<std::string> GetMetaTags(std::string_view path) const;

    // The operations below take a package path, the result of GetPath: a
    // module's path when the request falls under one, so each of them
    // tells a module from the pattern by the package path alone.
    // The module checks are inline so that a zone without modules pays a
    // test of an empty list for them and nothing more.
    const Module* moduleOf(std::string_view packagePath) const {
        return Modules.empty() ? nullptr : listedModule(packagePath);
    }
    // getVcs is go-import's version control system: git for the pattern.
    std::string_view getVcs(std::string_view packagePath) const {
        const Module* m = moduleOf(packagePath);
        return m ? std::string_view(m->Vcs) : std::string_view("git");
    }
    std::string getPrefix(std::string_view packagePath) const;
    std::string getHomeURL(std::string_view packagePath) const;
    std::string getDirectoryURL(std::string_view packagePath) const;
    std::string getFileURL(std::string_view packagePath) const;

    // The append forms write the same text at the end of out, so a page
    // can be put together in buffers it already holds. packagePath must
    // not view into out.
    void appendPrefix(std::string& out, std::string_view packagePath) const;
    void appendHomeURL(std::string& out, std::string_view packagePath) const;
    void appendDirectoryURL(std::string& out, std::string_view packagePath) const;
    void appendFileURL(std::string& out, std::string_view packagePath) const;
    // appendRepositoryURL writes go-import's repository root. It equals the
    // home URL except for a module served by a module proxy ("mod"), which
    // has no source home.
    void appendRepositoryURL(std::string& out, std::string_view packagePath) const;
    bool repositoryIsHomeURL(std::string_view packagePath) const {
        const Module* m = moduleOf(packagePath);
        return m == nullptr || m->Vcs != ProxyVcs;
    }
    // appendLink writes the page's repository link. It equals the
    // repository root except in a zone without a base prefix URL, where the
    // link is "/" and the repository path rather than "_".
    void appendLink(std::string& out, std::string_view packagePath) const;
    bool linkIsRepositoryURL(std::string_view packagePath) const {
        if (const Module* m = moduleOf(packagePath)) {
            return m->Link.empty();
        }
        return !BasePrefixURL.empty();
    }
    // appendRepositoryPath writes the repository's path below the prefix
    // URL, leading slashes dropped: the home URL is the prefix URL, "/" and
    // this path.
    void appendRepositoryPath(std::string& out, std::string_view packagePath) const;

    // assureBasePrefixURL runs once, as the last step of building.
    bool assureBasePrefixURL();

  private:
    const Module* listedModule(std::string_view packagePath) const;
    const Module* moduleForCleaned(std::string_view cleaned) const;
    void appendSuffixedURL(std::string& out, std::string_view packagePath, std::string_view suffix) const;
    void appendListedURL(std::string& out, std::string_view packagePath, std::string_view zoneSuffix,
                         std::string_view Module::*moduleSuffix) const;
    void appendModuleURL(std::string& out, const Module& module, std::string_view ownSuffix,
                         std::string_view zoneSuffix) const;
};

}  // namespace outputMeta
