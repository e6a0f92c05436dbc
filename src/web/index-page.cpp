/*
 * Renders the HTML index pages of a module set ahead of requests, one for the root and one for
 * each path prefix that has modules below it but is no module itself. BuildIndexPages gets the
 * groups from ListIndexes, has renderIndex write each page, and stores the bytes with their ETag
 * under the group's key. Keys carry no leading slash and the root's is empty; indexKey brings a
 * request path to that form.
 */
#include "web/index-page.hpp"

#include "outputMeta/meta-contents.hpp"
#include "platform/html/escape.hpp"
#include "platform/pathutil/pathutil.hpp"
#include "web/module-links.hpp"
#include "web/page-handler.hpp"
#include "web/utils/etag.hpp"
#include "web/zone-answers.hpp"

namespace web {

// A module "a/b/c" is listed under "", "a" and "a/b", but if moduleOf finds a module for "a/b",
// that prefix is skipped. The lists point into meta.Modules, so they hold only while that
// container is left unchanged.
IndexListing ListIndexes(const outputMeta::PackageMetaTagOutputter& meta) {
    IndexListing out;
    // Created before the loop, so a set without modules still gets a root page. The reference is
    // used while other keys are inserted, so the map must not move its values on insertion.
    std::vector<const outputMeta::Module*>& root = out[""];
    for (const outputMeta::Module& m : meta.Modules) {
        root.push_back(&m);
        const std::string_view path = m.Path;
        for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
            const std::string_view above = path.substr(0, slash);
            if (meta.moduleOf(above) == nullptr) {
                out[std::string(above)].push_back(&m);
            }
        }
    }
    return out;
}

std::string indexKey(std::string_view requestPath) {
    std::string cleaned = pathutil::Clean(requestPath);
    return std::string(pathutil::TrimLeadingSlashes(cleaned));
}

namespace {

std::string titleOf(const PageHandler& h, const conf::IndexPageYaml& settings) {
    if (!settings.Title.empty()) {
        return settings.Title;
    }
    return h.Name.empty() ? std::string("Go modules") : "Go Package Set: " + h.Name;
}

void appendEntry(std::string& p, const PageHandler& h, const outputMeta::Module& m) {
    // Module paths are stored without the leading slash that the path arguments here are given.
    const std::string importPath = ImportPathOf(h.MetaOutput->BasePath, "/" + std::string(m.Path));
    p.append("        <li>\n            <h2><code>");
    html::AppendEscaped(p, importPath);
    p.append("</code></h2>\n");
    appendModuleDetails(p, h, m, "            ");
    p.append("            <p>");
    appendDocumentationLink(p, h, m);
    // Without meta contents the entry leaves out the repository link together with its separator.
    if (auto contents = outputMeta::FormMetaContents(*h.MetaOutput, "/" + std::string(m.Path))) {
        p.append(" · <a href=\"");
        html::AppendURLAttribute(p, contents->Link);
        p.append("\">Repository</a>");
    }
    p.append("</p>\n        </li>\n");
}

}  // namespace

// Appends to p without clearing it. An empty key marks the root page, which has no "Modules under"
// line and no path in its title. Configured text and paths are escaped as they are added, so
// markup in a title or intro shows as plain text.
void renderIndex(const PageHandler& h, const conf::IndexPageYaml& settings, std::string_view key,
                 const std::vector<const outputMeta::Module*>& modules, std::string& p) {
    const std::string title = titleOf(h, settings);
    const std::string under =
        key.empty() ? std::string() : ImportPathOf(h.MetaOutput->BasePath, "/" + std::string(key));
    p.append("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n    <meta charset=\"utf-8\">\n");
    p.append("    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n    <title>");
    html::AppendEscaped(p, title);
    if (!under.empty()) {
        p.append(": ");
        html::AppendEscaped(p, under);
    }
    p.append("</title>\n");
    if (!h.CSS.empty()) {
        p.append("    <link rel=\"stylesheet\" href=\"");
        html::AppendURLAttribute(p, h.CSS);
        p.append("\">\n");
    }
    p.append("</head>\n<body>\n    <h1>");
    html::AppendEscaped(p, title);
    p.append("</h1>\n");
    if (!settings.Intro.empty()) {
        p.append("    <p>");
        html::AppendEscaped(p, settings.Intro);
        p.append("</p>\n");
    }
    if (!under.empty()) {
        p.append("    <p>Modules under <code>");
        html::AppendEscaped(p, under);
        p.append("</code> · <a href=\"/\">all modules</a></p>\n");
    }
    if (modules.empty()) {
        p.append("    <p>No modules are listed.</p>\n");
    } else {
        p.append("    <ul>\n");
        for (const outputMeta::Module* m : modules) {
            appendEntry(p, h, *m);
        }
        p.append("    </ul>\n");
    }
    p.append("</body>\n</html>\n");
}

// The pages are fixed once built: h needs its MetaOutput, Name and CSS set before the call, and
// later changes to them do not reach the stored bytes.
IndexPages BuildIndexPages(const PageHandler& h, const conf::IndexPageYaml& settings) {
    IndexPages out;
    for (const auto& [key, modules] : ListIndexes(*h.MetaOutput)) {
        utils::BufferedWriter page;
        renderIndex(h, settings, key, modules, page.Data);
        IndexAnswer answer;
        // The tag is taken from the finished page, so this has to come before page.Data is moved
        // into the answer.
        answer.ETag = utils::GetValueForETagUsingBufferedWriter(page);
        answer.TagLines = wholePageTagLines(h, answer.ETag);
        answer.Page = std::move(page.Data);
        out.emplace(key, std::move(answer));
    }
    return out;
}

}  // namespace web
