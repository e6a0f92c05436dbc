#pragma once

#include <string>

#include "platform/http/response.hpp"

namespace http {

// ResponseRecorder keeps what a handler sent, for tests that never touch a
// socket. It applies none of the server's own rules (Date, HEAD, 304).
class ResponseRecorder : public ResponseWriter {
  public:
    HeaderMap& Header() override { return live; }
    void WriteHeader(int status) override {
        ++WriteHeaderCalls;
        if (wrote) {
            return;
        }
        wrote = true;
        Code = status;
        Sent = live;
    }
    Result<size_t> Write(std::string_view bytes) override {
        if (!wrote) {
            WriteHeader(200);
        }
        Body.append(bytes);
        ++Writes;
        return bytes.size();
    }
    void Note(AnswerNote n) override { Noted = n; }
    bool WroteHeader() const { return wrote; }

    int Code = 0;
    HeaderMap Sent;  // the headers as they were when the status was sent
    std::string Body;
    int WriteHeaderCalls = 0;
    int Writes = 0;
    AnswerNote Noted;

  private:
    HeaderMap live;
    bool wrote = false;
};

}  // namespace http
