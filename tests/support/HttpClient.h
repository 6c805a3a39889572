#pragma once
// A plain HTTP client for tests of the web server on loopback: one request
// per connection, the reply read until the server closes.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace HttpClient {

constexpr unsigned short cServicePort = 8081;

// A socket connected to 127.0.0.1:port, or -1. A non-blocking one returns
// while the connection is still being made.
inline int Connect(bool blocking = true, unsigned short port = cServicePort)
{
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (descriptor < 0) {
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
