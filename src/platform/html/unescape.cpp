/*
 * Turns character references back into characters in one pass. UnescapeXML copies the text between
 * ampersands, tries what lies between an ampersand and the next semicolon as a name and then
 * through numeric, and otherwise keeps the ampersand. Replaced text is not scanned again, so
 * "&amp;lt;" gives "&lt;".
 */
#include "platform/html/unescape.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "platform/unicode/utf8.hpp"

namespace html {

namespace {

// numeric reads the digits of "#38" or "#x26"; nothing for anything else
// or a value outside Unicode.
bool numeric(std::string_view ref, uint32_t& value) {
    if (ref.size() < 2 || ref[0] != '#') {
        return false;
    }
    const bool hex = ref[1] == 'x';
    std::string_view digits = ref.substr(hex ? 2 : 1);
    // Eight digits cannot overflow 32 bits, even as ffffffff. Leading zeros count, so "#000000038"
    // with its nine digits is refused.
    if (digits.empty() || digits.size() > 8) {
        return false;
    }
    value = 0;
    for (const char c : digits) {
        uint32_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<uint32_t>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            d = static_cast<uint32_t>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            d = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        value = value * (hex ? 16 : 10) + d;
    }
    // Zero and the surrogates are refused too, so AppendUTF8 is only given Unicode scalar values.
    return value > 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

}  // namespace

std::string UnescapeXML(std::string_view s) {
    static constexpr std::array<std::pair<std::string_view, char>, 5> named{
        {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}}};
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const size_t amp = s.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(s.substr(i));
            break;
        }
        out.append(s.substr(i, amp - i));
        const size_t semi = s.find(';', amp + 1);
        // Scanning resumes right after the ampersand unless a reference is recognised. In "a & b
        // &lt; c" the first ref is " b &lt", which is unknown, so only "&" is copied and "&lt;" is
        // still found.
        i = amp + 1;
        if (semi == std::string_view::npos) {
            out.push_back('&');
            continue;
        }
        const std::string_view ref = s.substr(amp + 1, semi - amp - 1);
        uint32_t value = 0;
        bool known = false;
        for (const auto& [name, c] : named) {
            if (ref == name) {
                out.push_back(c);
                known = true;
            }
        }
        if (!known && numeric(ref, value)) {
            unicode::AppendUTF8(out, value);
            known = true;
        }
        if (known) {
            i = semi + 1;
        } else {
            out.push_back('&');
        }
    }
    return out;
}

}  // namespace html
