#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/http/response.hpp"

namespace http {

// ConnectionResponse is the ResponseWriter the server hands a handler. It
// gathers the response in buffers that one connection reuses from request
// to request, and applies the server's rules when sending: Date, the
// framing headers, HEAD and the statuses without a body. A body source is
// kept and drawn on a chunk at a time while the response goes out.
class ConnectionResponse final : public ResponseWriter {
  public:
    // Begin readies the writer for the next request.
    void Begin(bool headRequest, int protoMinor, bool keepAliveWanted);
    // EndConnection makes this answer the connection's last and says so in
    // its head, whatever the version and whatever the client asked.
    void EndConnection() {
        keepAlive = false;
        sayClose = true;
    }

    HeaderMap& Header() override { return header; }
    void WriteHeader(int status) override;
    void WriteHeaderWithLines(int status, std::span<const std::string_view> pieces) override;
    Result<size_t> Write(std::string_view bytes) override;
    void WriteFrom(std::unique_ptr<BodySource> source) override;
    void Note(AnswerNote n) override { note = n; }
    AnswerNote Noted() const { return note; }

    // Finish completes the head once the handler has returned.
    void Finish();
    // JoinBody moves a body of at most limits::JoinedBodyBytes, when no
    // source follows it, to the end of Head(): the answer is then one piece.
    void JoinBody();

    std::string_view Head() const { return head; }
    std::string_view Body() const { return body; }
    // KeepAlive tells, after Finish, whether the connection may serve
    // another request.
    bool KeepAlive() const { return keepAlive; }
    int Status() const { return status; }

    // Streaming tells whether a kept source has body bytes still to come,
    // to be sent once Body() is out.
    bool Streaming() const { return source != nullptr; }
    // NextChunk replaces Body() with about limits::StreamChunkBytes of the
    // source's next bytes; afterwards Body() is not empty or Streaming() is
    // false. It fails when the source ends short of the length announced
    // for it or stalls: the response cannot be completed.
    Result<void> NextChunk();

    // Release drops buffers grown large by an unusual response.
    void Release();

  private:
    void appendHandlerHeaders();
    Result<void> pull(size_t max);

    HeaderMap header;
    std::string head;
    std::string body;
    uint64_t written = 0;   // body bytes the handler gave, kept or not
    uint64_t declared = 0;  // the handler's Content-Length, when hasDeclared
    std::unique_ptr<BodySource> source;
    uint64_t sourceLeft = 0;  // bytes still to be taken from source
    AnswerNote note;
    int status = 0;
    int protoMinor = 1;
    bool headRequest = false;
    bool keepAlive = true;
    bool sayClose = false;
    bool wrote = false;
    bool bodyAllowed = true;
    bool hasDeclared = false;
    bool hasDate = false;
};

}  // namespace http
