#include "platform/linelog/lane.hpp"

#include <algorithm>
#include <cstring>

namespace linelog {

Lane::Lane(size_t size) : capacity(size), ring(std::make_unique_for_overwrite<char[]>(size)) {}

bool Lane::Append(std::string_view line) {
    const uint64_t h = head.load(std::memory_order_relaxed);
    if (capacity - (h - tailSeen) < line.size()) {
        tailSeen = tail.load(std::memory_order_acquire);
        if (capacity - (h - tailSeen) < line.size()) {
            dropped.store(dropped.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return false;
        }
    }
    const size_t at = static_cast<size_t>(h % capacity);
    const size_t first = std::min(line.size(), capacity - at);
    std::memcpy(ring.get() + at, line.data(), first);
    std::memcpy(ring.get(), line.data() + first, line.size() - first);
    head.store(h + line.size(), std::memory_order_release);
    const uint64_t half = capacity / 2;
    return h - tailSeen <= half && h + line.size() - tailSeen > half;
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
