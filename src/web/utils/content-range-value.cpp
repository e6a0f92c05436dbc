/*
 * Reads the Range header of a request into byte ranges checked against the page length, and writes
 * a range back as a Content-Range value. GetRanges splits the list and passes each item to
 * GetRange, which parses both sides of the hyphen and picks one of three forms by which side is
 * absent. A malformed number makes its item invalid without affecting the others.
 */
#include "web/utils/content-range-value.hpp"

#include <limits>

#include "platform/base/comma-list.hpp"

namespace web::utils {

namespace {

std::string_view trimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

// parseInt64 reads an optionally signed decimal number that must fit in 64
// bits. std::from_chars refuses a leading "+", which clients may send.
std::optional<int64_t> parseInt64(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) {
        return std::nullopt;
    }
    // The magnitude is gathered unsigned so that the most negative value,
    // whose magnitude has no positive counterpart, still reads.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so the value never passes limit. With limit
        // 9223372036854775807 and 922337203685477580 read so far, a final 7 is accepted and an 8
        // refused.
        if (magnitude > (limit - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) {
        return static_cast<int64_t>(magnitude);
    }
    // The magnitude 2^63 does not fit in int64_t, so the minimum is returned directly; negating
    // after the cast would overflow.
    return magnitude == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}

// position reads one side of an item; an empty side is -1, "absent".
std::optional<int64_t> position(std::string_view side) {
    side = trimSpaces(side);
    if (side.empty()) {
        return -1;
    }
    return parseInt64(side);
}

}  // namespace

// The last position is inclusive, hence the minus one: Start 95 and Length 5 of a 100-byte page
// give "bytes 95-99/100".
std::string ContentRangeValue::ToField(int64_t pageLength) const {
    return "bytes " + std::to_string(Start) + "-" + std::to_string(Start + Length - 1) + "/" +
           std::to_string(pageLength);
}

std::optional<ContentRangeValue> GetRange(std::string_view item, int64_t pageLength) {
    const size_t hyphen = item.find('-');
    if (hyphen == std::string_view::npos) {
        return std::nullopt;
    }
    // For a suffix such as "-5" the first hyphen is the separator, so 5 is read as the last side
    // and the first side is absent.
    const std::optional<int64_t> last = position(item.substr(hyphen + 1));
    if (!last) {
        return std::nullopt;
    }
    const std::optional<int64_t> first = position(item.substr(0, hyphen));
    if (!first) {
        return std::nullopt;
    }
    // Both ends are inclusive, so "0-99" of 100 bytes has length 100.
    if (*first >= 0 && *first < *last && *last < pageLength) {
        return ContentRangeValue{*first, *last - *first + 1};
    }
    // An open end runs to the end of the page: "90-" of 100 bytes gives Start 90, Length 10.
    if (*last < 0 && *first >= 0 && *first < pageLength) {
        return ContentRangeValue{*first, pageLength - *first};
    }
    // A suffix counts back from the end: "-5" of 100 bytes gives Start 95, Length 5. An empty page
    // satisfies none of the three forms.
    if (*first < 0 && *last >= 1 && *last <= pageLength) {
        return ContentRangeValue{pageLength - *last, *last};
    }
    return std::nullopt;
}

std::vector<ContentRangeValue> GetRanges(std::string_view header, int64_t pageLength, size_t keep) {
    constexpr std::string_view unit = "bytes=";
    if (header.starts_with(unit)) {
        header.remove_prefix(unit.size());
    }
    std::vector<ContentRangeValue> ranges;
    commalist::ForEachItem(header, [&ranges, pageLength, keep](std::string_view item) {
        // Only valid ranges count towards keep: with keep 2 and 100 bytes, "x,0-4,5-9,20-30"
        // yields 0-4 and 5-9.
        if (ranges.size() >= keep) {
            return;
        }
        if (const auto r = GetRange(item, pageLength)) {
            ranges.push_back(*r);
        }
    });
    return ranges;
}

}  // namespace web::utils
