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
#include <iterator>
#include <tuple>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
const char* const cThreadName = "Autopilot/WebSock";
const char cNotFound[] = "HTTP/1.0 404 Not Found\r\n\r\n";
constexpr long long cNsPerMs = 1000000LL;
// Accepted in one pass at most, so a flood of connections cannot starve the
// clients already open.
constexpr int cAcceptsPerPass = 64;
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
// An address that had a reply cut with nothing taken beyond its first window
// counts this long as one that does not read, and so many such addresses are
// remembered at most (the longest known go first).
constexpr long long cUnreadMemoryMs = 5000;
constexpr std::size_t cUnreadAddresses = 1024;
// A browser's parallel connections to one host: no more make a crowd.
constexpr int cBrowserConnections = 6;
// More unproven replies of one address than this make a crowd of them: well
// beyond a browser's six, as one address may be a network of readers behind
// a router.
constexpr int cCrowdReplies = 32;
// A newcomer's request follows its connection at once; one that has sent
// nothing for this long since it was accepted holds its slot idle.
constexpr long long cFreshConnectionMs = 1000;
// One of a crowd of silent connections that has been silent this long gives
// way to a silent newcomer; a younger one only to a newcomer that has sent
// its request. Silent connections coming in a burst push out only their own
// burst's older members, and a client whose request follows its connection
// a little late is not cut in the meantime.
constexpr long long cSilentCrowdGraceMs = 100;
// Marks of addresses that do not read are let go this often at most; each
// is looked at by its age anyway.
constexpr long long cMarkPruneMs = 100;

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

// Drops what the client has sent and nobody will read: closing a socket with
// unread bytes resets the connection, and the system then throws away the
// part of the reply the client has not taken yet.
void DropUnread(int descriptor)
{
    char sink[4096];
    for (int turn = 0; turn < 64; ++turn) {
        const ssize_t got = recv(descriptor, sink, sizeof sink, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EINTR)) {
            return;
        }
    }
}
}  // namespace

// One reply's bytes, counted in the worker's total for as long as any
// connection or the shared pages hold it.
class WebSocket::HeldReply {
public:
    HeldReply(std::string text, std::size_t& heldBytes) : m_text(std::move(text)), m_heldBytes(heldBytes)
    {
        m_heldBytes += m_text.capacity();
    }
    ~HeldReply() { m_heldBytes -= m_text.capacity(); }
    HeldReply(const HeldReply&) = delete;
    HeldReply& operator=(const HeldReply&) = delete;

    const std::string& Text() const { return m_text; }

private:
    const std::string m_text;
    std::size_t& m_heldBytes;
};

struct WebSocket::Connection {
    enum class Phase { Reading, Answering, Sending, Closing };

    int descriptor = -1;
    Phase phase = Phase::Reading;
    // When the current phase ends whatever the client does.
    long long deadlineNs = 0;
    // When it was accepted, and whether a first byte of the request has come.
    long long acceptedNs = 0;
    bool requestStarted = false;
    // The request so far; the whole of it once answering.
    std::string received;
    // The reply being sent, maybe shared with other connections, and how far.
    std::shared_ptr<const HeldReply> reply;
    std::size_t replySent = 0;
    // Of the reply, what the client had taken when last looked at, and when
    // that last grew (its send time-out runs from then).
    std::size_t replyTaken = 0;
    long long progressNs = 0;
    // When the reply started, and what the client had taken once its first
    // window was full: its system takes a window's worth whether it reads or
    // not, so only taking beyond that shows a client that reads.
    long long replyStartNs = 0;
    bool firstWindowFull = false;
    std::size_t firstTaken = 0;
    bool takenBeyondFirst = false;
    // The client's address: the replies held for one address have a share.
    std::string peer;
};

WebSocket::WebSocket(IWebRequestHandler* handler, std::unique_ptr<WebListener> listener, WebServerLimits limits)
    : m_handler(handler), m_listener(std::move(listener)), m_limits(limits)
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        EventLogger::Error("Unable to start WebSocket Thread");
    }
}

WebSocket::~WebSocket()
{
    StopThread();
    if (m_wakeFd >= 0) {
        close(m_wakeFd);
    }
    m_listener.reset();
}

