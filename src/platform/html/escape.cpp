#include "platform/html/escape.hpp"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/base/ascii.hpp"
#include "platform/base/hex.hpp"

namespace html {

namespace {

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

// special marks the bytes that have a replacement in text and attribute
// values. A table of single bytes stays in the first-level cache, so the
// scan over the safe bytes costs one load and one test per byte.
constexpr std::array<bool, 256> makeSpecial() {
    std::array<bool, 256> t{};
    for (char c : std::string_view("\0\"&'+<>", 7)) {
        t[static_cast<unsigned char>(c)] = true;
    }
    return t;
}
constexpr std::array<bool, 256> special = makeSpecial();

// plainInURL marks the bytes a URL attribute carries unchanged: kept by
// normalizing and without a replacement when escaped.
constexpr std::array<bool, 256> makePlainInURL() {
    std::array<bool, 256> t{};
    for (size_t c = 0; c < t.size(); ++c) {
        t[c] = urlKeep[c] && !special[c];
    }
    return t;
}
constexpr std::array<bool, 256> plainInURL = makePlainInURL();

// firstSpecial gives the place of the first byte at or after from that has
// a replacement, or the size of s. Sixteen bytes are tested at a time where
// the processor allows: the scan is most of the cost of escaping a page.
size_t firstSpecial(std::string_view s, size_t from) {
    const char* p = s.data();
    const size_t n = s.size();
    size_t i = from;
#if defined(__SSE2__)
    const __m128i nul = _mm_setzero_si128();
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i apos = _mm_set1_epi8('\'');
    const __m128i plus = _mm_set1_epi8('+');
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, quote));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, apos)));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, plus), _mm_cmpeq_epi8(v, lt)));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, gt));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) {
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
#endif
    for (; i < n; ++i) {
        if (special[static_cast<unsigned char>(p[i])]) {
            return i;
        }
    }
    return n;
}

std::string_view replacementOf(char c) {
    switch (c) {
        case '\0':
            return "\xEF\xBF\xBD";
        case '"':
            return "&#34;";
        case '&':
            return "&amp;";
        case '\'':
            return "&#39;";
        case '+':
            return "&#43;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        default:
            return {};
    }
}

// foldsTo tells whether scheme, under simple case folding, is lowerWord.
// The only non-ASCII code point that folds onto a letter of "http",
// "https" or "mailto" is U+017F (long s, folds to "s"), written as the two
// bytes C5 BF. Folding as it compares spares building the folded text.
bool foldsTo(std::string_view scheme, std::string_view lowerWord) {
    size_t j = 0;
    for (size_t i = 0; i < scheme.size(); ++i, ++j) {
        char c = ascii::ToLower(scheme[i]);
        if (static_cast<unsigned char>(c) == 0xC5 && i + 1 < scheme.size() &&
            static_cast<unsigned char>(scheme[i + 1]) == 0xBF) {
            c = 's';
            ++i;
        }
        if (j == lowerWord.size() || c != lowerWord[j]) {
            return false;
        }
    }
    return j == lowerWord.size();
}

bool schemeAllowed(std::string_view scheme) {
    return foldsTo(scheme, "http") || foldsTo(scheme, "https") || foldsTo(scheme, "mailto");
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s) {
    // Runs of bytes that need nothing are copied whole; pages are mostly such runs.
    size_t run = 0;
    for (size_t i = firstSpecial(s, 0); i < s.size(); i = firstSpecial(s, i + 1)) {
        out.append(s.data() + run, i - run);
        out.append(replacementOf(s[i]));
        run = i + 1;
    }
    out.append(s.data() + run, s.size() - run);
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
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (urlKeep[c]) {
            out.push_back(static_cast<char>(c));
        } else if (c == '%' && i + 2 < s.size() && hex::IsDigit(s[i + 1]) && hex::IsDigit(s[i + 2])) {
            out.push_back('%');
        } else {
            out.push_back('%');
            hex::AppendByte(out, c);
        }
    }
}

void AppendURLAttribute(std::string& out, std::string_view s) {
    // Normalizing leaves only kept bytes, "%" and hex digits, so escaping
    // its output can be done byte by byte in the same pass: of those bytes
    // only the kept "&" and "+" have a replacement. Bytes that stay as they
    // are go out in runs.
    s = FilterURL(s);
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (plainInURL[c] || (c == '%' && i + 2 < s.size() && hex::IsDigit(s[i + 1]) && hex::IsDigit(s[i + 2]))) {
            continue;
        }
        out.append(s.data() + run, i - run);
        run = i + 1;
        if (urlKeep[c]) {
            out.append(replacementOf(static_cast<char>(c)));
        } else {
            const char escaped[3] = {'%', hex::LowerDigits[c >> 4], hex::LowerDigits[c & 0x0f]};
            out.append(escaped, 3);
        }
    }
    out.append(s.data() + run, s.size() - run);
}

}  // namespace html
