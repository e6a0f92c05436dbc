/*
 * Gives writers without a way to send ready-made lines a fallback that parses them back into
 * Header() and then calls WriteHeader.
 */
#include "platform/http/response.hpp"

#include <string>

namespace http {

void ResponseWriter::WriteHeaderWithLines(int status, std::span<const std::string_view> pieces) {
    // Joined first, since a line may be split across pieces.
    std::string joined;
    for (std::string_view piece : pieces) {
        joined.append(piece);
    }
    std::string_view rest = joined;
    while (!rest.empty()) {
        const size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        std::string_view value = line.substr(colon + 1);
        // Only the one space after the colon is dropped; further spaces belong to the value.
        if (value.starts_with(' ')) {
            value.remove_prefix(1);
        }
        Header().Set(line.substr(0, colon), value);
    }
    WriteHeader(status);
}

}  // namespace http