bool WebSocket::StartThread()
{
    if (running) {
        return true;
    }
    if (!m_listener || !m_listener->IsListening() || m_wakeFd < 0) {
        return false;
    }
    // A wake-up left from an earlier stop would end the new worker at once.
    uint64_t pending = 0;
    while (read(m_wakeFd, &pending, sizeof pending) > 0) {
    }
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

    const std::size_t maxClients = static_cast<std::size_t>(std::max(1, m_limits.maxClients));
    std::vector<Connection> connections;
    connections.reserve(maxClients + cAcceptsPerPass);
    std::vector<struct pollfd> waits;
    waits.reserve(maxClients + cAcceptsPerPass + 2);
    char buffer[cReceiveBytes];
    std::vector<std::size_t> writable;
    writable.reserve(maxClients + cAcceptsPerPass);

    const auto closed = [](const Connection& c) { return c.descriptor < 0; };
    while (running) {
        m_sendBudget = cSendBytesPerPass;
        long long now = Clock::SteadyNs();
        const bool checkProgress = now >= m_nextProgressCheckNs;
        if (checkProgress) {
            m_nextProgressCheckNs = now + cProgressCheckMs * cNsPerMs;
        }
        for (Connection& connection : connections) {
            // A reply's time-out runs from its client's last progress, looked
            // at now and then and always before the time-out ends it.
            if (connection.descriptor >= 0 && connection.phase == Connection::Phase::Sending &&
                (checkProgress || now >= connection.deadlineNs) && !NoteSendProgress(connection, now)) {
                CloseConnection(connection);
                continue;
            }
            if (connection.descriptor >= 0 && connection.phase != Connection::Phase::Answering &&
                now >= connection.deadlineNs) {
                // A request still coming after its time is answered as it
                // stands (an incomplete head gets the 404 reply).
                if (connection.phase == Connection::Phase::Reading && connection.requestStarted) {
                    connection.phase = Connection::Phase::Answering;
                } else {
                    CloseConnection(connection);
                }
            }
        }
        AnswerWaiting(connections);
        connections.erase(std::remove_if(connections.begin(), connections.end(), closed), connections.end());

        now = Clock::SteadyNs();
        long long nextNs = LLONG_MAX;
        for (auto shared = m_shared.begin(); shared != m_shared.end();) {
            const long long endNs = shared->second.builtNs + m_limits.sharedReplyMs * cNsPerMs;
            if (now >= endNs) {
                shared = m_shared.erase(shared);
            } else {
                nextNs = std::min(nextNs, endNs);
                ++shared;
            }
        }
        bool sending = false;
        for (const Connection& connection : connections) {
            nextNs = std::min(nextNs, connection.deadlineNs);
            sending = sending || connection.phase == Connection::Phase::Sending;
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
            timeoutMs = static_cast<int>(std::min<long long>((waitNs + cNsPerMs - 1) / cNsPerMs, INT_MAX));
        }

        waits.clear();
        waits.push_back({m_wakeFd, POLLIN, 0});
        waits.push_back({acceptResting ? -1 : listener, POLLIN, 0});
        for (const Connection& connection : connections) {
            const short events = connection.phase == Connection::Phase::Sending ? POLLOUT : POLLIN;
            waits.push_back({connection.descriptor, events, 0});
        }
        const int ready = poll(waits.data(), waits.size(), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            EventLogger::Error("Websocket select() failure");
            running = false;
            break;
        }
        if (ready == 0 || waits[0].revents != 0) {
            continue;
        }

        // Connections accepted below are not in this pass's waits.
        const std::size_t polled = connections.size();
        writable.clear();
        for (std::size_t i = 0; i < polled; ++i) {
            Connection& connection = connections[i];
            if (waits[i + 2].revents == 0 || connection.descriptor < 0) {
                continue;
            }
            switch (connection.phase) {
            case Connection::Phase::Reading:
                Receive(connection, buffer);
                break;
            case Connection::Phase::Answering:
                break;
            case Connection::Phase::Sending:
                writable.push_back(i);
                break;
            case Connection::Phase::Closing: {
                // Whatever still comes is dropped; the client's close ends it.
                const ssize_t got = recv(connection.descriptor, buffer, sizeof buffer, 0);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    CloseConnection(connection);
                }
                break;
            }
            }
        }
        // What came whole is answered before the replies under way go on: a
        // cheap request never waits behind the sending of large pages.
        AnswerWaiting(connections);
        // Replies under way go on up to a budget a pass, from where the last
        // pass stopped, so that a pass stays short however many are sent.
        std::size_t served = 0;
        for (; served < writable.size() && m_sendBudget > 0; ++served) {
            Connection& connection = connections[writable[(m_sendTurn + served) % writable.size()]];
            if (connection.descriptor >= 0 && connection.phase == Connection::Phase::Sending) {
                ContinueSending(connection, m_sendBudget);
            }
        }
        m_sendTurn += served;
        if (waits[1].revents != 0) {
            AcceptConnections(connections, buffer);
        }
        connections.erase(std::remove_if(connections.begin(), connections.end(), closed), connections.end());
    }

    for (Connection& connection : connections) {
        CloseConnection(connection);
    }
    m_shared.clear();
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}

