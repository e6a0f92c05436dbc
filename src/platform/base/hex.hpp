#pragma once

#include <cstddef>
#include <string>

// Hexadecimal digits: percent-encoding, digests, boundaries, escapes.
namespace hex {

inline constexpr char LowerDigits[] = "0123456789abcdef";
inline constexpr char UpperDigits[] = "0123456789ABCDEF";

// DigitValue is the value of a hexadecimal digit of either case, -1 for
// any other byte.
constexpr int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

constexpr bool IsDigit(char c) { return DigitValue(c) >= 0; }

// AppendByte appends the two digits of b, taken from digits.
inline void AppendByte(std::string& out, unsigned char b, const char (&digits)[17] = LowerDigits) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
}

// EncodeTo writes the two lower-case digits of each of the n bytes to out,
// which holds 2 * n characters.
inline void EncodeTo(char* out, const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = LowerDigits[bytes[i] >> 4];
        out[2 * i + 1] = LowerDigits[bytes[i] & 0x0f];
    }
}

}  // namespace hex
