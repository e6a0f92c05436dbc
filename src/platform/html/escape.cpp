#include "platform/html/escape.hpp"

#include <array>

#include "platform/base/ascii.hpp"

namespace html {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// urlKeep marks the bytes that URL normalizing leaves as they are.
constexpr std::array<bool, 256> makeURLKeep() {
    std::array<bool, 256> keep{};
    for (int c = 'a'; c <= 'z'; ++c) {
        keep[c] = true;
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
        keep[c] = true;
    }
    for (int c = '0'; c <= '9'; ++c) {
        keep[c] = true;
    }
    for (char c : std::string_view("-._~!#$&*+,/:;=?@[]")) {
        keep[static_cast<unsigned char>(c)] = true;
    }
    return keep;
}
constexpr std::array<bool, 256> urlKeep = makeURLKeep();

// schemeAllowed compares with simple case folding. The only non-ASCII code
// point that folds onto a letter of "http", "https" or "mailto" is U+017F
// (long s, folds to "s"), written as the two bytes C5 BF.
bool schemeAllowed(std::string_view scheme) {
    std::string folded;
    folded.reserve(scheme.size());
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (static_cast<unsigned char>(scheme[i]) == 0xC5 && i + 1 < scheme.size() &&
            static_cast<unsigned char>(scheme[i + 1]) == 0xBF) {
            folded.push_back('s');
            ++i;
            continue;
        }
        folded.push_back(scheme[i]);
    }
    return ascii::EqualFold(folded, "http") || ascii::EqualFold(folded, "https") || ascii::EqualFold(folded, "mailto");
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s) {
    // Runs of bytes that need nothing are copied whole; pages are mostly such runs.
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        std::string_view replacement;
        switch (s[i]) {
            case '\0':
                replacement = "\xEF\xBF\xBD";
                break;
            case '"':
                replacement = "&#34;";
                break;
            case '&':
                replacement = "&amp;";
                break;
            case '\'':
                replacement = "&#39;";
                break;
            case '+':
                replacement = "&#43;";
                break;
            case '<':
                replacement = "&lt;";
                break;
            case '>':
                replacement = "&gt;";
                break;
            default:
                continue;
        }
        out.append(s.substr(run, i - run));
        out.append(replacement);
        run = i + 1;
    }
    out.append(s.substr(run));
}

std::string Escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    AppendEscaped(out, s);
    return out;
}

std::string_view FilterURL(std::string_view s) {
    size_t colon = s.find(':');
    if (colon == std::string_view::npos) {
        return s;
    }
    std::string_view scheme = s.substr(0, colon);
    if (scheme.find('/') != std::string_view::npos) {
        return s;
    }
    return schemeAllowed(scheme) ? s : FailSafeURL;
}

void AppendNormalizedURL(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (urlKeep[c]) {
            out.push_back(static_cast<char>(c));
        } else if (c == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
            out.push_back('%');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0f]);
        }
    }
}

void AppendURLAttribute(std::string& out, std::string_view s) {
    std::string normalized;
    normalized.reserve(s.size() + 8);
    AppendNormalizedURL(normalized, FilterURL(s));
    AppendEscaped(out, normalized);
}

}  // namespace html
