#pragma once

#include <cstdint>
#include <string_view>

#include "platform/http/response.hpp"

namespace web::utils {

// CountingWriter is a sink that keeps only how many bytes reached it, for
// measuring a body before its status line goes out.
class CountingWriter : public http::ByteSink {
  public:
    Result<size_t> Write(std::string_view bytes) override;

    int64_t Length = 0;
};

}  // namespace web::utils
