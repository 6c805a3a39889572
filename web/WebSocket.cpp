#include "web/WebSocket.h"

#include "core/Clock.h"
#include "core/EventLogger.h"
#include "core/OutsideLog.h"
#include "web/HttpRequestSplitter.h"
#include "web/IWebRequestHandler.h"
#include "web/PercentDecoder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
const char* const cThreadName = "Autopilot/WebSock";
const char cNotFound[] = "HTTP/1.0 404 Not Found\r\n\r\n";
// Accepted in one pass at most, so a flood of connections cannot starve the
// clients already open.
constexpr int cAcceptsPerPass = 64;
// Ready connections taken in one pass at most; the rest come in the next.
constexpr int cEventsPerPass = 512;
constexpr int cWebThreadNice = 5;
// Reply bytes sent in one pass at most: with many large replies under way a
// pass still ends soon, and new requests are read and answered.
constexpr std::size_t cSendBytesPerPass = 1024u * 1024u;
// Sent at once of a new reply whatever the pass has sent: a small reply
// never waits for the large ones.
constexpr std::size_t cFirstSendBytes = 16u * 1024u;
// How often the replies under way are looked at for what their clients have
// taken: when each client last took a byte is known to this much.
constexpr long long cProgressCheckMs = 100;
// A client's first window is taken as full this long after its reply started
// at the latest: one reading as fast as a slow link brings the reply never
// shows a full window, yet it reads.
constexpr long long cFirstWindowMs = 1000;
// A page's last size refuses a client at its share only this long after it
// was measured: the page may have shrunk since in ways nobody tells the
// server, and then it is built again to see.
constexpr long long cPageSizeTrustMs = 1000;
// A reply up to this size is never refused for its client's share of the
// room, only when the room is full: whatever a client's other connections
// hold, its plain queries are answered.
constexpr std::size_t cSmallReplyBytes = 64u * 1024u;

// Errors of accept that concern only the connection that was being taken.
bool IsPassingAcceptError(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

// Out of descriptors or memory: accepting rests and then goes on.
bool IsResourceAcceptError(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Sends from `data` as far as the socket takes it. Never raises SIGPIPE: a
// client that has gone would otherwise end the service. The count sent, or -1.
long long SendSome(int descriptor, const char* data, std::size_t length)
{
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t result = send(descriptor, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result > 0) {
            sent += static_cast<std::size_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        return -1;
    }
    return static_cast<long long>(sent);
}

// The client's system offers no room for more of the reply. False when the
// system does not say.
bool IsWindowShut(int descriptor)
{
    struct tcp_info info {};
    socklen_t length = sizeof info;
    if (getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(struct tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) {
        return false;
    }
    return info.tcpi_snd_wnd == 0;
}

}  // namespace

WebSocket::WebSocket(IWebRequestHandler* handler, std::unique_ptr<WebListener> listener, WebServerLimits limits)
    : m_handler(handler), m_listener(std::move(listener)), m_limits(limits)
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_watchFd = epoll_create1(EPOLL_CLOEXEC);
    if (m_wakeFd < 0 || m_watchFd < 0) {
        EventLogger::Error("Unable to start WebSocket Thread");
    }
}

WebSocket::~WebSocket()
{
    StopThread();
    if (m_wakeFd >= 0) {
        close(m_wakeFd);
    }
    if (m_watchFd >= 0) {
        close(m_watchFd);
    }
    m_listener.reset();
}

bool WebSocket::StartThread()
{
    if (running) {
        return true;
    }
    if (!m_listener || !m_listener->IsListening() || m_wakeFd < 0 || m_watchFd < 0) {
        return false;
    }
    // A wake-up left from an earlier stop would end the new worker at once.
    uint64_t pending = 0;
    while (read(m_wakeFd, &pending, sizeof pending) > 0) {
    }
    m_roomCapacity = WaitingRoom::SizeForDescriptors(static_cast<std::size_t>(std::max(1, m_limits.maxWaiting)),
                                                     static_cast<std::size_t>(std::max(1, m_limits.maxClients)));
    return StartThreadWith([this] { WebSocketThread(); }, "Unable to start WebSocket Thread");
}

void WebSocket::StopThread()
{
    running = false;
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        if (write(m_wakeFd, &one, sizeof one) < 0) {
            // Only a full counter refuses, and then a wake-up is pending anyway.
        }
    }
    Join();
}

