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
#include <cstdint>
#include <cstring>
#include <exception>
#include <poll.h>
#include <sys/eventfd.h>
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
}  // namespace

struct WebSocket::Connection {
    enum class Phase { Reading, Sending, Closing };

    int descriptor = -1;
    Phase phase = Phase::Reading;
    // When the current phase ends whatever the client does.
    long long deadlineNs = 0;
    // A first byte of the request has come.
    bool requestStarted = false;
    // The request so far, when it came in more than one read.
    std::string received;
    // The rest of a reply the socket did not take at once.
    std::string pending;
    std::size_t pendingSent = 0;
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
    reply.assign(cNotFound);
    if (!m_handler) {
        return true;
    }
    try {
        HttpRequestSplitter::Head head;
        HttpRequestSplitter::Split(request, length > 0 ? static_cast<std::size_t>(length) : 0, head);
        // The query ends at its first NUL, also a decoded one, and at a faulty
        // escape: the route sees what was decoded before it.
        std::string query(head.query.size() + 1, '\0');
        PercentDecoder::Decode(head.query.data(), head.query.size(), &query[0], query.size());
        query.resize(std::strlen(query.c_str()));

        std::string body;
        if (m_handler->HandleWebRequest(std::move(query), body)) {
            reply.assign("HTTP/1.0 200 OK\r\nContent-Length: ");
            reply += std::to_string(body.size());
            reply += "\r\nContent-Type: text/html\r\n\r\n";
            reply += body;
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
    return true;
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

    while (running) {
        long long now = Clock::SteadyNs();
        for (Connection& connection : connections) {
            if (connection.descriptor >= 0 && now >= connection.deadlineNs) {
                // A request still coming after its time is answered as it
                // stands (an incomplete head gets the 404 reply).
                if (connection.phase == Connection::Phase::Reading && connection.requestStarted) {
                    Answer(connection, connection.received.data(), static_cast<int>(connection.received.size()));
                } else {
                    CloseConnection(connection);
                }
            }
        }
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [](const Connection& c) { return c.descriptor < 0; }),
                          connections.end());

        now = Clock::SteadyNs();
        long long nextNs = LLONG_MAX;
        for (const Connection& connection : connections) {
            nextNs = std::min(nextNs, connection.deadlineNs);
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
        for (std::size_t i = 0; i < polled; ++i) {
            Connection& connection = connections[i];
            if (waits[i + 2].revents == 0 || connection.descriptor < 0) {
                continue;
            }
            switch (connection.phase) {
            case Connection::Phase::Reading:
                Receive(connection, buffer);
                break;
            case Connection::Phase::Sending:
                ContinueSending(connection);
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
        if (waits[1].revents != 0) {
            AcceptConnections(connections);
        }
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [](const Connection& c) { return c.descriptor < 0; }),
                          connections.end());
    }

    for (Connection& connection : connections) {
        CloseConnection(connection);
    }
    EventLogger::Debug("$%s Thread Exit", cThreadName);
}

void WebSocket::AcceptConnections(std::vector<Connection>& connections)
{
    const std::size_t maxClients = static_cast<std::size_t>(std::max(1, m_limits.maxClients));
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
                m_acceptPausedUntilNs = Clock::SteadyNs() + m_limits.acceptPauseMs * cNsPerMs;
                return;
            }
            OutsideLog::Error("Web socket accept() error");
            running = false;
            return;
        }
        m_acceptFailureLogged = false;

        std::size_t open = 0;
        for (const Connection& connection : connections) {
            open += connection.descriptor >= 0 ? 1 : 0;
        }
        if (open >= maxClients) {
            // Room is made from the client that has held its slot longest
            // without a whole request (the table is in accept order), be it
            // silent or trickling bytes: a crowd that keeps reconnecting then
            // only pushes out its own. One that has its request is being
            // answered and keeps its slot; with only such, the newcomer is
            // turned away.
            auto oldestWaiting = std::find_if(connections.begin(), connections.end(), [](const Connection& c) {
                return c.descriptor >= 0 && c.phase == Connection::Phase::Reading;
            });
            if (oldestWaiting == connections.end()) {
                close(descriptor);
                continue;
            }
            CloseConnection(*oldestWaiting);
        }
        Connection connection;
        connection.descriptor = descriptor;
        connection.deadlineNs = Clock::SteadyNs() + m_limits.requestMs * cNsPerMs;
        connections.push_back(std::move(connection));
    }
}