void WebSocket::AcceptConnections(std::vector<Connection>& connections, char* buffer)
{
    const std::size_t maxClients = static_cast<std::size_t>(std::max(1, m_limits.maxClients));
    for (int accepted = 0; accepted < cAcceptsPerPass; ++accepted) {
        const auto countOpen = [&connections] {
            return static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(),
                                                          [](const Connection& c) { return c.descriptor >= 0; }));
        };
        // Whom a newcomer that has sent its request would take the slot of.
        GiveWay probe;
        if (countOpen() >= maxClients && AcceptLater(connections, buffer, probe)) {
            return;
        }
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
                m_acceptPausedUntilNs = Clock::SteadyNs() + m_limits.acceptPauseMs * cNsPerMs;
                return;
            }
            OutsideLog::Error("Web socket accept() error");
            running = false;
            return;
        }
        m_acceptFailureLogged = false;

        Connection connection;
        connection.descriptor = descriptor;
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
        connection.acceptedNs = Clock::SteadyNs();
        connection.deadlineNs = connection.acceptedNs + m_limits.requestMs * cNsPerMs;
        // Its request is most often here already: the newcomer is then known
        // for a client that asks, not one that only connects.
        Receive(connection, buffer);
        if (connection.descriptor < 0) {
            continue;
        }
        if (countOpen() >= maxClients && !MakeRoom(connections, buffer, connection, probe)) {
            CloseConnection(connection);
            continue;
        }
        connections.push_back(std::move(connection));
    }
}

// Whom a newcomer's slot is taken from when every slot is held: the first
// row of this table, top down, that holds an open connection gives one up,
// chosen within the row as the row says. Each row goes before the next
// because cutting it loses less, or is surer to hit a client that wastes its
// slot.
//  1. Lingering after its whole reply, the longest first: nothing is lost,
//     the system still delivers the reply.
//  2. Overdue without a whole request: part of one and no more (a client's
//     request comes whole), or nothing a second after its accept; the
//     longest held first.
//  3. A reply not yet shown to be read, of an address that has lately had
//     such a reply cut unread: it has shown that it does not read. The
//     address with the most first, then as in 6.
//  4. Silent, while more connections than a browser's six are silent at
//     once, of an address that has not lately sent a whole request (a
//     client's next connection is no crowd's): a crowd that sends nothing,
//     the longest silent first. Ahead of the unproven replies, as silent
//     connections that come faster than the table turns over would
//     otherwise cut a reader in its first window, one after another. One
//     silent for less than cSilentCrowdGraceMs gives way only to a newcomer
//     that has sent its request.
//  5. A reply not yet shown to be read, of an address with more of them than
//     cCrowdReplies: a crowd of never-readers pushes out its own before a
//     reader that has just asked. The most first, then as in 6.
//  6. Any other reply not yet shown to be read: nothing taken beyond its
//     first window before that window still filling, the oldest first. A
//     reader slower than its link is one of these for its first second or
//     more, and so is each of a crowd of never-readers from fresh addresses:
//     the table cannot tell them apart.
//  7. Silent, a few only: most likely a request on its way (a client short of
//     processor time sends it late); the longest silent first, one of an
//     address that has lately sent a whole request last.
//  8. A reader that has shown that it reads: the one that has taken nothing
//     for longest.
// A request waiting for its answer is never cut: while the table is full and
// one waits, a newcomer comes in only where it takes a slot from rows 1 to 5;
// otherwise it waits in the listen queue until the pass after, which answers
// first. So a browser's parallel requests and a lone client's request are
// always answered, and a crowd's requests that come in a burst after the
// server fell behind push out the crowd's own replies once answered, not a
// reader's. A silent newcomer while the silent crowd is within its grace is
// most likely one of the crowd, unless its address has lately sent a whole
// request: it may take a slot only from rows 1 to 3. While none is there,
// accepting rests until the grace ends, so that no newcomer is turned away
// for it: a client whose connection came in the burst gets its request in
// meanwhile, or takes the longest silent's slot after. Where rows meet: a browser's own silent connections
// are no part of a silent crowd, as its address has lately asked, and stay
// in row 7; eighteen readers behind one address are too few for row 5 and
// stay in row 6.
namespace {
enum Row { cLingering = 1, cOverdue, cShownUnread, cSilentCrowd, cUnprovenCrowd, cUnproven, cSilent, cReader };
}  // namespace