bool WebSocket::GetResponse(const char* request, int length, std::string& reply)
{
    std::string query;
    try {
        query = QueryOf(request, length > 0 ? static_cast<std::size_t>(length) : 0);
    } catch (const std::exception& failure) {
        reply.assign(cNotFound);
        errno = 0;
        OutsideLog::Error("Exception caught processing HTTP request %s", OutsideLog::Cut(failure.what()).c_str());
        return true;
    }
    BuildReply(std::move(query), reply);
    return true;
}

std::string WebSocket::QueryOf(const char* request, std::size_t length)
{
    HttpRequestSplitter::Head head;
    HttpRequestSplitter::Split(request, length, head);
    // The query ends at its first NUL, also a decoded one, and at a faulty
    // escape: the route sees what was decoded before it.
    std::string query(head.query.size() + 1, '\0');
    PercentDecoder::Decode(head.query.data(), head.query.size(), &query[0], query.size());
    query.resize(std::strlen(query.c_str()));
    return query;
}

void WebSocket::BuildReply(std::string query, std::string& reply)
{
    reply.assign(cNotFound);
    if (!m_handler) {
        return;
    }
    try {
        std::string body;
        if (m_handler->HandleWebRequest(std::move(query), body)) {
            const std::string length = std::to_string(body.size());
            static const char cOk[] = "HTTP/1.0 200 OK\r\nContent-Length: ";
            static const char cType[] = "\r\nContent-Type: text/html\r\n\r\n";
            // Sized once: a large page is held in one block of its own size.
            std::string whole;
            whole.reserve(sizeof cOk - 1 + length.size() + sizeof cType - 1 + body.size());
            whole.append(cOk).append(length).append(cType).append(body);
            reply.swap(whole);
        }
    } catch (const std::exception& failure) {
        reply.assign(cNotFound);
        errno = 0;
        OutsideLog::Error("Exception caught processing HTTP request %s", OutsideLog::Cut(failure.what()).c_str());
    } catch (...) {
        // Anything thrown would otherwise end the process.
        reply.assign(cNotFound);
        errno = 0;
        OutsideLog::Error("Exception caught processing HTTP request %s", "(not a standard exception)");
    }
}

