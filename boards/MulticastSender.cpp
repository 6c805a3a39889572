#include "boards/MulticastSender.h"

#include "boards/NetworkUtils.h"
#include "core/EventLogger.h"
#include "core/Multicast.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {
// Closes the half-made socket and throws the failure of `call`.
[[noreturn]] void Fail(int& socketFd, const char* call)
{
    const int error = errno;
    close(socketFd);
    socketFd = -1;
    throw std::system_error(error, std::system_category(), call);
}
}  // namespace

MulticastSender::MulticastSender(unsigned short port) : MulticastSender(port, NetworkUtils::GetInternalInterface()) {}

MulticastSender::MulticastSender(unsigned short port, uint32_t interfaceAddress) : m_port(port)
{
    m_destination.sin_family = AF_INET;
    m_destination.sin_port = htons(m_port);
    inet_pton(AF_INET, Multicast::cMulticastGroup, &m_destination.sin_addr);
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        throw std::system_error(errno, std::system_category(), "socket()");
    }
    const int enable = 1;
    const int disable = 0;
    if (setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &enable, sizeof enable) != 0) {
        Fail(m_socket, "setsockopt(SO_REUSEADDR)");
    }
    if (setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_LOOP, &disable, sizeof disable) != 0) {
        Fail(m_socket, "setsockopt(IP_MULTICAST_LOOP)");
    }
    struct ip_mreqn request {};
    request.imr_address.s_addr = interfaceAddress;
    if (setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) != 0) {
        Fail(m_socket, "setsockopt(IP_MULTICAST_IF)");
    }
}

MulticastSender::~MulticastSender()
{
    if (m_socket >= 0) {
        close(m_socket);
    }
}

// 10 ms path: never blocks; allocates and logs only when the send fails.
void MulticastSender::Send(const OVProtocolBuffer& packet)
{
    if (m_socket < 0) {
        return;
    }
    CountSend();
    const size_t length = std::min(packet.m_byteCount, OVProtocolBuffer::cCapacity);
    if (sendto(m_socket, packet.m_bytes, length, MSG_DONTWAIT, reinterpret_cast<const struct sockaddr*>(&m_destination),
               sizeof m_destination) < 0) {
        EventLogger::Error("MulticastSender::Send() failed");
    }
}

void MulticastSender::SendUntilAck(MulticastSenderInterface* sender, OVProtocolBuffer packet,
                                   std::chrono::milliseconds interval, std::chrono::milliseconds timeout,
                                   std::shared_ptr<std::atomic<bool>> flag)
{
    // Real time, not the Clock seam: this sleeps between the copies.
    using SteadyClock = std::chrono::steady_clock;
    const SteadyClock::time_point start = SteadyClock::now();
    // Copies go on a fixed grid from the start, so late wake-ups neither drift
    // the schedule nor cost the last copy: copy n is due at n intervals.
    for (std::chrono::milliseconds due(0); flag && !flag->load(); due += interval) {
        if (due > timeout || !sender) {
            break;
        }
        sender->Send(packet);
        // No sleep when no further copy is due.
        if (interval <= std::chrono::milliseconds(0) || due + interval > timeout) {
            break;
        }
        std::this_thread::sleep_until(start + due + interval);
    }
    if (flag) {
        flag->store(true);
    }
}
