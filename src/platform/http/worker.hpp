#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/http/connection.hpp"
#include "platform/http/deadline-heap.hpp"
#include "platform/http/limits.hpp"
#include "platform/http/memory-release.hpp"
#include "platform/http/request-state.hpp"

namespace http {

struct ServerConfig;
class SystemCalls;

// WorkerGroup is what the workers of one server share: the configuration,
// the way to the kernel, the signal to stop and the record of failures.
class WorkerGroup {
  public:
    virtual const ServerConfig& Config() const = 0;
    virtual SystemCalls& Calls() = 0;
    virtual bool Closing() const = 0;
    // Draining tells a graceful end of serving (Server::Shutdown): the
    // grace from the moment a worker sees it, zero while serving goes on.
    virtual std::chrono::nanoseconds Draining() const = 0;
    // RecordCut counts connections closed, as the grace ran out, with a
    // request unanswered.
    virtual void RecordCut(size_t count) = 0;
    // ClockLooks counts the times a test asked every worker to act on its
    // moved clock.
    virtual uint64_t ClockLooks() const = 0;
    // Fail ends serving for every worker with a failure.
    virtual void Fail(std::string text) = 0;
    virtual void RecordFailure(std::string_view what) = 0;

  protected:
    ~WorkerGroup() = default;
};

// Worker owns one listening socket, one epoll instance and the connections
// it accepted, and runs their loop on one thread: no lock is taken while
// serving. A connection's socket is registered once, edge-triggered, for
// input and output; the listener leaves the set while accepting backs off
// (no descriptors or memory) and comes back when the wait is over.
// Everything but Wake runs on the worker's own thread.
class Worker final : public ConnectionOwner {
  public:
    explicit Worker(WorkerGroup& group);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Open takes the listening socket (the worker owns it from then on,
    // also when opening fails) and readies the loop.
    // A listener shared with other workers is accepted from one
    // connection at a time, so that the next wakes another worker and the
    // connections spread over all of them.
    Result<void> Open(int listenFd, bool shared = false);
    // Run serves until the group closes or fails, then closes every
    // connection at once; or, draining, until its last connection is done
    // or the grace has passed.
    void Run();
    // Wake makes a waiting Run look at the group again; any thread.
    void Wake();
    // ClockLooksDone tells how many of the group's clock looks the worker
    // has acted on, a whole round after reading the clock; Running, whether
    // Run has begun and not ended. Any thread.
    uint64_t ClockLooksDone() const { return clockLooksDone.load(); }
    bool Running() const { return running.load(); }

    std::thread Thread;

    // ConnectionOwner.
    const ServerConfig& Config() const override { return config; }
    SystemCalls& Calls() override;
    RequestStatePool& States() override { return states; }
    Clock::time_point Now() const override { return now; }
    // A deadline that moves later stays armed at the earlier time and is
    // picked up when that passes, so most requests never touch the heap.
    void SetDeadline(Connection& c, Clock::time_point d) override;
    void MakeRunnable(Connection& c) override;
    void CloseConnection(Connection& c) override;
    void RecordFailure(std::string_view what) override;
    std::span<char> Scratch() override { return scratch; }
    bool draining() const { return drainUntil != Clock::time_point::max(); }
    WorkerObserver* Observer() override { return observer; }

  private:
    Clock::time_point readClock() const;
    int waitMillis() const;
    int plainWaitMillis() const;
    void acceptAll();
    void stopAccepting();
    void backOff();
    void resumeAccepting();
    void runTurns();
    void expireTimers();
    void closeAll();
    void startDraining();
    bool drained() const;
    void freeDead();

    WorkerGroup& group;
    const ServerConfig& config;  // the group's, fixed while it serves
    WorkerObserver* observer;    // none unless the server is watched
    int epollFd = -1;
    int listenFd = -1;
    int wakeFd = -1;
    bool listening = false;  // the listener is in the epoll set
    int acceptsPerTurn = limits::AcceptsPerTurn;
    bool stopping = false;
    std::chrono::milliseconds acceptWait{0};
    Clock::time_point acceptResume = Clock::time_point::max();
    Clock::time_point drainUntil = Clock::time_point::max();
    Clock::time_point now;
    Connection* first = nullptr;
    Connection* runnableHead = nullptr;
    Connection* runnableTail = nullptr;
    DeadlineHeap timers;
    std::vector<Connection*> dead;
    RequestStatePool states;
    size_t connections = 0;  // open, in the list from first
    MemoryRelease memory;
    std::array<char, limits::ReadChunkBytes> scratch{};
    std::atomic<uint64_t> clockLooksDone{0};
    std::atomic<bool> running{false};
};

}  // namespace http
