#include "platform/http/worker.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "platform/base/system-error.hpp"
#include "platform/http/listen-sockets.hpp"
#include "platform/http/server-config.hpp"
#include "platform/http/system-calls.hpp"

namespace http {

namespace {

constexpr std::chrono::steady_clock::time_point never = std::chrono::steady_clock::time_point::max();

// Tags that tell the listener's and the wake-up's events from connections'.
char listenTag;
char wakeTag;

// Workers may share one listening socket (one inherited from a service
// manager): a connection then wakes one of them, not all.
constexpr uint32_t listenEvents = EPOLLIN | EPOLLEXCLUSIVE;

}  // namespace

Worker::Worker(WorkerGroup& g)
    : group(g),
      config(g.Config()),
      observer(config.Observer != nullptr ? &config.Observer->AddWorker() : nullptr),
      now(readClock()) {}

Worker::~Worker() {
    for (Connection* c = first; c != nullptr;) {
        Connection* n = c->Next;
        if (const int fd = c->Close().Fd; fd >= 0) {
            ::close(fd);
        }
        delete c;
        c = n;
    }
    freeDead();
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

SystemCalls& Worker::Calls() { return group.Calls(); }

void Worker::RecordFailure(std::string_view what) { group.RecordFailure(what); }

Worker::Clock::time_point Worker::readClock() const { return config.Clock ? config.Clock() : Clock::now(); }

Result<void> Worker::Open(int fd, bool shared) {
    listenFd = fd;
    acceptsPerTurn = shared ? 1 : limits::AcceptsPerTurn;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return ::FailSystem("", errno);
    }
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        return ::FailSystem("", errno);
    }
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        return ::FailSystem("", errno);
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = &wakeTag;
    if (Calls().EpollCtl(epollFd, EPOLL_CTL_ADD, wakeFd, &ev) != 0) {
        return ::FailSystem("", errno);
    }
    ev.events = listenEvents;
    ev.data.ptr = &listenTag;
    if (Calls().EpollCtl(epollFd, EPOLL_CTL_ADD, listenFd, &ev) != 0) {
        return ::FailSystem("", errno);
    }
    listening = true;
    return {};
}

void Worker::Wake() {
    const uint64_t one = 1;
    (void)!::write(wakeFd, &one, sizeof one);
}

int Worker::waitMillis() const {
    const int wait = plainWaitMillis();
    if (observer == nullptr) {
        return wait;
    }
    const int round = static_cast<int>(RoundWait.count());
    return wait < 0 ? round : std::min(wait, round);
}

int Worker::plainWaitMillis() const {
    if (runnableHead != nullptr) {
        return 0;
    }
    Clock::time_point until = std::min({acceptResume, states.NextTrim(), drainUntil, memory.Due()});
    if (!timers.Empty()) {
        until = std::min(until, timers.Top()->ArmedFor);
    }
    if (until <= now) {
        return 0;
    }
    // A clock put in by a test moves only when the test says so, and then
    // the test wakes the workers.
    if (until == never || config.Clock) {
        return -1;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    return static_cast<int>(std::min<std::chrono::milliseconds>(ms, limits::LongestWait).count());
}

void Worker::Run() {
    // Set before the clock is first read, so a clock look that finds the
    // worker not running yet needs no answer from it.
    running.store(true);
    std::array<epoll_event, limits::EventsPerWait> events;
    while (!stopping) {
        const int n = ::epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), waitMillis());
        uint64_t looks = group.ClockLooks();
        now = readClock();
        if (observer != nullptr) {
            observer->OnRound(now);
        }
        if (n < 0 && errno != EINTR) {
            group.Fail("epoll: " + SystemErrorText(errno));
        }
        for (int i = 0; i < n && !stopping; ++i) {
            void* tag = events[static_cast<size_t>(i)].data.ptr;
            if (tag == &wakeTag) {
                uint64_t count = 0;
                (void)!::read(wakeFd, &count, sizeof count);
                // The wake-up read may be that of a clock look asked for
                // since the round began: the round acts on it.
                looks = group.ClockLooks();
                now = readClock();
            } else if (tag == &listenTag) {
                acceptAll();
            } else {
                static_cast<Connection*>(tag)->OnEvent(events[static_cast<size_t>(i)].events);
            }
            stopping = group.Closing();
        }
        stopping = stopping || group.Closing();
        if (stopping) {
            break;
        }
        if (!draining() && group.Draining() > std::chrono::nanoseconds::zero()) {
            startDraining();
        }
        runTurns();
        expireTimers();
        if (acceptResume <= now) {
            resumeAccepting();
        }
        if (states.NextTrim() <= now) {
            memory.SparesFreed(states.Trim(now), now);
        }
        freeDead();
        if (memory.Due() <= now) {
            memory.Run(now);
        }
        clockLooksDone.store(looks);
        stopping = draining() && drained();
    }
    closeAll();
    if (observer != nullptr) {
        observer->OnStopped();
    }
    running.store(false);
}

