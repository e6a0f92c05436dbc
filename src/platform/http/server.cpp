#include "platform/http/server.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/listen-sockets.hpp"
#include "platform/http/system-calls.hpp"
#include "platform/http/worker.hpp"

// The server opens one listening socket per CPU (sharing the port) and
// gives each to a worker with a thread of its own; the workers share
// nothing while serving but the signal to stop.

namespace http {

namespace {

// Counts the CPUs this process may run on, not those of the machine: pinned to 2 of 16 it gives 2.
// If the mask can't be read, one worker still serves.
size_t workerCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
}

// How long past its grace a graceful end is waited for before everything
// is closed at once, and the longest grace waited for at all.
constexpr std::chrono::seconds graceSlack{1};
constexpr std::chrono::hours longestGrace{24 * 365};

}  // namespace

struct Server::Impl final : WorkerGroup {
    enum class ending { none, closed, failed };

    // calls is chosen from the config member, not from the moved-from c, so config must stay
    // declared before calls.
    explicit Impl(ServerConfig c) : config(std::move(c)), calls(config.Calls ? config.Calls.get() : &KernelCalls()) {}

    const ServerConfig& Config() const override { return config; }
    SystemCalls& Calls() override { return *calls; }
    bool Closing() const override { return closing.load(std::memory_order_relaxed); }
    std::chrono::nanoseconds Draining() const override {
        return std::chrono::nanoseconds{grace.load(std::memory_order_relaxed)};
    }
    void RecordCut(size_t count) override { cut.fetch_add(count); }
    uint64_t ClockLooks() const override { return clockLooks.load(); }
    void Fail(std::string text) override { endServing(ending::failed, std::move(text)); }
    void RecordFailure(std::string_view what) override {
        std::lock_guard lock(failuresMu);
        ++failures.Count;
        failures.Last.assign(what);
    }

    void endServing(ending why, std::string text) {
        std::lock_guard lock(mu);
        // The first ending stands: a failure reported while closing can't turn a Close into an
        // error, nor can a later Close hide a failure.
        if (end != ending::none) {
            return;
        }
        end = why;
        failure = std::move(text);
        // Set before the wakes, so that a worker roused by one finds the server closing.
        closing.store(true);
        for (auto& w : workers) {
            w->Wake();
        }
    }

