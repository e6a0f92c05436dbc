#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/http/system-calls.hpp"

// System calls for a server under test that fail on purpose, and a clock
// the test moves by hand.
namespace testsupport {

// FaultyCalls makes chosen calls fail with an errno or fall short; every
// other call goes to the kernel. Calls are counted per kind from Arm on,
// so with one connection at work the n-th call is that connection's.
class FaultyCalls final : public http::SystemCalls {
  public:
    // Send stands for both ways of sending, send and sendmsg.
    enum class Kind { Recv, Send, Accept4, EpollCtl };
    struct Fault {
        Kind On = Kind::Recv;
        int Nth = 1;    // the first call it strikes, counted from Arm
        int Err = 0;    // the errno; 0 makes a read or write short instead
        int Times = 1;  // how many calls in a row it strikes
    };

    // Arm replaces the faults in force and starts the counts again.
    void Arm(std::vector<Fault> faults);
    // Struck tells whether every armed fault has struck all its times.
    bool Struck() const;
    // FixSendBuffers gives every socket accepted from now on a send buffer
    // of this size (0: the kernel's, which grows up to the machine's
    // tcp_wmem), so an answer longer than it and the client's window stalls
    // for a client that does not read on any machine.
    void FixSendBuffers(int bytes) { sendBuffer = bytes; }
    // Accepted and Received count the connections accepted and the bytes
    // read through these calls, so a test knows when the server has taken
    // in what it sent.
    size_t Accepted() const { return accepted.load(); }
    size_t Received() const { return received.load(); }

    ssize_t Recv(int fd, void* buf, size_t n, int flags) override;
    ssize_t Send(int fd, const void* buf, size_t n, int flags) override;
    ssize_t Sendmsg(int fd, const msghdr* msg, int flags) override;
    int Accept4(int fd, sockaddr* addr, socklen_t* len, int flags) override;
    int EpollCtl(int epfd, int op, int fd, epoll_event* event) override;

  private:
    struct armed {
        Fault f;
        int struck = 0;
    };
    // strike counts a call of kind and gives the fault that takes it, if any.
    const Fault* strike(Kind kind);

    mutable std::mutex mu;
    std::vector<armed> faults;
    int counts[4] = {};
    std::atomic<int> sendBuffer{0};
    std::atomic<size_t> accepted{0};
    std::atomic<size_t> received{0};
};

// ManualClock is a monotonic clock that stands still until moved. A server
// given it as its Clock, and Watch as its WatchClock, has acted on the new
// time by the time Advance returns.
class ManualClock {
  public:
    std::chrono::steady_clock::time_point Now() const {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns.load()));
    }
    void Advance(std::chrono::nanoseconds d) {
        ns += d.count();
        std::lock_guard lock(mu);
        if (look) {
            look();
        }
    }
    void Watch(std::function<void()> f) {
        std::lock_guard lock(mu);
        look = std::move(f);
    }

  private:
    // Far from zero, as a machine's uptime is.
    std::atomic<int64_t> ns{int64_t{1} << 40};
    std::mutex mu;
    std::function<void()> look;
};

}  // namespace testsupport
