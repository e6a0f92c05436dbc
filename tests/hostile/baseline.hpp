#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>

#include "support/resources.hpp"

// Baseline is what the process holds before an attack. Connections are
// freed a little after the client sees them close, so the comparison waits
// for the figures to come back rather than reading them once.
namespace hostile {

struct Baseline {
    size_t HeapBytes = testsupport::LiveHeapBytes();
    size_t Files = testsupport::OpenFileCount();
};

// Per-thread caches of the server's workers keep a few small blocks; a
// leak of even a few hundred bytes per connection over thousands of
// connections is far above this.
inline constexpr size_t HeapSlack = 2 << 20;

inline ::testing::AssertionResult BackToBaseline(const Baseline& before,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    size_t heap = 0;
    size_t files = 0;
    const bool back = testsupport::WaitUntil(
        [&] {
            heap = testsupport::LiveHeapBytes();
            files = testsupport::OpenFileCount();
            return files <= before.Files && heap <= before.HeapBytes + HeapSlack;
        },
        timeout);
    if (back) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "open files " << before.Files << " -> " << files << ", heap bytes "
                                         << before.HeapBytes << " -> " << heap << " (slack " << HeapSlack << ")";
}

}  // namespace hostile
