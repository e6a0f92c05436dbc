#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// What every fuzz target shares: the way a broken property stops the run,
// and the way an input is cut into the fields a target feeds its module.
namespace fuzz {

// Quoted shows bytes with the unprintable ones escaped, for the report of a
// broken property.
inline std::string Quoted(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '"' || b == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (b >= 0x20 && b < 0x7f) {
            out.push_back(c);
        } else {
            out.append("\\x").push_back(hex[b >> 4]);
            out.push_back(hex[b & 15]);
        }
    }
    out.push_back('"');
    return out;
}

[[noreturn]] inline void Broken(const char* file, int line, const char* property, const std::string& detail) {
    std::fprintf(stderr, "\n%s:%d: property broken: %s\n%s\n", file, line, property, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

// Fields cuts an input at every unit separator byte (0x1f), so a seed can
// be written by hand and every other byte, NUL and line ends included,
// stays available inside a field. Missing fields read as empty.
class Fields {
  public:
    Fields(const uint8_t* data, size_t size) : rest(reinterpret_cast<const char*>(data), size) {}

    std::string_view Next() {
        if (done) {
            return {};
        }
        const size_t sep = rest.find('\x1f');
        if (sep == std::string_view::npos) {
            done = true;
            return rest;
        }
        const std::string_view field = rest.substr(0, sep);
        rest.remove_prefix(sep + 1);
        return field;
    }

    // Has reads a field as a set of one-letter flags.
    static bool Has(std::string_view flags, char letter) { return flags.find(letter) != std::string_view::npos; }

    // Number reads the next field as decimal digits (other bytes ignored),
    // saturating at the largest uint64_t.
    uint64_t Number() {
        uint64_t n = 0;
        for (char c : Next()) {
            if (c < '0' || c > '9') {
                continue;
            }
            const auto d = static_cast<uint64_t>(c - '0');
            if (n > (UINT64_MAX - d) / 10) {
                return UINT64_MAX;
            }
            n = n * 10 + d;
        }
        return n;
    }

  private:
    std::string_view rest;
    bool done = false;
};

inline std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        const size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace fuzz

// FUZZ_CHECK stops the run when a property does not hold; detail is only
// built then.
#define FUZZ_CHECK(cond, detail)                                 \
    do {                                                         \
        if (!(cond)) {                                           \
            ::fuzz::Broken(__FILE__, __LINE__, #cond, (detail)); \
        }                                                        \
    } while (false)
