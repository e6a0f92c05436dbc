#include "platform/http/server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/system-error.hpp"
#include "platform/http/connection-response.hpp"
#include "platform/http/deadline-heap.hpp"
#include "platform/http/listen-sockets.hpp"
#include "platform/http/request-reader.hpp"
#include "platform/http/limits.hpp"
#include "platform/http/request-rules.hpp"
#include "platform/http/url.hpp"

// Each worker thread runs its own epoll loop over its own listening socket
// and the connections it accepted, so no lock is taken while serving. The
// sockets are registered once, edge-triggered, for input and output; a
// connection reads only after the kernel said there is input and stops at a
// short read, so a request costs one receive and one send.
//
// An idle connection holds nothing but its small record: the input buffer,
// the request, the response and the parser live in a per-request state that
// a connection takes from its worker's pool when input arrives and gives
// back once it is between requests again.

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr Clock::time_point never = Clock::time_point::max();

// Pipelined requests are answered this many at a time before the other
// connections of the worker get their turn.
constexpr int requestsPerTurn = 16;
// Likewise the chunks of a body made piece by piece.
constexpr int chunksPerTurn = 16;
// Spare request states kept per worker: enough for the connections that
// are busy at one moment under load. Spares unused for a whole tick are
// freed, so a burst leaves no lasting footprint.
constexpr size_t keptSpares = 16;
constexpr std::chrono::seconds spareTick{1};
// A request state grown past this by an unusual request is freed rather
// than kept for the next one.
constexpr size_t keptAnswerCapacity = 16 * 1024;

constexpr std::string_view continueLine = "HTTP/1.1 100 Continue\r\n\r\n";

// requestState is everything one request in progress needs.
struct requestState {
    // begin readies the state for the next request on a connection.
    void begin() { reader.Begin(request); }
    bool worthKeeping() const {
        return reader.WorthKeeping() && answer.capacity() <= keptAnswerCapacity &&
               request.RequestURI.capacity() <= keptAnswerCapacity && request.Url.Path.capacity() <= keptAnswerCapacity &&
               request.Url.RawPath.capacity() <= keptAnswerCapacity;
    }

    RequestReader reader;
    Request request;
    ConnectionResponse response;
    std::string answer;  // the server's own answer, when it sends one
};

enum class phase : uint8_t {
    head,      // reading a request's header
    body,      // reading (and dropping) its body
    output,    // sending an answer
    linger,    // sending side shut, draining input before the close
};

// What follows once the output is out.
enum class then : uint8_t { nextRequest, readBody, linger };

struct worker;

// A connection's DeadlineEntry holds the deadline its worker's timer heap
// has armed for it.
struct connection : DeadlineEntry {
    int fd = -1;
    phase at = phase::head;
    then nextStep = then::nextRequest;
    bool readable = false;  // input may be waiting: an event came since a short read
    bool peerDone = false;  // the peer shut its side: reads go on until they see the end
    bool closed = false;
    bool optionsStar = false;
    // Output in progress: what, and how much of it is out.
    std::string_view outHead;
    std::string_view outBody;
    size_t sent = 0;
    size_t drained = 0;
    Clock::time_point headerEnd{};
    Clock::time_point deadline = never;
    requestState* state = nullptr;
    connection* prev = nullptr;
    connection* next = nullptr;
    connection* nextRunnable = nullptr;
    bool runnable = false;
};

struct serverCore;

// worker owns one listening socket, one epoll instance and its
// connections; everything but wake() runs on its own thread.
struct worker {
    explicit worker(serverCore& s) : server(s) {}
    ~worker();
    worker(const worker&) = delete;
    worker& operator=(const worker&) = delete;

    Result<void> open(int listenFd);
    void run();
    void wake();

    // The loop.
    void acceptAll();
    void onEvent(connection* c, uint32_t events);
    void serveTurn(connection* c);
    void expireTimers();
    void resumeAccepting();
    void trimSpares();
    int waitMillis() const;

    // A connection's steps.
    void serveRequests(connection* c);
    ReadResult fill(connection* c, bool headerOnly);
    bool readUntil(connection* c, bool headerOnly);
    bool beginRequest(connection* c);
    void respond(connection* c);
    bool sendOutput(connection* c, std::string_view head, std::string_view body, then after);
    bool flush(connection* c);
    bool nextChunk(connection* c);
    bool afterOutput(connection* c);
    void answerAndClose(connection* c, int status);
    void startLinger(connection* c);
    void drain(connection* c);
    void abort(connection* c);
    void makeRunnable(connection* c);

