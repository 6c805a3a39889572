#pragma once

namespace Socket {
// The web client's TCP port.
inline constexpr const char* cDefaultWebSocketPort = "8081";
}

// The web server's listening socket: bound, listening and non-blocking, or not
// at all. Bound by the application object before it builds anything else, so
// binding the port is the service's single-instance guard: a second instance
// fails here, before it can send to the boards or write the settings.
// Owned by one thread at a time; the descriptor is close-on-exec, so commands
// the service starts never hold the port.
class WebListener {
public:
    // Sets up the listener on `port` of the wildcard address and logs the one
    // message of a failed step; IsListening then says false. Port "0" lets
    // the system choose (tests).
    explicit WebListener(const char* port = Socket::cDefaultWebSocketPort);
    ~WebListener();
    WebListener(const WebListener&) = delete;
    WebListener& operator=(const WebListener&) = delete;

    bool IsListening() const { return m_descriptor >= 0; }
    // -1 when not listening.
    int Descriptor() const { return m_descriptor; }
    // The bound port, 0 when not listening.
    unsigned short Port() const;

    // Room for a burst of connections (a page's requests, clients coming
    // back at once) while the worker is busy: beyond it the system drops
    // connection attempts, and the client retries only after a second.
    static constexpr int cBacklog = 1024;

private:
    int m_descriptor = -1;
};
