#include "boards/MulticastSender.h"

#include "boards/NetworkUtils.h"
#include "core/Clock.h"
#include "core/EventLogger.h"
#include "core/Multicast.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

struct SendFailureEpisode {
    std::atomic<uint32_t> claimedPort{0};  // port + 1; 0 while the slot is free
    std::atomic<bool> open{false};
    std::atomic<uint32_t> failedSends{0};
    std::atomic<long long> lastFailureNs{0};
};

namespace {
// Far more than the ports in use; should they ever run out, the rest share one.
constexpr std::size_t cEpisodeSlots = 64;
SendFailureEpisode episodes[cEpisodeSlots];
SendFailureEpisode sharedEpisode;

SendFailureEpisode* EpisodeOf(uint16_t port)
{
    const uint32_t claim = static_cast<uint32_t>(port) + 1;
    for (SendFailureEpisode& slot : episodes) {
        uint32_t expected = 0;
        if (slot.claimedPort.compare_exchange_strong(expected, claim) || expected == claim) {
            return &slot;
        }
    }
    return &sharedEpisode;
}

// Closes the half-made socket and throws the failure of `call`.
[[noreturn]] void FailMulticastSender(int& socketFd, const char* call)
{
    const int error = errno;
    close(socketFd);
    socketFd = -1;
    throw std::system_error(error, std::system_category(), call);
}
}  // namespace

MulticastSender::MulticastSender(unsigned short port) : MulticastSender(port, NetworkUtils::GetInternalInterface()) {}

MulticastSender::MulticastSender(unsigned short port, uint32_t interfaceAddress)
    : m_port(port), m_episode(EpisodeOf(port))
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
        FailMulticastSender(m_socket, "setsockopt(SO_REUSEADDR)");
    }
    if (setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_LOOP, &disable, sizeof disable) != 0) {
        FailMulticastSender(m_socket, "setsockopt(IP_MULTICAST_LOOP)");
    }
    struct ip_mreqn request {};
    request.imr_address.s_addr = interfaceAddress;
    if (setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) != 0) {
        FailMulticastSender(m_socket, "setsockopt(IP_MULTICAST_IF)");
    }
}

MulticastSender::~MulticastSender()
{
    if (m_socket >= 0) {
        close(m_socket);
    }
}

// 10 ms path: never blocks or waits for the disk; allocates only when an
// episode of failures begins or ends.
void MulticastSender::Send(const OVProtocolBuffer& packet)
{
    if (m_socket < 0) {
        return;
    }
    CountSend();
    const size_t length = std::min(packet.m_byteCount, OVProtocolBuffer::cCapacity);
    if (sendto(m_socket, packet.m_bytes, length, MSG_DONTWAIT, reinterpret_cast<const struct sockaddr*>(&m_destination),
               sizeof m_destination) < 0) {
        const int error = errno;
        m_episode->failedSends.fetch_add(1, std::memory_order_relaxed);
        m_episode->lastFailureNs.store(Clock::SteadyNs(), std::memory_order_relaxed);
        if (!m_episode->open.exchange(true)) {
            errno = error;
            EventLogger::ErrorNoWait("MulticastSender::Send() failed on port %u", static_cast<unsigned>(m_port));
        }
    } else if (m_episode->open.load(std::memory_order_relaxed)) {
        EndFailureEpisode();
    }
}

void MulticastSender::EndFailureEpisode()
{
    const long long settleNs = std::chrono::duration_cast<std::chrono::nanoseconds>(cSettleTime).count();
    if (Clock::SteadyNs() - m_episode->lastFailureNs.load(std::memory_order_relaxed) < settleNs ||
        !m_episode->open.exchange(false)) {
        return;
    }
    const uint32_t failed = m_episode->failedSends.exchange(0);
    EventLogger::LogEventNoWait("MulticastSender::Send() to port %u works again after %u failed sends",
                                static_cast<unsigned>(m_port), static_cast<unsigned>(failed));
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