    // Timers: a deadline that moves later stays armed at the earlier time
    // and is picked up when that passes, so most requests never touch the
    // heap.
    void setDeadline(connection* c, Clock::time_point d);

    // Request states.
    requestState* takeState();
    void giveState(connection* c);

    serverCore& server;
    int epollFd = -1;
    int listenFd = -1;
    int wakeFd = -1;
    bool listening = false;  // the listener is in the epoll set
    std::chrono::milliseconds acceptWait{0};
    Clock::time_point acceptResume = never;
    Clock::time_point now = Clock::now();
    Clock::time_point nextTrim = never;
    size_t sparesLow = 0;  // fewest spares since the last trim
    bool stopping = false;
    connection* first = nullptr;
    connection* runnableHead = nullptr;
    connection* runnableTail = nullptr;
    DeadlineHeap timers;
    std::vector<connection*> dead;
    std::vector<requestState*> spares;
    std::array<char, 16 * 1024> scratch{};
    std::thread thread;
};

struct serverCore {
    enum class ending { none, closed, failed };

    // Defined after worker is complete: the vector of workers needs it.
    explicit serverCore(ServerConfig c);

    void endServing(ending why, std::string text);

    ServerConfig config;
    std::mutex mu;
    std::vector<std::unique_ptr<worker>> workers;
    std::atomic<bool> closing{false};
    ending end = ending::none;
    std::string failure;
    bool serving = false;
    std::atomic<uint16_t> port{0};
};

serverCore::serverCore(ServerConfig c) : config(std::move(c)) {}

// Tags that tell the listener's and the wake-up's events from connections'.
char listenTag;
char wakeTag;

worker::~worker() {
    for (connection* c = first; c != nullptr;) {
        connection* n = c->next;
        if (c->fd >= 0) {
            ::close(c->fd);
        }
        if (c->state != nullptr) {
            delete c->state;
        }
        delete c;
        c = n;
    }
    for (connection* c : dead) {
        delete c;
    }
    for (requestState* s : spares) {
        delete s;
    }
    if (listenFd >= 0) {
        ::close(listenFd);
    }
    if (wakeFd >= 0) {
        ::close(wakeFd);
    }
    if (epollFd >= 0) {
        ::close(epollFd);
    }
}

Result<void> worker::open(int fd) {
    listenFd = fd;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return Fail(SystemErrorText(errno));
    }
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        return Fail(SystemErrorText(errno));
    }
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        return Fail(SystemErrorText(errno));
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &wakeTag;
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev) != 0) {
        return Fail(SystemErrorText(errno));
    }
    ev.data.ptr = &listenTag;
    if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &ev) != 0) {
        return Fail(SystemErrorText(errno));
    }
    listening = true;
    return {};
}

void worker::wake() {
    const uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
}

int worker::waitMillis() const {
    if (runnableHead != nullptr) {
        return 0;
    }
    Clock::time_point until = std::min(acceptResume, nextTrim);
    if (!timers.Empty()) {
        until = std::min(until, timers.Top()->ArmedFor);
    }
    if (until == never) {
        return -1;
    }
    if (until <= now) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::min<int64_t>(ms, 60'000));
}

void worker::run() {
    std::array<epoll_event, 256> events;
    while (!stopping) {
        const int n = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), waitMillis());
        now = Clock::now();
        if (n < 0 && errno != EINTR) {
            server.endServing(serverCore::ending::failed, "epoll: " + SystemErrorText(errno));
        }
        for (int i = 0; i < n && !stopping; ++i) {
            void* tag = events[static_cast<size_t>(i)].data.ptr;
            if (tag == &wakeTag) {
                uint64_t count = 0;
                (void)!::read(wakeFd, &count, sizeof count);
            } else if (tag == &listenTag) {
                acceptAll();
            } else {
                onEvent(static_cast<connection*>(tag), events[static_cast<size_t>(i)].events);
            }
            if (server.closing.load(std::memory_order_relaxed)) {
                stopping = true;
            }
        }
        if (server.closing.load(std::memory_order_relaxed)) {
            stopping = true;
        }
        if (stopping) {
            break;
        }
        // Connections with answered requests still buffered take their
        // next turn after everyone the kernel reported.
        connection* list = runnableHead;
        runnableHead = runnableTail = nullptr;
        while (list != nullptr) {
            connection* c = list;
            list = c->nextRunnable;
            c->nextRunnable = nullptr;
            c->runnable = false;
            if (c->closed) {
                dead.push_back(c);
            } else {
                serveTurn(c);
            }
        }
        expireTimers();
        if (acceptResume <= now) {
            resumeAccepting();
        }
        if (nextTrim <= now) {
            trimSpares();
        }
        for (connection* c : dead) {
            delete c;
        }
        dead.clear();
    }
    // Closing every socket ends whatever was in progress on it at once.
    if (listenFd >= 0) {
        ::close(listenFd);
        listenFd = -1;
    }
    for (connection* c = first; c != nullptr;) {
        connection* n = c->next;
        abort(c);
        c = n;
    }
    for (connection* c = runnableHead; c != nullptr;) {
        connection* n = c->nextRunnable;
        dead.push_back(c);
        c = n;
    }
    runnableHead = runnableTail = nullptr;
    for (connection* c : dead) {
        delete c;
    }
    dead.clear();
}

