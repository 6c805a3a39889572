#pragma once
#include <cstdint>

// The internal interface's IPv4 address as the board-protocol senders follow
// it, with a generation that changes with every change of the address, so a
// sender can tell that it must move its socket. The address is learnt here,
// off the 10 ms path: by every sender as it is made, by the link monitor on the
// kernel's link and address events, and by the maintenance pass once a second.
//
// Threads: Current on any thread, lock-free (the 10 ms path); Refresh and Set
// on any thread, serialised by a mutex of their own so that the newest look at
// the interfaces is the one kept.
class InternalLink {
public:
    struct State {
        uint32_t address;     // network byte order; 0 while no internal interface is known
        uint32_t generation;  // changes with every change of the address
    };

    static State Current();
    // Looks the internal interface up again (NetworkUtils::GetInternalInterface).
    static void Refresh();
    // Takes this address as the internal interface's.
    static void Set(uint32_t address);
};
