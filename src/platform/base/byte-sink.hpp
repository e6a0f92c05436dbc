#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/base/error.hpp"

// The two ends of a body made piece by piece: what takes the bytes and what
// makes them. They are shared by the HTTP server and the modules that make
// bodies for it, which need not know of HTTP.

// ByteSink takes a chunk of bytes and reports how many it accepted.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual Result<size_t> Write(std::string_view bytes) = 0;
};

// BodySource makes a body piece by piece, for answers far larger than what
// they are made from, so that they need not be held whole.
class BodySource {
  public:
    virtual ~BodySource() = default;
    // Size is the exact number of bytes the source makes in all.
    virtual uint64_t Size() const = 0;
    // Next writes the following bytes to out, stopping between pieces once
    // max bytes are written (a piece that never splits, such as a header
    // block, may go past it), and tells whether more follow. A failing
    // write to out ends the body as the source sees fit.
    virtual bool Next(ByteSink& out, size_t max) = 0;
};