void worker::acceptAll() {
    for (int i = 0; i < 64; ++i) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (server.closing.load(std::memory_order_relaxed)) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        if (fd < 0) {
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK) {
                return;
            }
            if (err == EINTR) {
                continue;
            }
            if (!TemporaryAcceptError(err)) {
                server.endServing(serverCore::ending::failed, "accept tcp " + server.config.Addr + ": " + SystemErrorText(err));
                return;
            }
            // Out of descriptors or buffers: the listener leaves the epoll
            // set for a while, as it would be reported ready at once again.
            acceptWait = acceptWait.count() == 0 ? limits::AcceptBackoffMin
                                                 : std::min(acceptWait * 2, limits::AcceptBackoffMax);
            if (listening) {
                ::epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
                listening = false;
            }
            acceptResume = DeadlineAfter(now, acceptWait);
            return;
        }
        acceptWait = std::chrono::milliseconds{0};
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        connection* c = nullptr;
        try {
            c = new connection;
        } catch (...) {
            // Out of memory for this one connection; it is dropped, and
            // accepting goes on for the others.
            ::close(fd);
            continue;
        }
        c->fd = fd;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.ptr = c;
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ::close(fd);
            delete c;
            continue;
        }
        c->next = first;
        if (first != nullptr) {
            first->prev = c;
        }
        first = c;
        setDeadline(c, DeadlineAfter(now, server.config.ReadTimeout));
    }
}

void worker::resumeAccepting() {
    acceptResume = never;
    if (!listening && listenFd >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = &listenTag;
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &ev) == 0) {
            listening = true;
        }
    }
}

