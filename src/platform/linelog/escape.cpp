#include "platform/linelog/escape.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/base/hex.hpp"

namespace linelog {

namespace {

// plainTable marks the bytes that stand for themselves in both forms:
// printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> plainTable = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x7F; ++c) {
        t[static_cast<size_t>(c)] = c != '"' && c != '\\';
    }
    return t;
}();

bool plain(char ch) { return plainTable[static_cast<uint8_t>(ch)]; }

char* copy(char* at, std::string_view bytes) {
    std::memcpy(at, bytes.data(), bytes.size());
    return at + bytes.size();
}

#if defined(__SSE2__)
// specialMask marks, bit by bit, which of the sixteen bytes at p do not
// stand for themselves.
unsigned specialMask(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // As signed bytes, everything from 0x80 up is below the space too.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

// copyPlain copies the bytes from i on that stand for themselves, and
// gives the position of the first that does not (or the end): nearly every
// value is plain ASCII, and goes in runs, not a byte at a time. Sixteen
// bytes are looked at, and stored, at a time: the escapes' bounds give each
// byte not yet escaped at least a byte of room, so a block stored whole
// before it is judged stays within them. The last few bytes of a longer
// value are judged as the end of its last sixteen.
[[gnu::always_inline]] inline size_t copyPlain(char*& at, std::string_view bytes, size_t i) {
    const size_t n = bytes.size();
#if defined(__SSE2__)
    constexpr size_t block = 16;
    for (; n - i >= block; i += block, at += block) {
        std::memcpy(at, bytes.data() + i, block);
        if (const unsigned mask = specialMask(bytes.data() + i); mask != 0) {
            const auto run = static_cast<size_t>(__builtin_ctz(mask));
            at += run;
            return i + run;
        }
    }
    if (i < n && n >= block) {
        const unsigned mask = specialMask(bytes.data() + n - block) >> (i - (n - block));
        const size_t run = mask == 0 ? n - i : static_cast<size_t>(__builtin_ctz(mask));
        at = copy(at, bytes.substr(i, run));
        return i + run;
    }
#endif
    const size_t start = i;
    while (i < n && plain(bytes[i])) {
        ++i;
    }
    at = copy(at, bytes.substr(start, i - start));
    return i;
}

char* writeU(char* at, uint32_t code) {
    *at++ = '\\';
    *at++ = 'u';
    for (int shift = 12; shift >= 0; shift -= 4) {
        *at++ = hex::LowerDigits[(code >> shift) & 0xF];
    }
    return at;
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

// appendQuoted writes the escape of bytes between double quotes at the end
// of out.
template <size_t (*bound)(size_t), char* (*escape)(char*, std::string_view)>
void appendQuoted(std::string& out, std::string_view bytes) {
    const size_t start = out.size();
    out.resize_and_overwrite(start + bound(bytes.size()) + 2, [&](char* buf, size_t) {
        char* at = buf + start;
        *at++ = '"';
        at = escape(at, bytes);
        *at++ = '"';
        return static_cast<size_t>(at - buf);
    });
}

}  // namespace

char* EscapeJSON(char* at, std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        if ((i = copyPlain(at, bytes, i)) == bytes.size()) {
            break;
        }
        const auto c = static_cast<uint8_t>(bytes[i]);
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                *at++ = '\\';
                *at++ = static_cast<char>(c);
            } else {
                at = writeU(at, c);  // a control character or DEL
            }
            ++i;
            continue;
        }
        uint32_t code = 0;
        const size_t n = utf8Length(bytes.substr(i), code);
        if (n == 0) {
            at = writeU(at, 0xFFFD);
            ++i;
        } else if (code == 0x2028 || code == 0x2029) {
            at = writeU(at, code);
            i += n;
        } else {
            at = copy(at, bytes.substr(i, n));
            i += n;
        }
    }
    return at;
}

char* EscapeQuoted(char* at, std::string_view bytes) {
    for (size_t i = 0; i < bytes.size();) {
        if ((i = copyPlain(at, bytes, i)) == bytes.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(bytes[i++]);
        *at++ = '\\';
        *at++ = 'x';
        hex::EncodeTo(at, &c, 1);
        at += 2;
    }
    return at;
}

void AppendJSONString(std::string& out, std::string_view bytes) {
    appendQuoted<JSONEscapedBound, EscapeJSON>(out, bytes);
}

void AppendQuotedText(std::string& out, std::string_view bytes) {
    appendQuoted<QuotedEscapedBound, EscapeQuoted>(out, bytes);
}

}  // namespace linelog
