#pragma once

#include <chrono>
#include <cstddef>

// The server's fixed limits, in one place so they can be weighed together.
namespace http::limits {

// Request line plus header lines; past it, 431. Ample for real clients, cheap per connection.
inline constexpr size_t MaxHeaderBytes = 64 * 1024;

// Bodies are read and dropped; past this, 413, so no one can stream an endless body.
inline constexpr size_t MaxBodyBytes = 1024 * 1024;

// One socket read; several typical requests fit, so pipelined ones take few reads.
inline constexpr size_t ReadChunkBytes = 4096;

// A response's head or body buffer grown past this is freed after its response, not kept in the pool.
inline constexpr size_t KeptBodyCapacity = 256 * 1024;

// A body up to this size is sent in the head's buffer: one piece goes out
// with a plain send, which costs the kernel less than gathering two, and
// copying this much costs less than the difference.
inline constexpr size_t JoinedBodyBytes = 4 * 1024;

// A body made piece by piece is sent this much at a time, so a connection holds one piece, not the body.
inline constexpr size_t StreamChunkBytes = 64 * 1024;

// Response headers are formatted this many at a time; a handler sets far fewer.
inline constexpr size_t SentHeaderBatch = 32;

// A response header value grown past this is freed after its response.
inline constexpr size_t KeptHeaderCapacity = 4 * 1024;

// Unread input is drained this long (and this much) before a close, lest a reset destroy the answer.
inline constexpr std::chrono::milliseconds LingerTime{500};
inline constexpr size_t LingerBytes = 256 * 1024;

// Pipelined requests answered in one turn of a connection, and chunks of a
// body made piece by piece sent in one, before the worker's other
// connections get theirs: a fast client must not have the worker to itself.
inline constexpr int RequestsPerTurn = 16;
inline constexpr int ChunksPerTurn = 16;

// Connections taken from the listener per report that it is ready, so a
// flood of new connections cannot starve the open ones.
inline constexpr int AcceptsPerTurn = 64;

// Kernel events taken per wait; any more are taken on the next round.
inline constexpr int EventsPerWait = 256;

// Spare request states a worker keeps: enough for the connections that are
// busy at one moment under load. Spares unused for a whole tick are freed,
// so a burst leaves no lasting footprint.
inline constexpr size_t KeptSpareStates = 16;
inline constexpr std::chrono::seconds SpareStateTick{1};

// Freed memory stays with the allocator for the next allocations; a worker
// hands it back to the kernel a tick after it came to hold this many
// connections fewer than at its height (or freed this many spare states)
// since it last did, and at most once a tick. A burst of held requests
// leaves megabytes behind, which a release gives back in well under a
// millisecond; a smaller drop is soon taken up again by the next
// connections, and a load whose connections come and go in step never
// releases at all, so the request path never pays for it.
inline constexpr size_t ReleaseAfterLetGo = 32;
inline constexpr std::chrono::seconds MemoryReleaseTick{1};

// A request state whose input buffer, or one of its strings (the server's
// own answer, the request target and the URL's parts), grew past these for
// an unusual request is freed rather than kept for the next one.
inline constexpr size_t KeptInputCapacity = 2 * ReadChunkBytes;
inline constexpr size_t KeptStringCapacity = 16 * 1024;

// The longest a worker sleeps with nothing to do; it bounds no timer, so it
// only spares a wait that never ends.
inline constexpr std::chrono::seconds LongestWait{60};

// Waits between retries of a failing accept (no descriptors, no buffers), doubled per failure.
inline constexpr std::chrono::milliseconds AcceptBackoffMin{5};
inline constexpr std::chrono::milliseconds AcceptBackoffMax{1000};

}  // namespace http::limits
