#pragma once
#include "core/Identifiers.h"
#include "core/OVProtocolHeader.h"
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
// boards' items on the bus.
//
// Every received datagram has one exit, decided in one place (Classify):
// either every CAN frame it holds for the pilot is published, or it is a loss
// of frames no one can name, told to the bound like a loss at the socket
// (every fast packet in progress abandoned, counted in the drop lines). Only
// a datagram that provably holds no frames for the pilot is neither: an empty
// one, or one whose check bytes are right and that is for another unit,
// in the pilot's own name, of another link, or no data. A packet whose check
// bytes fail (or that is too short to hold them, or a header) is judged by
// nothing in it; a CAN data packet for the pilot is published only when its
// fields are exactly what its header says (count and length) and every one
// of them parses and makes whole frames (CanFrameFields: the frames the
// NMEA 2000 binding will take from it, every one).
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
    // unread in the old ones were thrown away with them: `unreadDatagrams`
    // counted, and more not counted when `moreUncounted` (the reader closed
    // the old sockets at its bound with datagrams still in them); or an
    // attempt to replace them failed after closing the old ones to new
    // datagrams for a moment (0). Not called for an attempt that failed
    // before touching them: nothing was lost.
    void SocketsReplaced(uint32_t unreadDatagrams, bool moreUncounted = false);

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

    // What one received datagram is to the pilot; the only place that decides
    // whether it may have carried CAN frames that will not be published.
    struct Verdict {
        enum class Kind {
            // Holds no CAN frames for the pilot, provably: dropped, nothing lost.
            NothingForThePilot,
            // Intact and for the pilot: counted and dispatched by its type. A
            // CAN data packet's fields are then all whole and make `frames`
            // whole frames, with the identifiers of the first (at most
            // cMaxFramesNamed).
            Take,
            // May have held CAN frames for the pilot, none of which will be
            // published: a loss of unknown frames.
            Lost,
        };
        // A packet's 255 fields at most hold 63 frames of four: all are named.
        static constexpr uint32_t cMaxFramesNamed = 64;
        Kind kind = Kind::Lost;
        bool checkBytesFailed = false;
        bool canData = false;
        uint32_t frames = 0;
        uint32_t identifiers[cMaxFramesNamed] = {};
    };
    // The rule, on the bytes as received (check bytes not yet taken off);
    // `header` gets the first 16 bytes when there are so many. Pure: the
    // fuzz targets and tests may ask it.
    static Verdict Classify(const OVProtocolBuffer& packet, OVProtocolHeader& header);

private:
    // `header` is the packet's own, already read by ProcessMessage.
    void HandleDataMessage(const OVProtocolHeader& header, const OVProtocolBuffer& packet, const Verdict& verdict);
    // Decodes the payload's numeric and text fields into the item; false when
    // no field was looked at. `receivedBytes` bounds the walk as much as the
    // header's claims do.
    bool ProcessFields(int fieldCount, int payloadLength, const unsigned char* payload, std::size_t receivedBytes,
                       DataItem& item);
    void HandlePing(const OVProtocolHeader& header, const OVProtocolBuffer& packet);
    static void HandleAck(uint8_t sequence);
    // A datagram that may have held CAN frames for the pilot, thrown away.
    static void FramesLost();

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
