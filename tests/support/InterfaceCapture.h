/*
 * Opens a packet socket that sees every frame crossing one named interface, both incoming and
 * outgoing, with the link-layer header already removed. Next narrows those frames down to IPv4 UDP
 * datagrams. Ready reports whether the socket opened and bound. Next loops over poll and recvfrom
 * until a matching datagram arrives or the deadline passes, skipping every other frame.
 */
#pragma once
// Every UDP datagram that passes one interface, in or out, as an all-protocol
// packet tap sees it; for tests inside a private network namespace that must
// tell which interface a packet left on.
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

class InterfaceCapture {
public:
    struct Datagram {
        in_addr_t destination;  // network byte order
        uint16_t port;
        uint8_t ttl;
        std::vector<uint8_t> payload;
    };

    explicit InterfaceCapture(const std::string& interface)
    {
        // SOCK_DGRAM on a packet socket strips the link-layer header, so each received frame
        // starts at the IPv4 header; ETH_P_ALL also includes frames this host sends.
        m_fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
        struct sockaddr_ll device {};
        device.sll_family = AF_PACKET;
        device.sll_protocol = htons(ETH_P_ALL);
        // if_nametoindex gives 0 for an unknown name, which leaves the capture not ready.
        device.sll_ifindex = static_cast<int>(if_nametoindex(interface.c_str()));
        m_ready = m_fd >= 0 && device.sll_ifindex != 0 &&
                  bind(m_fd, reinterpret_cast<sockaddr*>(&device), sizeof device) == 0;
    }
    ~InterfaceCapture()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    InterfaceCapture(const InterfaceCapture&) = delete;
    InterfaceCapture& operator=(const InterfaceCapture&) = delete;

    bool Ready() const { return m_ready; }

    // The next UDP datagram over IPv4, or false when none came within the timeout.
    bool Next(Datagram& datagram, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            struct pollfd wait {m_fd, POLLIN, 0};
            // A timeout or an interrupted poll loops back to the deadline check, so the remaining
            // wait shrinks on each pass.
            if (poll(&wait, 1, static_cast<int>(left.count())) != 1) {
                continue;
            }
            uint8_t frame[2048];
            struct sockaddr_ll from {};
            socklen_t fromLength = sizeof from;
            const ssize_t got = recvfrom(m_fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            // Frames too short for minimal IP and UDP headers, or not IPv4 by the packet socket's
            // protocol field, are skipped.
            if (got < static_cast<ssize_t>(sizeof(struct iphdr) + sizeof(struct udphdr)) ||
                ntohs(from.sll_protocol) != ETH_P_IP) {
                continue;
            }
            struct iphdr ip {};
            std::memcpy(&ip, frame, sizeof ip);
            // ihl counts 32-bit words: ihl 5 gives a 20-byte header and ihl 15 gives 60, and the
            // UDP header must still fit within the bytes read.
            const size_t headerBytes = ip.ihl * 4u;
            if (ip.protocol != IPPROTO_UDP || headerBytes + sizeof(struct udphdr) > static_cast<size_t>(got)) {
                continue;
            }
            struct udphdr udp {};
            std::memcpy(&udp, frame + headerBytes, sizeof udp);
            datagram.destination = ip.daddr;
            datagram.port = ntohs(udp.dest);
            datagram.ttl = ip.ttl;
            datagram.payload.assign(frame + headerBytes + sizeof udp, frame + got);
            return true;
        }
    }

private:
    int m_fd = -1;
    bool m_ready = false;
};
