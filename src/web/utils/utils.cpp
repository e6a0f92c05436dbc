#include "web/utils/utils.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/base/coarse-clock.hpp"
#include "platform/base/decimal.hpp"
#include "platform/httpdate/httpdate.hpp"

namespace web::utils {

namespace {

// nanosBetween gives now - t in nanoseconds, clamped to the 64-bit range
// instead of overflowing when the clocks are centuries apart.
int64_t nanosBetween(TimePoint now, TimePoint t) {
    using namespace std::chrono;
    // Wall-clock readings are compared at microsecond-or-finer precision;
    // sys_time's rep is 64-bit nanoseconds here, so the subtraction itself
    // could overflow: do it in 128 bits.
    const __int128 a = duration_cast<nanoseconds>(now.time_since_epoch()).count();
    const __int128 b = duration_cast<nanoseconds>(t.time_since_epoch()).count();
    const __int128 d = a - b;
    if (d > std::numeric_limits<int64_t>::max()) {
        return std::numeric_limits<int64_t>::max();
    }
    if (d < std::numeric_limits<int64_t>::min()) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(d);
}

}  // namespace

TimePoint ZeroTime() {
    // Year 1 lies outside what a nanosecond system clock can hold, so the
    // zero point is represented by the clock's minimum.
    return TimePoint::min();
}

void SetNeverCacheHeader(http::HeaderMap& header) {
    header.Set("Cache-Control", "max-age=0, no-cache, no-store, must-revalidate");
    header.Set("Pragma", "no-cache");
}

void SetLastModifiedHeader(http::HeaderMap& header, TimePoint t) {
    if (t == ZeroTime()) {
        return;
    }
    // Callers pass the same time over and over (the start time), so each
    // thread keeps the text of the last one.
    struct formatted {
        TimePoint time = ZeroTime();
        char text[httpdate::FormattedLength] = {};
    };
    thread_local formatted last;
    if (last.time != t) {
        httpdate::FormatTo(t, last.text);
        last.time = t;
    }
    header.Set("Last-Modified", std::string_view(last.text, sizeof last.text));
}

void SetCacheHeaderWithAge(http::HeaderMap& header, uint64_t maxAge, TimePoint t) {
    setCacheHeaderWithAgeAt(header, maxAge, t, CoarseNow());
}

void SetCacheControlHeader(http::HeaderMap& header, uint64_t maxAge) {
    static constexpr std::string_view head = "max-age=";
    static constexpr std::string_view tail = ", must-revalidate";
    const decimal::Digits digits(maxAge);
    const std::string_view age = digits;
    char value[head.size() + decimal::MaxDigits + tail.size()];
    char* end = std::copy(head.begin(), head.end(), value);
    end = std::copy(age.begin(), age.end(), end);
    end = std::copy(tail.begin(), tail.end(), end);
    header.Set("Cache-Control", std::string_view(value, static_cast<size_t>(end - value)));
}

uint64_t AgeSeconds(uint64_t maxAge, TimePoint t, TimePoint now) {
    const int64_t nanos = nanosBetween(now, t);
    const double secs = static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9;
    const int64_t whole = static_cast<int64_t>(secs);
    // The absolute value of INT64_MIN does not fit; its magnitude as an
    // unsigned number is what the unsigned modulo wants anyway.
    const uint64_t magnitude = whole < 0 ? uint64_t{0} - static_cast<uint64_t>(whole) : static_cast<uint64_t>(whole);
    return magnitude % maxAge;
}

void setCacheHeaderWithAgeAt(http::HeaderMap& header, uint64_t maxAge, TimePoint t, TimePoint now) {
    SetCacheControlHeader(header, maxAge);
    if (maxAge == 0) {
        return;
    }
    header.Set("Age", decimal::Digits(AgeSeconds(maxAge, t, now)));
}

void SwitchToNonCachingHeaders(http::HeaderMap& header) {
    SetNeverCacheHeader(header);
    for (std::string_view name : {"Last-Modified", "Age", "Expires", "ETag"}) {
        if (!header.Get(name).empty()) {
            header.Del(name);
        }
    }
}

}  // namespace web::utils
