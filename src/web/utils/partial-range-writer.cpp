#include "web/utils/partial-range-writer.hpp"

#include <algorithm>

namespace web::utils {

PartialRangeWriter NewPartialRangeWriter(http::ByteSink& passedWriter, ContentRangeValue httpRange) {
    PartialRangeWriter w;
    w.passedWriter = &passedWriter;
    w.passedWriterIndex = 0;
    w.exclusiveLastIndex = httpRange.Start + httpRange.Length;
    w.httpRange = httpRange;
    return w;
}

Result<size_t> PartialRangeWriter::Write(std::string_view bytes) {
    const int64_t i = passedWriterIndex;
    const auto n = static_cast<int64_t>(bytes.size());
    const int64_t from = std::max<int64_t>(httpRange.Start - i, 0);
    const int64_t to = std::min<int64_t>(exclusiveLastIndex - i, n);
    if (from >= to) {
        passedWriterIndex = i + n;
        return bytes.size();
    }
    const Result<size_t> passed =
        passedWriter->Write(bytes.substr(static_cast<size_t>(from), static_cast<size_t>(to - from)));
    const int64_t base = std::max(httpRange.Start, i);
    if (!passed) {
        // The sink's error does not say how much of the stretch it took;
        // counting none keeps the index from claiming bytes that may be lost.
        passedWriterIndex = base;
        return passed;
    }
    passedWriterIndex = base + static_cast<int64_t>(*passed);
    return bytes.size();
}

}  // namespace web::utils
