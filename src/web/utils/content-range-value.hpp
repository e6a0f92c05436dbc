#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web::utils {

// ContentRangeValue is one satisfiable byte range of a page. GetRange only
// makes ranges with Start >= 0, Length >= 1 and Start + Length <= the page
// length, which is what lets the writers cut the page without checks.
struct ContentRangeValue {
    int64_t Start = 0;
    int64_t Length = 0;

    // ToField gives the Content-Range value "bytes first-last/pageLength".
    std::string ToField(int64_t pageLength) const;

    bool operator==(const ContentRangeValue&) const = default;
};

// GetRange reads one range item ("first-last", "first-" or "-suffix",
// spaces allowed around the numbers) against the page length. A last
// position at or past the end, a first position not strictly below the
// last and a suffix longer than the page all make the item invalid: the
// range is refused instead of being cut to fit.
std::optional<ContentRangeValue> GetRange(std::string_view item, int64_t pageLength);

// GetRanges reads a Range header value, with or without its "bytes="
// prefix, into the valid ranges in request order. Invalid pieces are
// dropped silently; nothing is merged or sorted. Once keep ranges are read
// the rest of the value is not, so a caller that refuses more than n asks
// for n + 1 and never holds a list as long as the header.
std::vector<ContentRangeValue> GetRanges(std::string_view header, int64_t pageLength,
                                         size_t keep = std::numeric_limits<size_t>::max());

}  // namespace web::utils
