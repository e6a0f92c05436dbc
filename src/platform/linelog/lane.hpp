#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace linelog {

// Lane is a bounded ring of whole lines from one writing thread to the one
// thread that hands them to the destination. Appending never waits: a
// line that finds no room is dropped and counted. The two ends' positions
// live on cache lines of their own, so neither side's writes slow the
// other's reads more than the hand-over needs.
class Lane {
  public:
    explicit Lane(size_t capacity);
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // Append copies line, which ends with its line feed, or drops it; it
    // tells whether this line took the ring past a quarter full (time to
    // wake the reading side, which otherwise looks at its own pace; the
    // other three quarters are the time it has to come). The writing
    // thread's side.
    bool Append(std::string_view line);
    uint64_t Dropped() const { return dropped.load(std::memory_order_relaxed); }

    // Pending gives the bytes appended and not yet consumed, in at most two
    // pieces (the ring wraps); Consume gives n of them back. The reading
    // side's.
    struct Pieces {
        std::span<const char> First, Second;
        size_t Size() const { return First.size() + Second.size(); }
    };
    Pieces Pending() const;
    void Consume(size_t n);

  private:
    const size_t capacity;
    std::unique_ptr<char[]> ring;
    // claim asks for the ring's cache lines ahead of the next lines, within
    // the room the reading side has given back, ready to be stored to.
    void claim(uint64_t h);

    alignas(64) std::atomic<uint64_t> head{0};  // written by the appending thread
    uint64_t tailSeen = 0;                      // its last look at tail
    uint64_t claimed = 0;                       // the ring's bytes asked for, from the start
    alignas(64) std::atomic<uint64_t> tail{0};  // written by the reading thread
    std::atomic<uint64_t> dropped{0};
};

}  // namespace linelog
