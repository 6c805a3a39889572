#pragma once
#include <cstdint>

// Opens the board-protocol listening sockets: UDP, bound to the multicast
// group and one port, member of the group on the internal interface.
//
// Threads: any; nothing is kept between calls.
class IMulticastListener {
public:
    // The open socket. Throws std::system_error with the system's error and the
    // failing call ("socket()", "setsockopt(SO_REUSEADDR)", "bind()",
    // "setsockopt(IP_ADD_MEMBERSHIP)", "setsockopt(IP_MULTICAST_LOOP)"),
    // having closed the socket.
    static int OpenListeningSocket(uint16_t port);
};
