#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace http {

// DeadlineAfter is the moment d after from. A d that is not positive means
// no limit, and so does a moment past the clock's range: either gives the
// clock's last moment, which never comes.
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::steady_clock::time_point from,
                                                    std::chrono::nanoseconds d);

// DeadlineEntry is what a timed object carries to be ordered by its
// deadline; the heap keeps the place.
struct DeadlineEntry {
    static constexpr size_t notInHeap = static_cast<size_t>(-1);
    // Due is when the entry's time is up. ArmedFor, the time the heap keeps
    // it for, may be earlier: a deadline moved later is looked at again then.
    std::chrono::steady_clock::time_point Due = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point ArmedFor = std::chrono::steady_clock::time_point::max();
    size_t Index = notInHeap;
};

// DeadlineHeap is a min-heap of entries by ArmedFor. It holds pointers and
// owns nothing; an entry must be removed before it is destroyed. All
// operations but Top are logarithmic.
class DeadlineHeap {
  public:
    bool Empty() const { return entries.empty(); }
    DeadlineEntry* Top() const { return entries.front(); }
    bool Holds(const DeadlineEntry* e) const { return e->Index != DeadlineEntry::notInHeap; }

    void Push(DeadlineEntry* e);
    void Remove(DeadlineEntry* e);
    // MovedEarlier restores the order after e's ArmedFor became earlier.
    void MovedEarlier(DeadlineEntry* e) { up(e->Index); }

  private:
    void up(size_t i);
    void down(size_t i);
    void place(size_t i, DeadlineEntry* e);

    std::vector<DeadlineEntry*> entries;
};

}  // namespace http
