#include "boards/MulticastReader.h"

#include "boards/IMulticastListener.h"
#include "boards/OVProtocolHandler.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/Multicast.h"
#include "core/OVProtocolBuffer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {
constexpr int cMulticastReaderWaitMs = 1000;
constexpr auto cMulticastReaderRetryInterval = std::chrono::seconds(1);
constexpr const char* cThreadName = "OVPX/Reader";
}  // namespace

constexpr std::chrono::milliseconds MulticastReader::cDrainTime;

MulticastReader::MulticastReader(OVProtocolHandler* handler, MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus), m_handler(handler), m_wakeFd(-1), m_buffer(std::make_unique<OVProtocolBuffer>())
{
    m_sockets.fill(-1);
    m_dropCounts.fill(0);
    try {
        // Without the internal interface nothing is opened (and nothing
        // logged as bound).
        m_sockets = OpenSockets(IMulticastListener::InternalInterface());
        CountDrops();
    } catch (const std::system_error& failure) {
        // The board network may be down at boot: go on without sockets and let
        // the thread retry each second, as after a network notice.
        errno = 0;  // the text already carries the system's reason
        EventLogger::Error("Multicast Reader could not open its sockets: %s", failure.what());
        m_failing = true;
        m_rebuildRequested = true;
    }
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        const int error = errno;
        CloseSockets(m_sockets);
        throw std::system_error(error, std::system_category(), "eventfd()");
    }
    m_messageQueue->Subscribe(eSenderNetworkNotice, this);
}

MulticastReader::~MulticastReader()
{
    Unsubscribe();
    StopThread();
    CloseSockets(m_sockets);
    close(m_wakeFd);
}

void MulticastReader::Update(const DataItem& item)
{
    if (item.m_senderId != eSenderNetworkNotice || item.m_configId != eConfigNetwork) {
        return;
    }
    m_rebuildRequested = true;
    Wake();
}

bool MulticastReader::StartThread()
{
    return StartThreadWith([this] { ReaderThread(); }, "Unable to start Multicast Reader thread");
}

void MulticastReader::StopThread()
{
    running = false;
    Wake();
    Join();
}

void MulticastReader::Wake()
{
    const uint64_t one = 1;
    // Non-blocking: a counter already raised wakes the wait all the same.
    if (write(m_wakeFd, &one, sizeof one) < 0 && errno != EAGAIN) {
        EventLogger::Error("Multicast Reader wake-up failed");
    }
}

void MulticastReader::ReaderThread()
{
    SetThreadName(cThreadName);
    EventLogger::Debug("#%s Thread Started", cThreadName);
    // The wait is real time (poll), so is the retry deadline.
    using SteadyClock = std::chrono::steady_clock;
    bool rebuildPending = false;
    SteadyClock::time_point nextAttempt = SteadyClock::now();

    while (running) {
        if (m_rebuildRequested.exchange(false)) {
            rebuildPending = true;
            nextAttempt = std::min(nextAttempt, SteadyClock::now());
        }
        int waitMs = cMulticastReaderWaitMs;
        if (rebuildPending) {
            const auto now = SteadyClock::now();
            if (now >= nextAttempt) {
                rebuildPending = !Rebuild();
                nextAttempt = now + cMulticastReaderRetryInterval;
            }
            if (rebuildPending) {
                waitMs = static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(nextAttempt - SteadyClock::now()).count());
                waitMs = std::max(0, std::min(waitMs, cMulticastReaderWaitMs));
            }
        }

        pollfd waits[4];
        for (std::size_t i = 0; i < m_sockets.size(); ++i) {
            waits[i] = {m_sockets[i], POLLIN, 0};  // a descriptor of -1 is skipped by poll
        }
        waits[3] = {m_wakeFd, POLLIN, 0};
        const int ready = poll(waits, 4, waitMs);
        if (ready < 0) {
            if (errno != EINTR) {
                EventLogger::Error("Multicast Reader select failure");
            }
            continue;
        }
        if (ready == 0) {
            continue;
        }
        if (waits[3].revents & POLLIN) {
            uint64_t count = 0;
            while (read(m_wakeFd, &count, sizeof count) > 0) {
            }
        }
        for (std::size_t i = 0; i < m_sockets.size(); ++i) {
            if (waits[i].revents & (POLLIN | POLLERR)) {
                ReceiveOne(i);
            }
        }
    }

    // The sockets stay open until the reader is destroyed: datagrams that come
    // while it is stopped wait in them for a restart.
    EventLogger::Debug("#%s Thread Exit", cThreadName);
}

