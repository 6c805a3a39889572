#pragma once
// What the UDP sockets bound to one port dropped, each by its own count (a
// full receive buffer, mostly), for tests that tell a datagram the system
// dropped at the reader's socket from one the reader lost. The namespace's
// own counter (Udp: RcvbufErrors) counts every socket in it, so a drop at
// another one would pass for the reader's.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

struct UdpPortDrops {
    // Sockets bound to the port: a judgement needs exactly the reader's one.
    int sockets = 0;
    long long drops = 0;
};

// The sockets of the calling thread's network namespace bound to `port` (any
// address) and their drops together; no sockets when the table cannot be read.
inline UdpPortDrops UdpDropsAtPort(uint16_t port)
{
    UdpPortDrops found;
    // The calling thread's namespace, not that of whoever owns /proc/self.
    std::ifstream table("/proc/thread-self/net/udp");
    std::string line;
    std::getline(table, line);  // the header
    while (std::getline(table, line)) {
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
        unsigned address = 0;
        unsigned localPort = 0;
        unsigned long long drops = 0;
        if (std::sscanf(line.c_str(), " %*u: %8x:%4x %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu", &address,
                        &localPort, &drops) == 3 &&
            localPort == port) {
            ++found.sockets;
            found.drops += static_cast<long long>(drops);
        }
    }
    return found;
}
