/*
 * Computes deadlines without overflow and keeps timed entries in a binary heap inside a vector,
 * earliest ArmedFor at slot 0. Each entry records its own slot, so Remove finds it without a
 * search. Push and Remove put an entry in a slot, then up and down shift it until the order holds
 * again.
 */
#include "platform/http/deadline-heap.hpp"

namespace http {

std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::steady_clock::time_point from,
                                                    std::chrono::nanoseconds d) {
    using Clock = std::chrono::steady_clock;
    constexpr Clock::time_point never = Clock::time_point::max();
    if (d <= std::chrono::nanoseconds::zero()) {
        return never;
    }
    // Both counts are signed: the sum is formed only once it is known to fit.
    const auto step = std::chrono::duration_cast<Clock::duration>(d);
    // For a from before the epoch, never - from would itself overflow; the maximum serves there,
    // as a negative from leaves room for any smaller step.
    const auto left = from.time_since_epoch() < Clock::duration::zero() ? Clock::duration::max() : never - from;
    return step >= left ? never : from + step;
}

void DeadlineHeap::place(size_t i, DeadlineEntry* e) {
    entries[i] = e;
    e->Index = i;
}

void DeadlineHeap::up(size_t i) {
    DeadlineEntry* e = entries[i];
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        if (entries[parent]->ArmedFor <= e->ArmedFor) {
            break;
        }
        place(i, entries[parent]);
        i = parent;
    }
    place(i, e);
}

void DeadlineHeap::down(size_t i) {
    DeadlineEntry* e = entries[i];
    const size_t n = entries.size();
    for (;;) {
        size_t child = 2 * i + 1;
        if (child >= n) {
            break;
        }
        if (child + 1 < n && entries[child + 1]->ArmedFor < entries[child]->ArmedFor) {
            ++child;
        }
        if (e->ArmedFor <= entries[child]->ArmedFor) {
            break;
        }
        place(i, entries[child]);
        i = child;
    }
    place(i, e);
}

void DeadlineHeap::Push(DeadlineEntry* e) {
    entries.push_back(e);
    e->Index = entries.size() - 1;
    up(e->Index);
}

void DeadlineHeap::Remove(DeadlineEntry* e) {
    const size_t i = e->Index;
    if (i == DeadlineEntry::notInHeap) {
        return;
    }
    e->Index = DeadlineEntry::notInHeap;
    DeadlineEntry* last = entries.back();
    entries.pop_back();
    if (last == e) {
        return;
    }
    // The last entry may come from another branch, so it can belong above or below slot i.
    place(i, last);
    up(i);
    down(last->Index);
}

}  // namespace http
