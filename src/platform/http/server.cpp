#include "platform/http/server.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/http/listen-sockets.hpp"
#include "platform/http/system-calls.hpp"
#include "platform/http/worker.hpp"

// The server opens one listening socket per CPU (sharing the port) and
// gives each to a worker with a thread of its own; the workers share
// nothing while serving but the signal to stop.

namespace http {

namespace {

size_t workerCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return static_cast<size_t>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace

struct Server::Impl final : WorkerGroup {
    enum class ending { none, closed, failed };

    explicit Impl(ServerConfig c) : config(std::move(c)), calls(config.Calls ? config.Calls.get() : &KernelCalls()) {}

    const ServerConfig& Config() const override { return config; }
    SystemCalls& Calls() override { return *calls; }
    bool Closing() const override { return closing.load(std::memory_order_relaxed); }
    uint64_t ClockLooks() const override { return clockLooks.load(); }
    void Fail(std::string text) override { endServing(ending::failed, std::move(text)); }
    void RecordFailure(std::string_view what) override {
        std::lock_guard lock(failuresMu);
        ++failures.Count;
        failures.Last.assign(what);
    }

    void endServing(ending why, std::string text) {
        std::lock_guard lock(mu);
        if (end != ending::none) {
            return;
        }
        end = why;
        failure = std::move(text);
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
    auto sockets = OpenListenSockets(impl->config.Addr, count);
    if (!sockets) {
        return std::unexpected(sockets.error());
    }
    const uint16_t port = sockets->Port();
    std::vector<int> fds = sockets->Release();
    std::vector<std::unique_ptr<Worker>> group;
    for (size_t i = 0; i < fds.size(); ++i) {
        group.push_back(std::make_unique<Worker>(*impl));
        if (auto opened = group.back()->Open(fds[i]); !opened) {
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
    if (impl->end == Impl::ending::closed) {
        return {};
    }
    return ::Fail(impl->failure.empty() ? "http: serving ended" : impl->failure);
}

Result<void> Server::ListenAndServe() {
    {
        std::lock_guard lock(impl->mu);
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

uint16_t Server::Port() const { return impl->port.load(); }

RequestFailures Server::Failures() const {
    std::lock_guard lock(impl->failuresMu);
    return impl->failures;
}

}  // namespace http
