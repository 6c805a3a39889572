#pragma once
#include "core/Clock.h"
#include "core/MulticastSenderInterface.h"

#include <atomic>
#include <cstdint>
#include <memory>

class MulticastSender;

// A board-protocol sender that follows the internal interface (InternalLink)
// for as long as it is kept: the board output keeps its three for the whole
// run, and the drive unit must hear them on the internal network whenever
// there is one, never on the boat's network through the system's routes.
//
// While no internal interface is known it sends nothing (one Error line for
// the whole process until one is known again). When the interface's address
// changes, the next Send opens a socket on the new one. A socket that cannot be
// opened is tried again, at most once a second, with one Error line until it
// opens.
//
// Threads: a sender belongs to the thread of its owner. Send is fit for the
// 10 ms path: one atomic load and the send; it allocates and makes a socket
// only when the link has changed (or a failed socket is retried).
class LinkFollowingSender final : public MulticastSenderInterface {
public:
    // Looks the internal interface up and opens the socket when there is one.
    explicit LinkFollowingSender(uint16_t port);
    ~LinkFollowingSender() override;
    LinkFollowingSender(const LinkFollowingSender&) = delete;
    LinkFollowingSender& operator=(const LinkFollowingSender&) = delete;

    void Send(const OVProtocolBuffer& packet) override;
    // Whether a socket is open now.
    bool IsOpen() const override { return m_sender != nullptr; }

private:
    // Opens the socket on `address`; false, logged once, when that fails.
    bool Open(uint32_t address);

    const uint16_t m_port;
    std::unique_ptr<MulticastSender> m_sender;
    uint32_t m_generation = 0;  // of the link the socket was opened on
    bool m_failureReported = false;
    Clock::SteadyTime m_lastAttempt{};

    // Set while the lack of an internal interface has been reported; cleared
    // by the first send once one is known again.
    static std::atomic<bool> s_noInterfaceReported;
};
