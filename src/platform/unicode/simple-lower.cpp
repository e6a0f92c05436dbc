#include "platform/unicode/simple-lower.hpp"

#include <algorithm>

#include "platform/unicode/simple-lower-table.hpp"
#include "platform/unicode/utf8.hpp"

namespace unicode {

namespace {

static_assert(std::is_sorted(simpleLowerTable.begin(), simpleLowerTable.end()),
              "the lookup searches in code point order");

bool isContinuation(unsigned char b, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return b >= low && b <= high;
}

// decoded is one well-formed UTF-8 sequence read from the front of a text;
// length 0 when the front byte begins none.
struct decoded {
    char32_t c = 0;
    size_t length = 0;
};

// decode follows the table of well-formed byte sequences of the Unicode
// standard: the second byte's range depends on the first, which rules out
// overlong forms, surrogates and code points past U+10FFFF.
decoded decode(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    // Reads the front byte unchecked, so s must not be empty; the loop in SimpleLower sees to
    // that.
    const unsigned char first = b(0);
    if (first < 0x80) {
        return {first, 1};
    }
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        low = first == 0xE0 ? 0xA0 : 0x80;
        high = first == 0xED ? 0x9F : 0xBF;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    // The size test comes first, as it keeps b(1) and the later b(i) inside the text.
    if (s.size() < length || !isContinuation(b(1), low, high)) {
        return {};
    }
    // The mask keeps the payload bits of the first byte: 0x1F, 0x0F or 0x07 for length 2, 3 or 4.
    // For E2 84 AA, c goes from 0x2 to 0x84 to 0x212A.
    char32_t c = first & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if (i > 1 && !isContinuation(b(i))) {
            return {};
        }
        c = (c << 6) | (b(i) & 0x3F);
    }
    return {c, length};
}

}  // namespace

char32_t SimpleLower(char32_t c) {
    if (c < 0x80) {
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    }
    const auto at =
        std::lower_bound(simpleLowerTable.begin(), simpleLowerTable.end(), c,
                         [](const std::pair<char32_t, char32_t>& entry, char32_t key) { return entry.first < key; });
    // lower_bound stops at the first entry not below c, which may belong to a larger code point,
    // hence the equality test.
    return at != simpleLowerTable.end() && at->first == c ? at->second : c;
}

std::string SimpleLower(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const decoded d = decode(utf8);
        if (d.length == 0) {
            out.push_back(utf8.front());
            utf8.remove_prefix(1);
            continue;
        }
        AppendUTF8(out, SimpleLower(d.c));
        utf8.remove_prefix(d.length);
    }
    return out;
}

}  // namespace unicode
