#pragma once
#include "core/MulticastSenderInterface.h"
#include "core/OVProtocolBuffer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <netinet/in.h>

// The failures of sends to one port, shared by every sender of that port (the
// kept ones and those made for one packet).
struct SendFailureEpisode;

// Sends board-protocol packets to one port of the multicast group, out of the
// internal interface only (NetworkUtils::GetInternalInterface; the system's
// choice when there is none), with loop-back off so the pilot never hears its
// own packets. No time-to-live is set: the default of 1 keeps packets on the
// internal network.
//
// A failing port logs one line when its sends begin to fail and one when they
// work again, with the count of packets lost: an episode ends at the first
// send that works cSettleTime or more after the last failure, so a link that
// flaps gives at most one pair of lines a second per port. The lines go
// through the event log's queue (ErrorNoWait): senders are called under the
// instrument stack's lock and the alarm lock, which steering threads take.
//
// Threads: a sender belongs to the thread of its owner; the episodes are
// atomics shared by all threads. Send never blocks and is fit for the 10 ms
// path (no allocation or lock unless an episode begins or ends).
class MulticastSender : public MulticastSenderInterface {
public:
    // Throws std::system_error with the system's error and the failing call:
    // "socket()", "setsockopt(SO_REUSEADDR)", "setsockopt(IP_MULTICAST_LOOP)",
    // "setsockopt(IP_MULTICAST_IF)". The socket is closed first.
    explicit MulticastSender(unsigned short port);
    // The same, out of the interface with this IPv4 address (network byte
    // order; 0 leaves the choice to the system's routes).
    MulticastSender(unsigned short port, uint32_t interfaceAddress);
    ~MulticastSender() override;
    MulticastSender(const MulticastSender&) = delete;
    MulticastSender& operator=(const MulticastSender&) = delete;

    // The packet's byte count, whole, in one datagram. Every attempt counts
    // as sent; a failed packet is lost.
    void Send(const OVProtocolBuffer& packet) override;

    // Sends the packet at once and then every `interval` until `flag` is set
    // (by the acknowledgement table) or `timeout` has passed: at most
    // timeout / interval + 1 copies, all with the same sequence number. Sets
    // the flag on leaving, whatever the reason. Runs on the caller's thread
    // and sleeps there; no sender means nothing is sent.
    static void SendUntilAck(MulticastSenderInterface* sender, OVProtocolBuffer packet,
                             std::chrono::milliseconds interval, std::chrono::milliseconds timeout,
                             std::shared_ptr<std::atomic<bool>> flag);

    static constexpr std::chrono::seconds cSettleTime{1};

private:
    void EndFailureEpisode();

    int m_socket = -1;
    uint16_t m_port;
    // The group and port, filled once so Send only sends.
    struct sockaddr_in m_destination {};
    SendFailureEpisode* m_episode;
};
