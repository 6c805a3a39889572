/*
 * Opens the server's listening socket in fixed steps: address lookup, socket, SO_REUSEADDR,
 * non-blocking, bind and listen. The descriptor is kept only when every step succeeds. A failed
 * step closes the socket, frees the address list and logs one message, leaving m_descriptor at -1.
 * Port reads the bound port back from the socket, so a listener opened on "0" can tell which port
 * the system chose.
 */
#include "web/WebListener.h"

#include "core/EventLogger.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

WebListener::WebListener(const char* port)
{
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    struct addrinfo* addresses = nullptr;
    // A null host with AI_PASSIVE gives wildcard addresses, and AF_UNSPEC lets the list hold both
    // IPv6 and IPv4 ones, in the system's order.
    const int lookup = getaddrinfo(nullptr, port, &hints, &addresses);
    if (lookup != 0) {
        // errno is cleared because the text already comes from gai_strerror, not from a system
        // call.
        errno = 0;
        EventLogger::Error("Error loading web socket address info: %s\n", gai_strerror(lookup));
        return;
    }

    // The next address only when this family has no sockets at all (a unit
    // without IPv6); a bind that fails means the port is taken.
    int descriptor = -1;
    const struct addrinfo* chosen = nullptr;
    for (const struct addrinfo* address = addresses; address; address = address->ai_next) {
        descriptor = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (descriptor >= 0) {
            chosen = address;
            break;
        }
    }
    if (descriptor < 0) {
        EventLogger::Error("Error opening web socket");
        freeaddrinfo(addresses);
        return;
    }

    // fail saves errno before close and freeaddrinfo can change it, then restores it, so each
    // step's logger sees that step's own error.
    const auto fail = [&](auto log) {
        const int error = errno;
        close(descriptor);
        freeaddrinfo(addresses);
        errno = error;
        log(error);
    };
    int on = 1;
    // SO_REUSEADDR lets a restarted service bind while old connections to the port are still in
    // TIME_WAIT.
    if (setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        fail([](int) { EventLogger::Error("Unable to set web socket options"); });
        return;
    }
    if (ioctl(descriptor, FIONBIO, &on) != 0) {
        fail([](int) { EventLogger::Error("Unable to set web socket non-blocking"); });
        return;
    }
    // The system's text is in the message itself, so none is appended.
    if (bind(descriptor, chosen->ai_addr, chosen->ai_addrlen) != 0) {
        fail([](int error) {
            errno = 0;
            EventLogger::Error("Unable to bind web socket: %s\n", std::strerror(error));
        });
        return;
    }
    if (listen(descriptor, cBacklog) != 0) {
        fail([](int error) {
            errno = 0;
            EventLogger::Error("Web socket failed to listen(): %s\n", std::strerror(error));
        });
        return;
    }
    // The address list is needed only until bind; it is freed on success as on every failure.
    freeaddrinfo(addresses);
    m_descriptor = descriptor;
}

WebListener::~WebListener()
{
    if (m_descriptor >= 0) {
        close(m_descriptor);
    }
}

unsigned short WebListener::Port() const
{
    struct sockaddr_storage address {};
    socklen_t length = sizeof address;
    // sockaddr_storage fits either family, and getsockname fills in the one the socket was made
    // for.
    if (m_descriptor < 0 || getsockname(m_descriptor, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    // The port is read from the family's own structure and converted from network byte order.
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const struct sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<const struct sockaddr_in*>(&address)->sin_port);
}
