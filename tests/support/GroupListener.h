#pragma once
// A UDP socket bound to one port of the board-protocol multicast group and
// joined on the interface with the given local address, for tests (and
// benchmarks) inside a private network namespace. One thread at a time.
#include "core/Multicast.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

class GroupListener {
public:
    using Bytes = std::vector<uint8_t>;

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
    ~GroupListener()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    GroupListener(const GroupListener&) = delete;
    GroupListener& operator=(const GroupListener&) = delete;

    bool Ready() const { return m_ready; }
    // The next datagram, or empty when none came within the timeout.
    Bytes Receive(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        struct pollfd wait {m_fd, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(timeout.count())) != 1) {
            return Bytes();
        }
        Bytes datagram(70000);
        const ssize_t got = recv(m_fd, datagram.data(), datagram.size(), 0);
        datagram.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return datagram;
    }

private:
    int m_fd = -1;
    bool m_ready = false;
};
