#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/base/error.hpp"
#include "platform/http/header-map.hpp"
#include "platform/http/request.hpp"

namespace http {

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

// ResponseWriter is how a handler answers. The status line goes out once;
// the headers sent are those in Header() at that moment. Writing before
// WriteHeader sends status 200 first.
class ResponseWriter : public ByteSink {
  public:
    virtual HeaderMap& Header() = 0;
    virtual void WriteHeader(int status) = 0;

    // WriteFrom writes the source's bytes after what was written so far. A
    // writer may keep the source and draw on it after the handler returns,
    // so the source owns everything it reads. Here it is drained at once,
    // unbounded, so the writes are those the source would make writing the
    // whole body itself.
    virtual void WriteFrom(std::unique_ptr<BodySource> source) {
        while (source && source->Next(*this, std::numeric_limits<size_t>::max())) {
        }
    }
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

}  // namespace http
