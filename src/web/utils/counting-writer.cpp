/*
 * Adds up the sizes of the chunks written, drops their bytes and never fails.
 */
#include "web/utils/counting-writer.hpp"

namespace web::utils {

Result<size_t> CountingWriter::Write(std::string_view bytes) {
    Length += static_cast<int64_t>(bytes.size());
    return bytes.size();
}

}  // namespace web::utils
