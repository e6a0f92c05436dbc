#include "platform/linelog/lane.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace linelog {

namespace {

constexpr size_t cacheLine = 64;
// How far ahead of the next line the ring is claimed: a few lines' worth,
// asked for well before they are written.
constexpr size_t claimAhead = 1024;

#if defined(__x86_64__)
// PREFETCHW is on every x86-64 core of the last decade but not named by
// the base instruction set, so it is used only where the core says so.
const bool havePrefetchW = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && (c & bit_PRFCHW) != 0;
}();
#endif

// prefetchForStore brings the cache line at p to this core in the state a
// store needs. The reading thread, on another core, last held the ring's
// lines; without the claim each line a worker copies in stalls its stores
// while the line is taken back from there, and the stall lands on whatever
// the worker does next.
void prefetchForStore(const char* p) {
#if defined(__x86_64__)
    if (havePrefetchW) {
        asm volatile("prefetchw %0" : : "m"(*p));
    }
#else
    __builtin_prefetch(p, 1);
#endif
}

}  // namespace

Lane::Lane(size_t size) : capacity(size), ring(std::make_unique_for_overwrite<char[]>(size)) {}

bool Lane::Append(std::string_view line) {
    const uint64_t h = head.load(std::memory_order_relaxed);
    const uint64_t wakeAt = capacity / 4;
    // The reading side's position is looked at again only once the ring
    // seems to hold more than wakeAt: below that, neither the room nor the
    // wake-up depends on it.
    if (h + line.size() - tailSeen > wakeAt) {
        tailSeen = tail.load(std::memory_order_acquire);
    }
    if (capacity - (h - tailSeen) < line.size()) {
        dropped.store(dropped.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return false;
    }
    const size_t at = static_cast<size_t>(h % capacity);
    const size_t first = std::min(line.size(), capacity - at);
    std::memcpy(ring.get() + at, line.data(), first);
    std::memcpy(ring.get(), line.data() + first, line.size() - first);
    head.store(h + line.size(), std::memory_order_release);
    claim(h + line.size());
    return h - tailSeen <= wakeAt && h + line.size() - tailSeen > wakeAt;
}

void Lane::claim(uint64_t h) {
    // Only room the reading side has given back: lines it has yet to read
    // are not taken from under it.
    const uint64_t until = std::min(h + claimAhead, tailSeen + capacity);
    claimed = std::max(claimed, h / cacheLine * cacheLine);
    for (; claimed < until; claimed += cacheLine) {
        prefetchForStore(ring.get() + claimed % capacity);
    }
}

Lane::Pieces Lane::Pending() const {
    const uint64_t t = tail.load(std::memory_order_relaxed);
    const uint64_t h = head.load(std::memory_order_acquire);
    const size_t size = static_cast<size_t>(h - t);
    const size_t at = static_cast<size_t>(t % capacity);
    const size_t first = std::min(size, capacity - at);
    return {{ring.get() + at, first}, {ring.get(), size - first}};
}

void Lane::Consume(size_t n) { tail.store(tail.load(std::memory_order_relaxed) + n, std::memory_order_release); }

}  // namespace linelog