WebSocket::GiveWay WebSocket::ChooseToGiveWay(std::vector<Connection>& connections, char* buffer,
                                              const Connection* newcomer)
{
    const long long now = Clock::SteadyNs();
    GiveWay choice;

    // Row 1.
    for (Connection& c : connections) {
        if (c.descriptor >= 0 && c.phase == Connection::Phase::Closing &&
            (!choice.connection || c.deadlineNs < choice.connection->deadlineNs)) {
            choice.connection = &c;
        }
    }
    if (choice.connection) {
        choice.row = cLingering;
        return choice;
    }
    // A silent connection of an address that has lately sent a whole request
    // is a client's next one, its request on the way: no crowd's. A browser's
    // six at most: asking now and then must not make a crowd no crowd.
    const auto askedLately = [this, now](const std::string& peer) {
        const auto asked = m_askedNs.find(peer);
        return asked != m_askedNs.end() && now - asked->second < cUnreadMemoryMs * cNsPerMs;
    };
    // Row 2, the longest silent for row 7, and the longest silent of an
    // address that has not lately asked for row 4. What a connection still
    // reading has sent is read first, so that one whose request waits in its
    // socket is answered, not cut. The table is in accept order: past the
    // first such silent one, only one that has sent something may be due, and
    // a burst of silent connections costs a read each (and one each of the
    // few passed over as clients' own).
    Connection* silent = nullptr;
    Connection* crowdSilent = nullptr;
    std::size_t silentCount = 0;
    std::size_t passedOver = 0;
    std::size_t newcomersOwn = 0;
    for (Connection& c : connections) {
        if (c.descriptor < 0 || c.phase != Connection::Phase::Reading) {
            continue;
        }
        if (newcomer && !c.requestStarted && c.peer == newcomer->peer) {
            ++newcomersOwn;
        }
        if (crowdSilent && !c.requestStarted) {
            ++silentCount;
            continue;
        }
        Receive(c, buffer);
        if (c.descriptor < 0) {
            choice.freed = true;
            return choice;
        }
        if (c.phase != Connection::Phase::Reading) {
            continue;
        }
        if (c.requestStarted || now - c.acceptedNs >= cFreshConnectionMs * cNsPerMs) {
            choice.connection = &c;
            choice.row = cOverdue;
            return choice;
        }
        silent = silent ? silent : &c;
        if (passedOver < static_cast<std::size_t>(cBrowserConnections) && askedLately(c.peer)) {
            ++passedOver;
        } else {
            crowdSilent = &c;
        }
        ++silentCount;
    }
    const bool silentCrowd = silentCount > static_cast<std::size_t>(cBrowserConnections);
    const bool silentNewcomer =
        newcomer && newcomer->phase == Connection::Phase::Reading && !newcomer->requestStarted &&
        !(askedLately(newcomer->peer) && newcomersOwn < static_cast<std::size_t>(cBrowserConnections));
    if (silentCrowd && crowdSilent && now - crowdSilent->acceptedNs < cSilentCrowdGraceMs * cNsPerMs) {
        choice.graceEndsNs = crowdSilent->acceptedNs + cSilentCrowdGraceMs * cNsPerMs;
    }
    choice.crowdInGrace = silentNewcomer && choice.graceEndsNs != 0;

    // Rows 3 to 8. An address's mark and unproven replies are looked up once.
    if (now >= m_nextMarkPruneNs) {
        m_nextMarkPruneNs = now + cMarkPruneMs * cNsPerMs;
        for (auto* marks : {&m_unreadCutNs, &m_askedNs}) {
            for (auto mark = marks->begin(); mark != marks->end();) {
                mark = now - mark->second >= cUnreadMemoryMs * cNsPerMs ? marks->erase(mark) : std::next(mark);
            }
        }
    }
    // The unproven replies under way by address, sorted so that each
    // address's mark is looked up once; no allocation once the worker's
    // vectors have grown to the table.
    m_byAddress.clear();
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const Connection& c = connections[i];
        if (c.descriptor >= 0 && c.phase == Connection::Phase::Sending && ReplyRank(c) < cRankReads) {
            m_byAddress.push_back(i);
        }
    }
    std::sort(m_byAddress.begin(), m_byAddress.end(),
              [&connections](std::size_t a, std::size_t b) { return connections[a].peer < connections[b].peer; });
    m_standing.assign(connections.size(), AddressStanding());
    for (std::size_t first = 0; first < m_byAddress.size();) {
        const std::string& peer = connections[m_byAddress[first]].peer;
        std::size_t end = first + 1;
        while (end < m_byAddress.size() && connections[m_byAddress[end]].peer == peer) {
            ++end;
        }
        const auto mark = m_unreadCutNs.find(peer);
        const AddressStanding standing{mark != m_unreadCutNs.end() && now - mark->second < cUnreadMemoryMs * cNsPerMs,
                                       static_cast<int>(end - first)};
        for (std::size_t k = first; k < end; ++k) {
            m_standing[m_byAddress[k]] = standing;
        }
        first = end;
    }
    // The row of a connection, and its order within the row: lowest first.
    struct Place {
        int row = 0;
        long long first = 0;
        long long second = 0;
        long long third = 0;
        bool operator<(const Place& other) const
        {
            return std::tie(row, first, second, third) < std::tie(other.row, other.first, other.second, other.third);
        }
    };
    const auto placeOf = [&](const Connection& c, std::size_t index) {
        if (c.phase == Connection::Phase::Reading) {
            // In row 7 one of an address that has lately asked goes last.
            if (&c == crowdSilent) {
                if (!silentCrowd) {
                    return Place{cSilent, 0, c.acceptedNs, 0};
                }
                return choice.crowdInGrace ? Place() : Place{cSilentCrowd, c.acceptedNs, 0, 0};
            }
            return &c == silent ? Place{cSilent, 1, c.acceptedNs, 0} : Place();
        }
        if (c.phase != Connection::Phase::Sending) {
            return Place();
        }
        const int rank = ReplyRank(c);
        if (rank == cRankReads) {
            return Place{cReader, c.progressNs, 0, 0};
        }
        const AddressStanding& standing = m_standing[index];
        if (standing.shown) {
            return Place{cShownUnread, -standing.unproven, rank, c.replyStartNs};
        }
        if (standing.unproven > cCrowdReplies) {
            return Place{cUnprovenCrowd, -standing.unproven, rank, c.replyStartNs};
        }
        return Place{cUnproven, 0, rank, c.replyStartNs};
    };
    Place best;
    for (std::size_t i = 0; i < connections.size(); ++i) {
        Connection& c = connections[i];
        if (c.descriptor < 0) {
            continue;
        }
        const Place place = placeOf(c, i);
        if (place.row != 0 && (!choice.connection || place < best)) {
            choice.connection = &c;
            best = place;
        }
    }
    choice.row = best.row;
    return choice;
}

