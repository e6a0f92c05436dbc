#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/byte-sink.hpp"
#include "platform/base/error.hpp"

// A MIME multipart body writer. The body is
//   --B CRLF headers CRLF bytes  CRLF --B CRLF headers CRLF bytes ...  CRLF --B-- CRLF
// so its length depends only on the boundary's length, the header lines and
// the part sizes; a dry run over a counting sink measures it exactly.
namespace multipart {

// BoundaryLength is the length of every boundary NewRandomBoundary makes.
constexpr size_t BoundaryLength = 60;

// NewRandomBoundary gives 60 lower-case hex digits from 30 bytes of the
// system's cryptographic random source. It fails only when that source does.
Result<std::string> NewRandomBoundary();

struct HeaderLine {
    std::string_view Name;
    std::string_view Value;
};

// Writer writes one multipart body to a sink, part after part. It does not
// check the boundary: callers pass one from NewRandomBoundary or one of the
// same length for measuring.
class Writer {
  public:
    Writer(ByteSink& sink, std::string boundary);

    std::string_view Boundary() const { return boundary; }

    // CreatePart ends the previous part and writes the delimiter and the
    // header lines, sorted by name, in one write. It fails when the sink
    // fails, or when the previous part's bytes could not be written.
    Result<void> CreatePart(std::vector<HeaderLine> header);

    // Write adds bytes to the current part.
    Result<size_t> Write(std::string_view bytes);

    // Close writes the closing delimiter, except after a part whose bytes
    // could not be written: that part's error is returned instead, since a
    // body cut short mid-part cannot be closed properly anyway.
    Result<void> Close();

  private:
    ByteSink& sink;
    std::string boundary;
    bool inPart = false;
    bool closed = false;
    std::optional<Error> partError;
};

}  // namespace multipart
