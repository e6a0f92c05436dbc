#include "platform/http/memory-release.hpp"

#include <gtest/gtest.h>

#include "platform/http/limits.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point never = Clock::time_point::max();
constexpr size_t enough = http::limits::ReleaseAfterLetGo;
constexpr auto tick = http::limits::MemoryReleaseTick;

// The release is counted, not made: whether the allocator gives pages back
// (it cannot under the sanitizers' allocator) is no part of the decision.
struct Counted {
    int releases = 0;
    http::MemoryRelease memory{[this] { ++releases; }};
};

// A drop from the height of held connections, or spares freed, one short of
// the limit releases nothing; reaching it releases a tick later, once.
TEST(MemoryRelease, ReleasesATickAfterEnoughIsLetGo) {
    struct Case {
        const char* name;
        size_t height;     // connections held at most
        size_t heldAfter;  // held once the burst ends
        size_t sparesFreed;
        bool released;
    };
    const Case cases[] = {
        {"one connection short", enough + 10, 11, 0, false},
        {"all of a burst", enough, 0, 0, true},
        {"a burst, some left", enough + 10, 10, 0, true},
        {"spares one short", 0, 0, enough - 1, false},
        {"spares", 0, 0, enough, true},
        {"connections and spares", enough / 2, 0, enough - enough / 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Counted counted;
        http::MemoryRelease& memory = counted.memory;
        Clock::time_point now = Clock::now();
        for (size_t n = 1; n <= c.height; ++n) {
            memory.Holding(n, now);
        }
        for (size_t n = c.height; n > c.heldAfter; --n) {
            memory.Holding(n - 1, now);
        }
        memory.SparesFreed(c.sparesFreed, now);
        if (!c.released) {
            EXPECT_EQ(memory.Due(), never);
            memory.Run(now + 10 * tick);
            EXPECT_EQ(counted.releases, 0);
            continue;
        }
        ASSERT_EQ(memory.Due(), now + tick);
        memory.Run(now + tick - Clock::duration{1});
        EXPECT_EQ(counted.releases, 0);
        memory.Run(now + tick);
        EXPECT_EQ(counted.releases, 1);
        EXPECT_EQ(memory.Due(), never);
        memory.Run(now + 10 * tick);
        EXPECT_EQ(counted.releases, 1);
    }
}

// Connections that come and go in step, however many over time, never
// release; after a release the height starts again from what is held.
TEST(MemoryRelease, ASteadyLoadNeverReleases) {
    Counted counted;
    http::MemoryRelease& memory = counted.memory;
    Clock::time_point now = Clock::now();
    memory.Holding(enough + 5, now);
    memory.Holding(5, now);
    ASSERT_NE(memory.Due(), never);
    now = memory.Due();
    memory.Run(now);
    ASSERT_EQ(counted.releases, 1);
    for (int i = 0; i < 100 * static_cast<int>(enough); ++i) {
        memory.Holding(6, now);
        memory.Holding(5, now);
        now += tick;
        memory.Run(now);
    }
    EXPECT_EQ(memory.Due(), never);
    EXPECT_EQ(counted.releases, 1);
    // Another burst, right after the release, waits its own tick.
    memory.Holding(5 + enough, now);
    memory.Holding(5, now);
    EXPECT_EQ(memory.Due(), now + tick);
}

}  // namespace
