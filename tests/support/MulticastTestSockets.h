#pragma once
// Plain sockets on the board-protocol multicast group for tests inside a
// private network namespace: a listener as a board would have one, and a
// board sending to the group. The interface is given by its IPv4 address.
#include "core/Multicast.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// A socket on the group and `port`, joined on the interface with `local`.
class GroupListener {
public:
    GroupListener(uint16_t port, in_addr_t local)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int enable = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable);
        struct sockaddr_in group {};
        group.sin_family = AF_INET;
        group.sin_port = htons(port);
        group.sin_addr.s_addr = inet_addr(Multicast::cMulticastGroup);
        struct ip_mreq membership {};
        membership.imr_multiaddr.s_addr = group.sin_addr.s_addr;
        membership.imr_interface.s_addr = local;
        m_ready = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&group), sizeof group) == 0 &&
                  setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
    }
    ~GroupListener() { close(m_fd); }
    GroupListener(const GroupListener&) = delete;
    GroupListener& operator=(const GroupListener&) = delete;

    bool Ready() const { return m_ready; }
    // For options and receives of the caller's own (kernel time stamps, say).
    int Descriptor() const { return m_fd; }
    // The next datagram, or empty when none came within the timeout.
    std::vector<uint8_t> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        struct pollfd wait {m_fd, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(timeout.count())) != 1) {
            return {};
        }
        // A buffer of the datagram's own size: one of the largest size for
        // every datagram, zeroed, costs a peer that reads thousands a second
        // (more still under a sanitizer's allocator) a whole CPU, which a
        // peer of real-time priority then takes from the service it tests.
        const ssize_t size = recv(m_fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (size < 0) {
            return {};
        }
        std::vector<uint8_t> datagram(static_cast<size_t>(size) + 1);
        const ssize_t got = recv(m_fd, datagram.data(), datagram.size(), MSG_DONTWAIT);
        datagram.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return datagram;
    }

private:
    int m_fd = -1;
    bool m_ready = false;
};

// A board on the internal network: sends datagrams to the group out of the
// interface with `local` (loop-back left on, so a reader of this process
// hears them).
class FakeBoard {
public:
    explicit FakeBoard(in_addr_t local = htonl(INADDR_LOOPBACK)) : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        struct in_addr interface {};
        interface.s_addr = local;
        setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
    }
    ~FakeBoard() { close(m_fd); }
    FakeBoard(const FakeBoard&) = delete;
    FakeBoard& operator=(const FakeBoard&) = delete;

    bool Send(uint16_t port, const std::vector<uint8_t>& datagram) const
    {
        struct sockaddr_in group {};
        group.sin_family = AF_INET;
        group.sin_port = htons(port);
        group.sin_addr.s_addr = inet_addr(Multicast::cMulticastGroup);
        return sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                      sizeof group) == static_cast<ssize_t>(datagram.size());
    }

private:
    int m_fd;
};