    // lookAtClock has every worker act on the clock as it stands; it
    // returns once each running worker has gone through a round that read
    // it (one not running yet reads it when it starts).
    void lookAtClock() {
        const uint64_t look = ++clockLooks;
        for (auto& w : workers) {
            w->Wake();
        }
        for (auto& w : workers) {
            while (w->Running() && w->ClockLooksDone() < look) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    }

    ServerConfig config;
    SystemCalls* calls;
    std::mutex mu;
    std::vector<std::unique_ptr<Worker>> workers;
    std::atomic<bool> closing{false};
    // The grace of a graceful end in nanoseconds, 0 until one is asked for.
    std::atomic<int64_t> grace{0};
    std::atomic<size_t> cut{0};
    std::condition_variable servingEnded;
    bool served = false;
    std::atomic<uint64_t> clockLooks{0};
    ending end = ending::none;
    std::string failure;
    bool serving = false;
    std::atomic<uint16_t> port{0};
    mutable std::mutex failuresMu;
    RequestFailures failures;
};

Server::Server(ServerConfig config) : impl(std::make_unique<Impl>(std::move(config))) {}

Server::~Server() {
    Close();
    if (impl->config.WatchClock) {
        impl->config.WatchClock({});
    }
}

Result<uint16_t> Server::Listen() {
    std::unique_lock lock(impl->mu);
    if (impl->end == Impl::ending::closed) {
        return ::Fail("http: Server closed");
    }
    if (!impl->workers.empty()) {
        return ::Fail("http: server already listening");
    }
    const size_t count = impl->config.Workers != 0 ? impl->config.Workers : workerCount();
    const bool shared = !impl->config.Inherited.empty();
    auto sockets = !shared ? OpenListenSockets(impl->config.Addr, count)
                           : ShareListenSockets(std::exchange(impl->config.Inherited, {}), count);
    if (!sockets) {
        return std::unexpected(sockets.error());
    }
    const uint16_t port = sockets->Port();
    std::vector<int> fds = sockets->Release();
    std::vector<std::unique_ptr<Worker>> group;
    for (size_t i = 0; i < fds.size(); ++i) {
        group.push_back(std::make_unique<Worker>(*impl));
        if (auto opened = group.back()->Open(fds[i], shared); !opened) {
            for (size_t j = i + 1; j < fds.size(); ++j) {
                ::close(fds[j]);
            }
            return ::Fail(opened.error().Within("listen tcp " + impl->config.Addr + ": "));
        }
    }
    impl->workers = std::move(group);
    impl->port.store(port);
    lock.unlock();
    if (impl->config.WatchClock) {
        impl->config.WatchClock([impl = impl.get()] { impl->lookAtClock(); });
    }
    if (impl->config.Listening) {
        impl->config.Listening(port);
    }
    return port;
}

Result<void> Server::Serve() {
    {
        std::lock_guard lock(impl->mu);
        if (impl->end == Impl::ending::closed) {
            return {};
        }
        if (impl->end == Impl::ending::failed) {
            return ::Fail(impl->failure);
        }
        if (impl->workers.empty()) {
            return ::Fail("http: Serve called before Listen");
        }
        if (impl->serving) {
            return ::Fail("http: Serve called twice");
        }
        impl->serving = true;
    }
    // The workers are fixed once serving starts, so they are read unlocked.
    for (size_t i = 1; i < impl->workers.size(); ++i) {
        Worker* w = impl->workers[i].get();
        w->Thread = std::thread([w] { w->Run(); });
    }
    impl->workers[0]->Run();
    if (impl->config.WatchClock) {
        impl->config.WatchClock({});
    }
    for (size_t i = 1; i < impl->workers.size(); ++i) {
        impl->workers[i]->Thread.join();
    }
    std::lock_guard lock(impl->mu);
    impl->served = true;
    impl->servingEnded.notify_all();
    if (impl->end == Impl::ending::closed || (impl->end == Impl::ending::none && impl->grace.load() != 0)) {
        return {};
    }
    return ::Fail(impl->failure.empty() ? "http: serving ended" : impl->failure);
}

Result<void> Server::ListenAndServe() {
    {
        std::lock_guard lock(impl->mu);
        // A server closed beforehand ends with a value here, where Listen would report an error.
        if (impl->end == Impl::ending::closed) {
            return {};
        }
    }
    if (auto r = Listen(); !r) {
        return std::unexpected(r.error());
    }
    return Serve();
}

void Server::Close() { impl->endServing(Impl::ending::closed, {}); }

size_t Server::Shutdown(std::chrono::nanoseconds grace) {
    if (grace <= std::chrono::nanoseconds::zero()) {
        Close();
        return 0;
    }
    std::unique_lock lock(impl->mu);
    if (!impl->serving || impl->end != Impl::ending::none) {
        lock.unlock();
        Close();
        return 0;
    }
    impl->grace.store(std::max<int64_t>(1, grace.count()));
    for (auto& w : impl->workers) {
        w->Wake();
    }
    // The workers keep the grace themselves; this wait only guards
    // against one that cannot (an injected clock that stands still).
    const auto limit = std::min<std::chrono::nanoseconds>(grace, longestGrace) + graceSlack;
    const bool ended = impl->servingEnded.wait_for(lock, limit, [&] { return impl->served; });
    lock.unlock();
    Close();
    if (!ended) {
        lock.lock();
        impl->servingEnded.wait(lock, [&] { return impl->served; });
    }
    return impl->cut.load();
}

uint16_t Server::Port() const { return impl->port.load(); }

RequestFailures Server::Failures() const {
    std::lock_guard lock(impl->failuresMu);
    return impl->failures;
}

}  // namespace http