void WebSocket::Receive(Connection& connection, char* buffer)
{
    const std::size_t room = cReceiveBytes - connection.received.size();
    const ssize_t got = recv(connection.descriptor, buffer, room, 0);
    if (got > 0) {
        const char* request = buffer;
        std::size_t length = static_cast<std::size_t>(got);
        if (!connection.received.empty()) {
            connection.received.append(buffer, length);
            request = connection.received.data();
            length = connection.received.size();
        }
        HttpRequestSplitter::Head head;
        if (HttpRequestSplitter::Split(request, length, head) != 0 || length >= cReceiveBytes) {
            Answer(connection, request, static_cast<int>(length));
            return;
        }
        if (connection.received.empty()) {
            connection.received.assign(buffer, length);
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
            Answer(connection, connection.received.data(), static_cast<int>(connection.received.size()));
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

void WebSocket::Answer(Connection& connection, const char* request, int length)
{
    GetResponse(request, length, m_reply);
    connection.requestStarted = true;
    const long long sent = SendSome(connection.descriptor, m_reply.data(), m_reply.size());
    if (sent < 0) {
        OutsideLog::Error("Web socket unable to send response to client");
        CloseConnection(connection);
        return;
    }
    if (static_cast<std::size_t>(sent) == m_reply.size()) {
        FinishSending(connection);
        return;
    }
    const std::size_t rest = m_reply.size() - static_cast<std::size_t>(sent);
    if (rest > m_limits.maxPendingBytes - std::min(m_pendingBytes, m_limits.maxPendingBytes)) {
        // No room to hold the rest: the reply stays cut, which its length
        // field tells the client.
        CloseConnection(connection);
        return;
    }
    // Kept, and sent as the socket takes it.
    connection.pending.assign(m_reply, static_cast<std::size_t>(sent), std::string::npos);
    connection.pendingSent = 0;
    m_pendingBytes += rest;
    connection.phase = Connection::Phase::Sending;
    connection.deadlineNs = Clock::SteadyNs() + m_limits.sendMs * cNsPerMs;
}

void WebSocket::ContinueSending(Connection& connection)
{
    const long long sent = SendSome(connection.descriptor, connection.pending.data() + connection.pendingSent,
                                    connection.pending.size() - connection.pendingSent);
    if (sent < 0) {
        OutsideLog::Error("Web socket unable to send response to client");
        CloseConnection(connection);
        return;
    }
    connection.pendingSent += static_cast<std::size_t>(sent);
    m_pendingBytes -= static_cast<std::size_t>(sent);
    if (connection.pendingSent == connection.pending.size()) {
        FinishSending(connection);
    }
}

void WebSocket::ReleasePending(Connection& connection)
{
    m_pendingBytes -= connection.pending.size() - connection.pendingSent;
    connection.pending = std::string();
    connection.pendingSent = 0;
}

void WebSocket::FinishSending(Connection& connection)
{
    // The client sees the end of the reply; it closes, or the linger ends.
    shutdown(connection.descriptor, SHUT_WR);
    connection.received = std::string();
    ReleasePending(connection);
    connection.phase = Connection::Phase::Closing;
    connection.deadlineNs = Clock::SteadyNs() + m_limits.lingerMs * cNsPerMs;
}

void WebSocket::CloseConnection(Connection& connection)
{
    if (connection.descriptor >= 0) {
        close(connection.descriptor);
        connection.descriptor = -1;
    }
    ReleasePending(connection);
    connection.received = std::string();
}
