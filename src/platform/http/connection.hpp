#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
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
    // CloseConnection ends the connection at once: the worker takes back
    // its socket and request state (Connection::Close), closes the socket
    // and frees the state. The record itself stays until no event or turn
    // of the worker's can name it any more: it is freed at the end of the
    // round, or when its turn comes if it was waiting for one.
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

// Where a connection stands in its life. A request goes from ReadingHead
// through ReadingBody (when it has a body; SendingContinue first when the
// client waits for leave to send it) to SendingAnswer, and then back to
// ReadingHead for the next one, or to Lingering; a request the server
// refuses goes to SendingOwnAnswer and from there to Lingering. Any state
// may end in Closed.
enum class ConnectionState : uint8_t {
    ReadingHead,       // reading a request's head, or waiting for one
    ReadingBody,       // reading (and dropping) its body
    SendingContinue,   // sending "100 Continue", then reading the body
    SendingAnswer,     // sending the handler's answer
    SendingOwnAnswer,  // sending the server's own answer, the connection's last
    Lingering,         // sending side shut, draining input before the close
    Closed,            // the socket is closed; the record awaits its freeing
};

// What a step of a connection leaves it to do.
enum class StepEnd : uint8_t {
    Proceed,  // the step is complete: the next one follows now
    Wait,     // it waits for input, for room to send or for its next turn
    Closed,   // the connection is closed
};

// Connection is one accepted socket and its steps from reading a request
// to the linger before the close. It owns the request state of the
// request in progress (none while it waits between requests); the socket
// is its worker's to close. Its DeadlineEntry holds the deadline its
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
    // EndAfterAnswer makes the answer in progress the connection's last
    // (said so in its head if it has not gone out yet); a connection kept
    // alive after an answer, with nothing of the next request in, lingers
    // and closes now. A new connection is answered first: its client is
    // sending, and would not send again on another.
    void EndAfterAnswer();

    // Held is what a connection gives back when it is closed.
    struct Held {
        int Fd = -1;
        std::unique_ptr<RequestState> State;
    };
    // Close marks the connection closed and hands over its socket and the
    // request state it held, if any.
    Held Close();

    int Fd() const { return fd; }
    ConnectionState State() const { return state; }
    // HoldsRequest tells a request in progress from a connection waiting
    // between requests.
    bool HoldsRequest() const { return request != nullptr; }
    // SetPeer records the client's address, for the observer.
    void SetPeer(const PeerAddress& p) { peer = p; }
    bool Closed() const { return state == ConnectionState::Closed; }

    // The worker's lists: all its connections, and those waiting for a turn.
    Connection* Prev = nullptr;
    Connection* Next = nullptr;
    Connection* NextRunnable = nullptr;
    bool Runnable = false;

  private:
    StepEnd step();
    StepEnd readHead();
    StepEnd readBody();
    ReadResult readInput(bool headerOnly);
    StepEnd beginRequest();
    StepEnd respond();
    StepEnd startSending(ConnectionState sending, std::string_view head, std::string_view body);
    StepEnd send();
    StepEnd flush();
    StepEnd nextChunk();
    StepEnd answerSent();
    StepEnd ownAnswer(int status);
    StepEnd startLinger();
    StepEnd drain();
    StepEnd closeConnection();
    void giveState();
    void startWatch();
    void tellAnswered(int status);
    void setDeadline(Clock::time_point d) { owner.SetDeadline(*this, d); }

    ConnectionOwner& owner;
    int fd;
    ConnectionState state = ConnectionState::ReadingHead;
    bool readable = false;  // input may be waiting: an event came since a short read
    bool peerDone = false;  // the peer shut its side: reads go on until they see the end
    bool optionsStar = false;
    bool lastAnswer = false;  // the answer in progress is the connection's last
    bool keptAlive = false;   // it was kept after an answer
    // Output in progress: what, and how much of it is out.
    std::string_view outHead;
    std::string_view outBody;
    size_t sent = 0;
    size_t drained = 0;
    Clock::time_point headerEnd{};
    std::unique_ptr<RequestState> request;
    // For the observer only: the client, what the answer in progress has
    // sent, when its head ended (read precisely) and the server's own status.
    PeerAddress peer;
    uint64_t answerBytes = 0;
    Clock::time_point watchStart{};
    int ownStatus = 0;
};

}  // namespace http
