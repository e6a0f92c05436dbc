#pragma once

#include <string>
#include <string_view>

#include "outputMeta/meta-contents.hpp"
#include "web/page-handler.hpp"

namespace web {

// handlerTemplateMarshal is the view model of one rendering: the zone's
// page settings and the decoded request path. It refers to the zone's
// handler rather than copying it; both are only read.
struct handlerTemplateMarshal {
    const ::web::PageHandler& PageHandler;
    std::string_view RequestPath;

    // GetMetaContents is all three at once, as the page takes them; the
    // others give one of them each.
    Result<outputMeta::MetaContents> GetMetaContents() const;
    Result<std::string> GetGoImportMetaContent() const;
    Result<std::string> GetGoSourceMetaContent() const;
    // GetLink is the repository link shown to people; unlike the home URL it
    // has no "_" form when no base prefix URL is known.
    Result<std::string> GetLink() const;
};

}  // namespace web
