#pragma once
#include "boards/IMulticastListener.h"
#include "core/IDataItemObserver.h"
#include "core/IThread.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class DataItem;
class OVProtocolHandler;
struct msghdr;
struct OVProtocolBuffer;

// Receives every board-protocol datagram on ports 2030, 2031 and 2071 of the
// multicast group and hands it to the packet reader, on its own thread
// "OVPX/Reader". When the internal interface comes up again (a network notice,
// sender 152 with configuration area 20) the sockets are rebuilt.
//
// Threads: the reader thread alone touches the sockets and the receive buffer
// once it runs; it waits in poll() on the sockets and an eventfd, which
// StopThread and Update write to wake it. Update runs on the bus thread and
// only requests a rebuild (an atomic flag), so the bus never waits for the
// reader: the reader thread rebuilds after its wait; notices that arrive
// meanwhile make one rebuild; a rebuild that fails logs one Error and is tried
// again each second, the old sockets kept until then and taking datagrams
// again at once; success after failing logs one event line. Without an
// internal interface nothing is opened (IMulticastListener): that is such a
// failure, at start-up as after a notice, found before the old sockets are
// touched, so they read on throughout. "Multicast socket bound" is said once
// per socket of a whole set (all three opened, bound, members, options set),
// at start-up and at each rebuild; a failed attempt says none.
//
// Each socket tells, with every datagram, how many it dropped for a full
// buffer; a rise is reported to the packet reader as packets lost just before
// that datagram (their frames are unknown). A socket that cannot tell is
// logged once; its losses then go unseen. A rebuild throws away what the old
// sockets still held unread, and frames may have gone while the network was
// away: the packet reader is told at the rebuild, with the count thrown
// away, before anything from the new sockets; and at a failed attempt only
// when it had closed the old sockets to new datagrams (one that failed
// before touching them lost nothing). The old sockets take nothing
// more before the new ones open, so what they hold stops growing and no
// datagram reaches both (a failed rebuild lets them take again), and
// it is read off within a fixed bound (cDrainTime, cDrainDatagrams): a flood
// never holds the reader there. What the bound leaves is closed unread and
// told as a loss not counted.
class MulticastReader : IDataItemObserver, public IThread {
public:
    static constexpr std::array<uint16_t, 3> cPorts = {2030, 2031, 2071};
    // A rebuild reads off what the old sockets still hold for at most this
    // long and this many datagrams (all three together); the rest is closed
    // unread, a loss not counted.
    static constexpr std::chrono::milliseconds cDrainTime{20};
    static constexpr uint32_t cDrainDatagrams = 8192;

    // Opens the three listening sockets (when that fails: one Error, and the
    // thread retries each second) and subscribes to network notices. Throws
    // std::system_error only when its wake-up descriptor cannot be made.
    MulticastReader(OVProtocolHandler* handler, MessageQueue<DataItem>* bus);
    ~MulticastReader() override;

    // The network notice; any thread (the bus thread). Never blocks.
    void Update(const DataItem& item) override;
    bool StartThread() override;
    // Clears the running flag, wakes the wait and joins.
    void StopThread() override;

    // Rebuilds of the sockets completed so far, and attempts that failed
    // (diagnostics and tests).
    int RebuildCount() const { return m_rebuilds.load(); }
    int RebuildFailures() const { return m_rebuildFailures.load(); }

private:
    using Sockets = std::array<int, 3>;

    void ReaderThread();
    // Opens a new set of sockets and puts it in place of the old; false, with
    // the old set kept and taking again, when any socket cannot be opened. An
    // old socket the system will not let take again stays deaf until a
    // rebuild succeeds (one Error each time the rebuilds start failing).
    bool Rebuild();
    void ReceiveOne(std::size_t socketIndex);
    using SteadyTime = std::chrono::steady_clock::time_point;
    struct Drained {
        uint32_t read = 0;     // datagrams read off
        uint32_t counted = 0;  // those and the drops their counts show
        bool moreLeft = false;  // the bound came with datagrams still there
    };
    // Makes an old socket take nothing more, or take again what comes (the
    // filter taken off, else one that takes everything put in its place);
    // false when the system refuses.
    static bool CloseToNew(int socketFd);
    static bool OpenToNew(int socketFd);
    // Reads off what the socket still holds, at most `budget` datagrams and
    // until `deadline`.
    Drained DiscardUnread(std::size_t socketIndex, uint32_t budget, SteadyTime deadline);
    // The rise in the socket's count of drops that the received `message`
    // carries over `lastCount`, which it then replaces.
    static uint32_t DropsSince(msghdr& message, uint32_t& lastCount);
    // Asks each socket for its count of datagrams dropped with every one it
    // passes (logged once when a socket refuses), and starts the counts.
    void CountDrops();
    void Wake();
    // The three, each member of the group on `internal`; logged as bound
    // once all three are.
    static Sockets OpenSockets(const IMulticastListener::Interface& internal);
    static void CloseSockets(Sockets& sockets);

    OVProtocolHandler* m_handler;
    Sockets m_sockets;
    int m_wakeFd;
    std::unique_ptr<OVProtocolBuffer> m_buffer;  // reused for every datagram
    std::atomic<bool> m_rebuildRequested{false};
    std::atomic<int> m_rebuilds{0};
    std::atomic<int> m_rebuildFailures{0};
    // Reader thread (the constructor before it): rebuilds are failing; an old
    // socket was left deaf and said so.
    bool m_failing = false;
    bool m_deafLogged = false;
    // Reader thread: each socket's count of dropped datagrams, as last seen.
    std::array<uint32_t, 3> m_dropCounts{};
    bool m_dropCountRefused = false;
};
