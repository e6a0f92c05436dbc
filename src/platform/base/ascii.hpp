#pragma once

#include <string>
#include <string_view>

// ASCII-only case handling: host names, header names and schemes are
// compared this way, never by the locale.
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

}  // namespace ascii
