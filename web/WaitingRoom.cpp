#include "web/WaitingRoom.h"

#include "core/Clock.h"
#include "core/EventLogger.h"
#include "core/OutsideLog.h"
#include "web/HttpRequestSplitter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {
// Descriptors left beside the open ones and the server's clients, for what
// the service opens later (a backup, a firmware file, a command's pipes).
constexpr std::size_t cSpareDescriptors = 64;
// The room never gets smaller than this, unless asked for less: a browser's
// few connections.
constexpr std::size_t cLeastRoom = 16;

// The descriptors the process has open now; a guess when it cannot tell.
std::size_t OpenDescriptors()
{
    DIR* listing = opendir("/proc/self/fd");
    if (!listing) {
        return cSpareDescriptors;
    }
    std::size_t count = 0;
    while (const struct dirent* entry = readdir(listing)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(listing);
    // Less the listing's own.
    return count > 0 ? count - 1 : 0;
}
}  // namespace

std::size_t WaitingRoom::SizeForDescriptors(std::size_t wanted, std::size_t maxClients)
{
    const std::size_t needed = OpenDescriptors() + cSpareDescriptors + maxClients;
    const std::size_t least = std::min(wanted, cLeastRoom);
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        EventLogger::Error("Web server: descriptor limit unknown, room for %zu connections without a request",
                           least);
        return least;
    }
    const rlim_t want = static_cast<rlim_t>(needed + wanted);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    std::size_t room = wanted;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
        const std::size_t have = static_cast<std::size_t>(limit.rlim_cur);
        room = std::max(least, have > needed ? have - needed : 0);
        EventLogger::LogEvent("Web server: room for %zu connections without a request, not %zu (descriptor limit %zu)",
                              room, wanted, have);
    }
    return room;
}

WaitingRoom::WaitingRoom(std::size_t capacity, int requestMs, int requestCompleteMs)
    : m_capacity(std::max<std::size_t>(1, capacity)),
      m_requestNs(requestMs * WebConnection::cNsPerMs),
      m_requestCompleteNs(requestCompleteMs * WebConnection::cNsPerMs)
{
    m_connections.reserve(m_capacity);
}

void WaitingRoom::Enter(WebConnection newcomer, char* buffer, long long now)
{
    newcomer.phase = WebConnection::Phase::Reading;
    newcomer.deadlineNs = now + m_requestNs;
    // Its request is most often here already, and then it never waits here.
    if (Leaves(newcomer, buffer)) {
        return;
    }
    if (m_open >= m_capacity) {
        MakeRoom(buffer);
    }
    m_connections.push_back(std::move(newcomer));
    ++m_open;
}

void WaitingRoom::MakeRoom(char* buffer)
{
    // A client's request comes whole as a rule, so part of one alone is most
    // likely a client holding its slot with it: of those, the one that has
    // held it longest, whenever it was accepted. Else the first to come, the
    // longest silent.
    WebConnection* chosen = nullptr;
    for (WebConnection& c : m_connections) {
        if (c.IsOpen() &&
            (!chosen || (c.requestStarted && (!chosen->requestStarted || c.requestStartNs < chosen->requestStartNs)))) {
            chosen = &c;
        }
    }
    if (!chosen) {
        return;
    }
    // Read first: its request may be waiting in its socket.
    if (!Leaves(*chosen, buffer)) {
        chosen->Close();
    }
    --m_open;
}

void WaitingRoom::Read(WebConnection& connection, char* buffer)
{
    if (Leaves(connection, buffer)) {
        --m_open;
    }
}

bool WaitingRoom::Leaves(WebConnection& connection, char* buffer)
{
    const std::size_t room = cReceiveBytes - std::min(cReceiveBytes, connection.received.size());
    const ssize_t got = recv(connection.descriptor, buffer, room, 0);
    if (got > 0) {
        connection.received.append(buffer, static_cast<std::size_t>(got));
        HttpRequestSplitter::Head head;
        if (HttpRequestSplitter::Split(connection.received.data(), connection.received.size(), head) != 0 ||
            connection.received.size() >= cReceiveBytes) {
            connection.requestStarted = true;
            GoOn(connection);
            return true;
        }
        if (!connection.requestStarted) {
            // The rest goes into one block of the most a request may hold:
            // grown by appends (or by a reserve, which doubles what it has), a
            // request sent in parts could leave near twice that. A request
            // whole at once keeps the string it came in.
            std::string block;
            block.reserve(cReceiveBytes);
            block.append(connection.received);
            connection.received.swap(block);
            connection.requestStarted = true;
            connection.requestStartNs = Clock::SteadyNs();
            connection.deadlineNs = connection.requestStartNs + m_requestCompleteNs;
        }
        return false;
    }
    if (got == 0) {
        // The client has finished sending: what came is all there is.
        if (connection.requestStarted) {
            GoOn(connection);
        } else {
            connection.Close();
        }
        return true;
    }
    const int error = errno;
    if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) {
        return false;
    }
    if (error == EFAULT) {
        EventLogger::Error("Websocket recv() error - server will exit");
        m_failed = true;
    } else {
        OutsideLog::Error("Websocket recv() (%u)", static_cast<unsigned>(error));
    }
    connection.Close();
    return true;
}

void WaitingRoom::GoOn(WebConnection& connection)
{
    connection.phase = WebConnection::Phase::Answering;
    m_whole.push_back(std::move(connection));
}

void WaitingRoom::EndDue(long long now)
{
    for (WebConnection& c : m_connections) {
        if (!c.IsOpen() || now < c.deadlineNs) {
            continue;
        }
        if (c.requestStarted) {
            // Answered as it stands: an incomplete head gets the 404 reply.
            GoOn(c);
        } else {
            c.Close();
        }
        --m_open;
    }
}

long long WaitingRoom::NextDeadline() const
{
    long long next = LLONG_MAX;
    for (const WebConnection& c : m_connections) {
        if (c.IsOpen()) {
            next = std::min(next, c.deadlineNs);
        }
    }
    return next;
}

void WaitingRoom::Compact()
{
    m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                       [](const WebConnection& c) { return !c.IsOpen(); }),
                        m_connections.end());
}

void WaitingRoom::CloseAll()
{
    m_connections.clear();
    m_whole.clear();
    m_open = 0;
}
