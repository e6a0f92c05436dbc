#include "cmd/velmora-check/module-report.hpp"

#include "web/page-handler-template-marshal.hpp"
#include "web/zone-answers.hpp"

namespace check {

namespace {

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// hasScheme: letters, digits, "+", "-" and "." after a first letter, then
// ":", which is what the go command needs to take go-import's repository
// as a URL.
bool hasScheme(std::string_view url) {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    for (size_t i = 0; i < colon; ++i) {
        const char c = url[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && (i == 0 || !other)) {
            return false;
        }
    }
    return true;
}

bool usesModules(const web::PageHandler& h) {
    return !h.MetaOutput->Modules.empty() || h.ModulesOnly || !h.BrowserURL.empty();
}

}  // namespace

void DescribeModules(const conf::ZoneYaml& zone, const web::PageHandler& handler, const std::string& label,
                     Report& report) {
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
        if (auto goImport = out.GetMetaContentForGoImport(path)) {
            report.Summary.push_back("      go-import: " + *goImport);
        }
        if (auto goSource = out.GetMetaContentForGoSource(path)) {
            report.Summary.push_back("      go-source: " + *goSource);
        }
        if (!hasScheme(m.Repository)) {
            report.Warnings.push_back({label + ": module " + quoted(m.Path) + ": repository " + quoted(m.Repository) +
                                           " has no scheme",
                                       "the go command takes go-import's repository only as a URL with a scheme, "
                                       "such as https://"});
        }
    }
    if (!handler.BrowserURL.empty()) {
        report.Summary.push_back("  browsers (no go-get=1 in the query): 302 Found to " + handler.BrowserURL);
    }
    if (handler.ModulesOnly && zone.Modules.empty()) {
        report.Warnings.push_back({label + ": modulesOnly is on but no modules are listed",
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
