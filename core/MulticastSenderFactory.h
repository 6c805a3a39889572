#pragma once
#include "core/MulticastSenderInterface.h"

#include <cstdint>
#include <memory>

// Makes the board-protocol senders: those kept for a whole run (the board
// output's three, the instrument networks' senders) and those made for one
// packet (ping replies, service messages, contact closures, time stamps, ...).
// The application object installs the real multicast sockets with Set(), whose
// senders follow the internal interface as it comes and goes; tests install a
// recorder. Until then every sender is closed: it sends and counts nothing.
//
// Threads: any thread may call Create(); Set() before the senders are used.
// The installed factory's Open() is therefore called from many threads.
class MulticastSenderFactory {
public:
    virtual ~MulticastSenderFactory() = default;

    // A sender for one port of the group. May throw std::system_error naming
    // the failing call ("socket()", "setsockopt(IP_MULTICAST_IF)", ...).
    virtual std::unique_ptr<MulticastSenderInterface> Open(uint16_t port) = 0;

    // The installed factory's sender for the port. Never throws: senders are
    // made on worker threads (the reader's ping replies among them), where an
    // exception would end the process. A failure logs one Error line naming
    // the failing call, through the event log's queue (callers may hold a
    // lock a steering thread takes), and gives a closed sender.
    static std::unique_ptr<MulticastSenderInterface> Create(uint16_t port) noexcept;

    // nullptr restores the closed default; the factory must outlive its use.
    static void Set(MulticastSenderFactory* factory);

    // A sender that sends and counts nothing.
    static std::unique_ptr<MulticastSenderInterface> Closed();
};
