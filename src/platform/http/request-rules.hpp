#pragma once

#include <string>
#include <string_view>

#include "platform/http/request.hpp"

// The server's rules for a request's header, kept apart from the socket
// code so they can be read and tried on their own.
namespace http {

// CheckRequestHeader gives the status of the server's own answer to a request
// whose header it will not serve (400 for a missing, repeated or invalid
// Host; 501 for a transfer coding other than chunked), or 0.
int CheckRequestHeader(const Request& r);

// WantsKeepAlive tells whether the client asked to keep the connection:
// HTTP/1.1 unless it says "close", HTTP/1.0 only when it says "keep-alive".
bool WantsKeepAlive(const Request& r);

// FramingEndsConnection tells a request whose framing a peer may read
// otherwise: an HTTP/1.0 message knows no Transfer-Encoding, so a front
// that reads its body by another rule would fall out of step with the
// server. It is answered, and the connection ends after the answer.
bool FramingEndsConnection(const Request& r);

// WellFormedRequestLine tells a request line that is sound but for its
// version number (answered 505) from a garbled one (answered 400). data
// starts with the line and holds its CR LF.
bool WellFormedRequestLine(std::string_view data);

// OwnAnswer is the complete response the server sends by itself before
// closing a connection, such as "HTTP/1.1 400 Bad Request".
std::string OwnAnswer(int status);

}  // namespace http
