#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string_view>

#include "platform/base/byte-sink.hpp"
#include "platform/base/error.hpp"
#include "platform/http/header-map.hpp"
#include "platform/http/request.hpp"

namespace http {

using ::BodySource;
using ::ByteSink;

// AnswerNote is what a handler tells the server's observer about its
// answer (which part of the application gave it, say). The server carries
// it to the observer without looking at it; Source points at something the
// application keeps for as long as it serves.
struct AnswerNote {
    const void* Source = nullptr;
    uint32_t Marks = 0;
};

// ResponseWriter is how a handler answers. The status line goes out once;
// the headers sent are those in Header() at that moment. Writing before
// WriteHeader sends status 200 first.
class ResponseWriter : public ByteSink {
  public:
    virtual HeaderMap& Header() = 0;
    virtual void WriteHeader(int status) = 0;

    // WriteHeaderWithLines sends the status as WriteHeader does, followed by
    // header lines the caller formed ahead: pieces that join into whole
    // "Name: value" CR LF lines, sent as they stand after those in Header().
    // A handler answering the same headers over and over forms them once.
    // The lines carry no framing header (Content-Length, Transfer-Encoding,
    // Connection) and no Date: those stay the writer's to decide. Here the
    // lines are set in Header() before the status goes out.
    virtual void WriteHeaderWithLines(int status, std::span<const std::string_view> pieces);

    // WriteFrom writes the source's bytes after what was written so far. A
    // writer may keep the source and draw on it after the handler returns,
    // so the source owns everything it reads. Here it is drained at once,
    // unbounded, so the writes are those the source would make writing the
    // whole body itself.
    virtual void WriteFrom(std::unique_ptr<BodySource> source) {
        while (source && source->Next(*this, std::numeric_limits<size_t>::max())) {
        }
    }

    // Note keeps note for the server's observer; the last one given counts.
    // It changes nothing of the answer, and without an observer it is
    // dropped.
    virtual void Note(AnswerNote note) { (void)note; }
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

}  // namespace http
