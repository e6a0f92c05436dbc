#pragma once

#include <string>
#include <string_view>

// ASCII-only case handling: host names, header names and schemes are
// compared this way, never by the locale. And the blanks around a header
// value.
namespace ascii {

constexpr char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
constexpr char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

inline std::string ToLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = ToLower(c);
    }
    return out;
}

constexpr bool EqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && ToLower(a[i]) != ToLower(b[i])) {
            return false;
        }
    }
    return true;
}

// TrimBlanks drops the spaces and tabs at both ends of s, the optional
// white space around a header value.
constexpr std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace ascii
