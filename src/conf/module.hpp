#pragma once

#include <string>

namespace conf {

// ModuleYaml is one module of a zone that does not follow the zone's
// pattern: its own repository, version control system and source links.
struct ModuleYaml {
    std::string Path;                // `path`: clean segments below basePath
    std::string Repository;          // `repository`
    std::string Vcs;                 // `vcs`: git when empty
    std::string SuffixDirectoryURL;  // `suffixDirectoryURL`: the zone's when empty
    std::string SuffixFileURL;       // `suffixFileURL`: the zone's when empty
    std::string Description;         // `description`: shown to people
    std::string BrowserURL;          // `browserURL`: the zone's when empty
    std::string Subdirectory;        // `subdirectory`: go-import's fourth field when not empty
};

}  // namespace conf
