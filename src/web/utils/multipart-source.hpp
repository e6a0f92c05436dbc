#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/response.hpp"
#include "web/utils/content-range-value.hpp"

namespace web::utils {

// MultipartBody is what a multipart/byteranges body is made from: the
// ranges in the order they are sent, the boundary and the part type the
// status line announced, and the body's exact length.
struct MultipartBody {
    std::vector<ContentRangeValue> Ranges;
    std::string Boundary;
    std::string PartContentType;
    int64_t PageLength = 0;
    int64_t BodyLength = 0;
};

// NewMultipartSource makes the multipart/byteranges body a part's piece at
// a time, in the writes the multipart writer makes for the whole body. It
// outlives the handler that made it, so it keeps its own copy of the page
// and of the ranges; a failed write ends the body as the writer's would.
std::unique_ptr<http::BodySource> NewMultipartSource(MultipartBody body, std::string_view page);

}  // namespace web::utils
