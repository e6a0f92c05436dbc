#pragma once

#include <cstddef>
#include <cstdint>

// How much a Range header may ask of a page. A server may always ignore
// Range and send the whole page with 200, which every client takes; past
// these bounds it does, so that a short request cannot buy an answer many
// times the page, nor a body framed by thousands of part headers.
namespace web::utils::limits {

// Clients that fetch pieces ask for a few at a time; past this many valid
// parts the framing outweighs the parts, and the list would be kept for the
// whole life of an answer a client may never read.
inline constexpr size_t MaxRangeParts = 32;

// Parts may overlap (a client asking for a stretch and for everything from
// a point before its end), but together they may not add up to more than
// this many whole pages: the answer of a plain request or two, never the
// thousands of copies that "0-,0-,..." names.
inline constexpr int64_t MaxRangePages = 2;

}  // namespace web::utils::limits