bool WebSocket::MakeRoom(std::vector<Connection>& connections, char* buffer, const Connection& newcomer,
                         const GiveWay& probe)
{
    // The probe was for a newcomer that has sent its request, and serves any
    // other while no silent crowd is within its grace.
    const bool asked = newcomer.phase != Connection::Phase::Reading || newcomer.requestStarted;
    const GiveWay choice = probe.connection && (asked || probe.graceEndsNs == 0)
                               ? probe
                               : ChooseToGiveWay(connections, buffer, &newcomer);
    if (choice.freed) {
        return true;
    }
    if (!choice.connection || (choice.crowdInGrace && choice.row > cShownUnread)) {
        return false;
    }
    Connection& chosen = *choice.connection;
    if (chosen.phase == Connection::Phase::Sending && ReplyRank(chosen) == cRankUnread) {
        // Its system took a window's worth and the client nothing after.
        if (m_unreadCutNs.size() >= cUnreadAddresses && m_unreadCutNs.count(chosen.peer) == 0) {
            m_unreadCutNs.erase(std::min_element(
                m_unreadCutNs.begin(), m_unreadCutNs.end(),
                [](const auto& a, const auto& b) { return a.second < b.second; }));
        }
        m_unreadCutNs[chosen.peer] = Clock::SteadyNs();
    }
    CloseConnection(chosen);
    return true;
}