void WebSocket::WebSocketThread()
{
    const int listener = m_listener ? m_listener->Descriptor() : -1;
    if (listener < 0) {
        running = false;
        return;
    }
    SetThreadName(cThreadName);
    // Below the steering threads: a burst of web requests must not delay them.
    // Raising one's own nice value needs no right; a refusal changes nothing.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), cWebThreadNice);
    EventLogger::Debug("#%s Thread Started", cThreadName);

    ClientTable table(static_cast<std::size_t>(std::max(1, m_limits.maxClients)));
    WaitingRoom room(m_roomCapacity, m_limits.requestMs, m_limits.requestCompleteMs);
    // Told what is ready by the kernel, the worker reads those alone: a room
    // full of silent connections costs a pass no system call, only a few
    // walks over the room in memory (deadlines, readiness, compaction).
    bool listenerWatched = Watch(EPOLL_CTL_ADD, m_wakeFd, EPOLLIN) && Watch(EPOLL_CTL_ADD, listener, EPOLLIN);
    if (!listenerWatched) {
        EventLogger::Error("Websocket select() failure");
        running = false;
    }
    std::vector<struct epoll_event> events(cEventsPerPass);
    // What was found ready this pass, by descriptor.
    std::vector<uint32_t> readiness;
    std::vector<int> readied;
    char buffer[cReceiveBytes];
    std::vector<std::size_t> writable;
    writable.reserve(table.MaxClients());

    while (running) {
        m_sendBudget = cSendBytesPerPass;
        long long now = Clock::SteadyNs();
        const bool checkProgress = now >= m_nextProgressCheckNs;
        if (checkProgress) {
            m_nextProgressCheckNs = now + cProgressCheckMs * WebConnection::cNsPerMs;
        }
        for (WebConnection& connection : table.Connections()) {
            // A reply's time-out runs from its client's last progress, looked
            // at now and then and always before the time-out ends it.
            if (connection.IsOpen() && connection.phase == WebConnection::Phase::Sending &&
                (checkProgress || now >= connection.deadlineNs) && !NoteSendProgress(connection, now)) {
                table.Cut(connection, now);
                continue;
            }
            if (connection.IsOpen() && connection.phase != WebConnection::Phase::Answering &&
                now >= connection.deadlineNs) {
                table.Cut(connection, now);
            }
        }
        room.EndDue(now);
        TakeInWhole(table, room);
        AnswerWaiting(table.Connections());
        table.Compact();
        room.Compact();

        now = Clock::SteadyNs();
        long long nextNs = room.NextDeadline();
        for (auto shared = m_shared.begin(); shared != m_shared.end();) {
            const long long endNs = shared->second.builtNs + m_limits.sharedReplyMs * WebConnection::cNsPerMs;
            if (now >= endNs) {
                shared = m_shared.erase(shared);
            } else {
                nextNs = std::min(nextNs, endNs);
                ++shared;
            }
        }
        bool sending = false;
        for (const WebConnection& connection : table.Connections()) {
            nextNs = std::min(nextNs, connection.deadlineNs);
            sending = sending || connection.phase == WebConnection::Phase::Sending;
        }
        if (sending) {
            nextNs = std::min(nextNs, m_nextProgressCheckNs);
        }
        const bool acceptResting = now < m_acceptPausedUntilNs;
        if (acceptResting) {
            nextNs = std::min(nextNs, m_acceptPausedUntilNs);
        }
        int timeoutMs = -1;
        if (nextNs != LLONG_MAX) {
            const long long waitNs = std::max(0LL, nextNs - now);
            timeoutMs = static_cast<int>(std::min<long long>((waitNs + WebConnection::cNsPerMs - 1) / WebConnection::cNsPerMs, INT_MAX));
        }

        // Each table connection watched for what its phase waits for.
        for (WebConnection& connection : table.Connections()) {
            const uint32_t wanted = connection.phase == WebConnection::Phase::Sending ? EPOLLOUT : EPOLLIN;
            if (connection.IsOpen() && connection.watched != wanted) {
                if (!Watch(EPOLL_CTL_MOD, connection.descriptor, wanted)) {
                    OutsideLog::Error("Web socket unable to watch client");
                    connection.Close();
                    continue;
                }
                connection.watched = wanted;
            }
        }
        if (listenerWatched == acceptResting) {
            listenerWatched = Watch(EPOLL_CTL_MOD, listener, acceptResting ? 0u : uint32_t{EPOLLIN}) ? !acceptResting
                                                                                         : listenerWatched;
        }
        const int ready = epoll_wait(m_watchFd, events.data(), static_cast<int>(events.size()), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            EventLogger::Error("Websocket select() failure");
            running = false;
            break;
        }
        bool woken = false;
        bool acceptable = false;
        readied.clear();
        for (int i = 0; i < ready; ++i) {
            const int descriptor = events[static_cast<std::size_t>(i)].data.fd;
            if (descriptor == m_wakeFd) {
                woken = true;
            } else if (descriptor == listener) {
                acceptable = true;
            } else if (descriptor >= 0) {
                if (readiness.size() <= static_cast<std::size_t>(descriptor)) {
                    readiness.resize(static_cast<std::size_t>(descriptor) + 1, 0);
                }
                readiness[static_cast<std::size_t>(descriptor)] = events[static_cast<std::size_t>(i)].events;
                readied.push_back(descriptor);
            }
        }
        const auto isReady = [&readiness](const WebConnection& c) {
            return c.IsOpen() && static_cast<std::size_t>(c.descriptor) < readiness.size() &&
                   readiness[static_cast<std::size_t>(c.descriptor)] != 0;
        };
        writable.clear();
        if (!woken) {
            for (std::size_t i = 0; i < table.Connections().size(); ++i) {
                WebConnection& connection = table.Connections()[i];
                if (!isReady(connection)) {
                    continue;
                }
                if (connection.phase == WebConnection::Phase::Sending) {
                    writable.push_back(i);
                } else if (connection.phase == WebConnection::Phase::Closing) {
                    // Whatever still comes is dropped; the client's close ends it.
                    const ssize_t got = recv(connection.descriptor, buffer, sizeof buffer, 0);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                        connection.Close();
                    }
                }
            }
            for (WebConnection& connection : room.Connections()) {
                if (isReady(connection)) {
                    room.Read(connection, buffer);
                }
            }
        }
        // A descriptor closed now may come back with a newcomer below.
        for (const int descriptor : readied) {
            readiness[static_cast<std::size_t>(descriptor)] = 0;
        }
        if (woken || ready == 0) {
            continue;
        }

        // What came whole is answered before the replies under way go on: a
        // cheap request never waits behind the sending of large pages.
        TakeInWhole(table, room);
        AnswerWaiting(table.Connections());
        // Replies under way go on up to a budget a pass, from where the last
        // pass stopped, so that a pass stays short however many are sent.
        std::size_t served = 0;
        for (; served < writable.size() && m_sendBudget > 0; ++served) {
            WebConnection& connection = table.Connections()[writable[(m_sendTurn + served) % writable.size()]];
            // A client gone with nothing taken beyond its first window has
            // shown that it does not read, as one cut so has: a crowd that
            // drops its own replies marks its addresses too.
            if (connection.IsOpen() && connection.phase == WebConnection::Phase::Sending &&
                !ContinueSending(connection, m_sendBudget)) {
                table.Cut(connection, Clock::SteadyNs());
            }
        }
        m_sendTurn += served;
        if (acceptable && !acceptResting) {
            AcceptConnections(room, buffer);
            // Those that came with their request are answered at the next
            // pass's start.
            TakeInWhole(table, room);
        }
        if (room.Failed()) {
            running = false;
        }
        table.Compact();
        room.Compact();
    }

    table.CloseAll();
    room.CloseAll();
    m_shared.clear();
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}

