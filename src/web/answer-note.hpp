#pragma once

#include <cstdint>

namespace web {

// What a zone's page handler notes on its answers for the observer
// (http::AnswerNote): its own address as the source, and these marks.
inline constexpr uint32_t MemoHitMark = 1;   // the page came from the worker's memo
inline constexpr uint32_t MemoMissMark = 2;  // the page was rendered
inline constexpr uint32_t IndexMark = 4;     // the zone's index of modules answered, no module's page

}  // namespace web
