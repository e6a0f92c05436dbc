#pragma once

#include <atomic>
#include <cstdint>

namespace metrics {

// OwnedCounter is counted by one thread and read by any. Its one writer
// adds with a plain load and store, no locked instruction; a reader sees
// some recent value, never a torn one.
class OwnedCounter {
  public:
    void Add(uint64_t n = 1) { value.store(value.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
    uint64_t Read() const { return value.load(std::memory_order_relaxed); }

  private:
    std::atomic<uint64_t> value{0};
};

}  // namespace metrics
