#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conf/cache-settings.hpp"
#include "conf/index-page.hpp"
#include "conf/module.hpp"
#include "outputMeta/package-meta-tag-outputter.hpp"

namespace conf {

// ZoneYaml is one zone: host names sharing one package layout.
struct ZoneYaml {
    std::string Name;                  // `name`
    std::vector<std::string> Domains;  // `domains`
    std::string CssURL;                // `cssURL`
    bool HavePageContents = false;     // `havePageContents`
    std::string BasePath;              // `basePath`
    bool UsernameProvided = false;     // `usernameProvided`
    std::string Username;              // `username`
    std::string BasePrefixURL;         // `basePrefixURL`
    std::string SuffixDirectoryURL;    // `suffixDirectoryURL`
    std::string SuffixFileURL;         // `suffixFileURL`
    bool RangeSupported = false;       // `rangeSupported`
    uint64_t PathLengthLimit = 0;      // `pathLengthLimit`
    CacheSettingsYaml CacheSettings;   // `cacheSettings`
    std::vector<ModuleYaml> Modules;   // `modules`: checked before the pattern
    bool ModulesOnly = false;          // `modulesOnly`: 404 for paths under no module
    std::string BrowserURL;            // `browserURL`: where requests without go-get=1 go
    IndexPageYaml IndexPage;           // `indexPage`: browsers get a list of the modules

    // GetPackageMetaTagOutputter makes a new outputter for the zone's
    // package layout; the zone itself is left as it is.
    outputMeta::PackageMetaTagOutputter GetPackageMetaTagOutputter() const;
};

}  // namespace conf
