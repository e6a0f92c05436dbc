#include "platform/duration/format-duration.hpp"

#include <cstdint>

#include "platform/base/decimal.hpp"

namespace duration {

namespace {

constexpr uint64_t nanosPerMicro = 1000;
constexpr uint64_t nanosPerMilli = 1000 * nanosPerMicro;
constexpr uint64_t nanosPerSecond = 1000 * nanosPerMilli;

// appendScaled writes v / 10^places with the fraction's trailing zeros, and
// the point itself when nothing is left after it, dropped.
void appendScaled(std::string& out, uint64_t v, int places) {
    uint64_t scale = 1;
    for (int i = 0; i < places; ++i) {
        scale *= 10;
    }
    decimal::Append(out, v / scale);
    uint64_t fraction = v % scale;
    if (fraction == 0) {
        return;
    }
    int width = places;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --width;
    }
    out.push_back('.');
    decimal::AppendPadded(out, fraction, static_cast<size_t>(width));
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
    const int64_t count = d.count();
    if (count == 0) {
        return "0s";
    }
    // The magnitude is taken in unsigned arithmetic so that the most negative
    // count, which has no positive counterpart, still formats correctly.
    const uint64_t magnitude = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);

    std::string out;
    if (count < 0) {
        out.push_back('-');
    }
    if (magnitude < nanosPerMicro) {
        decimal::Append(out, magnitude);
        out.append("ns");
    } else if (magnitude < nanosPerMilli) {
        appendScaled(out, magnitude, 3);
        out.append("\xc2\xb5s");  // the micro sign, U+00B5, in UTF-8
    } else if (magnitude < nanosPerSecond) {
        appendScaled(out, magnitude, 6);
        out.append("ms");
    } else {
        const uint64_t totalSeconds = magnitude / nanosPerSecond;
        const uint64_t minutes = totalSeconds / 60;
        const uint64_t hours = minutes / 60;
        if (hours > 0) {
            decimal::Append(out, hours);
            out.push_back('h');
        }
        if (minutes > 0) {
            decimal::Append(out, minutes % 60);
            out.push_back('m');
        }
        appendScaled(out, (totalSeconds % 60) * nanosPerSecond + magnitude % nanosPerSecond, 9);
        out.push_back('s');
    }
    return out;
}

}  // namespace duration
