#include "platform/base/first-seen.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

// Every repeat is told the value of the first sighting, across the table's
// growth from no room at all, and texts that differ only late or only in
// length are told apart.
TEST(FirstSeen, RepeatsGetTheFirstSightingsValueThroughGrowth) {
    std::vector<std::string> texts;
    for (int i = 0; i < 5000; ++i) {
        texts.push_back("github.com/example/module" + std::to_string(i));
    }
    texts.push_back("github.com/example/module");
    texts.push_back(std::string("github.com/example/module\0", 26));
    texts.push_back("");

    FirstSeen<size_t> seen;
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(seen.See(texts[i], i), nullptr) << texts[i];
    }
    for (size_t round = 0; round < 2; ++round) {
        for (size_t i = texts.size(); i-- > 0;) {
            const std::string copy = texts[i];  // equal text, another place
            const size_t* first = seen.See(copy, 1000000 + i);
            ASSERT_NE(first, nullptr) << copy;
            EXPECT_EQ(*first, i) << copy;
        }
    }
}

}  // namespace