void worker::onEvent(connection* c, uint32_t events) {
    if (c->closed) {
        return;
    }
    if ((events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        c->peerDone = true;
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        c->readable = true;
    }
    if (c->at == phase::output) {
        if ((events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) {
            serveTurn(c);
        }
        return;
    }
    if (c->readable) {
        serveTurn(c);
    }
}

void worker::makeRunnable(connection* c) {
    if (c->runnable) {
        return;
    }
    c->runnable = true;
    if (runnableTail == nullptr) {
        runnableHead = runnableTail = c;
    } else {
        runnableTail->nextRunnable = c;
        runnableTail = c;
    }
}

void worker::serveTurn(connection* c) {
    try {
        if (c->at == phase::linger) {
            drain(c);
            return;
        }
        if (c->at == phase::output && !(flush(c) && afterOutput(c))) {
            return;
        }
        serveRequests(c);
    } catch (...) {
        // A failing handler, or no memory for this request: the connection
        // ends without an answer and the others carry on.
        abort(c);
    }
}

// fill reads until the header (or the whole request) is in.
ReadResult worker::fill(connection* c, bool headerOnly) {
    RequestReader& reader = c->state->reader;
    for (;;) {
        const ReadResult r = headerOnly ? reader.ReadHeader() : reader.ReadBody();
        if (r.Step != ReadStep::NeedInput || !c->readable) {
            return r;
        }
        const std::span<char> room = reader.Room();
        const ssize_t n = ::recv(c->fd, room.data(), room.size(), 0);
        if (n > 0) {
            reader.Commit(static_cast<size_t>(n));
            if (static_cast<size_t>(n) < room.size() && !c->peerDone) {
                c->readable = false;  // drained; more input brings another event
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            c->readable = false;
            return r;
        }
        return {ReadStep::Drop};
    }
}

// serveRequests reads, answers and sends requests until the connection has
// to wait for input or room, or its turn is used up.
void worker::serveRequests(connection* c) {
    for (int turns = requestsPerTurn;;) {
        if (c->state == nullptr) {
            if (!c->readable) {
                return;
            }
            c->state = takeState();
            c->state->begin();
        }
        if (c->at == phase::head && !(readUntil(c, true) && beginRequest(c))) {
            return;
        }
        if (c->at == phase::body && !readUntil(c, false)) {
            return;
        }
        respond(c);
        const ConnectionResponse& response = c->state->response;
        if (!sendOutput(c, response.Head(), response.Body(), then::nextRequest)) {
            return;
        }
        if (--turns == 0) {
            makeRunnable(c);
            return;
        }
    }
}

// readUntil reads until the header (or the whole request) is in and tells
// whether it is; if not, the connection waits for input or has been dealt
// with.
bool worker::readUntil(connection* c, bool headerOnly) {
    const ReadResult r = fill(c, headerOnly);
    switch (r.Step) {
        case ReadStep::Done:
            return true;
        case ReadStep::Drop:
            abort(c);
            break;
        case ReadStep::Answer:
            answerAndClose(c, r.Status);
            break;
        case ReadStep::NeedInput:
            if (headerOnly && c->state->reader.Idle()) {
                giveState(c);  // between requests: idle connections hold no buffers
            }
            break;
    }
    return false;
}

// beginRequest checks a request whose header is in and completes it from
// the target; it tells whether the request is to be answered now.
bool worker::beginRequest(connection* c) {
    requestState& s = *c->state;
    Request& request = s.request;
    c->headerEnd = now;
    if (const int status = CheckRequestHeader(request); status != 0) {
        answerAndClose(c, status);
        return false;
    }
    c->optionsStar = request.RequestURI == "*";
    if (c->optionsStar) {
        if (request.Method != "OPTIONS") {
            answerAndClose(c, 400);
            return false;
        }
        request.Url = URL{};
        request.Url.Path.assign(1, '*');
        request.Url.RawPath.assign(1, '*');
    } else {
        auto url = ParseRequestTarget(request.RequestURI);
        if (!url) {
            answerAndClose(c, 400);
            return false;
        }
        request.Url = std::move(*url);
    }
    request.Host.assign(request.Url.Host.empty() ? request.Header.Get("Host") : std::string_view(request.Url.Host));
    if (!s.reader.HasBody()) {
        return true;
    }
    if (request.ProtoMinor >= 1 && HasToken(request.Header.Get("Expect"), "100-continue")) {
        return sendOutput(c, continueLine, {}, then::readBody);
    }
    c->at = phase::body;
    return true;
}

void worker::respond(connection* c) {
    const ServerConfig& config = server.config;
    requestState& s = *c->state;
    Request& request = s.request;
    s.reader.Finish();
    setDeadline(c, DeadlineAfter(c->headerEnd, config.WriteTimeout));
    ConnectionResponse& response = s.response;
    response.Begin(request.Method == "HEAD", request.ProtoMinor, WantsKeepAlive(request));
    if (c->optionsStar) {
        response.Header().Set("Content-Length", "0");
        response.WriteHeader(200);
    } else if (config.Handler) {
        config.Handler(response, request);
    }
    response.Finish();
}

// sendOutput sends head and body, then takes the step after; it tells
// whether the connection goes on reading requests now.
bool worker::sendOutput(connection* c, std::string_view head, std::string_view body, then after) {
    c->at = phase::output;
    c->outHead = head;
    c->outBody = body;
    c->sent = 0;
    c->nextStep = after;
    return flush(c) && afterOutput(c);
}

// flush sends what it can of the output; true once all of it is out. A
// streamed body is drawn on only when the socket has taken the chunk
// before, so a client that does not read holds one chunk, not the body.
bool worker::flush(connection* c) {
    for (int chunks = 0;;) {
        const size_t total = c->outHead.size() + c->outBody.size();
        if ((c->sent == total || c->outBody.empty()) && c->nextStep == then::nextRequest &&
            c->state->response.Streaming()) {
            if (++chunks > chunksPerTurn) {
                // A client that reads as fast as the body is made would
                // have the worker to itself until the end of it.
                makeRunnable(c);
                return false;
            }
            if (!nextChunk(c)) {
                return false;
            }
            continue;
        }
        if (c->sent == total) {
            return true;
        }
        iovec parts[2];
        int count = 0;
        if (c->sent < c->outHead.size()) {
            parts[count++] = {const_cast<char*>(c->outHead.data()) + c->sent, c->outHead.size() - c->sent};
            if (!c->outBody.empty()) {
                parts[count++] = {const_cast<char*>(c->outBody.data()), c->outBody.size()};
            }
        } else {
            const size_t at = c->sent - c->outHead.size();
            parts[count++] = {const_cast<char*>(c->outBody.data()) + at, c->outBody.size() - at};
        }
        msghdr msg{};
        msg.msg_iov = parts;
        msg.msg_iovlen = static_cast<size_t>(count);
        const ssize_t n = ::sendmsg(c->fd, &msg, MSG_NOSIGNAL);
        if (n >= 0) {
            c->sent += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return false;  // the rest goes when the kernel reports room
        }
        abort(c);
        return false;
    }
}

// nextChunk puts the streamed body's next chunk in the place of the body
// that is out; a head not yet out goes with it. A source that fails leaves
// a response that cannot be completed, so the connection ends.
bool worker::nextChunk(connection* c) {
    ConnectionResponse& response = c->state->response;
    if (c->sent >= c->outHead.size()) {
        c->outHead = {};
        c->sent = 0;
    }
    if (!response.NextChunk()) {
        abort(c);
        return false;
    }
    c->outBody = response.Body();
    return true;
}

// afterOutput takes the step that follows an output; it tells whether the
// connection goes on reading requests.
bool worker::afterOutput(connection* c) {
    c->outHead = {};
    c->outBody = {};
    switch (c->nextStep) {
        case then::readBody:
            c->at = phase::body;
            return true;
        case then::linger:
            startLinger(c);
            return false;
        case then::nextRequest:
            break;
    }
    requestState& s = *c->state;
    s.response.Release();
    if (!s.response.KeepAlive()) {
        startLinger(c);
        return false;
    }
    c->at = phase::head;
    setDeadline(c, DeadlineAfter(now, server.config.ReadTimeout));
    s.begin();
    if (s.reader.Buffered() == 0 && !c->readable) {
        giveState(c);
    }
    return true;
}

void worker::answerAndClose(connection* c, int status) {
    setDeadline(c, DeadlineAfter(now, server.config.WriteTimeout));
    requestState& s = *c->state;
    s.answer = OwnAnswer(status);
    (void)sendOutput(c, s.answer, {}, then::linger);
}

// Closing a socket with unread input makes the kernel reset the connection,
// which can destroy the answer before the client reads it. So the sending
// side is shut first and the rest of the input drained for a short while.
void worker::startLinger(connection* c) {
    ::shutdown(c->fd, SHUT_WR);
    c->at = phase::linger;
    c->drained = 0;
    giveState(c);
    setDeadline(c, std::min(c->deadline, DeadlineAfter(now, limits::LingerTime)));
    c->readable = true;
    drain(c);
}

void worker::drain(connection* c) {
    while (c->drained < limits::LingerBytes) {
        const ssize_t n = ::recv(c->fd, scratch.data(), std::min(scratch.size(), limits::ReadChunkBytes), 0);
        if (n > 0) {
            c->drained += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            c->readable = false;
            return;
        }
        break;
    }
    abort(c);
}

void worker::abort(connection* c) {
    if (c->closed) {
        return;
    }
    c->closed = true;
    // close alone leaves the registration in place while any other
    // descriptor (a child's copy between fork and exec, say) still refers
    // to the socket, and its events would name a freed record.
    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, c->fd, nullptr);
    ::close(c->fd);
    c->fd = -1;
    timers.Remove(c);
    if (c->state != nullptr) {
        // A state left mid-request is not worth keeping: its parser and
        // buffers are in an unknown condition.
        delete c->state;
        c->state = nullptr;
    }
    if (c->prev != nullptr) {
        c->prev->next = c->next;
    } else if (first == c) {
        first = c->next;
    }
    if (c->next != nullptr) {
        c->next->prev = c->prev;
    }
    c->prev = c->next = nullptr;
    // Events of this round may still name it, so it is freed after them;
    // one waiting for its turn is freed when the turn comes.
    if (!c->runnable) {
        dead.push_back(c);
    }
}

void worker::setDeadline(connection* c, Clock::time_point d) {
    c->deadline = d;
    if (c->closed || d >= c->ArmedFor) {
        return;
    }
    c->ArmedFor = d;
    if (timers.Holds(c)) {
        timers.MovedEarlier(c);
    } else {
        timers.Push(c);
    }
}

void worker::expireTimers() {
    while (!timers.Empty() && timers.Top()->ArmedFor <= now) {
        auto* c = static_cast<connection*>(timers.Top());
        timers.Remove(c);
        c->ArmedFor = never;
        if (c->deadline <= now) {
            abort(c);
        } else if (c->deadline != never) {
            c->ArmedFor = c->deadline;
            timers.Push(c);
        }
    }
}

requestState* worker::takeState() {
    if (spares.empty()) {
        return new requestState;
    }
    requestState* s = spares.back();
    spares.pop_back();
    sparesLow = std::min(sparesLow, spares.size());
    return s;
}

void worker::giveState(connection* c) {
    requestState* s = c->state;
    if (s == nullptr) {
        return;
    }
    c->state = nullptr;
    if (spares.size() >= keptSpares || s->reader.Buffered() > 0 || !s->worthKeeping()) {
        delete s;
        return;
    }
    s->answer.clear();
    spares.push_back(s);
    if (nextTrim == never) {
        nextTrim = DeadlineAfter(now, spareTick);
        sparesLow = spares.size();
    }
}

void worker::trimSpares() {
    // Spares that stayed unused for a whole tick are not needed now.
    const size_t unused = std::min(sparesLow, spares.size());
    for (size_t i = 0; i < unused; ++i) {
        delete spares.back();
        spares.pop_back();
    }
    sparesLow = spares.size();
    nextTrim = spares.empty() ? never : DeadlineAfter(now, spareTick);
}

size_t workerCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
}

void serverCore::endServing(ending why, std::string text) {
    std::lock_guard lock(mu);
    if (end != ending::none) {
        return;
    }
    end = why;
    failure = std::move(text);
    closing.store(true);
    for (auto& w : workers) {
        w->wake();
    }
}

}  // namespace

