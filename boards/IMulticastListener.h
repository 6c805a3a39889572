#pragma once
#include <cstdint>

// Opens the board-protocol listening sockets: UDP, bound to the multicast
// group and one port, member of the group on the internal interface only: by
// that interface's index (with its address when it has one), never on an
// interface the system picks, which without the internal address would be the
// one of the default route, towards the boat's network. Each socket takes
// only what came in on the interface it joined on, even where another socket
// of this host joins the group on another interface.
//
// Threads: any; nothing is kept between calls.
class IMulticastListener {
public:
    struct Interface {
        unsigned index;    // the interface the group is joined on
        uint32_t address;  // its IPv4 address, network byte order; 0 while it has none
    };
    // The internal interface as it is now. Throws std::system_error naming
    // "internal interface <name>" when there is no such interface (No such
    // device): there is nothing to join, and no socket is opened; when the
    // system cannot tell, "if_nametoindex() for <name>".
    static Interface InternalInterface();
    // The open socket, member on `where`. Throws std::system_error with the
    // system's error and the failing call ("socket()",
    // "setsockopt(SO_REUSEADDR)", "setsockopt(IP_MULTICAST_ALL)", "bind()",
    // "setsockopt(IP_ADD_MEMBERSHIP)", "setsockopt(IP_MULTICAST_LOOP)"),
    // having closed the socket. Logs nothing: a caller that needs several
    // says they are bound once it has them all.
    static int OpenListeningSocket(uint16_t port, const Interface& where);
    // The same on the internal interface as InternalInterface finds it.
    static int OpenListeningSocket(uint16_t port);
};
