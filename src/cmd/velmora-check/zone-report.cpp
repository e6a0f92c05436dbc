#include "cmd/velmora-check/zone-report.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "cmd/velmora-check/module-report.hpp"
#include "outputMeta/meta-contents.hpp"
#include "platform/html/escape.hpp"
#include "platform/http/router.hpp"
#include "web/page-handler-template-marshal.hpp"
#include "web/web.hpp"

namespace check {

namespace {

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Counts from 1 and adds the name only when there is one: index 1 gives zone 2, followed by the
// quoted name if set. The index must be a valid one, since it is not checked here.
std::string zoneLabel(const std::vector<conf::ZoneYaml>& zones, size_t index) {
    std::string label = "zone " + std::to_string(index + 1);
    if (!zones[index].Name.empty()) {
        label += " " + quoted(zones[index].Name);
    }
    return label;
}

// samplePath has as many leading segments as name the package root, and
// one more, so that the summary shows where the root is cut.
std::string samplePath(const conf::ZoneYaml& zone, uint64_t limit) {
    std::vector<std::string> segments;
    if (zone.UsernameProvided) {
        segments.push_back("owner");
    }
    segments.push_back("repo");
    // The cap keeps the sample short when the limit is large; a limit of 50 gives six segments
    // before the final one.
    const uint64_t shown = std::min<uint64_t>(limit, 6);
    while (segments.size() < shown) {
        // The number is the segment's position counted from 0. With a limit of 3 the result is
        // /repo/dir1/dir2/sub, or /owner/repo/dir2/sub when the zone has user names.
        segments.push_back("dir" + std::to_string(segments.size()));
    }
    // Cuts as well as keeps: with user names and a limit of 1, "repo" is dropped and the sample is
    // /owner/sub. A limit of 0 still leaves one segment.
    segments.resize(std::max<uint64_t>(shown, 1));
    std::string path;
    for (const std::string& s : segments) {
        path += "/" + s;
    }
    return path + "/sub";
}

// built is what web::New serves, minus the server.
using built = web::Assembly;

// Finds the zone by the handler's address, as the domain table holds handlers and not indexes.
// Handlers.size() means not found, so a caller must rule that out before using the result as an
// index.
size_t zoneOf(const built& b, const web::PageHandler* handler) {
    for (size_t i = 0; i < b.Handlers.size(); ++i) {
        if (b.Handlers[i].get() == handler) {
            return i;
        }
    }
    return b.Handlers.size();
}

void describePath(const built& b, size_t zone, const std::string& path, std::string_view indent, Report& report) {
    const web::PageHandler& handler = *b.Handlers[zone];
    // True means the path's report is already complete, so no meta contents are added after it.
    if (DescribeResolution(handler, path, indent, report)) {
        return;
    }
    auto contents = outputMeta::FormMetaContents(*handler.MetaOutput, path);
    if (!contents) {
        report.Summary.push_back(std::string(indent) + "answer: 500 Page Template Execution Failure (" +
                                 contents.error().Message + ")");
        return;
    }
    report.Summary.push_back(std::string(indent) + "go-import: " + contents->GoImport);
    report.Summary.push_back(std::string(indent) + "go-source: " + contents->GoSource);
    if (handler.OutputPage) {
        // The link is shown after filtering, while the two go- lines above show their values
        // unfiltered.
        report.Summary.push_back(std::string(indent) + "link: " + std::string(html::FilterURL(contents->Link)));
    }
}

// Both revalidation flags set give "by ETag and Last-Modified", one gives its name alone, and none
// gives "off".
void describeSettings(const conf::ZoneYaml& zone, Report& report) {
    const conf::CacheSettingsYaml& c = zone.CacheSettings;
    std::string revalidation;
    if (c.NotModifiedResponseUsingETags) {
        revalidation = "ETag";
    }
    if (c.NotModifiedResponseUsingLastModified) {
        revalidation += revalidation.empty() ? "Last-Modified" : " and Last-Modified";
    }
    report.Summary.push_back(std::string("  page contents: ") + (zone.HavePageContents ? "on" : "off") +
                             "; byte ranges: " + (zone.RangeSupported ? "on" : "off") +
                             "; max-age: " + std::to_string(c.MaxAge) +
                             "; revalidation: " + (revalidation.empty() ? "off" : "by " + revalidation));
}

// comparedName is a domain as the server compares requests' hosts with it,
// which is how the report shows it.
std::string comparedName(std::string_view domain) { return web::LowerCaseDomain(domain); }

// claimedHosts lists the names this zone really answers, and warns of the
// names the server drops because an earlier claim holds them.
std::vector<std::string> claimedHosts(const built& b, const std::vector<conf::ZoneYaml>& zones, size_t zone,
                                      Report& report) {
    std::vector<std::string> hosts;
    for (const std::string& domain : zones[zone].Domains) {
        const std::string name = comparedName(domain);
        const auto at = b.Domains.find(name);
        // A name missing from the table gets the same out-of-range value zoneOf uses for not
        // found, so one comparison below covers both cases.
        const size_t owner = at == b.Domains.end() ? b.Handlers.size() : zoneOf(b, at->second);
        // Owning the name is not enough: if a zone lists one domain twice, both entries find this
        // zone as owner. The first goes into hosts; the second is found there and falls through to
        // the warning.
        if (owner == zone && std::find(hosts.begin(), hosts.end(), name) == hosts.end()) {
            hosts.push_back(name);
            continue;
        }
        const std::string by = owner == zone          ? std::string("an earlier entry of the same zone")
                               : owner < zones.size() ? zoneLabel(zones, owner)
                                                      : std::string("nothing");
        report.Warnings.push_back({zoneLabel(zones, zone) + ": host " + quoted(domain) + " is already claimed by " + by,
                                   "the server ignores this later claim without a message"});
    }
    return hosts;
}

// A refused URL is recognised by FilterURL returning FailSafeURL in its place. The link is tested
// on the sample path even when other paths were queried, so these warnings do not depend on the
// arguments.
void warnOfSettings(const built& b, const std::vector<conf::ZoneYaml>& zones, size_t zone, const std::string& sample,
                    Report& report) {
    const conf::ZoneYaml& z = zones[zone];
    const std::string label = zoneLabel(zones, zone);
    if (z.BasePath.empty() && z.BasePrefixURL.empty()) {
        report.Warnings.push_back({label + ": basePath and basePrefixURL are both empty",
                                   "go-import and go-source carry \"_\" for the import prefix and the repository "
                                   "URLs, which the go command cannot use"});
    }
    if (!z.BasePrefixURL.empty()) {
        // GetLink may yield no value, so it is tested before being dereferenced; in that case
        // there is no warning.
        auto link = web::handlerTemplateMarshal{*b.Handlers[zone], sample}.GetLink();
        if (link && html::FilterURL(*link) == html::FailSafeURL) {
            report.Warnings.push_back({label + ": basePrefixURL " + quoted(z.BasePrefixURL) +
                                           " has a scheme other than http, https or mailto",
                                       "the page's repository link is replaced by \"" + std::string(html::FailSafeURL) +
                                           "\"; go-import and go-source keep the URL"});
        }
    }
    // The style sheet matters only to a zone that has page contents, so a bad cssURL is passed
    // over otherwise.
    if (z.HavePageContents && !z.CssURL.empty() && html::FilterURL(z.CssURL) == html::FailSafeURL) {
        report.Warnings.push_back(
            {label + ": cssURL " + quoted(z.CssURL) + " has a scheme other than http, https or mailto",
             "the page's style sheet link is replaced by \"" + std::string(html::FailSafeURL) + "\""});
    }
}

void describeImportPath(const built& b, const std::vector<conf::ZoneYaml>& zones, const std::string& importPath,
                        Report& report) {
    const ImportPathTarget target = TargetOf(b, importPath);
    const std::string& host = target.Host;
    const std::string& path = target.Path;
    if (target.Handler == nullptr) {
        std::string why = "the server answers 404 \"Domain Not Allowed\"";
        if (const std::string lower = comparedName(host); lower != host && b.Router->MatchHost(lower)) {
            why += "; it compares the request's host as sent, and only " + quoted(lower) + " is claimed";
        }
        report.Summary.push_back(importPath + ": no zone claims " + host);
        report.Warnings.push_back(
            {"import path " + quoted(importPath) + ": no zone claims the host " + quoted(host), std::move(why), true});
        return;
    }
    const size_t zone = zoneOf(b, target.Handler);
    report.Summary.push_back(importPath + ": " + zoneLabel(zones, zone) + ", request path " + path);
    describePath(b, zone, path, "  ", report);
}

}  // namespace

// TargetOf finds the zone through the router, as a request from the go
// command for the import path would: its host as written, the port ignored
// unless a name has one.
ImportPathTarget TargetOf(const web::Assembly& b, const std::string& importPath) {
    const size_t slash = importPath.find('/');
    ImportPathTarget t{importPath.substr(0, slash),
                       slash == std::string::npos ? std::string("/") : importPath.substr(slash), nullptr};
    const std::optional<std::string_view> name = b.Router->MatchHost(t.Host);
    const auto at = name ? b.Domains.find(std::string(*name)) : b.Domains.end();
    t.Handler = at == b.Domains.end() ? nullptr : at->second;
    return t;
}

void DescribeZones(const conf::ConfigYaml& config, const Queries& queries, Report& report) {
    // Owns the handlers that the helpers refer to, so it has to live until the last path is
    // described.
    const built b = web::Assemble(config.Listen, config.Zones);
    const std::vector<conf::ZoneYaml>& zones = config.Zones;
    if (zones.empty()) {
        report.Summary.push_back("zones: none (every host is answered 404 \"Domain Not Allowed\")");
    }
    for (size_t zone = 0; zone < zones.size(); ++zone) {
        report.Summary.push_back(zoneLabel(zones, zone));
        const std::vector<std::string> hosts = claimedHosts(b, zones, zone, report);
        std::string hostLine = "  hosts:";
        for (const std::string& h : hosts) {
            hostLine += " " + h;
        }
        report.Summary.push_back(hosts.empty() ? std::string("  hosts: none") : hostLine);
        // Covers both a zone that lists no domains and one whose domains are all held elsewhere;
        // only the second gets "of its own" in the message.
        if (hosts.empty()) {
            report.Warnings.push_back(
                {zoneLabel(zones, zone) + ": no hosts" + (zones[zone].Domains.empty() ? "" : " of its own"),
                 "no request ever reaches this zone"});
        }
        describeSettings(zones[zone], report);
        DescribeModules(zones[zone], *b.Handlers[zone], report);
        const std::string sample = samplePath(zones[zone], b.Outputters[zone]->PathLengthLimit);
        const std::vector<std::string> paths = queries.Paths.empty() ? std::vector<std::string>{sample} : queries.Paths;
        for (const std::string& path : paths) {
            report.Summary.push_back("  " + path);
            describePath(b, zone, path, "    ", report);
        }
        warnOfSettings(b, zones, zone, sample, report);
    }
    // Runs even when there are no zones; each import path is then reported as claimed by none.
    for (const std::string& importPath : queries.ImportPaths) {
        describeImportPath(b, zones, importPath, report);
    }
}

}  // namespace check
