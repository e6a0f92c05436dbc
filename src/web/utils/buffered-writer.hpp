#pragma once

#include <string>
#include <string_view>

#include "platform/http/response.hpp"

namespace web::utils {

// BufferedWriter holds a rendered page in memory, so its length and digest
// are known before the status line is sent.
class BufferedWriter : public http::ByteSink {
  public:
    Result<size_t> Write(std::string_view bytes) override {
        Data.append(bytes);
        return bytes.size();
    }

    // GetHashString gives the SHA-1 digest of Data as 40 lower-case hex digits.
    std::string GetHashString() const;
    // AppendHashString writes the same 40 digits at the end of out.
    void AppendHashString(std::string& out) const;

    std::string Data;
};

}  // namespace web::utils
