#pragma once

#include <string>
#include <string_view>

#include "web/page-handler.hpp"

namespace web {

// handlerTemplateMarshal is the view model of one rendering: the zone's
// page settings and the decoded request path. It refers to the zone's
// handler rather than copying it; both are only read.
struct handlerTemplateMarshal {
    const ::web::PageHandler& PageHandler;
    std::string_view RequestPath;

    Result<std::string> GetGoImportMetaContent() const;
    Result<std::string> GetGoSourceMetaContent() const;
    // GetLink is the repository link shown to people; unlike the home URL it
    // has no "_" form when no base prefix URL is known.
    Result<std::string> GetLink() const;
};

}  // namespace web
