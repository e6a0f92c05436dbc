#include "platform/http/connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "platform/http/limits.hpp"
#include "platform/http/request-rules.hpp"
#include "platform/http/server.hpp"
#include "platform/http/system-calls.hpp"
#include "platform/http/url.hpp"

// A connection reads only after the kernel said there is input and stops at
// a short read, so a request costs one receive and one send. Its steps run
// on its worker's thread; each ends by proceeding to the next, waiting (for
// input, room or a turn), or with the connection closed.

namespace http {

namespace {

constexpr std::string_view continueLine = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

Connection::~Connection() { delete state; }

void Connection::OnEvent(uint32_t events) {
    if (closed) {
        return;
    }
    if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        peerDone = true;
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        readable = true;
    }
    if (at == Phase::Output) {
        if ((events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) {
            ServeTurn();
        }
        return;
    }
    if (readable) {
        ServeTurn();
    }
}

void Connection::ServeTurn() {
    try {
        if (at == Phase::Linger) {
            drain();
            return;
        }
        if (at == Phase::Output) {
            if (flush() != StepEnd::Proceed || afterOutput() != StepEnd::Proceed) {
                return;
            }
        }
        (void)serveRequests();
    } catch (const std::exception& e) {
        // A failing handler, or no memory for this request: the connection
        // ends without an answer and the others carry on.
        owner.RecordFailure(e.what());
        closeConnection();
    } catch (...) {
        owner.RecordFailure("unknown exception");
        closeConnection();
    }
}

// serveRequests reads, answers and sends requests until the connection has
// to wait for input or room, or its turn is used up.
StepEnd Connection::serveRequests() {
    for (int turns = limits::RequestsPerTurn;;) {
        if (state == nullptr) {
            if (!readable) {
                return StepEnd::Wait;
            }
            state = owner.States().Take();
            state->Begin();
        }
        if (at == Phase::Head) {
            if (const StepEnd e = readRequest(true); e != StepEnd::Proceed) {
                return e;
            }
            if (const StepEnd e = beginRequest(); e != StepEnd::Proceed) {
                return e;
            }
        }
        if (at == Phase::Body) {
            if (const StepEnd e = readRequest(false); e != StepEnd::Proceed) {
                return e;
            }
        }
        respond();
        const ConnectionResponse& response = state->Response;
        if (const StepEnd e = sendOutput(response.Head(), response.Body(), after::nextRequest); e != StepEnd::Proceed) {
            return e;
        }
        if (--turns == 0) {
            owner.MakeRunnable(*this);
            return StepEnd::Wait;
        }
    }
}

// readInput hands the reader what the socket has until the header (or the
// whole request) is in, the socket has no more, or reading must end.
ReadResult Connection::readInput(bool headerOnly) {
    RequestReader& reader = state->Reader;
    for (;;) {
        const ReadResult r = headerOnly ? reader.ReadHeader() : reader.ReadBody();
        if (r.Step != ReadStep::NeedInput || !readable) {
            return r;
        }
        const std::span<char> room = reader.Room();
        const ssize_t n = owner.Calls().Recv(fd, room.data(), room.size(), 0);
        if (n > 0) {
            reader.Commit(static_cast<size_t>(n));
            if (static_cast<size_t>(n) < room.size() && !peerDone) {
                readable = false;  // drained; more input brings another event
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            readable = false;
            return r;
        }
        if (n == 0) {
            // The peer has said all it will: what it sent is weighed whole,
            // as it would have been had it come in one piece.
            reader.EndOfInput();
            const ReadResult last = headerOnly ? reader.ReadHeader() : reader.ReadBody();
            return last.Step == ReadStep::NeedInput ? ReadResult{ReadStep::Drop} : last;
        }
        return {ReadStep::Drop};
    }
}

StepEnd Connection::readRequest(bool headerOnly) {
    const ReadResult r = readInput(headerOnly);
    switch (r.Step) {
        case ReadStep::Done:
            return StepEnd::Proceed;
        case ReadStep::Drop:
            closeConnection();
            return StepEnd::Closed;
        case ReadStep::Answer:
            answerAndClose(r.Status);
            return closed ? StepEnd::Closed : StepEnd::Wait;
        case ReadStep::NeedInput:
            if (headerOnly && state->Reader.Idle()) {
                giveState();  // between requests: idle connections hold no buffers
            }
            break;
    }
    return StepEnd::Wait;
}

// beginRequest checks a request whose header is in and completes it from
// the target; it proceeds when the request is to be answered now.
StepEnd Connection::beginRequest() {
    RequestState& s = *state;
    Request& request = s.Request;
    headerEnd = owner.Now();
    if (const int status = CheckRequestHeader(request); status != 0) {
        answerAndClose(status);
        return closed ? StepEnd::Closed : StepEnd::Wait;
    }
    optionsStar = request.RequestURI == "*";
    if (optionsStar) {
        if (request.Method != "OPTIONS") {
            answerAndClose(400);
            return closed ? StepEnd::Closed : StepEnd::Wait;
        }
        request.Url = URL{};
        request.Url.Path.assign(1, '*');
        request.Url.RawPath.assign(1, '*');
    } else {
        if (!ParseRequestTargetInto(request.RequestURI, request.Url)) {
            answerAndClose(400);
            return closed ? StepEnd::Closed : StepEnd::Wait;
        }
    }
    request.Host.assign(request.Url.Host.empty() ? request.Header.Get("Host") : std::string_view(request.Url.Host));
    if (!s.Reader.HasBody()) {
        return StepEnd::Proceed;
    }
    if (request.ProtoMinor >= 1 && HasToken(request.Header.Get("Expect"), "100-continue")) {
        return sendOutput(continueLine, {}, after::readBody);
    }
    at = Phase::Body;
    return StepEnd::Proceed;
}

void Connection::respond() {
    const ServerConfig& config = owner.Config();
    RequestState& s = *state;
    Request& request = s.Request;
    s.Reader.Finish();
    setDeadline(DeadlineAfter(headerEnd, config.WriteTimeout));
    ConnectionResponse& response = s.Response;
    response.Begin(request.Method == "HEAD", request.ProtoMinor, WantsKeepAlive(request));
    if (FramingEndsConnection(request)) {
        response.EndConnection();
    }
    if (optionsStar) {
        response.Header().Set("Content-Length", "0");
        response.WriteHeader(200);
    } else if (config.Handler) {
        config.Handler(response, request);
    }
    response.Finish();
    response.JoinBody();
}

// sendOutput sends head and body, then takes the step after.
StepEnd Connection::sendOutput(std::string_view head, std::string_view body, after next) {
    at = Phase::Output;
    outHead = head;
    outBody = body;
    sent = 0;
    nextStep = next;
    if (const StepEnd e = flush(); e != StepEnd::Proceed) {
        return e;
    }
    return afterOutput();
}

// flush sends what it can of the output; it proceeds once all of it is out.
// A streamed body is drawn on only when the socket has taken the chunk
// before, so a client that does not read holds one chunk, not the body.
StepEnd Connection::flush() {
    for (int chunks = 0;;) {
        const size_t total = outHead.size() + outBody.size();
        if ((sent == total || outBody.empty()) && nextStep == after::nextRequest && state->Response.Streaming()) {
            if (++chunks > limits::ChunksPerTurn) {
                owner.MakeRunnable(*this);
                return StepEnd::Wait;
            }
            if (const StepEnd e = nextChunk(); e != StepEnd::Proceed) {
                return e;
            }
            continue;
        }
        if (sent == total) {
            return StepEnd::Proceed;
        }
        iovec parts[2];
        int count = 0;
        if (sent < outHead.size()) {
            parts[count++] = {const_cast<char*>(outHead.data()) + sent, outHead.size() - sent};
            if (!outBody.empty()) {
                parts[count++] = {const_cast<char*>(outBody.data()), outBody.size()};
            }
        } else {
            const size_t from = sent - outHead.size();
            parts[count++] = {const_cast<char*>(outBody.data()) + from, outBody.size() - from};
        }
        ssize_t n;
        if (count == 1) {
            n = owner.Calls().Send(fd, parts[0].iov_base, parts[0].iov_len, MSG_NOSIGNAL);
        } else {
            msghdr msg{};
            msg.msg_iov = parts;
            msg.msg_iovlen = static_cast<size_t>(count);
            n = owner.Calls().Sendmsg(fd, &msg, MSG_NOSIGNAL);
        }
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return StepEnd::Wait;  // the rest goes when the kernel reports room
        }
        closeConnection();
        return StepEnd::Closed;
    }
}

// nextChunk puts the streamed body's next chunk in the place of the body
// that is out; a head not yet out goes with it. A source that fails leaves
// a response that cannot be completed, so the connection ends.
StepEnd Connection::nextChunk() {
    ConnectionResponse& response = state->Response;
    if (sent >= outHead.size()) {
        outHead = {};
        sent = 0;
    }
    if (!response.NextChunk()) {
        closeConnection();
        return StepEnd::Closed;
    }
    outBody = response.Body();
    return StepEnd::Proceed;
}

// afterOutput takes the step that follows an output; it proceeds when the
// connection goes on reading requests.
StepEnd Connection::afterOutput() {
    outHead = {};
    outBody = {};
    switch (nextStep) {
        case after::readBody:
            at = Phase::Body;
            return StepEnd::Proceed;
        case after::linger:
            startLinger();
            return closed ? StepEnd::Closed : StepEnd::Wait;
        case after::nextRequest:
            break;
    }
    RequestState& s = *state;
    s.Response.Release();
    if (!s.Response.KeepAlive()) {
        startLinger();
        return closed ? StepEnd::Closed : StepEnd::Wait;
    }
    at = Phase::Head;
    setDeadline(DeadlineAfter(owner.Now(), owner.Config().ReadTimeout));
    if (s.Reader.Buffered() == 0 && !readable) {
        giveState();  // the next request takes a state, and begins it, when it comes
    } else {
        s.Begin();
    }
    return StepEnd::Proceed;
}

void Connection::answerAndClose(int status) {
    setDeadline(DeadlineAfter(owner.Now(), owner.Config().WriteTimeout));
    RequestState& s = *state;
    s.Answer = OwnAnswer(status);
    (void)sendOutput(s.Answer, {}, after::linger);
}

// Closing a socket with unread input makes the kernel reset the connection,
// which can destroy the answer before the client reads it. So the sending
// side is shut first and the rest of the input drained for a short while.
void Connection::startLinger() {
    ::shutdown(fd, SHUT_WR);
    at = Phase::Linger;
    drained = 0;
    giveState();
    setDeadline(std::min(deadline, DeadlineAfter(owner.Now(), limits::LingerTime)));
    readable = true;
    drain();
}

void Connection::drain() {
    const std::span<char> scratch = owner.Scratch();
    while (drained < limits::LingerBytes) {
        const ssize_t n = owner.Calls().Recv(fd, scratch.data(), std::min(scratch.size(), limits::ReadChunkBytes), 0);
        if (n > 0) {
            drained += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            readable = false;
            return;
        }
        break;
    }
    closeConnection();
}

void Connection::giveState() {
    if (state == nullptr) {
        return;
    }
    RequestState* s = state;
    state = nullptr;
    owner.States().Give(s, owner.Now());
}

}  // namespace http