// startDraining gives the listener up (a socket shared with a successor
// keeps its queue) and ends the idle connections; the others end after
// their answer, which says so.
void Worker::startDraining() {
    drainUntil = DeadlineAfter(now, group.Draining());
    if (listenFd >= 0) {
        if (listening) {
            Calls().EpollCtl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
            listening = false;
        }
        ::close(listenFd);
        listenFd = -1;
    }
    acceptResume = never;
    // Not listening any more: a load balancer's probe should look elsewhere.
    if (observer != nullptr) {
        observer->OnStopped();
    }
    for (Connection* c = first; c != nullptr;) {
        Connection* n = c->Next;
        c->EndAfterAnswer();
        c = n;
    }
}

bool Worker::drained() const { return first == nullptr || drainUntil <= now; }

// runTurns gives connections with answered requests still buffered their
// next turn, after everyone the kernel reported.
void Worker::runTurns() {
    Connection* list = runnableHead;
    runnableHead = runnableTail = nullptr;
    while (list != nullptr) {
        Connection* c = list;
        list = c->NextRunnable;
        c->NextRunnable = nullptr;
        c->Runnable = false;
        if (c->Closed()) {
            dead.push_back(c);
        } else {
            c->ServeTurn();
        }
    }
}

// Closing every socket ends whatever was in progress on it at once.
void Worker::closeAll() {
    if (draining()) {
        size_t cut = 0;
        for (const Connection* c = first; c != nullptr; c = c->Next) {
            // A lingering one has its last answer out.
            cut += c->State() == ConnectionState::Lingering ? 0 : 1;
        }
        group.RecordCut(cut);
    }
    if (listenFd >= 0) {
        ::close(listenFd);
        listenFd = -1;
    }
    for (Connection* c = first; c != nullptr;) {
        Connection* n = c->Next;
        CloseConnection(*c);
        c = n;
    }
    for (Connection* c = runnableHead; c != nullptr;) {
        Connection* n = c->NextRunnable;
        dead.push_back(c);
        c = n;
    }
    runnableHead = runnableTail = nullptr;
    freeDead();
}

void Worker::freeDead() {
    for (Connection* c : dead) {
        delete c;
    }
    dead.clear();
}

void Worker::acceptAll() {
    for (int i = 0; i < acceptsPerTurn; ++i) {
        sockaddr_storage peer{};
        socklen_t peerSize = sizeof peer;
        const int fd = observer == nullptr ? Calls().Accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)
                                           : Calls().Accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerSize,
                                                             SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (group.Closing()) {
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
                group.Fail("accept tcp " + Config().Addr + ": " + SystemErrorText(err));
                return;
            }
            if (observer != nullptr && (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)) {
                observer->OnAcceptRefused();
            }
            stopAccepting();
            return;
        }
        acceptWait = std::chrono::milliseconds{0};
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Connection* c = new (std::nothrow) Connection(*this, fd);
        if (c == nullptr) {
            // Out of memory for this one connection; it is dropped, and
            // accepting goes on for the others.
            ::close(fd);
            continue;
        }
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        ev.data.ptr = c;
        if (Calls().EpollCtl(epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ::close(fd);
            delete c;
            continue;
        }
        c->Next = first;
        if (first != nullptr) {
            first->Prev = c;
        }
        first = c;
        memory.Holding(++connections, now);
        SetDeadline(*c, DeadlineAfter(now, Config().ReadTimeout));
        if (observer != nullptr) {
            c->SetPeer(PeerFrom(peer));
            observer->OnAccepted();
        }
    }
}

