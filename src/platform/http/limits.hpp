#pragma once

#include <chrono>
#include <cstddef>

// The server's fixed limits, in one place so they can be weighed together.
namespace http::limits {

// The request line plus every header line; larger blocks get 431. Generous
// for any real client, small enough that a connection's buffer stays cheap.
inline constexpr size_t MaxHeaderBytes = 64 * 1024;

// Request bodies are read and dropped; past this size the client gets 413,
// so no one can keep a connection busy by streaming an endless body.
inline constexpr size_t MaxBodyBytes = 1024 * 1024;

// Bytes read from the socket at a time; a few typical requests fit, so
// pipelined requests arrive in few reads.
inline constexpr size_t ReadChunkBytes = 4096;

// A response body buffer larger than this is released after its response,
// so one large answer does not pin memory for the connection's whole life.
inline constexpr size_t KeptBodyCapacity = 256 * 1024;

// After an answer that closes the connection, unread input is drained for
// at most this long (and this much) before the socket is closed, so the
// kernel does not reset the connection and destroy the answer in flight.
inline constexpr std::chrono::milliseconds LingerTime{500};
inline constexpr size_t LingerBytes = 256 * 1024;

// Waits between retries of a failing accept (too many open files, no
// buffers); doubled per failure up to the maximum.
inline constexpr std::chrono::milliseconds AcceptBackoffMin{5};
inline constexpr std::chrono::milliseconds AcceptBackoffMax{1000};

}  // namespace http::limits
