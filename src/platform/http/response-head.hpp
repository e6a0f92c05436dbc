#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/coarse-clock.hpp"
#include "platform/http/header-map.hpp"
#include "platform/httpdate/httpdate.hpp"

// The form of a response's head: its status line, its header lines and its
// Date. Handlers' answers and the server's own short answers are written
// with the same functions, so the two cannot drift apart.
namespace http {

// AppendStatusLine appends "HTTP/1.x code text" and CR LF; a code without
// a text of its own is named "status code NNN".
void AppendStatusLine(std::string& out, int protoMinor, int status);

// AppendHeaderLine appends "name: value" and CR LF. A line break inside the
// value would let it forge headers of its own, so it becomes a space.
void AppendHeaderLine(std::string& out, std::string_view name, std::string_view value);

// AppendHeaderLines appends a line for each of the map's entries, in its
// order, as AppendHeaderLine does: the lines a handler may form ahead for
// WriteHeaderWithLines.
void AppendHeaderLines(std::string& out, const HeaderMap& header);

// CopyHeaderValue writes value at out as AppendHeaderLine does and gives
// the end, for writers that size a block of lines before filling it.
char* CopyHeaderValue(char* out, std::string_view value);

void AppendNumber(std::string& out, uint64_t v);

// DateCache makes the Date header line once per second of its clock.
class DateCache {
  public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    explicit DateCache(Clock now = CoarseNow) : now(std::move(now)) {}

    // Append appends "Date: " with the current time and CR LF.
    void Append(std::string& out);

  private:
    Clock now;
    std::chrono::sys_seconds second{};
    bool made = false;
    static constexpr std::string_view datePrefix = "Date: ";
    // The whole line, so that a response appends it in one go.
    char line[datePrefix.size() + httpdate::FormattedLength + 2] = {};
};

// AppendDate appends the Date header line for the current time, from a
// cache of the calling thread.
void AppendDate(std::string& out);

}  // namespace http
