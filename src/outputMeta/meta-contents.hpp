#pragma once

#include <string>
#include <string_view>

#include "outputMeta/package-meta-tag-outputter.hpp"
#include "platform/base/error.hpp"

namespace outputMeta {

// MetaContents is what the server says of one package: the contents of the
// go-import and go-source meta tags, and the repository link the page
// shows people. go-import has a fourth field, the repository's
// subdirectory, only for a module listed with one. The page, its view model and velmora-check all take them
// from FormMetaContents, so none of them forms them in a way of its own.
// Nothing in them is escaped; each place escapes them as it needs.
struct MetaContents {
    std::string GoImport;
    std::string GoSource;
    std::string Link;
};

// FormMetaContents forms the three for a request path, finding its package
// path once; it fails where GetPath does. The strings of reuse are cleared
// and written into, so a caller that hands back the last record formed
// (as the page does on each thread) allocates nothing once they are large
// enough.
Result<MetaContents> FormMetaContents(const PackageMetaTagOutputter& meta, std::string_view requestPath,
                                      MetaContents reuse = {});

}  // namespace outputMeta
