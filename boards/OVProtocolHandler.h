#pragma once
#include "core/Identifiers.h"
#include "core/PriorityInheritanceMutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>

class DataItem;
class IBoardRequestHandler;
class MulticastSenderInterface;
struct OVProtocolBuffer;
struct OVProtocolHeader;
template <typename T>
class MessageQueue;

// The board-protocol reader: takes every packet the multicast reader receives,
// keeps those addressed to the pilot and intact, and dispatches them by type:
// data becomes bus items, pings are answered on port 2050, acknowledgements
// release waiting senders, requests and service messages go to the board
// request handler (until one is given they are counted and dropped). Keeps the
// receive counts of the board link, published once a minute.
//
// Packets claiming the pilot's own sender (31) as data or status are dropped:
// as bus data from 0x1F00 they would pass for the pilot's own rudder angle and
// drive value, so any unit, or a looped copy of the pilot's own traffic, could
// steer. For the same reason the rudder angle field (0x0711) is dropped from
// the drive unit (24): the pilot stores its calibrated angle there. CAN
// packets beyond the bound of frames waiting for the NMEA 2000 stack are
// dropped here (CanReceiveBound), so a flood never queues ahead of the other
// boards' items on the bus. A CAN packet read and thrown away (too short for
// its header, check bytes wrong, payload cut short of what the header says;
// an empty datagram, whose link is unknown, too) is a loss of frames no one
// can name, told to the bound like a loss at the socket, so that no fast
// packet is completed across it; a CAN packet cut short is never taken in
// part. Packets of other links thrown away are not.
//
// Threads: ProcessMessage on the reader thread only; Maintenance on the
// maintenance thread; RegisterAck on any thread. m_mutex serialises
// ProcessMessage (publishing, ping replies and request-handler calls included)
// and guards the counters, which Maintenance rolls over under it. The ping
// replies' sender is made at the first ping and kept, so the reader thread
// does not open a socket per reply; it is used on the reader thread only.
// s_ackMutex guards awaitingACK alone and is innermost (taken under m_mutex by
// an 'A' packet, never the other way round).
class OVProtocolHandler {
public:
    // `requests` may be null. Installs the minute counts as the board-link
    // statistics the core reads.
    OVProtocolHandler(MessageQueue<DataItem>* bus, IBoardRequestHandler* requests);
    ~OVProtocolHandler();
    OVProtocolHandler(const OVProtocolHandler&) = delete;
    OVProtocolHandler& operator=(const OVProtocolHandler&) = delete;

    // One received datagram with the sender's address and port (unused). May
    // shorten the byte count (the check bytes).
    void ProcessMessage(OVProtocolBuffer& packet, in_addr address, unsigned short port);

    // Reader thread: datagrams lost before reaching the reader (its socket
    // was full), just before the next one it passes on.
    void PacketsLost(uint32_t packets);
    // Reader thread: the reader replaced its sockets, and datagrams left
    // unread in the old ones were thrown away with them.
    void SocketsReplaced(uint32_t unreadDatagrams);

    // Once a second: forgets every registered acknowledgement, ends a CAN
    // dropping episode that has gone quiet (CanReceiveBound), and every 60th
    // call publishes the minute's counts and starts them again.
    void Maintenance();

    // A sender waiting for the acknowledgement of its packet's sequence number;
    // a later registration of the same number replaces the flag.
    static void RegisterAck(unsigned char sequence, std::shared_ptr<std::atomic<bool>> flag);

    // Counts of the last completed minute; 0 until the first minute has passed.
    static std::atomic<uint32_t> m_packetsReceived1Min;
    static std::atomic<uint32_t> m_sequenceErrorCount1Min;
    static std::atomic<uint32_t> m_checksumErrorCount1Min;

    // Texts longer than this are not stored.
    static constexpr std::size_t cMaxStoredText = 63;

private:
    // `header` is the packet's own, already read by ProcessMessage.
    void HandleDataMessage(const OVProtocolHeader& header, const OVProtocolBuffer& packet);
    // Decodes the payload's numeric and text fields into the item; false when
    // no field was looked at. `receivedBytes` bounds the walk as much as the
    // header's claims do.
    bool ProcessFields(int fieldCount, int payloadLength, const unsigned char* payload, std::size_t receivedBytes,
                       DataItem& item);
    void HandlePing(const OVProtocolHeader& header, const OVProtocolBuffer& packet);
    static void HandleAck(uint8_t sequence);
    // A CAN packet (or a datagram whose link is unknown) read and thrown away.
    static void CanPacketDiscarded();

    MessageQueue<DataItem>* m_bus;
    IBoardRequestHandler* m_requests;
    std::unique_ptr<MulticastSenderInterface> m_pingSender;

    PriorityInheritanceMutex m_mutex;
    uint32_t m_maintenanceCalls = 0;
    uint32_t m_packetsAccepted = 0;
    uint32_t m_sequenceErrors = 0;  // received sequence numbers are not checked: stays 0
    uint32_t m_checksumFailures = 0;

    static PriorityInheritanceMutex s_ackMutex;
    static std::map<uint8_t, std::shared_ptr<std::atomic<bool>>> awaitingACK;
};
