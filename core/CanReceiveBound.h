#pragma once
#include <cstddef>
#include <cstdint>

class DataItem;

// The bound on CAN frames between the board reader and the NMEA 2000 stack.
// The reader publishes the frames of each 'C' packet as one bus item and the
// bus thread hands them to the stack. The bus keeps every item in order, so
// frames arriving faster than the stack takes them would pile up there without
// limit, and every other board item (the drive unit's feedback among them)
// would wait behind the pile. So the frames published and not yet taken are
// counted here, and the reader drops a packet whose frames would take the
// count past cMaxFramesWaiting, counting its frames. One line is logged when
// dropping starts and one, with the count, at the first Upkeep (once a
// second) that finds no drop since the one before: a queue at its edge lets
// packets through between drops, and a flood comes in bursts, so neither
// ends it.
//
// The frames let through are also limited to cMaxFramesPerSecond (a bucket
// of cMaxFramesWaiting frames refilled at that rate). With the count alone a
// flood keeps the queue full, so every drive unit item waits behind a full
// queue, and the bus thread, a real-time steering thread, never rests: on a
// slow or loaded processor a full queue is tens of milliseconds of work.
// With the rate the stack keeps up and the queue stays short.
//
// The sizes: a full bus carries about 1,800 frames a second (2,700 at most)
// and the stack takes a frame in microseconds, so a real bus never comes near
// either. 512 frames waiting (over a quarter of a second of a full bus, 16
// fast packets of the longest kind) are a few milliseconds of the bus
// thread's work, and tens on a loaded processor, well inside the drive unit's
// 100 ms; 10,000 frames a second (over 3 full buses at their most) keep that
// work to a few percent of a CPU.
//
// A dropped packet is a gap in the frames the stack sees: the frames of a
// fast packet before it and those of another after it, with the same source,
// PGN and sequence number, would join into one message that nobody sent. So
// the bound marks where each drop fell among the frames let through, and the
// stack's side learns, as it takes an item, that frames were dropped just
// before it. The mark is a position in the stream of frames let through
// (frames taken count along the same stream), not the moment of the drop:
// items let through before a drop but taken after it are still whole, and
// only what follows the gap must not complete what came before it.
//
// The mark also names what was lost: the source and PGN of each frame
// dropped (the CAN identifier gives both), so that the stack abandons only
// the fast packets that lost a frame and lets those of every other device
// complete. A mark holds a few of them; more kinds of frames dropped at one
// place than it holds, or a drop of frames that are not known, mark a loss of
// everything. Frames are not known where whole board packets went unread
// (Lost): lost at the reader's full socket, thrown away by the reader (any
// datagram that may have held frames for the pilot and is not published
// whole: check bytes wrong, a CAN packet whose header does not match what it
// holds or whose frames are not whole), or left in sockets the reader replaced (counted as far as the
// reader read them within its bound, the rest closed unread and uncounted);
// and where the reader's sockets were replaced at all (MayHaveLost: frames
// may have gone while the network was away).
//
// The start line names what dropped first (the queue, the rate, the socket,
// the reader or the replaced sockets); the stop line gives the count of the
// episode, and how many of them each dropped.
//
// The NMEA 2000 interface opens the bound while it takes the frames; while
// closed, nothing is counted and every packet passes. Every CAN item taken
// while open is to have been let through by Admit (the board reader is the
// only source of them): the positions of both sides count the same frames.
//
// Threads: Admit on the reader thread; Taken on the bus thread, lock-free;
// the rest from any thread. The counts and marks are atomics; a mutex (in the
// source) guards the dropping episode for Admit and Upkeep and is held only
// to count, never while logging.
class CanReceiveBound {
public:
    static constexpr uint32_t cMaxFramesWaiting = 512;
    static constexpr uint32_t cMaxFramesPerSecond = 10000;
    // Kinds of frames (source and PGN) one mark names before it stands for
    // a loss of everything.
    static constexpr uint32_t cMaxKindsPerMark = 4;

    // What was lost just before the frames of an item: the fast packets
    // begun before it that these frames may not complete.
    struct Loss {
        static constexpr uint32_t cMaxKinds = 16;
        // Frames of unknown kinds, or more kinds than kept: every fast packet.
        bool everything = false;
        uint32_t kindCount = 0;
        // Each as Kind() of the lost frames' identifiers.
        uint32_t kinds[cMaxKinds] = {};

        bool Any() const { return everything || kindCount != 0; }
        void Add(uint32_t kind);
    };
    // The source and PGN of a CAN identifier (the PGN as the stack reads
    // it: data page, PDU format and, for broadcasts, PDU specific).
    static uint32_t Kind(uint32_t canIdentifier);
    static uint8_t SourceOf(uint32_t kind) { return static_cast<uint8_t>(kind); }
    static uint32_t PgnOf(uint32_t kind) { return kind >> 8; }

    // Starts counting afresh (nothing waiting, nothing dropped).
    static void Open();
    static void Close();

    // Reader thread: true when the frames may go onto the bus, where they now
    // count as waiting; false when they are to be dropped (counted): too many
    // waiting, or too many this second. `identifiers` are the CAN identifiers
    // of the packet's frames, as many of them as `identifierCount` says; a
    // dropped packet whose identifiers are not all given is a loss of
    // everything.
    static bool Admit(uint32_t frames, const uint32_t* identifiers = nullptr, uint32_t identifierCount = 0);
    // Where whole board packets went unread, their frames unknown.
    enum class LossPlace {
        Socket,      // the reader's socket was full: the system dropped them
        Reader,      // the reader threw them away: corrupt, or cut short
        OldSockets,  // left unread in sockets the reader replaced
    };
    // Reader thread: `packets` were lost at `place` just before the next one:
    // frames of any kind; and more that no one counted when `moreUncounted`
    // (the reader closed sockets that still held datagrams). Either is a
    // loss, logged and kept in the episode.
    static void Lost(uint32_t packets, LossPlace place = LossPlace::Socket, bool moreUncounted = false);
    // Reader thread: frames may have gone unseen just before the next ones
    // (the reader replaced its sockets): a loss of everything, neither
    // counted nor logged.
    static void MayHaveLost();
    // Bus thread: the frames of one item taken off the bus, in the order they
    // were let through. True when frames were dropped between those taken
    // before and these: nothing begun before may be completed with them; what
    // was dropped is added to `loss`, when given.
    static bool Taken(uint32_t frames, Loss* loss = nullptr);
    // Once a second (the board reader's maintenance): ends a dropping episode
    // with no drop since the previous call.
    static void Upkeep();

    static uint32_t FramesWaiting();
    // Since Open.
    static uint64_t FramesDropped();
    static uint32_t MostFramesWaiting();

    // The frames a CAN-link item carries: one per identifier field.
    static uint32_t FramesIn(const DataItem& item);
    // The same for a packet's payload, read without building the item, so
    // that a packet to be dropped costs the reader little.
    // The identifiers of the first `capacity` frames go to `identifiers`;
    // cUnknownIdentifier where the item will not carry it as read here.
    static constexpr uint32_t cUnknownIdentifier = 0xFFFFFFFF;
    static uint32_t FramesIn(const uint8_t* payload, std::size_t receivedBytes, uint16_t declaredLength,
                             uint8_t fieldCount, uint32_t* identifiers = nullptr, uint32_t capacity = 0);
    // Since Open, wherever they were lost.
    static uint64_t PacketsLost();
};
