#pragma once

#include <string>
#include <string_view>

#include "outputMeta/package-meta-tag-outputter.hpp"

namespace web {

struct PageHandler;

// ModuleNotes is what a listed module's keys tell people, beside what the
// go command reads; a zone's handler keeps them by module (PageHandler).
struct ModuleNotes {
    std::string Description;
    std::string BrowserURL;  // the zone's when empty
};

// NotesOf gives the notes of m, or nullptr when none of its keys for
// people is set; the module's own page shows its description, go get line
// and documentation link only when there are notes.
const ModuleNotes* NotesOf(const PageHandler& h, const outputMeta::Module& m);

// DefaultDocumentation is where a module's documentation link goes when
// neither the module nor its zone has a browserURL.
inline constexpr std::string_view DefaultDocumentation = "https://pkg.go.dev/{importPath}";

// DocumentationURL is the documentation link of module m: its browserURL,
// else the zone's, else DefaultDocumentation, with its import path put in.
std::string DocumentationURL(const PageHandler& h, const outputMeta::Module& m);

// appendModuleDetails writes the lines that tell people about module m,
// each after indent, escaped for its place: the description (when there
// is one) and the go get line. The index and the module's own page both
// write them through here.
void appendModuleDetails(std::string& out, const PageHandler& h, const outputMeta::Module& m, std::string_view indent);

// appendDocumentationLink writes the anchor of m's documentation link.
void appendDocumentationLink(std::string& out, const PageHandler& h, const outputMeta::Module& m);

}  // namespace web
