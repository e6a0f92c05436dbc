#include "platform/http/connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "platform/http/header-map.hpp"
#include "platform/http/limits.hpp"
#include "platform/http/request-rules.hpp"
#include "platform/http/server-config.hpp"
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

Connection::~Connection() = default;

void Connection::OnEvent(uint32_t events) {
    if (Closed()) {
        return;
    }
    if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        peerDone = true;
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        readable = true;
    }
    if (state == ConnectionState::SendingContinue || state == ConnectionState::SendingAnswer ||
        state == ConnectionState::SendingOwnAnswer) {
        if ((events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) {
            ServeTurn();
        }
        return;
    }
    if (readable) {
        ServeTurn();
    }
}

// ServeTurn takes steps until one has to wait for input or room, the
// connection closes, or the turn is used up: a turn answers at most
// limits::RequestsPerTurn requests.
void Connection::ServeTurn() {
    try {
        for (int answers = 0;;) {
            const ConnectionState before = state;
            if (step() != StepEnd::Proceed) {
                return;
            }
            if (before == ConnectionState::SendingAnswer && state == ConnectionState::ReadingHead &&
                ++answers == limits::RequestsPerTurn) {
                owner.MakeRunnable(*this);
                return;
            }
        }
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

StepEnd Connection::step() {
    switch (state) {
        case ConnectionState::ReadingHead:
            return readHead();
        case ConnectionState::ReadingBody:
            return readBody();
        case ConnectionState::SendingContinue:
        case ConnectionState::SendingAnswer:
        case ConnectionState::SendingOwnAnswer:
            return send();
        case ConnectionState::Lingering:
            return drain();
        case ConnectionState::Closed:
            break;
    }
    return StepEnd::Closed;
}

void Connection::EndAfterAnswer() {
    if (Closed() || state == ConnectionState::Lingering) {
        return;
    }
    lastAnswer = true;
    // A request already waiting in the socket is answered too, rather than
    // drained unread by the linger.
    char next;
    if (state == ConnectionState::ReadingHead && keptAlive && (request == nullptr || request->Reader.Idle()) &&
        ::recv(fd, &next, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
        (void)startLinger();
    }
}

Connection::Held Connection::Close() {
    state = ConnectionState::Closed;
    Held held{fd, std::move(request)};
    fd = -1;
    return held;
}

// readHead reads a request's head; an idle connection takes a request
// state only once input has come, and gives it back while it waits.
StepEnd Connection::readHead() {
    if (request == nullptr) {
        if (!readable) {
            return StepEnd::Wait;
        }
        request = owner.States().Take();
        request->Begin();
    }
    const ReadResult r = readInput(true);
    switch (r.Step) {
        case ReadStep::Done:
            return beginRequest();
        case ReadStep::Drop:
            return closeConnection();
        case ReadStep::Answer:
            startWatch();
            return ownAnswer(r.Status);
        case ReadStep::NeedInput:
            break;
    }
    if (request->Reader.Idle()) {
        giveState();  // between requests: idle connections hold no buffers
    }
    return StepEnd::Wait;
}

StepEnd Connection::readBody() {
    const ReadResult r = readInput(false);
    switch (r.Step) {
        case ReadStep::Done:
            return respond();
        case ReadStep::Drop:
            return closeConnection();
        case ReadStep::Answer:
            return ownAnswer(r.Status);
        case ReadStep::NeedInput:
            break;
    }
    return StepEnd::Wait;
}

// readInput hands the reader what the socket has until the header (or the
// whole request) is in, the socket has no more, or reading must end.
ReadResult Connection::readInput(bool headerOnly) {
    RequestReader& reader = request->Reader;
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

// beginRequest checks a request whose header is in and completes it from
// the target; a request without a body is answered now.
StepEnd Connection::beginRequest() {
    RequestState& s = *request;
    Request& r = s.Request;
    headerEnd = owner.Now();
    startWatch();
    if (const int status = CheckRequestHeader(r); status != 0) {
        return ownAnswer(status);
    }
    optionsStar = r.RequestURI == "*";
    if (optionsStar) {
        if (r.Method != "OPTIONS") {
            return ownAnswer(400);
        }
        r.Url = URL{};
        r.Url.Path.assign(1, '*');
        r.Url.RawPath.assign(1, '*');
    } else if (!ParseRequestTargetInto(r.RequestURI, r.Url)) {
        return ownAnswer(400);
    }
    r.Host.assign(r.Url.Host.empty() ? r.Header.Get("Host") : std::string_view(r.Url.Host));
    if (!s.Reader.HasBody()) {
        return respond();
    }
    if (r.ProtoMinor >= 1 && HasToken(r.Header.Get("Expect"), "100-continue")) {
        return startSending(ConnectionState::SendingContinue, continueLine, {});
    }
    state = ConnectionState::ReadingBody;
    return StepEnd::Proceed;
}

// respond has the handler answer the request that is in and starts
// sending the answer.
StepEnd Connection::respond() {
    const ServerConfig& config = owner.Config();
    RequestState& s = *request;
    Request& r = s.Request;
    s.Reader.Finish();
    setDeadline(DeadlineAfter(headerEnd, config.WriteTimeout));
    ConnectionResponse& response = s.Response;
    answerBytes = 0;
    response.Begin(r.Method == "HEAD", r.ProtoMinor, WantsKeepAlive(r));
    if (lastAnswer || FramingEndsConnection(r)) {
        response.EndConnection();
    }
    if (optionsStar) {
        response.Header().Set("Content-Length", "0");
        response.WriteHeader(200);
    } else if (config.Handler) {
        config.Handler(response, r);
    }
    response.Finish();
    response.JoinBody();
    return startSending(ConnectionState::SendingAnswer, response.Head(), response.Body());
}

StepEnd Connection::startSending(ConnectionState sending, std::string_view head, std::string_view body) {
    state = sending;
    outHead = head;
    outBody = body;
    sent = 0;
    return StepEnd::Proceed;
}

// send sends the output in progress and, once it is out, takes the state
// that follows it.
StepEnd Connection::send() {
    if (const StepEnd e = flush(); e != StepEnd::Proceed) {
        return e;
    }
    outHead = {};
    outBody = {};
    switch (state) {
        case ConnectionState::SendingContinue:
            state = ConnectionState::ReadingBody;
            return StepEnd::Proceed;
        case ConnectionState::SendingAnswer:
            tellAnswered(request->Response.Status());
            return answerSent();
        default:
            tellAnswered(ownStatus);
            return startLinger();
    }
}

// flush sends what it can of the output; it proceeds once all of it is out.
// A streamed body is drawn on only when the socket has taken the chunk
// before, so a client that does not read holds one chunk, not the body.
StepEnd Connection::flush() {
    for (int chunks = 0;;) {
        const size_t total = outHead.size() + outBody.size();
        if ((sent == total || outBody.empty()) && state == ConnectionState::SendingAnswer &&
            request->Response.Streaming()) {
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
            answerBytes += static_cast<uint64_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return StepEnd::Wait;  // the rest goes when the kernel reports room
        }
        return closeConnection();
    }
}

// nextChunk puts the streamed body's next chunk in the place of the body
// that is out; a head not yet out goes with it. A source that fails leaves
// a response that cannot be completed, so the connection ends.
StepEnd Connection::nextChunk() {
    ConnectionResponse& response = request->Response;
    if (sent >= outHead.size()) {
        outHead = {};
        sent = 0;
    }
    if (!response.NextChunk()) {
        return closeConnection();
    }
    outBody = response.Body();
    return StepEnd::Proceed;
}

// answerSent follows a handler's answer that is out: the next request, or
// the linger when the connection is not kept.
StepEnd Connection::answerSent() {
    RequestState& s = *request;
    s.Response.Release();
    if (!s.Response.KeepAlive() || lastAnswer) {
        return startLinger();
    }
    state = ConnectionState::ReadingHead;
    keptAlive = true;
    setDeadline(DeadlineAfter(owner.Now(), owner.Config().ReadTimeout));
    if (s.Reader.Buffered() == 0 && !readable) {
        giveState();  // the next request takes a state, and begins it, when it comes
    } else {
        s.Begin();
    }
    return StepEnd::Proceed;
}

// ownAnswer starts sending the server's own answer to a request it will
// not serve; the connection ends after it.
StepEnd Connection::ownAnswer(int status) {
    setDeadline(DeadlineAfter(owner.Now(), owner.Config().WriteTimeout));
    request->Answer = OwnAnswer(status);
    ownStatus = status;
    answerBytes = 0;
    return startSending(ConnectionState::SendingOwnAnswer, request->Answer, {});
}

// Closing a socket with unread input makes the kernel reset the connection,
// which can destroy the answer before the client reads it. So the sending
// side is shut first and the rest of the input drained for a short while.
StepEnd Connection::startLinger() {
    ::shutdown(fd, SHUT_WR);
    state = ConnectionState::Lingering;
    drained = 0;
    giveState();
    setDeadline(std::min(Due, DeadlineAfter(owner.Now(), limits::LingerTime)));
    readable = true;
    return drain();
}

StepEnd Connection::drain() {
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
            return StepEnd::Wait;
        }
        break;
    }
    return closeConnection();
}

StepEnd Connection::closeConnection() {
    owner.CloseConnection(*this);
    return StepEnd::Closed;
}

void Connection::startWatch() {
    if (owner.Observer() != nullptr) {
        watchStart = Clock::now();
    }
}

void Connection::tellAnswered(int status) {
    WorkerObserver* observer = owner.Observer();
    if (observer == nullptr) {
        return;
    }
    const RequestState& s = *request;
    const Clock::time_point at = Clock::now();
    observer->OnAnswered(Answered{
        .Request = s.Request,
        .Peer = peer,
        .Status = status,
        .Bytes = answerBytes,
        .Took = std::chrono::duration_cast<std::chrono::nanoseconds>(at - watchStart),
        .At = at,
        .Note = s.Response.Noted(),
    });
}

void Connection::giveState() {
    if (request != nullptr) {
        owner.States().Give(std::move(request), owner.Now());
    }
}

}  // namespace http