// Out of descriptors or buffers: the listener leaves the epoll set for a
// while, as it would be reported ready at once again.
void Worker::stopAccepting() {
    if (listening) {
        Calls().EpollCtl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
        listening = false;
    }
    backOff();
}

void Worker::backOff() {
    acceptWait =
        acceptWait.count() == 0 ? limits::AcceptBackoffMin : std::min(acceptWait * 2, limits::AcceptBackoffMax);
    acceptResume = DeadlineAfter(now, acceptWait);
}

void Worker::resumeAccepting() {
    acceptResume = never;
    if (listening || listenFd < 0) {
        return;
    }
    epoll_event ev{};
    ev.events = listenEvents;
    ev.data.ptr = &listenTag;
    // Already there means its removal failed: it never left.
    if (Calls().EpollCtl(epollFd, EPOLL_CTL_ADD, listenFd, &ev) == 0 || errno == EEXIST) {
        listening = true;
        return;
    }
    // Out of the set, nothing would ever bring the listener back.
    backOff();
}

void Worker::MakeRunnable(Connection& c) {
    if (c.Runnable) {
        return;
    }
    c.Runnable = true;
    if (runnableTail == nullptr) {
        runnableHead = runnableTail = &c;
    } else {
        runnableTail->NextRunnable = &c;
        runnableTail = &c;
    }
}

void Worker::CloseConnection(Connection& c) {
    if (c.Closed()) {
        return;
    }
    if (observer != nullptr) {
        observer->OnClosed();
    }
    // A state left mid-request is not worth keeping: its parser and
    // buffers are in an unknown condition, so it is freed with held.
    const Connection::Held held = c.Close();
    // close alone leaves the registration in place while any other
    // descriptor (a child's copy between fork and exec, say) still refers
    // to the socket, and its events would name a freed record.
    Calls().EpollCtl(epollFd, EPOLL_CTL_DEL, held.Fd, nullptr);
    ::close(held.Fd);
    timers.Remove(&c);
    if (c.Prev != nullptr) {
        c.Prev->Next = c.Next;
    } else if (first == &c) {
        first = c.Next;
    }
    if (c.Next != nullptr) {
        c.Next->Prev = c.Prev;
    }
    c.Prev = c.Next = nullptr;
    memory.Holding(--connections, now);
    // Events of this round may still name it, so it is freed after them;
    // one waiting for its turn is freed when the turn comes.
    if (!c.Runnable) {
        dead.push_back(&c);
    }
}

void Worker::SetDeadline(Connection& c, Clock::time_point d) {
    c.Due = d;
    if (c.Closed() || d >= c.ArmedFor) {
        return;
    }
    c.ArmedFor = d;
    if (timers.Holds(&c)) {
        timers.MovedEarlier(&c);
    } else {
        timers.Push(&c);
    }
}

void Worker::expireTimers() {
    while (!timers.Empty() && timers.Top()->ArmedFor <= now) {
        auto* c = static_cast<Connection*>(timers.Top());
        timers.Remove(c);
        c->ArmedFor = never;
        if (c->Due <= now) {
            // An idle connection reaching its end, or one lingering, is no
            // request running late.
            if (observer != nullptr && c->HoldsRequest() && c->State() != ConnectionState::Lingering) {
                observer->OnTimedOut(c->State() == ConnectionState::SendingAnswer ||
                                     c->State() == ConnectionState::SendingOwnAnswer ||
                                     c->State() == ConnectionState::SendingContinue);
            }
            CloseConnection(*c);
        } else if (c->Due != never) {
            c->ArmedFor = c->Due;
            timers.Push(c);
        }
    }
}

}  // namespace http
