/*
 * Forms a page's entity tag and extracts the text of tags listed in a header.
 */
#include "web/utils/etag.hpp"

#include "platform/base/comma-list.hpp"

namespace web::utils {

std::string GetValueForETagUsingBufferedWriter(const BufferedWriter& page) {
    std::string tag;
    // 40 hex digits and two quotes, the exact length PageMemo accepts.
    tag.reserve(42);
    tag.push_back('"');
    page.AppendHashString(tag);
    tag.push_back('"');
    return tag;
}

std::string_view GetETagValue(std::string_view tag) {
    const size_t first = tag.find('"');
    const size_t last = tag.rfind('"');
    // A lone quote makes first and last equal, and an empty pair leaves nothing between; both give
    // "". In W/"abc" the quotes are at 2 and 6, giving three characters from 3.
    if (first == std::string_view::npos || last <= first + 1) {
        return {};
    }
    return tag.substr(first + 1, last - first - 1);
}

std::vector<std::string_view> GetETagValues(std::string_view header) {
    std::vector<std::string_view> values;
    commalist::ForEachItem(header, [&values](std::string_view item) {
        if (const std::string_view value = GetETagValue(item); !value.empty()) {
            values.push_back(value);
        }
    });
    return values;
}

}  // namespace web::utils
