/*
 * Turns duration text into a signed nanosecond count using integer arithmetic alone. ParseDuration
 * strips the sign, then consumes one number-and-unit group per round, with unitNanos giving the
 * unit's size and fractionNanos the part after the point. Group values add up in an unsigned total
 * whose limit is 2^63, and the sign is applied last. Bad syntax, an unknown unit and overflow all
 * end in the same error, which quotes the text.
 */
#include "platform/duration/parse-duration.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace duration {

namespace {

// Magnitudes are accumulated unsigned; 2^63 itself is allowed so that the
// most negative duration can be written.
constexpr uint64_t maxMagnitude = uint64_t{1} << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The match is exact and case-sensitive, and an empty name matches nothing, so a number without a
// unit is refused by the caller.
std::optional<uint64_t> unitNanos(std::string_view unit) {
    struct entry {
        std::string_view Name;
        uint64_t Nanos;
    };
    static constexpr entry units[] = {
        {"ns", 1},
        {"us", 1'000},
        {"\xC2\xB5s", 1'000},  // micro sign
        {"\xCE\xBCs", 1'000},  // Greek small letter mu
        {"ms", 1'000'000},
        {"s", 1'000'000'000},
        {"m", 60'000'000'000},
        {"h", 3'600'000'000'000},
    };
    for (const entry& u : units) {
        if (u.Name == unit) {
            return u.Nanos;
        }
    }
    return std::nullopt;
}

// fractionNanos computes floor(0.digits * unit) exactly, however many digits
// there are, by dividing from the last digit forward; the running value
// stays below unit, so nothing overflows.
uint64_t fractionNanos(std::string_view digits, uint64_t unit) {
    uint64_t acc = 0;
    // For "75" and unit 1000, the 5 gives 5000 / 10 = 500, then the 7 gives (7000 + 500) / 10 =
    // 750.
    for (size_t i = digits.size(); i > 0; --i) {
        acc = (static_cast<uint64_t>(digits[i - 1] - '0') * unit + acc) / 10;
    }
    return acc;
}

Error invalid(std::string_view text) { return Error{"invalid duration \"" + std::string(text) + "\""}; }

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Zero is the one number allowed without a unit, with or without a sign; "00" falls through
    // and fails for lack of one.
    if (s == "0") {
        return std::chrono::nanoseconds{0};
    }
    if (s.empty()) {
        return std::unexpected(invalid(text));
    }
    uint64_t total = 0;
    while (!s.empty()) {
        size_t i = 0;
        uint64_t whole = 0;
        bool overflow = false;
        while (i < s.size() && isDigit(s[i])) {
            const uint64_t digit = static_cast<uint64_t>(s[i] - '0');
            // Tests whole * 10 + digit against the limit without computing it. After
            // 922337203685477580, the digit 8 reaches 2^63 exactly and passes, while 9 is refused.
            if (whole > (maxMagnitude - digit) / 10) {
                overflow = true;
            } else {
                whole = whole * 10 + digit;
            }
            ++i;
        }
        const bool haveWhole = i > 0;
        std::string_view fraction;
        if (i < s.size() && s[i] == '.') {
            const size_t start = ++i;
            while (i < s.size() && isDigit(s[i])) {
                ++i;
            }
            fraction = s.substr(start, i - start);
        }
        // One side of the point may be missing, as in ".5s" or "1.s", but not both.
        if (!haveWhole && fraction.empty()) {
            return std::unexpected(invalid(text));
        }
        const size_t unitStart = i;
        // The unit runs up to the next digit or point, so "1h30m" splits after "h", while "1h-30m"
        // yields the unknown unit "h-".
        while (i < s.size() && s[i] != '.' && !isDigit(s[i])) {
            ++i;
        }
        const std::optional<uint64_t> unit = unitNanos(s.substr(unitStart, i - unitStart));
        if (!unit || overflow || whole > maxMagnitude / *unit) {
            return std::unexpected(invalid(text));
        }
        // The product is at most 2^63 and the fraction is less than one unit, so this sum cannot
        // wrap before the check below.
        const uint64_t group = whole * *unit + fractionNanos(fraction, *unit);
        if (group > maxMagnitude || total > maxMagnitude - group) {
            return std::unexpected(invalid(text));
        }
        total += group;
        s.remove_prefix(i);
    }
    if (negative) {
        // -(2^63) is representable; negate in unsigned arithmetic to reach it.
        return std::chrono::nanoseconds{static_cast<int64_t>(~total + 1)};
    }
    // The positive range ends one short of the negative, at 2^63 - 1.
    if (total > maxMagnitude - 1) {
        return std::unexpected(invalid(text));
    }
    return std::chrono::nanoseconds{static_cast<int64_t>(total)};
}

}  // namespace duration
