#include "boards/LinkFollowingSender.h"

#include "boards/InternalLink.h"
#include "boards/MulticastSender.h"
#include "core/EventLogger.h"

#include <cerrno>
#include <chrono>
#include <system_error>

std::atomic<bool> LinkFollowingSender::s_noInterfaceReported{false};

namespace {
constexpr std::chrono::seconds cRetryInterval(1);
}  // namespace

LinkFollowingSender::LinkFollowingSender(uint16_t port) : m_port(port)
{
    InternalLink::Refresh();
    const InternalLink::State link = InternalLink::Current();
    m_generation = link.generation;
    if (link.address != 0) {
        Open(link.address);
    }
}

LinkFollowingSender::~LinkFollowingSender() = default;

// 10 ms path: allocates only when the link has changed or a failed socket is retried.
void LinkFollowingSender::Send(const OVProtocolBuffer& packet)
{
    const InternalLink::State link = InternalLink::Current();
    if (link.address == 0) {
        // A socket on the old address stays until the next one is known, unused.
        if (!s_noInterfaceReported.exchange(true)) {
            errno = 0;
            EventLogger::ErrorNoWait("No internal interface: board packets are not sent");
        }
        return;
    }
    s_noInterfaceReported.store(false, std::memory_order_relaxed);
    if (link.generation != m_generation) {
        m_generation = link.generation;
        m_sender.reset();
        Open(link.address);
    } else if (!m_sender && Clock::Steady() - m_lastAttempt >= cRetryInterval) {
        Open(link.address);
    }
    if (m_sender) {
        m_sender->Send(packet);
    }
}

bool LinkFollowingSender::Open(uint32_t address)
{
    m_lastAttempt = Clock::Steady();
    try {
        m_sender = std::make_unique<MulticastSender>(m_port, address);
        m_failureReported = false;
        return true;
    } catch (const std::system_error& failure) {
        if (!m_failureReported) {
            // The text already names the call and the system's reason.
            errno = 0;
            EventLogger::ErrorNoWait("Unable to open multicast sender for port %u: %s",
                                     static_cast<unsigned>(m_port), failure.what());
            m_failureReported = true;
        }
    }
    return false;
}
