#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

// What a server tells whoever watches it (an access log, metrics, health
// probes). A server without an observer makes none of these calls and
// reads no clock for them.
namespace http {

// PeerAddress is a client's address and port as accepted, kept small: a
// connection carries it for its whole life.
struct PeerAddress {
    std::array<uint8_t, 16> Bytes{};
    uint16_t Port = 0;
    uint8_t Family = 0;  // AF_INET, AF_INET6, or 0 when unknown
};

PeerAddress PeerFrom(const sockaddr_storage& address);
// AppendPeerHost writes the address alone ("192.0.2.1", "2001:db8::1"), or
// "-" when it is unknown. WritePeerHost writes the same at `at`, which has
// room for PeerHostBound bytes, for a line formed in place, and gives the
// end of what it wrote.
void AppendPeerHost(std::string& out, const PeerAddress& peer);
inline constexpr size_t PeerHostBound = 46;  // INET6_ADDRSTRLEN
char* WritePeerHost(char* at, const PeerAddress& peer);

// Answered is one answer whose last byte has been handed to the kernel:
// the handler's, or one the server gave by itself. Request holds what was
// read of the request: a head refused part way may leave fields empty.
struct Answered {
    const http::Request& Request;
    const PeerAddress& Peer;
    int Status = 0;
    uint64_t Bytes = 0;                          // the head and body sent
    std::chrono::nanoseconds Took{0};            // from the end of the head to the last byte
    std::chrono::steady_clock::time_point At{};  // when the last byte went
    AnswerNote Note;                             // what the handler noted, if anything
};

// WorkerObserver sees one worker; it is called on that worker's thread
// only, so it needs no lock for what it keeps per worker.
class WorkerObserver {
  public:
    virtual void OnAnswered(const Answered& a) = 0;
    virtual void OnAccepted() = 0;
    virtual void OnClosed() = 0;
    // OnAcceptRefused: the kernel had a connection but no descriptor or
    // memory to give it.
    virtual void OnAcceptRefused() = 0;
    // OnTimedOut: a request ran past its read or its write timeout.
    virtual void OnTimedOut(bool writing) = 0;
    // OnRound is called each time the worker comes round its loop, at
    // least every RoundWait; OnStopped when it has stopped accepting (at
    // the start of a graceful end) and when it has stopped serving.
    virtual void OnRound(std::chrono::steady_clock::time_point now) = 0;
    virtual void OnStopped() = 0;

  protected:
    ~WorkerObserver() = default;
};

// A watched worker comes round its loop at least this often, even with
// nothing to do, so that a probe can tell an idle worker from a stuck one.
inline constexpr std::chrono::milliseconds RoundWait{500};

// ServerObserver hands each worker its WorkerObserver when the server
// listens; the observer outlives the server.
class ServerObserver {
  public:
    virtual WorkerObserver& AddWorker() = 0;

  protected:
    ~ServerObserver() = default;
};

}  // namespace http
