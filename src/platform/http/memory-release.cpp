#include "platform/http/memory-release.hpp"

#include <malloc.h>

#include <algorithm>
#include <utility>

#include "platform/http/deadline-heap.hpp"
#include "platform/http/limits.hpp"

namespace http {

void ReleaseFreedMemory() { ::malloc_trim(0); }

MemoryRelease::MemoryRelease(std::function<void()> r) : release(std::move(r)) {}

void MemoryRelease::Holding(size_t connections, Clock::time_point now) {
    held = connections;
    heldMost = std::max(heldMost, held);
    weigh(now);
}

void MemoryRelease::SparesFreed(size_t states, Clock::time_point now) {
    sparesFreed += states;
    weigh(now);
}

// A release waits a tick from the moment there is enough to release, so
// the rest of a burst that is ending goes back with it.
void MemoryRelease::weigh(Clock::time_point now) {
    if (due == Clock::time_point::max() && heldMost - held + sparesFreed >= limits::ReleaseAfterLetGo) {
        due = DeadlineAfter(now, limits::MemoryReleaseTick);
    }
}

void MemoryRelease::Run(Clock::time_point now) {
    if (due > now) {
        return;
    }
    release();
    heldMost = held;
    sparesFreed = 0;
    due = Clock::time_point::max();
}

}  // namespace http
