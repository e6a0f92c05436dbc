#include "web/utils/etag.hpp"

namespace web::utils {

std::string GetValueForETagUsingBufferedWriter(const BufferedWriter& page) {
    std::string tag;
    tag.reserve(42);
    tag.push_back('"');
    page.AppendHashString(tag);
    tag.push_back('"');
    return tag;
}

std::string_view GetETagValue(std::string_view tag) {
    const size_t first = tag.find('"');
    const size_t last = tag.rfind('"');
    if (first == std::string_view::npos || last <= first + 1) {
        return {};
    }
    return tag.substr(first + 1, last - first - 1);
}

std::vector<std::string_view> GetETagValues(std::string_view header) {
    std::vector<std::string_view> values;
    size_t from = 0;
    while (true) {
        const size_t comma = header.find(',', from);
        const size_t count = comma == std::string_view::npos ? std::string_view::npos : comma - from;
        const std::string_view value = GetETagValue(header.substr(from, count));
        if (!value.empty()) {
            values.push_back(value);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        from = comma + 1;
    }
    return values;
}

}  // namespace web::utils
