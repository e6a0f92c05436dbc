#include "cmd/velmora-check/module-report.hpp"

#include "outputMeta/meta-contents.hpp"
#include "web/zone-answers.hpp"

namespace check {

namespace {

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

bool usesModules(const web::PageHandler& h) {
    return !h.MetaOutput->Modules.empty() || h.ModulesOnly || !h.BrowserURL.empty();
}

}  // namespace

void DescribeModules(const conf::ZoneYaml& zone, const web::PageHandler& handler, Report& report) {
    if (!usesModules(handler)) {
        return;
    }
    const outputMeta::PackageMetaTagOutputter& out = *handler.MetaOutput;
    std::string heading = "  modules: " + std::to_string(zone.Modules.size());
    heading += handler.ModulesOnly ? "; paths under none of them: 404 \"Module Not Found\""
                                   : "; paths under none of them: the zone's pattern";
    report.Summary.push_back(heading);
    // In file order, as written, though matching goes by the longest path.
    for (const conf::ModuleYaml& m : zone.Modules) {
        const std::string path = "/" + m.Path;
        report.Summary.push_back("    " + m.Path);
        if (auto contents = outputMeta::FormMetaContents(out, path)) {
            report.Summary.push_back("      go-import: " + contents->GoImport);
            report.Summary.push_back("      go-source: " + contents->GoSource);
        }
    }
    if (!handler.BrowserURL.empty()) {
        report.Summary.push_back("  browsers (no go-get=1 in the query): 302 Found to " + handler.BrowserURL);
    }
}

void WarnModules(const conf::ZoneYaml& zone, const Place& place, Report& report) {
    for (size_t i = 0; i < zone.Modules.size(); ++i) {
        const conf::ModuleYaml& m = zone.Modules[i];
        const Place module{place.Label + ", module " + quoted(m.Path), place.Path + ".modules." + std::to_string(i),
                           place.Keys};
        WarnRepositoryURL(module, "repository", m.Repository, report);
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
    if (zone.ModulesOnly && zone.Modules.empty()) {
        report.Warnings.push_back(
            {place.At(place.LineOf("modulesOnly")) + ": modulesOnly is on but no modules are listed",
             "every GET and HEAD is answered 404 \"Module Not Found\""});
    }
}

bool DescribeResolution(const web::PageHandler& handler, const std::string& path, std::string_view indent,
                        Report& report) {
    if (!usesModules(handler)) {
        return false;
    }
    const std::string in(indent);
    const outputMeta::Module* m = handler.MetaOutput->FindModule(path);
    if (!handler.MetaOutput->Modules.empty() || handler.ModulesOnly) {
        const std::string none = handler.ModulesOnly ? "no listed module" : "the zone's pattern";
        report.Summary.push_back(in + "resolves to: " + (m ? "module " + m->Path : none));
    }
    if (handler.ModulesOnly && m == nullptr) {
        report.Summary.push_back(in + "answer: 404 Module Not Found");
        return true;
    }
    if (!handler.BrowserURL.empty()) {
        report.Summary.push_back(in + "browser: 302 Found, Location " +
                                 web::browserLocation(handler.BrowserURL, handler.MetaOutput->BasePath, path));
    }
    return false;
}

}  // namespace check