bool WebSocket::AcceptLater(std::vector<Connection>& connections, char* buffer, GiveWay& probe)
{
    probe = ChooseToGiveWay(connections, buffer, nullptr);
    if (probe.freed) {
        probe = GiveWay();
        return false;
    }
    const bool waiting = std::any_of(connections.begin(), connections.end(), [](const Connection& c) {
        return c.descriptor >= 0 && c.phase == Connection::Phase::Answering;
    });
    if (waiting && (!probe.connection || probe.row > cUnprovenCrowd)) {
        return true;
    }
    // A silent newcomer would be turned away while the silent crowd is within
    // its grace: the newcomers wait in the listen queue until it ends, and
    // then take the longest silent's slot, a client's whose request comes
    // meanwhile as one that has sent it.
    if (probe.graceEndsNs != 0 && (!probe.connection || probe.row > cShownUnread)) {
        m_acceptPausedUntilNs = std::max(m_acceptPausedUntilNs, probe.graceEndsNs);
        return true;
    }
    return false;
}

void WebSocket::NoteAsked(const std::string& peer)
{
    const auto known = m_askedNs.find(peer);
    if (known != m_askedNs.end()) {
        known->second = Clock::SteadyNs();
    } else if (m_askedNs.size() < cUnreadAddresses) {
        // Full, a new address waits until marks have aged out: looking for
        // the oldest at each request of a crowd of addresses costs too much.
        m_askedNs.emplace(peer, Clock::SteadyNs());
    }
}

int WebSocket::ReplyRank(const Connection& connection)
{
    if (!connection.firstWindowFull) {
        return cRankFilling;
    }
    return connection.takenBeyondFirst ? cRankReads : cRankUnread;
}

bool WebSocket::NoteSendProgress(Connection& connection, long long now)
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
            (now - connection.replyStartNs >= cFirstWindowMs * cNsPerMs && unacknowledged > 0);
        connection.firstTaken = taken;
    } else if (taken > connection.firstTaken) {
        connection.takenBeyondFirst = true;
    }
    if (taken > connection.replyTaken) {
        connection.replyTaken = taken;
        connection.progressNs = now;
        connection.deadlineNs = now + m_limits.sendMs * cNsPerMs;
    }
    // Past its grace, a reply must have gone at the least average rate.
    const long long elapsedNs = now - connection.replyStartNs;
    if (elapsedNs < m_limits.replyGraceMs * cNsPerMs) {
        return true;
    }
    const long double due =
        static_cast<long double>(m_limits.minReplyBytesPerSecond) * static_cast<long double>(elapsedNs) / 1e9L;
    return static_cast<long double>(taken) >= due;
}

