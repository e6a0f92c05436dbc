#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace http {

// ReleaseFreedMemory hands the allocator's free pages back to the kernel.
// The allocator keeps what a thread freed for that thread's next
// allocations, so after a burst the process stays at its peak size
// however little it still uses.
void ReleaseFreedMemory();

// MemoryRelease decides when a worker releases freed memory: a tick after
// it came to hold a good number of connections fewer than at its height
// since the last release, or freed that many spare states, and at most
// once a tick. A steady load, whose connections come and go in step,
// never sets it off. It belongs to one thread.
class MemoryRelease {
  public:
    using Clock = std::chrono::steady_clock;

    explicit MemoryRelease(std::function<void()> release = ReleaseFreedMemory);

    // Holding tells how many connections the worker holds now.
    void Holding(size_t connections, Clock::time_point now);
    // SparesFreed counts request states the worker's pool let go of.
    void SparesFreed(size_t states, Clock::time_point now);
    // Due tells when to call Run (the clock's end when nothing waits).
    Clock::time_point Due() const { return due; }
    // Run releases if it is due.
    void Run(Clock::time_point now);

  private:
    void weigh(Clock::time_point now);

    std::function<void()> release;
    size_t held = 0;
    size_t heldMost = 0;  // since the last release
    size_t sparesFreed = 0;
    Clock::time_point due = Clock::time_point::max();
};

}  // namespace http
