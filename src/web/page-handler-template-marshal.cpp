/*
 * Derives the go-import, go-source and link texts of one page from the zone's outputter and the
 * request path. Each single-value getter forms all three texts afresh and keeps one, so a caller
 * that needs several does less work with GetMetaContents.
 */
#include "web/page-handler-template-marshal.hpp"

#include <utility>

namespace web {

namespace {

Result<std::string> field(Result<outputMeta::MetaContents> contents, std::string outputMeta::MetaContents::*which) {
    if (!contents) {
        return std::unexpected(contents.error());
    }
    // contents is this function's own object, so the chosen string can be moved out instead of
    // copied.
    return std::move((*contents).*which);
}

}  // namespace

Result<outputMeta::MetaContents> handlerTemplateMarshal::GetMetaContents() const {
    return outputMeta::FormMetaContents(*PageHandler.MetaOutput, RequestPath);
}

Result<std::string> handlerTemplateMarshal::GetGoImportMetaContent() const {
    return field(GetMetaContents(), &outputMeta::MetaContents::GoImport);
}

Result<std::string> handlerTemplateMarshal::GetGoSourceMetaContent() const {
    return field(GetMetaContents(), &outputMeta::MetaContents::GoSource);
}

Result<std::string> handlerTemplateMarshal::GetLink() const {
    return field(GetMetaContents(), &outputMeta::MetaContents::Link);
}

}  // namespace web
