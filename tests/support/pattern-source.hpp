#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/http/response.hpp"

// PatternSource is a body source for tests of writers that keep a source:
// its bytes depend on their position only, so any chunking of them can be
// checked against Pattern, and it can be made to end early or throw.
namespace testsupport {

class PatternSource final : public http::BodySource {
  public:
    // PatternSource promises size bytes, writes them piece bytes at a time,
    // ends after endAfter of them and throws on reaching throwAt.
    PatternSource(uint64_t size, size_t piece, uint64_t endAfter = UINT64_MAX, uint64_t throwAt = UINT64_MAX)
        : size(size), piece(piece), end(std::min(size, endAfter)), throwAt(throwAt) {}

    static std::string Pattern(uint64_t from, uint64_t count) {
        std::string out(static_cast<size_t>(count), '\0');
        for (uint64_t i = 0; i < count; ++i) {
            out[static_cast<size_t>(i)] = static_cast<char>((from + i) % 251);
        }
        return out;
    }

    uint64_t Size() const override { return size; }
    bool Next(http::ByteSink& out, size_t max) override {
        for (size_t written = 0; written < max && at < end;) {
            if (at >= throwAt) {
                throw std::runtime_error("pattern source fails on purpose");
            }
            const uint64_t n = std::min<uint64_t>({piece, end - at, throwAt - at});
            if (!out.Write(Pattern(at, n))) {
                return false;
            }
            at += n;
            written += static_cast<size_t>(n);
        }
        return at < end;
    }

  private:
    uint64_t size;
    size_t piece;
    uint64_t end;
    uint64_t throwAt;
    uint64_t at = 0;
};

}  // namespace testsupport
