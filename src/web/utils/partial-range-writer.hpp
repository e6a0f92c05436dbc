#pragma once

#include <cstdint>
#include <string_view>

#include "platform/http/response.hpp"
#include "web/utils/content-range-value.hpp"

namespace web::utils {

// PartialRangeWriter sits in front of a sink and lets through only the
// bytes of a stream whose offsets fall in [Start, Start + Length), however
// the stream is chunked. It tells its caller every chunk was taken, so the
// producer of the stream need not know that most of it is dropped.
//
// The fields are the writer's running state; make one with
// NewPartialRangeWriter rather than by hand.
class PartialRangeWriter : public http::ByteSink {
  public:
    // Write passes on the part of bytes that lies in the range, in one
    // write. It reports all of bytes taken, or passedWriter's error.
    Result<size_t> Write(std::string_view bytes) override;

    http::ByteSink* passedWriter = nullptr;
    // The stream offset of the next byte to arrive. After the chunk that
    // completes the range it rests at the range's end and lags the stream,
    // which is harmless: nothing later can fall inside.
    int64_t passedWriterIndex = 0;
    int64_t exclusiveLastIndex = 0;  // stream offset just past the range
    ContentRangeValue httpRange;
};

// NewPartialRangeWriter makes a writer for a stream that starts at offset
// 0. passedWriter must outlive it.
PartialRangeWriter NewPartialRangeWriter(http::ByteSink& passedWriter, ContentRangeValue httpRange);

}  // namespace web::utils
