#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace outputMeta {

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

    // Build sets the fields and settles the default base prefix URL.
    static PackageMetaTagOutputter Build(std::string basePath, std::string username,
                                         std::string basePrefixURL, std::string suffixDirectoryURL,
                                         std::string suffixFileURL, uint64_t pathLengthLimit);

    Result<std::string> GetPath(std::string_view path) const;
    Result<std::string> GetMetaContentForGoImport(std::string_view path) const;
    Result<std::string> GetMetaContentForGoSource(std::string_view path) const;
    Result<std::string> GetMetaTags(std::string_view path) const;

    // The operations below take a package path, the result of GetPath.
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
    // appendRepositoryPath writes the repository's path below the prefix
    // URL, leading slashes dropped: the home URL is the prefix URL, "/" and
    // this path.
    void appendRepositoryPath(std::string& out, std::string_view packagePath) const;

    // assureBasePrefixURL runs once, as the last step of building.
    bool assureBasePrefixURL();

  private:
    void appendSuffixedURL(std::string& out, std::string_view packagePath, std::string_view suffix) const;
};

}  // namespace outputMeta