void WebSocket::Receive(Connection& connection, char* buffer)
{
    const std::size_t room = cReceiveBytes - connection.received.size();
    const ssize_t got = recv(connection.descriptor, buffer, room, 0);
    if (got > 0) {
        connection.received.append(buffer, static_cast<std::size_t>(got));
        HttpRequestSplitter::Head head;
        if (HttpRequestSplitter::Split(connection.received.data(), connection.received.size(), head) != 0 ||
            connection.received.size() >= cReceiveBytes) {
            connection.requestStarted = true;
            connection.phase = Connection::Phase::Answering;
            NoteAsked(connection.peer);
            return;
        }
        if (!connection.requestStarted) {
            connection.requestStarted = true;
            connection.deadlineNs = Clock::SteadyNs() + m_limits.requestCompleteMs * cNsPerMs;
        }
        return;
    }
    if (got == 0) {
        // The client has finished sending: what came is all there is.
        if (connection.requestStarted) {
            connection.phase = Connection::Phase::Answering;
        } else {
            CloseConnection(connection);
        }
        return;
    }
    const int error = errno;
    if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) {
        return;
    }
    if (error == EFAULT) {
        EventLogger::Error("Websocket recv() error - server will exit");
        running = false;
    } else {
        OutsideLog::Error("Websocket recv() (%u)", static_cast<unsigned>(error));
    }
    CloseConnection(connection);
}

void WebSocket::Answer(Connection& connection, const std::vector<Connection>& connections)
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
            for (const Connection& other : connections) {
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
        if (shared != m_shared.end() && now < shared->second.builtNs + m_limits.sharedReplyMs * cNsPerMs) {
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
            if (last != m_pageBytes.end() && now < last->second.measuredNs + cPageSizeTrustMs * cNsPerMs &&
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
    connection.phase = Connection::Phase::Sending;
    connection.progressNs = Clock::SteadyNs();
    connection.replyStartNs = connection.progressNs;
    connection.firstWindowFull = false;
    connection.firstTaken = 0;
    connection.takenBeyondFirst = false;
    connection.deadlineNs = connection.progressNs + m_limits.sendMs * cNsPerMs;
    ContinueSending(connection, std::max(m_sendBudget, cFirstSendBytes));
}

void WebSocket::AnswerWaiting(std::vector<Connection>& connections)
{
    // All that wait are answered in one go, after everything readable was
    // read: requests for one page that came together share it.
    for (Connection& connection : connections) {
        if (connection.descriptor >= 0 && connection.phase == Connection::Phase::Answering) {
            Answer(connection, connections);
        }
    }
}

void WebSocket::ContinueSending(Connection& connection, std::size_t limit)
{
    const std::string& text = connection.reply->Text();
    const long long sent = SendSome(connection.descriptor, text.data() + connection.replySent,
                                    std::min(limit, text.size() - connection.replySent));
    if (sent < 0) {
        OutsideLog::Error("Web socket unable to send response to client");
        CloseConnection(connection);
        return;
    }
    connection.replySent += static_cast<std::size_t>(sent);
    m_sendBudget -= std::min(m_sendBudget, static_cast<std::size_t>(sent));
    if (connection.replySent == text.size()) {
        FinishSending(connection);
    }
}

void WebSocket::FinishSending(Connection& connection)
{
    // The client sees the end of the reply; it closes, or the linger ends.
    shutdown(connection.descriptor, SHUT_WR);
    connection.received = std::string();
    connection.reply.reset();
    connection.phase = Connection::Phase::Closing;
    connection.deadlineNs = Clock::SteadyNs() + m_limits.lingerMs * cNsPerMs;
}

void WebSocket::CloseConnection(Connection& connection)
{
    if (connection.descriptor >= 0) {
        if (connection.phase == Connection::Phase::Sending) {
            // A reply cut short ends with a reset, never with the end of a
            // reply that looks whole; the system drops its unsent part at once.
            const struct linger reset {1, 0};
            setsockopt(connection.descriptor, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        } else if (connection.phase == Connection::Phase::Closing) {
            DropUnread(connection.descriptor);
        }
        close(connection.descriptor);
        connection.descriptor = -1;
    }
    connection.reply.reset();
    connection.received = std::string();
}
