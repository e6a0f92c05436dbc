#include "platform/linelog/lane.hpp"

#include <algorithm>
#include <cstring>

namespace linelog {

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
    return h - tailSeen <= wakeAt && h + line.size() - tailSeen > wakeAt;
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
