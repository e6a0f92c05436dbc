#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// FirstSeen remembers texts, each with a value from its first sighting,
// for finding repeats among many (a hundred thousand listed names): one
// flat table of hashes and places, so that a new text costs no allocation
// and a look that finds nothing reads no text. The texts are viewed, not
// copied: they must outlive the table.
template <typename T>
class FirstSeen {
  public:
    explicit FirstSeen(size_t expected = 0) { grow(expected); }

    // See records text with value unless it has been seen; it gives the
    // value of the first sighting, or nullptr when this is the first.
    const T* See(std::string_view text, T value) {
        const uint64_t hash = std::hash<std::string_view>{}(text);
        const uint32_t tag = tagOf(hash);
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            slot& s = slots[i];
            if (s.Place == 0) {
                seen.push_back({text, std::move(value)});
                s = {tag, static_cast<uint32_t>(seen.size())};
                if (seen.size() * 2 > slots.size()) {
                    grow(seen.size());
                }
                return nullptr;
            }
            if (s.Tag == tag && seen[s.Place - 1].Text == text) {
                return &seen[s.Place - 1].Value;
            }
        }
    }

  private:
    struct slot {
        uint32_t Tag = 0;    // the hash's upper half
        uint32_t Place = 0;  // 1 + the text's place in seen; 0 when free
    };
    struct entry {
        std::string_view Text;
        T Value;
    };

    static uint32_t tagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

    // grow makes room for at least count texts at no more than half load
    // and places the ones seen so far again.
    void grow(size_t count) {
        const size_t size = std::bit_ceil(std::max<size_t>(count * 2 + 2, 16));
        if (size <= slots.size()) {
            return;
        }
        slots.assign(size, slot{});
        mask = size - 1;
        seen.reserve(size / 2);
        for (size_t p = 0; p < seen.size(); ++p) {
            const uint64_t hash = std::hash<std::string_view>{}(seen[p].Text);
            size_t i = hash & mask;
            while (slots[i].Place != 0) {
                i = (i + 1) & mask;
            }
            slots[i] = {tagOf(hash), static_cast<uint32_t>(p + 1)};
        }
    }

    std::vector<slot> slots;
    std::vector<entry> seen;
    size_t mask = 0;
};
