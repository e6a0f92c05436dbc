#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "conf/cache-settings.hpp"
#include "outputMeta/package-meta-tag-outputter.hpp"
#include "platform/http/response.hpp"
#include "web/index-page.hpp"
#include "web/module-links.hpp"
#include "web/utils/buffered-writer.hpp"

namespace web {

// startTime is the moment the web front end initialised, read from the
// same coarse clock as the answers' Date, so that no Date precedes it: the
// last-modification time of every page.
extern const std::chrono::system_clock::time_point startTime;

// PageHandler answers the requests of one zone with its package page.
struct PageHandler {
    std::string Name;
    std::string CSS;
    bool OutputPage = false;
    bool RangeSupported = false;
    conf::CacheSettingsYaml CacheSettings;
    const outputMeta::PackageMetaTagOutputter* MetaOutput = nullptr;
    // ModulesOnly answers 404 for a path under no listed module; BrowserURL,
    // when set, is where a request without go-get=1 is sent (zone-answers).
    bool ModulesOnly = false;
    std::string BrowserURL;
    // Notes are what the modules' keys for people say, for the modules that
    // have any; ModuleBrowserURLs tells that one of them has a browserURL
    // of its own, which sends browsers elsewhere even when the zone's is
    // empty.
    std::unordered_map<const outputMeta::Module*, ModuleNotes> Notes;
    bool ModuleBrowserURLs = false;
    // Index holds the zone's index pages when `indexPage` is on
    // (index-page.hpp), given once the settings above are final.
    IndexPages Index;
    // memoZone, from EnableMemo once the handler is complete, lets each
    // worker keep the pages it rendered (page-memo.hpp); 0 renders every
    // request afresh.
    uint64_t memoZone = 0;
    // The header lines of a 200 with the whole page that are the same for
    // every path, formed by EnableMemo: those before Age and those after the
    // entity tag. A memoised page asked for plainly is answered with them.
    std::string linesBeforeAge;
    std::string linesAfterTag;

    // EnableMemo is called once the settings above are final.
    void EnableMemo();

    void ServeHTTP(http::ResponseWriter& w, const http::Request& r) const;
};

// isNotEmpty decides the page's optional blocks.
inline bool isNotEmpty(std::string_view s) { return !s.empty(); }

struct handlerTemplateMarshal;

// wholePageTagLines forms the header lines that follow Age in the answer
// with a whole page whose entity tag is tag.
std::string wholePageTagLines(const PageHandler& h, std::string_view tag);

// renderPage writes the page for the view model into out; it fails only
// when the zone's outputter cannot form the package path.
Result<void> renderPage(const handlerTemplateMarshal& model, utils::BufferedWriter& out);

}  // namespace web
