#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/base/byte-sink.hpp"
#include "platform/base/error.hpp"
#include "platform/http/header-map.hpp"
#include "platform/http/request.hpp"

namespace http {

using ::BodySource;
using ::ByteSink;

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
