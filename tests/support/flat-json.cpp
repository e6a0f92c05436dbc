#include "support/flat-json.hpp"

#include <cstdint>

namespace testsupport {

namespace {

struct reader {
    std::string_view s;
    size_t at = 0;
    std::string why;

    bool fail(std::string text) {
        why = text + " at byte " + std::to_string(at);
        return false;
    }
    void blanks() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) {
            ++at;
        }
    }
    bool take(char c) {
        blanks();
        if (at < s.size() && s[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    static void appendUTF8(std::string& out, uint32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    bool utf8(std::string& out) {
        const auto b = static_cast<uint8_t>(s[at]);
        size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b <= 0xDF ? 2 : 0;
        if (n == 0 || at + n > s.size()) {
            return fail("not UTF-8");
        }
        for (size_t i = 1; i < n; ++i) {
            if ((static_cast<uint8_t>(s[at + i]) & 0xC0) != 0x80) {
                return fail("not UTF-8");
            }
        }
        out.append(s.substr(at, n));
        at += n;
        return true;
    }
    bool string(std::string& out) {
        if (!take('"')) {
            return fail("no string");
        }
        while (at < s.size() && s[at] != '"') {
            const auto c = static_cast<uint8_t>(s[at]);
            if (c < 0x20) {
                return fail("raw control byte");
            }
            if (c >= 0x80) {
                if (!utf8(out)) {
                    return false;
                }
                continue;
            }
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                ++at;
                continue;
            }
            if (++at >= s.size()) {
                return fail("cut escape");
            }
            const char e = s[at++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out.push_back(e);
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'u': {
                    if (at + 4 > s.size()) {
                        return fail("cut \\u");
                    }
                    uint32_t v = 0;
                    for (int i = 0; i < 4; ++i) {
                        const char h = s[at++];
                        const int d = h >= '0' && h <= '9'   ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                             : -1;
                        if (d < 0) {
                            return fail("bad \\u");
                        }
                        v = v * 16 + static_cast<uint32_t>(d);
                    }
                    appendUTF8(out, v);
                    break;
                }
                default:
                    return fail("unknown escape");
            }
        }
        if (at >= s.size()) {
            return fail("unterminated string");
        }
        ++at;
        return true;
    }
    bool bare(std::string& out) {
        blanks();
        const size_t from = at;
        while (at < s.size() && s[at] != ',' && s[at] != '}' && s[at] != ' ') {
            ++at;
        }
        out.assign(s.substr(from, at - from));
        if (out == "true" || out == "false" || out == "null") {
            return true;
        }
        if (out.empty() || out.find_first_not_of("-0123456789.eE+") != std::string::npos) {
            return fail("bad value");
        }
        return true;
    }
};

}  // namespace

std::optional<std::map<std::string, std::string>> ParseFlatJSON(std::string_view text, std::string& why) {
    reader r;
    r.s = text;
    std::map<std::string, std::string> out;
    if (!r.take('{')) {
        why = "no object";
        return std::nullopt;
    }
    if (!r.take('}')) {
        do {
            std::string key, value;
            r.blanks();
            if (!r.string(key) || !r.take(':')) {
                why = r.why.empty() ? "no colon" : r.why;
                return std::nullopt;
            }
            r.blanks();
            const bool ok = r.at < text.size() && text[r.at] == '"' ? r.string(value) : r.bare(value);
            if (!ok || out.contains(key)) {
                why = ok ? "duplicate key " + key : r.why;
                return std::nullopt;
            }
            out.emplace(std::move(key), std::move(value));
        } while (r.take(','));
        if (!r.take('}')) {
            why = "no closing brace at byte " + std::to_string(r.at);
            return std::nullopt;
        }
    }
    r.blanks();
    if (r.at != text.size()) {
        why = "bytes after the object";
        return std::nullopt;
    }
    return out;
}

}  // namespace testsupport
