#include "platform/linelog/escape.hpp"

#include <cstdint>

namespace linelog {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendU(std::string& out, uint32_t code) {
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(hexDigits[(code >> shift) & 0xF]);
    }
}

// utf8Length gives the length of the well-formed UTF-8 sequence at the
// start of s (no overlong form, no surrogate, nothing past U+10FFFF), or 0,
// and its code point.
size_t utf8Length(std::string_view s, uint32_t& code) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    const uint8_t lead = b(0);
    if (lead >= 0xC2 && lead <= 0xDF && cont(1)) {
        code = (lead & 0x1Fu) << 6 | (b(1) & 0x3Fu);
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF && cont(1) && cont(2)) {
        code = (lead & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
        return code >= 0x800 && (code < 0xD800 || code > 0xDFFF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        code = (lead & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
        return code >= 0x10000 && code <= 0x10FFFF ? 4 : 0;
    }
    return 0;
}

// plainJSON tells the bytes that stand for themselves in a JSON string:
// printable ASCII but the quote and the backslash.
bool plainJSON(char ch) {
    const auto c = static_cast<uint8_t>(ch);
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view bytes) {
    out.push_back('"');
    for (size_t i = 0; i < bytes.size();) {
        // Nearly every value is plain ASCII: it goes in runs, not a byte at a time.
        size_t run = i;
        while (run < bytes.size() && plainJSON(bytes[run])) {
            ++run;
        }
        out.append(bytes.substr(i, run - i));
        if ((i = run) == bytes.size()) {
            break;
        }
        const auto c = static_cast<uint8_t>(bytes[i]);
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                out.push_back('\\');
                out.push_back(static_cast<char>(c));
            } else if (c < 0x20 || c == 0x7F) {
                appendU(out, c);
            } else {
                out.push_back(static_cast<char>(c));
            }
            ++i;
            continue;
        }
        uint32_t code = 0;
        const size_t n = utf8Length(bytes.substr(i), code);
        if (n == 0) {
            appendU(out, 0xFFFD);
            ++i;
        } else if (code == 0x2028 || code == 0x2029) {
            appendU(out, code);
            i += n;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    out.push_back('"');
}

void AppendQuotedText(std::string& out, std::string_view bytes) {
    out.push_back('"');
    for (const char ch : bytes) {
        const auto c = static_cast<uint8_t>(ch);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            out.append("\\x");
            out.push_back(hexDigits[c >> 4]);
            out.push_back(hexDigits[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
}

}  // namespace linelog
