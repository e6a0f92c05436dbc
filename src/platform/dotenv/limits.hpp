#pragma once

#include <cstddef>

// The environment file's fixed limits, in one place so they can be weighed
// together.
namespace dotenv::limits {

// The longest line, not counting its line feed (a carriage return before it
// does count).
inline constexpr size_t MaxLineBytes = 65535;

// The longest value after its references are expanded. Linux refuses to pass
// an environment string longer than 32 pages (MAX_ARG_STRLEN, 128 KiB) to a
// program it starts, so no real setting is longer; without a bound, each line
// doubling the one before (A1=${A0}${A0}) outgrows memory in 40 lines.
inline constexpr size_t MaxValueBytes = 128 * 1024;

// The bytes that all references of the file together may copy into values.
// With the default 8 MiB stack limit Linux hands at most 2 MiB of arguments
// and environment to a program it starts; past that no real file reaches,
// while many lines that each copy a value of the largest size would otherwise
// hold one copy per line.
inline constexpr size_t MaxExpandedBytes = 2 * 1024 * 1024;

}  // namespace dotenv::limits
