#pragma once
#include "web/HeldReply.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// What the web server knows of one client connection; copied as a whole
// when the connection moves.
struct WebConnectionState {
    enum class Phase { Reading, Answering, Sending, Closing };
    // Its times are steady-clock nanoseconds; limits come in milliseconds.
    static constexpr long long cNsPerMs = 1000000LL;

    int descriptor = -1;
    // What the worker waits for of it (readable or writable).
    uint32_t watched = 0;
    Phase phase = Phase::Reading;
    // When the current phase ends whatever the client does.
    long long deadlineNs = 0;
    // Whether a first byte of the request has come, and when: a newcomer to a
    // full waiting room takes the slot of the one that has held part of a
    // request longest.
    bool requestStarted = false;
    long long requestStartNs = 0;
    // The request so far; the whole of it once answering.
    std::string received;
    // The reply being sent, maybe shared with other connections, and how far.
    std::shared_ptr<const HeldReply> reply;
    std::size_t replySent = 0;
    // Of the reply, what the client had taken when last looked at, and when
    // that last grew (its send time-out runs from then).
    std::size_t replyTaken = 0;
    long long progressNs = 0;
    // When the reply started, and what the client had taken once its first
    // window was full: its system takes a window's worth whether it reads or
    // not, so only taking beyond that shows a client that reads. Only a
    // later look can show it: until then the window counts as filling.
    long long replyStartNs = 0;
    bool firstWindowFull = false;
    bool lookedPastFirst = false;
    std::size_t firstTaken = 0;
    bool takenBeyondFirst = false;
    // The client's address: the replies held for one address have a share.
    std::string peer;
};

// One client connection of the web server, owned by its worker thread alone.
// It moves from reading (in the waiting room, until the head is whole, the
// buffer is full or the deadline passes) to answering (in the clients' table,
// its request waiting for the next turn of the loop) to sending (as the
// socket takes the reply) to closing (write side shut, until the client
// closes or the linger ends). Moving one hands its descriptor over; the one
// moved from is closed.
struct WebConnection : WebConnectionState {
    // What a reply's client has shown: nothing taken beyond its full first
    // window, that window still filling, or taken beyond it.
    enum class Shown { Unread, Filling, Reads };

    WebConnection() = default;
    WebConnection(WebConnection&& other) noexcept;
    WebConnection& operator=(WebConnection&& other) noexcept;
    WebConnection(const WebConnection&) = delete;
    WebConnection& operator=(const WebConnection&) = delete;
    ~WebConnection();

    bool IsOpen() const { return descriptor >= 0; }
    Shown ShownOfReply() const;
    // Closes it. A reply cut short ends with a reset, never with the end of a
    // reply that looks whole; one lingering has what it sent since dropped.
    void Close();
};