void WebSocket::AcceptConnections(WaitingRoom& room, char* buffer)
{
    for (int accepted = 0; accepted < cAcceptsPerPass; ++accepted) {
        const int descriptor = accept4(m_listener->Descriptor(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            const int error = errno;
            if (IsPassingAcceptError(error)) {
                return;
            }
            if (IsResourceAcceptError(error)) {
                if (!m_acceptFailureLogged) {
                    OutsideLog::Error("Web socket accept() error");
                    m_acceptFailureLogged = true;
                }
                m_acceptPausedUntilNs = Clock::SteadyNs() + m_limits.acceptPauseMs * WebConnection::cNsPerMs;
                return;
            }
            OutsideLog::Error("Web socket accept() error");
            running = false;
            return;
        }
        WebConnection connection;
        connection.descriptor = descriptor;
        if (!Watch(EPOLL_CTL_ADD, descriptor, EPOLLIN)) {
            // The kernel is out of room to watch one more: as out of
            // descriptors, the newcomer is let go and accepting rests.
            if (!m_acceptFailureLogged) {
                OutsideLog::Error("Web socket accept() error");
                m_acceptFailureLogged = true;
            }
            m_acceptPausedUntilNs = Clock::SteadyNs() + m_limits.acceptPauseMs * WebConnection::cNsPerMs;
            return;
        }
        connection.watched = EPOLLIN;
        m_acceptFailureLogged = false;
        struct sockaddr_storage address {};
        socklen_t addressLength = sizeof address;
        if (getpeername(descriptor, reinterpret_cast<struct sockaddr*>(&address), &addressLength) == 0) {
            if (address.ss_family == AF_INET) {
                const auto& in = reinterpret_cast<const struct sockaddr_in&>(address);
                connection.peer.assign(reinterpret_cast<const char*>(&in.sin_addr), sizeof in.sin_addr);
            } else if (address.ss_family == AF_INET6) {
                const auto& in6 = reinterpret_cast<const struct sockaddr_in6&>(address);
                connection.peer.assign(reinterpret_cast<const char*>(&in6.sin6_addr), sizeof in6.sin6_addr);
                // An IPv4 client on the dual-stack socket is the same client as over IPv4.
                if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
                    connection.peer.erase(0, 12);
                }
            }
        }
        room.Enter(std::move(connection), buffer, Clock::SteadyNs());
    }
}

bool WebSocket::Watch(int operation, int descriptor, uint32_t wanted)
{
    struct epoll_event event {};
    event.events = wanted;
    event.data.fd = descriptor;
    return epoll_ctl(m_watchFd, operation, descriptor, &event) == 0;
}

void WebSocket::TakeInWhole(ClientTable& table, WaitingRoom& room)
{
    const long long now = Clock::SteadyNs();
    for (WebConnection& whole : room.Whole()) {
        // Answered, the waiting requests can give way like any reply: the
        // second try always finds a slot.
        for (int attempt = 0; attempt < 2 && !table.TakeIn(whole, now); ++attempt) {
            AnswerWaiting(table.Connections());
        }
    }
    // One the table did not take (none could give way) is closed here.
    room.Whole().clear();
}