struct Server::Impl : serverCore {
    using serverCore::serverCore;
};

Server::Server(ServerConfig config) : impl(std::make_unique<Impl>(std::move(config))) {}

Server::~Server() { (void)Close(); }

Result<uint16_t> Server::Listen() {
    std::lock_guard lock(impl->mu);
    if (impl->end == serverCore::ending::closed) {
        return Fail("http: Server closed");
    }
    if (!impl->workers.empty()) {
        return Fail("http: server already listening");
    }
    auto sockets = OpenListenSockets(impl->config.Addr, workerCount());
    if (!sockets) {
        return std::unexpected(sockets.error());
    }
    const uint16_t port = sockets->Port();
    std::vector<int> fds = sockets->Release();
    std::vector<std::unique_ptr<worker>> group;
    for (size_t i = 0; i < fds.size(); ++i) {
        group.push_back(std::make_unique<worker>(*impl));
        if (auto opened = group.back()->open(fds[i]); !opened) {
            for (size_t j = i + 1; j < fds.size(); ++j) {
                ::close(fds[j]);
            }
            return Fail("listen tcp " + impl->config.Addr + ": " + opened.error().Message);
        }
    }
    impl->workers = std::move(group);
    impl->port.store(port);
    return port;
}

ServeOutcome Server::Serve() {
    {
        std::lock_guard lock(impl->mu);
        if (impl->end == serverCore::ending::closed) {
            return ServeOutcome{true, {}};
        }
        if (impl->end == serverCore::ending::failed) {
            return ServeOutcome{false, impl->failure};
        }
        if (impl->workers.empty()) {
            return ServeOutcome{false, "http: Serve called before Listen"};
        }
        if (impl->serving) {
            return ServeOutcome{false, "http: Serve called twice"};
        }
        impl->serving = true;
    }
    // The workers are fixed once serving starts, so they are read unlocked.
    for (size_t i = 1; i < impl->workers.size(); ++i) {
        worker* w = impl->workers[i].get();
        w->thread = std::thread([w] { w->run(); });
    }
    impl->workers[0]->run();
    for (size_t i = 1; i < impl->workers.size(); ++i) {
        impl->workers[i]->thread.join();
    }
    std::lock_guard lock(impl->mu);
    if (impl->end == serverCore::ending::closed) {
        return ServeOutcome{true, {}};
    }
    return ServeOutcome{false, impl->failure.empty() ? "http: serving ended" : impl->failure};
}

ServeOutcome Server::ListenAndServe() {
    {
        std::lock_guard lock(impl->mu);
        if (impl->end == serverCore::ending::closed) {
            return ServeOutcome{true, {}};
        }
    }
    if (auto r = Listen(); !r) {
        return ServeOutcome{false, r.error().Message};
    }
    return Serve();
}

Result<void> Server::Close() {
    impl->endServing(serverCore::ending::closed, {});
    return {};
}

uint16_t Server::Port() const { return impl->port.load(); }

}  // namespace http
