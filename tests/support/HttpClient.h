#pragma once
// A plain HTTP client for tests of the web server on loopback: one request
// per connection, the reply read until the server closes.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace HttpClient {

constexpr unsigned short cServicePort = 8081;
// Segments of an Ethernet peer, as the boat's clients are: on loopback's own
// the system takes megabytes of a reply at once.
constexpr int cEthernetSegment = 1460;

// Binds `descriptor` to the loopback address `from`, when given, so that the
// server sees another client. False when it cannot.
inline bool BindFrom(int descriptor, const char* from)
{
    if (!from) {
        return true;
    }
    struct sockaddr_in source {};
    source.sin_family = AF_INET;
    return inet_pton(AF_INET, from, &source.sin_addr) == 1 &&
           bind(descriptor, reinterpret_cast<struct sockaddr*>(&source), sizeof source) == 0;
}

// A socket connected to 127.0.0.1:port, from the loopback address `from`
// when given, or -1. A non-blocking one returns while the connection is
// still being made.
inline int Connect(bool blocking = true, unsigned short port = cServicePort, const char* from = nullptr)
{
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (descriptor < 0) {
        return -1;
    }
    if (!BindFrom(descriptor, from)) {
        close(descriptor);
        return -1;
    }
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(descriptor, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// A blocking socket connected to 127.0.0.1:port as a client on the boat's
// network: Ethernet segments and, when `receiveBuffer` is set, a receive
// buffer that small, so that the server holds most of a large reply until the
// client takes it; from the loopback address `from` when given (another
// client to the server). -1 when it cannot connect.
inline int ConnectAsPeer(int receiveBuffer = 0, unsigned short port = cServicePort, const char* from = nullptr)
{
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return -1;
    }
    if (!BindFrom(descriptor, from)) {
        close(descriptor);
        return -1;
    }
    if (receiveBuffer > 0) {
        setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    const int segment = cEthernetSegment;
    setsockopt(descriptor, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(descriptor, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

inline bool SendAll(int descriptor, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t result = send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (result <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

struct Received {
    std::string bytes;
    bool closed = false;  // the server ended its side within the limit
};

inline Received ReadUntilClosed(int descriptor, std::chrono::milliseconds limit)
{
    Received received;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return received;
        }
        struct pollfd wait {descriptor, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        const ssize_t got = recv(descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            received.bytes.append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            received.closed = true;
            return received;
        }
    }
}

// How a client takes a reply: at most `chunkBytes` a read, resting `restMs`
// after every `bytesPerRest` bytes; once it has `stallAtBytes` (when set) it
// takes nothing for `stallMs`, then goes on.
struct Pace {
    std::size_t chunkBytes = 4096;
    std::size_t bytesPerRest = 4096;
    int restMs = 10;
    std::size_t stallAtBytes = 0;
    int stallMs = 0;
};

struct PacedRead {
    enum class End { Closed, Reset, OutOfTime };
    std::string bytes;
    End end = End::OutOfTime;
};

// Reads a blocking socket at `pace` until the server ends the connection (a
// close, or a reset or other error) or `limit` has passed. The count read so
// far goes to `taken` as it grows, when given.
inline PacedRead ReadPaced(int descriptor, const Pace& pace, std::chrono::milliseconds limit,
                           std::atomic<std::size_t>* taken = nullptr)
{
    PacedRead read;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string chunk(std::max<std::size_t>(pace.chunkBytes, 1), '\0');
    std::size_t sinceRest = 0;
    bool stalled = false;
    for (;;) {
        if (!stalled && pace.stallAtBytes > 0 && read.bytes.size() >= pace.stallAtBytes) {
            stalled = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(pace.stallMs));
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return read;
        }
        std::size_t room = chunk.size();
        if (pace.bytesPerRest > 0) {
            room = std::min(room, pace.bytesPerRest - sinceRest);
        }
        const ssize_t got = recv(descriptor, &chunk[0], room, MSG_DONTWAIT);
        if (got > 0) {
            read.bytes.append(chunk.data(), static_cast<std::size_t>(got));
            if (taken) {
                *taken = read.bytes.size();
            }
            sinceRest += static_cast<std::size_t>(got);
            if (pace.bytesPerRest > 0 && sinceRest >= pace.bytesPerRest) {
                sinceRest = 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(pace.restMs));
            }
        } else if (got == 0) {
            read.end = PacedRead::End::Closed;
            return read;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            struct pollfd wait {descriptor, POLLIN, 0};
            poll(&wait, 1, static_cast<int>(left.count()));
        } else if (errno != EINTR) {
            read.end = PacedRead::End::Reset;
            return read;
        }
    }
}

// One request on its own connection: the reply up to the server's close,
// "<no connection>" or "<not closed> ..." otherwise.
inline std::string Exchange(const std::string& request, unsigned short port = cServicePort)
{
    const int client = Connect(true, port);
    if (client < 0 || !SendAll(client, request)) {
        if (client >= 0) {
            close(client);
        }
        return "<no connection>";
    }
    const Received reply = ReadUntilClosed(client, std::chrono::seconds(5));
    close(client);
    return reply.closed ? reply.bytes : "<not closed> " + reply.bytes;
}

// The body of the reply to GET /?<query>, or "<404>" / the raw text when the
// reply is not a 200.
inline std::string Get(const std::string& query, unsigned short port = cServicePort)
{
    const std::string reply = Exchange("GET /?" + query + " HTTP/1.0\r\n\r\n", port);
    const std::string ok = "HTTP/1.0 200 OK\r\n";
    if (reply.compare(0, ok.size(), ok) != 0) {
        return reply.rfind("HTTP/1.0 404", 0) == 0 ? "<404>" : reply;
    }
    const std::size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? reply : reply.substr(body + 4);
}

}  // namespace HttpClient