bool WebSocket::NoteSendProgress(WebConnection& connection, long long now)
{
    // Taken is what the client's side has acknowledged: bytes handed to the
    // system and still waiting there are not progress.
    int unacknowledged = 0;
    if (ioctl(connection.descriptor, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0) {
        return true;
    }
    const std::size_t taken =
        connection.replySent - std::min(connection.replySent, static_cast<std::size_t>(unacknowledged));
    if (!connection.firstWindowFull) {
        // With the default buffers the client's system goes on taking for some
        // looks as its window opens, reading or not: its first window is full
        // once its system offers no more room, or after cFirstWindowMs at the
        // latest. Acknowledgements that merely pause (a late acknowledgement
        // on a loaded machine) do not end it. Nor does the time while the
        // client has taken all that was sent: the server, slow itself, has
        // not yet offered it a window's worth, and what it takes next would
        // make a never-reader look like a reader.
        connection.firstWindowFull =
            IsWindowShut(connection.descriptor) ||
            (now - connection.replyStartNs >= cFirstWindowMs * WebConnection::cNsPerMs && unacknowledged > 0);
        connection.firstTaken = taken;
    } else {
        connection.lookedPastFirst = true;
        connection.takenBeyondFirst = connection.takenBeyondFirst || taken > connection.firstTaken;
    }
    if (taken > connection.replyTaken) {
        connection.replyTaken = taken;
        connection.progressNs = now;
        connection.deadlineNs = now + m_limits.sendMs * WebConnection::cNsPerMs;
    }
    // Past its grace, a reply must have gone at the least average rate.
    const long long elapsedNs = now - connection.replyStartNs;
    if (elapsedNs < m_limits.replyGraceMs * WebConnection::cNsPerMs) {
        return true;
    }
    const long double due =
        static_cast<long double>(m_limits.minReplyBytesPerSecond) * static_cast<long double>(elapsedNs) / 1e9L;
    return static_cast<long double>(taken) >= due;
}

void WebSocket::Answer(WebConnection& connection, const std::vector<WebConnection>& connections)
{
    const long long now = Clock::SteadyNs();
    std::string query;
    std::string key;
    bool acts = false;
    try {
        query = QueryOf(connection.received.data(), connection.received.size());
        if (m_handler) {
            acts = m_handler->Acts(query);
            if (!acts) {
                key = m_handler->SharedReplyKey(query);
            }
        }
    } catch (const std::exception& failure) {
        errno = 0;
        OutsideLog::Error("Exception caught processing HTTP request %s", OutsideLog::Cut(failure.what()).c_str());
        query.clear();
        key.clear();
        acts = false;
    } catch (...) {
        errno = 0;
        OutsideLog::Error("Exception caught processing HTTP request %s", "(not a standard exception)");
        query.clear();
        key.clear();
        acts = false;
    }
    connection.received = std::string();

    // Refused before its first byte, never started and cut.
    static const std::shared_ptr<const HeldReply> busy = [] {
        static std::size_t uncounted = 0;
        return std::make_shared<const HeldReply>(std::string(cBusyReply), uncounted);
    }();
    // Whether a reply of `bytes` would take this client's replies past its
    // share. Its first reply and a short one always go; what its other
    // replies hold is counted only when that matters, each reply once.
    // A copy one of its connections already holds adds nothing.
    bool held = false;
    std::size_t clientHeld = 0;
    std::vector<const HeldReply*> counted;
    const auto overShare = [&](std::size_t bytes, const HeldReply* copy = nullptr) {
        if (bytes <= cSmallReplyBytes) {
            return false;
        }
        if (!held) {
            held = true;
            for (const WebConnection& other : connections) {
                if (&other != &connection && other.descriptor >= 0 && other.reply && other.peer == connection.peer &&
                    std::find(counted.begin(), counted.end(), other.reply.get()) == counted.end()) {
                    counted.push_back(other.reply.get());
                    clientHeld += other.reply->Text().capacity();
                }
            }
        }
        if (copy && std::find(counted.begin(), counted.end(), copy) != counted.end()) {
            return false;
        }
        return clientHeld > 0 && clientHeld + bytes > m_limits.maxHeldReplyBytesPerClient;
    };

    std::shared_ptr<const HeldReply> reply;
    if (!key.empty()) {
        const auto shared = m_shared.find(key);
        if (shared != m_shared.end() && now < shared->second.builtNs + m_limits.sharedReplyMs * WebConnection::cNsPerMs) {
            // A copy built for others is no way round the share.
            const HeldReply* copy = shared->second.reply.get();
            reply = overShare(copy->Text().capacity(), copy) ? busy : shared->second.reply;
        } else {
            // Refused for the share before the page is built again, by the
            // size of its last copy: a client at its share that keeps asking
            // would otherwise keep the worker building it for nothing. A size
            // measured a while ago may no longer hold: the page is then built
            // to see, at most once a while for such a client.
            const auto last = m_pageBytes.find(key);
            if (last != m_pageBytes.end() && now < last->second.measuredNs + cPageSizeTrustMs * WebConnection::cNsPerMs &&
                overShare(last->second.bytes)) {
                reply = busy;
            }
        }
    }
    if (!reply) {
        std::string text;
        BuildReply(query, text);
        // What the query did, told by the handler once it is done.
        WebRequestEffect effect;
        effect.acted = acts;
        if (m_handler) {
            try {
                effect = m_handler->EffectOf(query);
            } catch (...) {
                // Taken as foreseen.
            }
        }
        acts = effect.acted;
        if (acts) {
            // A page built before may show what this query has just changed:
            // whoever asks next gets one built after it. Replies under way
            // keep their copies.
            m_shared.clear();
        }
        // A page it made much shorter (a log emptied) is not refused by its
        // size before: built again, it is short and given. Other changes
        // alter a page by a few values at most, and a size is trusted only
        // for a while anyway.
        if (!effect.shrunkPage.empty()) {
            m_pageBytes.erase(effect.shrunkPage);
        }
        if (!key.empty()) {
            m_pageBytes[key] = PageSize{text.capacity(), Clock::SteadyNs()};
        }
        const std::size_t room = m_limits.maxHeldReplyBytes - std::min(m_heldBytes, m_limits.maxHeldReplyBytes);
        const bool refusedForShare = overShare(text.capacity());
        // The reply of a query that has acted goes whatever is held: a
        // refusal would invite the client to act again. Such replies are
        // short (a command's few words, a log page just emptied), one per
        // open connection at most.
        if (!acts && (text.capacity() > room || refusedForShare)) {
            reply = busy;
            // Refused for this client's share, the page may still go to others.
            if (!key.empty() && !refusedForShare) {
                // Its other askers in the same while are refused without
                // building it again.
                m_shared[key] = SharedReply{reply, Clock::SteadyNs()};
            }
        } else {
            reply = std::make_shared<const HeldReply>(std::move(text), m_heldBytes);
            if (!key.empty()) {
                m_shared[key] = SharedReply{reply, Clock::SteadyNs()};
            }
        }
    }

    connection.reply = std::move(reply);
    connection.replySent = 0;
    connection.replyTaken = 0;
    connection.phase = WebConnection::Phase::Sending;
    connection.progressNs = Clock::SteadyNs();
    connection.replyStartNs = connection.progressNs;
    connection.firstWindowFull = false;
    connection.lookedPastFirst = false;
    connection.firstTaken = 0;
    connection.takenBeyondFirst = false;
    connection.deadlineNs = connection.progressNs + m_limits.sendMs * WebConnection::cNsPerMs;
    if (!ContinueSending(connection, std::max(m_sendBudget, cFirstSendBytes))) {
        connection.Close();
    }
}

void WebSocket::AnswerWaiting(std::vector<WebConnection>& connections)
{
    // All that wait are answered in one go, after everything readable was
    // read: requests for one page that came together share it.
    for (WebConnection& connection : connections) {
        if (connection.descriptor >= 0 && connection.phase == WebConnection::Phase::Answering) {
            Answer(connection, connections);
        }
    }
}

bool WebSocket::ContinueSending(WebConnection& connection, std::size_t limit)
{
    const std::string& text = connection.reply->Text();
    const long long sent = SendSome(connection.descriptor, text.data() + connection.replySent,
                                    std::min(limit, text.size() - connection.replySent));
    if (sent < 0) {
        OutsideLog::Error("Web socket unable to send response to client");
        return false;
    }
    connection.replySent += static_cast<std::size_t>(sent);
    m_sendBudget -= std::min(m_sendBudget, static_cast<std::size_t>(sent));
    if (connection.replySent == text.size()) {
        FinishSending(connection);
    }
    return true;
}

void WebSocket::FinishSending(WebConnection& connection)
{
    // The client sees the end of the reply; it closes, or the linger ends.
    shutdown(connection.descriptor, SHUT_WR);
    connection.received = std::string();
    connection.reply.reset();
    connection.phase = WebConnection::Phase::Closing;
    connection.deadlineNs = Clock::SteadyNs() + m_limits.lingerMs * WebConnection::cNsPerMs;
}
