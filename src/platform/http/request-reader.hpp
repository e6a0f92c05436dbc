#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/http/request.hpp"

namespace http {

// ReadStep is where reading a request stands after the bytes at hand.
enum class ReadStep : uint8_t {
    Done,       // the part asked for (the header, or the whole request) is in
    NeedInput,  // every buffered byte is used; more must come
    Drop,       // the input ended short of a request: close without an answer
    Answer,     // the request is refused: answer Status and close
};

struct ReadResult {
    ReadStep Step = ReadStep::NeedInput;
    int Status = 0;  // for Answer: 400, 413, 431, 505 and the like
};

// RequestReader turns the bytes of a connection into requests, one after
// the other. It owns the input buffer and the parser, keeps the head of a
// request within limits::MaxHeaderBytes and drops every body byte; it does
// no input of its own, so it reads from a socket, a test's pieces or a
// fuzzer's bytes alike. Bytes past one request stay for the next.
class RequestReader {
  public:
    RequestReader();
    ~RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Begin starts reading the next request into r, which must outlive the
    // reading; r's earlier fields are cleared.
    void Begin(Request& r);

    // Room is where the next input goes; Commit says how much of it came.
    // Room is empty only when ReadHeader or ReadBody would answer.
    std::span<char> Room();
    void Commit(size_t n);
    // EndOfInput says no more input will come.
    void EndOfInput();
    // Restart readies a reader with nothing buffered for another
    // connection's input.
    void Restart();

    // ReadHeader goes on until the request's header is in.
    ReadResult ReadHeader();
    // ReadBody goes on, once the header is in, until the whole request is.
    ReadResult ReadBody();
    // HasBody tells, once the header is in, whether body bytes are to come.
    bool HasBody() const;
    // Finish ends the request whose reading is done; Begin starts the next.
    void Finish();

    // Idle tells whether nothing of a next request has come yet.
    bool Idle() const;
    size_t Buffered() const;
    // WorthKeeping tells whether the reader is small enough to serve
    // another connection rather than be freed.
    bool WorthKeeping() const;

  private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace http
