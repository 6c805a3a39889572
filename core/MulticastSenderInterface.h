#pragma once
#include <atomic>
#include <cstdint>

struct OVProtocolBuffer;

// A sender of board-protocol packets to one port of the multicast group. The
// real sockets live in the boards subsystem; other folders get senders from
// MulticastSenderFactory.
//
// Threads: each sender object is used by the thread of its owner; the count
// of sends is shared by all senders and atomic.
class MulticastSenderInterface {
public:
    virtual ~MulticastSenderInterface() = default;
    // Sends the packet's m_byteCount bytes; never blocks, never throws. A failure
    // is logged by the sender and the packet is lost.
    virtual void Send(const OVProtocolBuffer& packet) = 0;

    // Send attempts by all senders since the previous call; the count restarts
    // at 0 in the same atomic step.
    static uint32_t GetSentMessageCount() { return m_sentCount.exchange(0); }

protected:
    // Senders add one per attempt on an open socket, failed or not.
    static void CountSend() { m_sentCount.fetch_add(1, std::memory_order_relaxed); }

    static std::atomic<uint32_t> m_sentCount;
};