void MulticastReader::ReceiveOne(std::size_t socketIndex)
{
    sockaddr_in from{};
    iovec bytes{m_buffer->m_bytes, OVProtocolBuffer::cCapacity};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = recvmsg(m_sockets[socketIndex], &message, MSG_DONTWAIT);
    // An empty datagram is passed on: its link is not known.
    if (received < 0) {
        return;
    }
    const uint32_t dropped = DropsSince(message, m_dropCounts[socketIndex]);
    if (dropped != 0) {
        m_handler->PacketsLost(dropped);
    }
    m_buffer->m_byteCount = static_cast<std::size_t>(received);
    m_handler->ProcessMessage(*m_buffer, from.sin_addr, from.sin_port);
}

void MulticastReader::CountDrops()
{
    m_dropCounts.fill(0);
    for (const int socketFd : m_sockets) {
        const int enable = 1;
        if (socketFd >= 0 && setsockopt(socketFd, SOL_SOCKET, SO_RXQ_OVFL, &enable, sizeof enable) != 0 &&
            !m_dropCountRefused) {
            m_dropCountRefused = true;
            EventLogger::Error("Multicast Reader cannot count the datagrams its sockets drop: board packets lost "
                               "there are not seen, and a fast packet may join frames from both sides of them");
        }
    }
}

uint32_t MulticastReader::DropsSince(msghdr& message, uint32_t& lastCount)
{
    // The socket's count of datagrams it dropped, as it stood when this one
    // was queued (absent while 0).
    uint32_t count = 0;
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part != nullptr; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SO_RXQ_OVFL) {
            std::memcpy(&count, CMSG_DATA(part), sizeof count);
        }
    }
    // The count wraps: the difference is what was lost.
    const uint32_t dropped = count - lastCount;
    lastCount = count;
    return dropped;
}

