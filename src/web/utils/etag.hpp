#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "web/utils/buffered-writer.hpp"

// Entity tags are compared by the text between their outermost quotes, so
// a weak tag (W/"...") matches the strong tag with the same text.
namespace web::utils {

// GetValueForETagUsingBufferedWriter gives the page's entity tag: the SHA-1
// of the buffered page in lower-case hex, in double quotes.
std::string GetValueForETagUsingBufferedWriter(const BufferedWriter& page);

// GetETagValue gives the text between the first and the last double quote
// of tag, or "" when there is no such text. The result views into tag.
std::string_view GetETagValue(std::string_view tag);

// GetETagValues splits a header at every comma (quotes do not protect one)
// and gives the non-empty tag values in order, duplicates kept. The results
// view into header.
std::vector<std::string_view> GetETagValues(std::string_view header);

}  // namespace web::utils
