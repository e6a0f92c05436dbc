#include "web/page-handler-template-marshal.hpp"

namespace web {

Result<std::string> handlerTemplateMarshal::GetGoImportMetaContent() const {
    return PageHandler.MetaOutput->GetMetaContentForGoImport(RequestPath);
}

Result<std::string> handlerTemplateMarshal::GetGoSourceMetaContent() const {
    return PageHandler.MetaOutput->GetMetaContentForGoSource(RequestPath);
}

Result<std::string> handlerTemplateMarshal::GetLink() const {
    const outputMeta::PackageMetaTagOutputter& meta = *PageHandler.MetaOutput;
    auto pkg = meta.GetPath(RequestPath);
    if (!pkg) {
        return std::unexpected(pkg.error());
    }
    std::string link;
    meta.appendLink(link, *pkg);
    return link;
}

}  // namespace web
