#include "platform/http/header-map.hpp"

#include <algorithm>

namespace http {

namespace {

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char upperASCII(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

bool EqualFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerASCII(a[i]) != lowerASCII(b[i])) {
            return false;
        }
    }
    return true;
}

std::string CanonicalHeaderName(std::string_view name) {
    std::string out(name);
    bool upper = true;
    for (char& c : out) {
        c = upper ? upperASCII(c) : lowerASCII(c);
        upper = (c == '-');
    }
    return out;
}

void HeaderMap::Set(std::string_view name, std::string_view value) {
    for (Entry& e : entries) {
        if (EqualFoldASCII(e.Name, name)) {
            e.Value.assign(value);
            return;
        }
    }
    entries.push_back(Entry{CanonicalHeaderName(name), std::string(value)});
}

std::string_view HeaderMap::Get(std::string_view name) const {
    for (const Entry& e : entries) {
        if (EqualFoldASCII(e.Name, name)) {
            return e.Value;
        }
    }
    return {};
}

bool HeaderMap::Has(std::string_view name) const {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry& e) { return EqualFoldASCII(e.Name, name); });
}

void HeaderMap::Del(std::string_view name) {
    std::erase_if(entries, [&](const Entry& e) { return EqualFoldASCII(e.Name, name); });
}

void RequestHeaders::Add(std::string_view name, std::string_view value) {
    lines.emplace_back(std::string(name), std::string(value));
}

std::string_view RequestHeaders::Get(std::string_view name) const {
    for (const auto& [n, v] : lines) {
        if (EqualFoldASCII(n, name)) {
            return v;
        }
    }
    return {};
}

size_t RequestHeaders::Count(std::string_view name) const {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const auto& l) { return EqualFoldASCII(l.first, name); }));
}

}  // namespace http