bool MulticastReader::CloseToNew(int socketFd)
{
    // A filter that takes nothing: whatever reaches the socket from now on is
    // dropped before it is queued (and in no drop count that a queued
    // datagram carries).
    sock_filter takeNothing = BPF_STMT(BPF_RET | BPF_K, 0);
    sock_fprog program{1, &takeNothing};
    return setsockopt(socketFd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

bool MulticastReader::OpenToNew(int socketFd)
{
    // The option's value is not used, but one shorter than an int is refused.
    const int unused = 0;
    if (setsockopt(socketFd, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) == 0) {
        return true;
    }
    // Refused: a filter that takes every datagram whole in place of the one
    // that takes nothing.
    sock_filter takeAll = BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu);
    sock_fprog program{1, &takeAll};
    return setsockopt(socketFd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

MulticastReader::Drained MulticastReader::DiscardUnread(std::size_t socketIndex, uint32_t budget,
                                                        SteadyTime deadline)
{
    // Each datagram left, and the drops its count shows, without its bytes;
    // no more than the budget, and not past the deadline.
    Drained drained;
    for (;;) {
        if (drained.read >= budget || std::chrono::steady_clock::now() >= deadline) {
            // Anything still there goes unread, uncounted.
            pollfd left{m_sockets[socketIndex], POLLIN, 0};
            drained.moreLeft = poll(&left, 1, 0) > 0 && (left.revents & POLLIN) != 0;
            return drained;
        }
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
        msghdr message{};
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(m_sockets[socketIndex], &message, MSG_DONTWAIT) < 0) {
            return drained;
        }
        ++drained.read;
        drained.counted += 1 + DropsSince(message, m_dropCounts[socketIndex]);
    }
}

bool MulticastReader::Rebuild()
{
    std::array<bool, 3> closed{};
    Sockets fresh;
    try {
        // Looked up before the old sockets are touched: without the internal
        // interface there is nothing to join, and they read on undisturbed.
        const IMulticastListener::Interface internal = IMulticastListener::InternalInterface();
        // The old sockets take nothing more from here on, so what they hold
        // is all they will ever hold, and nothing reaches both them and the
        // new ones: each datagram is counted once. Refused, the drain's bound
        // still holds, and datagrams that reach both sets while both are open
        // may be counted at both.
        bool closedToNew = true;
        for (std::size_t i = 0; i < m_sockets.size(); ++i) {
            closed[i] = m_sockets[i] >= 0 && CloseToNew(m_sockets[i]);
            closedToNew = closedToNew && (m_sockets[i] < 0 || closed[i]);
        }
        if (!closedToNew) {
            EventLogger::Debug("Multicast Reader: an old socket takes datagrams while it is read off");
        }
        fresh = OpenSockets(internal);
    } catch (const std::system_error& failure) {
        // The old sockets read on at once until the next attempt; what
        // reached them meanwhile is gone, frames of any kind (nothing to
        // count).
        std::string deafPorts;
        for (std::size_t i = 0; i < m_sockets.size(); ++i) {
            if (closed[i] && !OpenToNew(m_sockets[i])) {
                deafPorts += (deafPorts.empty() ? "" : ", ") + std::to_string(cPorts[i]);
            }
        }
        // Kept open, not closed: what they took before is still read, and
        // the retry each second puts new sockets in their place.
        if (!deafPorts.empty() && !m_deafLogged) {
            m_deafLogged = true;  // the system's reason follows
            EventLogger::Error("Multicast Reader: the old sockets of port %s take nothing until they are rebuilt; "
                               "board packets to them are lost meanwhile",
                               deafPorts.c_str());
        }
        // Only an attempt that closed them to new datagrams may have lost
        // some; one that failed before touching them lost nothing, and what
        // is in progress completes from them.
        if (std::find(closed.begin(), closed.end(), true) != closed.end()) {
            m_handler->SocketsReplaced(0);
        }
        ++m_rebuildFailures;
        if (!m_failing) {
            errno = 0;  // the text already carries the system's reason
            EventLogger::Error("Multicast Reader could not rebuild its sockets: %s", failure.what());
        }
        m_failing = true;
        return false;
    }
    // What they still hold is read off and counted within a fixed bound of
    // time and datagrams, whatever the flood and however slow this thread:
    // the drive unit's feedback waits meanwhile. The rest is closed unread,
    // a loss not counted.
    const auto deadline = std::chrono::steady_clock::now() + cDrainTime;
    uint32_t budget = cDrainDatagrams;
    uint32_t unread = 0;
    bool moreUncounted = false;
    for (std::size_t i = 0; i < m_sockets.size(); ++i) {
        if (m_sockets[i] >= 0) {
            const Drained drained = DiscardUnread(i, budget, deadline);
            budget -= drained.read;
            unread += drained.counted;
            moreUncounted = moreUncounted || drained.moreLeft;
        }
    }
    CloseSockets(m_sockets);
    m_sockets = fresh;
    CountDrops();
    // Before anything from the new sockets is passed on.
    m_handler->SocketsReplaced(unread, moreUncounted);
    if (m_failing) {
        EventLogger::LogEvent("Multicast Reader sockets open again");
    }
    m_failing = false;
    m_deafLogged = false;
    ++m_rebuilds;
    return true;
}

MulticastReader::Sockets MulticastReader::OpenSockets(const IMulticastListener::Interface& internal)
{
    Sockets sockets;
    sockets.fill(-1);
    try {
        for (std::size_t i = 0; i < cPorts.size(); ++i) {
            sockets[i] = IMulticastListener::OpenListeningSocket(cPorts[i], internal);
        }
    } catch (...) {
        CloseSockets(sockets);
        throw;
    }
    // Said only of a whole set: sockets of a failed attempt are closed a
    // moment later, and the failure has its own line.
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        EventLogger::LogEvent("Multicast socket bound to %s", Multicast::cMulticastGroup);
    }
    return sockets;
}

void MulticastReader::CloseSockets(Sockets& sockets)
{
    for (int& socketFd : sockets) {
        if (socketFd >= 0) {
            close(socketFd);
            socketFd = -1;
        }
    }
}
