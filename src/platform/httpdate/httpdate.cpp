/*
 * Converts system clock times to fixed-width HTTP date text and back. Formatting splits a time
 * into calendar day and time of day and writes each field at a fixed offset; parsing checks the
 * same offsets, then the values, and yields nothing on a mismatch. Both directions share the two
 * name tables.
 */
#include "platform/httpdate/httpdate.hpp"

#include <array>

namespace httpdate {

namespace {

// Sunday comes first because FormatTo indexes this table with weekday::c_encoding, where Sunday is
// 0.
constexpr std::array<std::string_view, 7> dayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// v must be below 100: 7 gives "07", but 100 would put a non-digit in the first place.
void put2(char* out, unsigned v) {
    out[0] = static_cast<char>('0' + v / 10);
    out[1] = static_cast<char>('0' + v % 10);
}

// Signs and spaces are refused. Parse passes two or four characters, so v stays at 9999 or less.
std::optional<unsigned> digits(std::string_view s) {
    unsigned v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

}  // namespace

void FormatTo(Clock::time_point t, char* out) {
    using namespace std::chrono;
    // floor rounds down before 1970 too: half a second before the epoch becomes 23:59:59 on 31
    // December 1969, and the time of day is never negative.
    const sys_seconds secs = floor<seconds>(t);
    const sys_days day = floor<days>(secs);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> hms{secs - day};
    const std::string_view wd = dayNames[weekday{day}.c_encoding()];
    const std::string_view mon = monthNames[static_cast<unsigned>(ymd.month()) - 1];
    int y = static_cast<int>(ymd.year());
    if (y < 0) {
        y = 0;  // outside what an HTTP date can say; never reached by real clocks
    }
    const unsigned year = static_cast<unsigned>(y) % 10000;
    out[0] = wd[0], out[1] = wd[1], out[2] = wd[2], out[3] = ',', out[4] = ' ';
    put2(out + 5, static_cast<unsigned>(ymd.day()));
    out[7] = ' ';
    out[8] = mon[0], out[9] = mon[1], out[10] = mon[2], out[11] = ' ';
    put2(out + 12, year / 100);
    put2(out + 14, year % 100);
    out[16] = ' ';
    put2(out + 17, static_cast<unsigned>(hms.hours().count()));
    out[19] = ':';
    put2(out + 20, static_cast<unsigned>(hms.minutes().count()));
    out[22] = ':';
    put2(out + 23, static_cast<unsigned>(hms.seconds().count()));
    out[25] = ' ', out[26] = 'G', out[27] = 'M', out[28] = 'T';
}

std::string Format(Clock::time_point t) {
    std::string out(FormattedLength, ' ');
    FormatTo(t, out.data());
    return out;
}

// The shape is fixed: "Www, DD Mmm YYYY HH:MM:SS GMT". The weekday must be
// a day name but need not agree with the date.
std::optional<Seconds> Parse(std::string_view s) {
    using namespace std::chrono;
    // The length is tested first, so short-circuiting keeps the later indexes and substr calls in
    // range.
    if (s.size() != FormattedLength || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
        s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT") {
        return std::nullopt;
    }
    bool knownDay = false;
    for (std::string_view d : dayNames) {
        knownDay = knownDay || d == s.substr(0, 3);
    }
    unsigned mon = 0;
    for (unsigned i = 0; i < monthNames.size(); ++i) {
        if (monthNames[i] == s.substr(8, 3)) {
            mon = i + 1;
        }
    }
    auto dd = digits(s.substr(5, 2));
    auto yyyy = digits(s.substr(12, 4));
    auto hh = digits(s.substr(17, 2));
    auto mm = digits(s.substr(20, 2));
    auto ss = digits(s.substr(23, 2));
    // A leap second, written as 60, is refused; the day of the month is left to ymd.ok().
    if (!knownDay || mon == 0 || !dd || !yyyy || !hh || !mm || !ss || *hh > 23 || *mm > 59 || *ss > 59) {
        return std::nullopt;
    }
    const year_month_day ymd{year{static_cast<int>(*yyyy)}, month{mon}, day{*dd}};
    // Catches day 0 and days the month lacks: 29 Feb passes for 2024 but not for 2023.
    if (!ymd.ok()) {
        return std::nullopt;
    }
    return sys_days{ymd} + hours{*hh} + minutes{*mm} + seconds{*ss};
}

}  // namespace httpdate
