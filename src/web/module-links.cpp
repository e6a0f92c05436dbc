/*
 * Turns a module and its zone's settings into the pieces of HTML that tell people about it. The
 * module's path, with a leading slash, feeds both the documentation URL and the import path of the
 * go get line. The functions only append to the caller's string, escaping each inserted value for
 * text or for a URL attribute.
 */
#include "web/module-links.hpp"

#include "platform/html/escape.hpp"
#include "web/page-handler.hpp"
#include "web/zone-answers.hpp"

namespace web {

namespace {

std::string modulePath(const outputMeta::Module& m) { return "/" + std::string(m.Path); }

}  // namespace

const ModuleNotes* NotesOf(const PageHandler& h, const outputMeta::Module& m) {
    if (h.Notes.empty()) {
        return nullptr;
    }
    // The key is the module's address, so m must be the very object the notes were stored under;
    // an equal copy finds nothing.
    const auto at = h.Notes.find(&m);
    return at == h.Notes.end() ? nullptr : &at->second;
}

std::string DocumentationURL(const PageHandler& h, const outputMeta::Module& m) {
    std::string_view url = browserURLFor(h, &m);
    if (url.empty()) {
        url = DefaultDocumentation;
    }
    return browserLocation(url, h.MetaOutput->BasePath, modulePath(m));
}

void appendModuleDetails(std::string& out, const PageHandler& h, const outputMeta::Module& m, std::string_view indent) {
    if (const ModuleNotes* notes = NotesOf(h, m); notes && !notes->Description.empty()) {
        out.append(indent);
        out.append("<p>");
        html::AppendEscaped(out, notes->Description);
        out.append("</p>\n");
    }
    out.append(indent);
    out.append("<pre><code>go get ");
    html::AppendEscaped(out, ImportPathOf(h.MetaOutput->BasePath, modulePath(m)));
    out.append("</code></pre>\n");
}

// Adds neither indent nor newline, since the caller places the anchor within its own line.
void appendDocumentationLink(std::string& out, const PageHandler& h, const outputMeta::Module& m) {
    out.append("<a href=\"");
    html::AppendURLAttribute(out, DocumentationURL(h, m));
    out.append("\">Documentation</a>");
}

}  // namespace web
