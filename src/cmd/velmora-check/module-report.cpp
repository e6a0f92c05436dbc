/*
 * Turns a zone's module settings into summary lines and warnings. The descriptions ask the
 * server's own functions for contents, links and redirects instead of rebuilding them, so they
 * follow changes made there. DescribeModules covers the zone as a whole, DescribeResolution a
 * single request path, and both stay silent unless usesModules finds a module feature in the
 * handler. WarnModules works from the configuration as written and needs no handler, and it places
 * each warning by its line.
 */
#include "cmd/velmora-check/module-report.hpp"

#include "cmd/velmora-check/shared-repository.hpp"
#include "conf/browser-url.hpp"
#include "outputMeta/meta-contents.hpp"
#include "web/index-page.hpp"
#include "web/module-links.hpp"
#include "web/zone-answers.hpp"

namespace check {

namespace {

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// One feature is enough: a zone without modules still counts when it has a browserURL, an index or
// ModulesOnly. The handler's MetaOutput must not be null, as it is dereferenced first.
bool usesModules(const web::PageHandler& h) {
    return !h.MetaOutput->Modules.empty() || h.ModulesOnly || !h.BrowserURL.empty() || !h.Index.empty();
}

// The index of a large zone is summed up: the first few import paths of
// each page, then how many more it lists.
constexpr size_t shownPerIndex = 8;

// Each page gets one line however many modules it lists, and a page without modules is still
// named. With 10 modules a line shows 8 and ends in "and 2 more"; with exactly 8 nothing is added.
void describeIndex(const web::PageHandler& h, Report& report) {
    const web::IndexListing listing = web::ListIndexes(*h.MetaOutput);
    report.Summary.push_back("  index pages (browsers, no go-get=1 in the query): " + std::to_string(listing.size()));
    for (const auto& [key, modules] : listing) {
        std::string line = "    /" + key + ": ";
        if (modules.empty()) {
            report.Summary.push_back(line + "no modules");
            continue;
        }
        line += std::to_string(modules.size()) + (modules.size() == 1 ? " module: " : " modules: ");
        for (size_t i = 0; i < modules.size() && i < shownPerIndex; ++i) {
            // The stored path has no leading slash, which ImportPathOf is given here.
            line +=
                (i == 0 ? "" : ", ") + web::ImportPathOf(h.MetaOutput->BasePath, "/" + std::string(modules[i]->Path));
        }
        if (modules.size() > shownPerIndex) {
            line += " and " + std::to_string(modules.size() - shownPerIndex) + " more";
        }
        report.Summary.push_back(line);
    }
}

// warnBrowserURL gives the warning the server's own judgement of a
// browserURL has for a value it takes.
void warnBrowserURL(const Place& place, std::string_view url, Report& report) {
    // Only the Warning part of the judgement is used. The callers pass an unset browserURL as
    // well, so whether an empty value deserves a word is left to CheckBrowserURL.
    if (const std::string warning = conf::CheckBrowserURL(url).Warning; !warning.empty()) {
        report.Warnings.push_back(
            {place.At(place.LineOf("browserURL")) + ": browserURL " + quoted(url) + ": " + warning,
             "browsers are sent to a URL without their import path in it"});
    }
}

}  // namespace

void DescribeModules(const conf::ZoneYaml& zone, const web::PageHandler& handler, Report& report) {
    if (!usesModules(handler)) {
        return;
    }
    const outputMeta::PackageMetaTagOutputter& out = *handler.MetaOutput;
    // The count is taken from the configuration, so it reads 0 for a zone that is here only for
    // its browserURL.
    std::string heading = "  modules: " + std::to_string(zone.Modules.size());
    heading += handler.ModulesOnly ? "; paths under none of them: 404 \"Module Not Found\""
                                   : "; paths under none of them: the zone's pattern";
    report.Summary.push_back(heading);
    // In file order, as written, though matching goes by the longest path.
    for (const conf::ModuleYaml& m : zone.Modules) {
        const std::string path = "/" + m.Path;
        report.Summary.push_back("    " + m.Path);
        // Request paths start with a slash and configured module paths do not, hence the two forms
        // in this loop. If the contents cannot be formed, the module is still listed, without its
        // go-import and go-source lines.
        if (auto contents = outputMeta::FormMetaContents(out, path)) {
            report.Summary.push_back("      go-import: " + contents->GoImport);
            report.Summary.push_back("      go-source: " + contents->GoSource);
        }
        // The pointer is tested before NotesOf uses it; a module the handler does not know gets no
        // documentation line.
        if (const outputMeta::Module* listed = out.moduleOf(m.Path); listed && web::NotesOf(handler, *listed)) {
            report.Summary.push_back("      documentation: " + web::DocumentationURL(handler, *listed));
        }
    }
    if (!handler.Index.empty()) {
        describeIndex(handler, report);
    }
    if (!handler.BrowserURL.empty()) {
        report.Summary.push_back("  browsers (no go-get=1 in the query): 302 Found to " + handler.BrowserURL);
    }
}

void WarnModules(const conf::ZoneYaml& zone, const Place& place, Report& report) {
    for (size_t i = 0; i < zone.Modules.size(); ++i) {
        const conf::ModuleYaml& m = zone.Modules[i];
        // A place of its own makes a warning name the module and lets its keys be looked up under
        // the module's entry. The index counts from 0, so the first module's path ends in
        // ".modules.0".
        const Place module{place.Label + ", module " + quoted(m.Path), place.Path + ".modules." + std::to_string(i),
                           place.Keys};
        WarnRepositoryURL(module, "repository", m.Repository, report);
        warnBrowserURL(module, m.BrowserURL, report);
        // An empty subdirectory means the module sits at the repository's root and needs no fourth
        // field.
        if (!m.Subdirectory.empty()) {
            report.Warnings.push_back(
                {module.At(module.LineOf("subdirectory")) + ": go-import names the subdirectory " +
                     quoted(m.Subdirectory) +
                     " of the repository as a fourth field, which go 1.24 and older cannot "
                     "use",
                 "go 1.25 and later fetch the module from that directory, with tags \"" + m.Subdirectory +
                     "/vX.Y.Z\"; older go commands find no go-import tag they can use and fail with \"no go-import "
                     "meta tags\". A module kept at its repository's root needs no subdirectory."});
        }
    }
    // The zone's own browserURL gets the same check as each module's, but with the zone's place.
    warnBrowserURL(place, zone.BrowserURL, report);
    if (zone.IndexPage.Enabled && zone.Modules.empty()) {
        report.Warnings.push_back({place.At(place.LineOf("indexPage")) + ": indexPage is on but no modules are listed",
                                   "browsers at / get an index that lists nothing, in place of the page they got "
                                   "before"});
    }
    WarnSharedRepository(zone, place, report);
    if (zone.ModulesOnly && zone.Modules.empty()) {
        report.Warnings.push_back(
            {place.At(place.LineOf("modulesOnly")) + ": modulesOnly is on but no modules are listed",
             "every GET and HEAD is answered 404 \"Module Not Found\""});
    }
}

bool DescribeResolution(const web::PageHandler& handler, const std::string& path, std::string_view indent,
                        Report& report) {
    // A false result means that the caller should go on to report the meta contents, so a zone
    // without module features returns it with nothing added.
    if (!usesModules(handler)) {
        return false;
    }
    const std::string in(indent);
    // Null when the path falls under no listed module. That is an ordinary outcome here, and the
    // pointer is tested or handed on as null below.
    const outputMeta::Module* m = handler.MetaOutput->FindModule(path);
    // Left out for a zone that has only a browserURL, where there is no choice between modules and
    // pattern to report.
    if (!handler.MetaOutput->Modules.empty() || handler.ModulesOnly) {
        const std::string none = handler.ModulesOnly ? "no listed module" : "the zone's pattern";
        report.Summary.push_back(in + "resolves to: " + (m ? "module " + std::string(m->Path) : none));
    }
    // Browsers and the go command can get different answers for one path, so the index page is
    // reported before the 404 below: a path may have both lines.
    const auto index = handler.Index.find(web::indexKey(path));
    if (index != handler.Index.end()) {
        report.Summary.push_back(in + "browser: 200, the index page (" + std::to_string(index->second.Page.size()) +
                                 " bytes)");
    }
    // The only case that returns true: the go command gets 404 here, so meta contents must not be
    // shown for this path.
    if (handler.ModulesOnly && m == nullptr) {
        report.Summary.push_back(in + "answer: 404 Module Not Found");
        return true;
    }
    // An index page takes precedence over a redirect, so a path that has one gets no Location
    // line. m may be null here, for a path answered by the zone's pattern.
    if (const std::string_view to = web::browserURLFor(handler, m); index == handler.Index.end() && !to.empty()) {
        report.Summary.push_back(in + "browser: 302 Found, Location " +
                                 web::browserLocation(to, handler.MetaOutput->BasePath, path));
    }
    return false;
}

}  // namespace check
