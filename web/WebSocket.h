#pragma once
#include "core/IThread.h"
#include "web/WebListener.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class IWebRequestHandler;

// Deadlines and limits of the web server's connections.
struct WebServerLimits {
    // From accept to a request; a silent client is then closed.
    int requestMs = 5000;
    // From a request's first byte to its answer, whole head or not.
    int requestCompleteMs = 1000;
    // To send the whole reply.
    int sendMs = 5000;
    // After the reply, for the client to close first.
    int lingerMs = 1000;
    // Open clients at most; beyond that the one that has held its slot
    // longest without a whole request goes, whatever it has sent.
    int maxClients = 256;
    // Unsent reply bytes held for all clients together. A reply whose rest
    // does not fit is cut and its connection closed: clients that never read
    // cannot make the service hold a copy of a large page each.
    std::size_t maxPendingBytes = 16u * 1024u * 1024u;
    // Accepting rests this long when the system is out of descriptors or memory.
    int acceptPauseMs = 100;
};

// The service's HTTP/1.0 server: one request per connection, one reply, the
// request handed to the route table as its decoded query alone.
//
// Threads: built, started, stopped and deleted by the application object;
// the worker "Autopilot/WebSock" alone owns every client connection and calls
// the handler, one request at a time. The worker shares only `running`, the
// wake-up descriptor (written by StopThread) and the handler pointer, fixed
// at construction; no lock is held while a request is handled or sent.
//
// The worker waits in poll, never select: descriptors above 1,023 are fine.
// Each connection moves from reading (until the head is whole, the buffer is
// full or the deadline passes) to sending (as the socket takes the reply) to
// closing (write side shut, until the client closes or the linger ends).
// What a client can make the worker hold is bounded: a table of maxClients
// connections, each with at most one receive buffer, and maxPendingBytes of
// unsent replies across all of them.
class WebSocket : public IThread {
public:
    // Takes over a listener the caller bound (the application object binds it
    // first thing, as its single-instance guard). `handler` is not owned and
    // may be null: every request then gets the 404 reply.
    WebSocket(IWebRequestHandler* handler, std::unique_ptr<WebListener> listener,
              WebServerLimits limits = WebServerLimits());
    // Stops and joins the worker, then closes the listener.
    ~WebSocket() override;

    // Starts the worker when the listener is up. False when it is not or the
    // thread could not start ("Unable to start WebSocket Thread").
    bool StartThread() override;
    // Wakes the worker's poll and joins it; every client is closed.
    void StopThread() override;

    // The reply to one received request of `length` bytes: the handler's body
    // as a 200, or "HTTP/1.0 404 Not Found\r\n\r\n" for an unparsable or
    // incomplete request, no query, false, or anything thrown. Always true.
    bool GetResponse(const char* request, int length, std::string& reply);

    static constexpr int cReceiveBytes = 8192;

private:
    struct Connection;

    void WebSocketThread();
    void AcceptConnections(std::vector<Connection>& connections);
    // The reply to what was received, sent as far as the socket takes it.
    void Answer(Connection& connection, const char* request, int length);
    void ContinueSending(Connection& connection);
    void FinishSending(Connection& connection);
    // Gives up the connection's unsent reply and its share of the bound.
    void ReleasePending(Connection& connection);
    void Receive(Connection& connection, char* buffer);
    void CloseConnection(Connection& connection);

    IWebRequestHandler* const m_handler;
    std::unique_ptr<WebListener> m_listener;
    const WebServerLimits m_limits;
    // Written by StopThread to wake the worker's poll.
    int m_wakeFd = -1;

    // Worker only: the reply of the request in hand, reused.
    std::string m_reply;
    // Worker only: the unsent reply bytes of every connection, together.
    std::size_t m_pendingBytes = 0;
    // Worker only: accepting rests until then (out of descriptors or memory).
    long long m_acceptPausedUntilNs = 0;
    bool m_acceptFailureLogged = false;
};
