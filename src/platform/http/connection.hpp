#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/http/deadline-heap.hpp"
#include "platform/http/observer.hpp"
#include "platform/http/request-reader.hpp"
#include "platform/http/request-state.hpp"

namespace http {

struct ServerConfig;
class SystemCalls;
class Connection;

// ConnectionOwner is what a connection needs of the worker that runs it.
class ConnectionOwner {
  public:
    using Clock = std::chrono::steady_clock;

    virtual const ServerConfig& Config() const = 0;
    virtual SystemCalls& Calls() = 0;
    virtual RequestStatePool& States() = 0;
    // Now is the worker's reading of its clock for this round.
    virtual Clock::time_point Now() const = 0;
    virtual void SetDeadline(Connection& c, Clock::time_point d) = 0;
    // MakeRunnable gives the connection another turn once the worker has
    // served everyone the kernel reported.
    virtual void MakeRunnable(Connection& c) = 0;
    // CloseConnection ends the connection at once; its record lives on
    // until the worker's round is over.
    virtual void CloseConnection(Connection& c) = 0;
    // RecordFailure notes what a request's step threw; the connection is
    // closed after it.
    virtual void RecordFailure(std::string_view what) = 0;
    // Scratch is a buffer for input that is read only to be dropped.
    virtual std::span<char> Scratch() = 0;
    // Observer is told of each answer sent; none when nobody watches.
    virtual WorkerObserver* Observer() = 0;

  protected:
    ~ConnectionOwner() = default;
};

// Where a connection stands.
enum class Phase : uint8_t {
    Head,    // reading a request's header
    Body,    // reading (and dropping) its body
    Output,  // sending an answer
    Linger,  // sending side shut, draining input before the close
};

// What a step of a connection leaves it to do.
enum class StepEnd : uint8_t {
    Proceed,  // the step is complete: the next one follows now
    Wait,     // it waits for input, for room to send or for its next turn
    Closed,   // the connection is closed
};

// Connection is one accepted socket and its steps from reading a request
// to the linger before the close. Its DeadlineEntry holds the deadline its
// worker's timer heap has armed for it.
class Connection : public DeadlineEntry {
  public:
    using Clock = std::chrono::steady_clock;

    Connection(ConnectionOwner& owner, int fd) : owner(owner), fd(fd) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // OnEvent takes the kernel's report of readiness and serves a turn if
    // the connection can use it.
    void OnEvent(uint32_t events);
    // ServeTurn goes as far as input and room allow, one turn's worth.
    void ServeTurn();

    int Fd() const { return fd; }
    bool Closed() const { return closed; }

    // The worker's lists: all its connections, and those waiting for a turn.
    Connection* Prev = nullptr;
    Connection* Next = nullptr;
    Connection* NextRunnable = nullptr;
    bool Runnable = false;

  private:
    // What follows once the output is out.
    enum class after : uint8_t { nextRequest, readBody, linger };

    StepEnd serveRequests();
    ReadResult readInput(bool headerOnly);
    StepEnd readRequest(bool headerOnly);
    StepEnd beginRequest();
    void respond();
    StepEnd sendOutput(std::string_view head, std::string_view body, after next);
    StepEnd flush();
    StepEnd nextChunk();
    StepEnd afterOutput();
    void answerAndClose(int status);
    void startLinger();
    void drain();
    void giveState();
    void startWatch();
    void tellAnswered(int status);
    void closeConnection() { owner.CloseConnection(*this); }
    void setDeadline(Clock::time_point d) { owner.SetDeadline(*this, d); }

    ConnectionOwner& owner;
    int fd;
    Phase at = Phase::Head;
    after nextStep = after::nextRequest;
    bool readable = false;  // input may be waiting: an event came since a short read
    bool peerDone = false;  // the peer shut its side: reads go on until they see the end
    bool closed = false;
    bool optionsStar = false;
    // Output in progress: what, and how much of it is out.
    std::string_view outHead;
    std::string_view outBody;
    size_t sent = 0;
    size_t drained = 0;
    Clock::time_point headerEnd{};
    Clock::time_point deadline = Clock::time_point::max();
    RequestState* state = nullptr;
    // For the observer only: the client, what the answer in progress has
    // sent, when its head ended (read precisely) and the server's own status.
    PeerAddress peer;
    uint64_t answerBytes = 0;
    Clock::time_point watchStart{};
    int ownStatus = 0;

    // The worker closes the socket, keeps the deadline and frees the state.
    friend class Worker;
};

}  // namespace http
