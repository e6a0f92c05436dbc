#include "platform/linelog/lane.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The reading side sleeps until a lane tells its writer to wake it: once
// each time the ring passes a quarter full, and again after the reader has
// caught up, however stale the writer's last look at the reader was.
TEST(Lane, TellsToWakeOnceEachTimeTheRingPassesAQuarter) {
    linelog::Lane lane(64);
    const std::string line = "1234567\n";
    auto appendSome = [&](int n) {
        std::vector<bool> told;
        for (int i = 0; i < n; ++i) {
            told.push_back(lane.Append(line));
        }
        return told;
    };
    auto drain = [&] {
        const linelog::Lane::Pieces p = lane.Pending();
        lane.Consume(p.Size());
        return p.Size();
    };

    EXPECT_EQ(appendSome(4), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(drain(), 32u);
    EXPECT_EQ(appendSome(4), (std::vector<bool>{false, false, true, false}));
    // Nobody reads: the ring fills, lines are dropped, and the wake-up is
    // not told again for each of them.
    EXPECT_EQ(appendSome(6), (std::vector<bool>{false, false, false, false, false, false}));
    EXPECT_EQ(lane.Dropped(), 2u);
    EXPECT_EQ(drain(), 64u);
    EXPECT_EQ(appendSome(3), (std::vector<bool>{false, false, true}));
}

}  // namespace
