#pragma once

#include <cstddef>
#include <functional>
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

// ResponseWriter is how a handler answers. The status line goes out once;
// the headers sent are those in Header() at that moment. Writing before
// WriteHeader sends status 200 first.
class ResponseWriter : public ByteSink {
  public:
    virtual HeaderMap& Header() = 0;
    virtual void WriteHeader(int status) = 0;
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

}  // namespace http
