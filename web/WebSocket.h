#pragma once
#include "core/IThread.h"
#include "web/ClientTable.h"
#include "web/HeldReply.h"
#include "web/WaitingRoom.h"
#include "web/WebListener.h"

#include <cstddef>
#include <cstdint>
#include <map>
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
    // For the client to take a byte of its reply: a reply goes on as long as
    // its client keeps taking some, and one whose client has taken none for
    // this long is cut with a reset, so that it never looks whole. What the
    // client has taken is what its system has acknowledged.
    int sendMs = 5000;
    // From this long after its start, a reply whose client has taken less
    // than minReplyBytesPerSecond on average since then is cut with a reset:
    // a slow client cannot hold a large page for as long as it likes.
    int replyGraceMs = 10000;
    std::size_t minReplyBytesPerSecond = 8192;
    // After the reply, for the client to close first.
    int lingerMs = 1000;
    // Clients with a whole request at most: waiting for its answer, being
    // sent their reply or lingering after it. Beyond that a client whose
    // request is whole takes the slot of the first, in turn, of: one
    // lingering after its whole reply; a reply not yet shown to be read, of an
    // address that has had such a reply cut or dropped unread and none being
    // read; such a reply of an address with a crowd of them; any such reply,
    // those of an address with one being read last; a reader. A request
    // waiting for its answer is never cut (the table and its reasons are in
    // ClientTable.cpp).
    int maxClients = 256;
    // Connections that have not sent a whole request, kept apart from the
    // clients above, at most: fewer when the descriptor limit leaves less
    // room, down to 16 (said at start). A newcomer comes in at once (unless
    // the process is out of descriptors or memory, see acceptPauseMs); when
    // the room is full it takes the slot of the one holding part of a
    // request longest, else of the longest silent.
    int maxWaiting = 1024;
    // Reply bytes held for all clients together, each reply counted whole
    // while any client still has part of it to get, a shared page once. A
    // reply that does not fit is refused before its first byte ("503"):
    // clients that never read cannot make the service hold a copy of a large
    // page each, and no reply is cut under "200 OK". The reply of a query
    // that has acted is never refused: it has been carried out by then.
    std::size_t maxHeldReplyBytes = 16u * 1024u * 1024u;
    // Of those, what the replies to one client address may hold together,
    // a first reply and a reply of 64 KiB or less always excepted (refused as
    // above beyond it): one client, however many connections it opens,
    // leaves half the room to the others.
    std::size_t maxHeldReplyBytesPerClient = 8u * 1024u * 1024u;
    // A page the handler names as shared serves the requests for it answered
    // this long after it was built, unless a query that acted came between: a
    // crowd asking for the largest page at once costs one build and one copy.
    int sharedReplyMs = 100;
    // Accepting rests this long when the system is out of descriptors or
    // memory, newcomers waiting in the listen queue meanwhile: the listener
    // stays ready, and trying again at once would only spin.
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
// The worker waits in epoll, never select: descriptors above 1,023 are fine,
// and a pass reads only the connections the kernel says are ready; the rest
// it only walks past in memory, a silent one costing it no system call.
// A newcomer is accepted at once (out of descriptors or memory, accepting
// rests acceptPauseMs) into the waiting room (WaitingRoom.h) and read there
// until its request is whole; it then takes a slot in the
// clients' table (ClientTable.h), is answered, sent its reply and lingers.
// Connections that send nothing thus never push out a reply, and accepting
// never waits for them. Every pass first reads what has come, then answers
// all that wait (so a page built for one of them serves the others asking
// for it), then goes on with replies under way up to a byte budget: a cheap
// request is never stuck behind the sending of large pages.
// What a client can make the worker hold is bounded: maxWaiting connections
// in the room and maxClients in the table, each with at most one receive
// buffer, and maxHeldReplyBytes of replies across all of them (of which one
// client address holds at most its share), beyond which only the short
// replies of queries that acted go; and a reply lasts only as long as its
// client takes it at the least average rate.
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
    // Wakes the worker's epoll wait and joins it; every client is closed.
    void StopThread() override;

    // The reply to one received request of `length` bytes: the handler's body
    // as a 200, or "HTTP/1.0 404 Not Found\r\n\r\n" for an unparsable or
    // incomplete request, no query, false, or anything thrown. Always true.
    bool GetResponse(const char* request, int length, std::string& reply);

    static constexpr int cReceiveBytes = static_cast<int>(WaitingRoom::cReceiveBytes);
    // The reply to a request whose reply cannot be held whole now.
    static constexpr const char* cBusyReply =
        "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n";

private:
    struct SharedReply {
        std::shared_ptr<const HeldReply> reply;
        long long builtNs = 0;
    };

    void WebSocketThread();
    void AcceptConnections(WaitingRoom& room, char* buffer);
    // Adds or changes what the worker waits for of `descriptor`.
    bool Watch(int operation, int descriptor, uint32_t wanted);
    // Takes into the table every connection whose request the room has
    // found whole, answering what waits first where the table asks for it.
    void TakeInWhole(ClientTable& table, WaitingRoom& room);
    // When the client has taken more of its reply since the last look,
    // notes it and starts its send time-out afresh. False when the client
    // takes the reply too slowly to keep it.
    bool NoteSendProgress(WebConnection& connection, long long now);
    // The reply to the request received, sent as far as the socket takes it.
    void Answer(WebConnection& connection, const std::vector<WebConnection>& connections);
    // The decoded query of a request: up to its first NUL or faulty escape.
    static std::string QueryOf(const char* request, std::size_t length);
    // The whole reply to `query`: the handler's body as a 200, or the 404.
    void BuildReply(std::string query, std::string& reply);
    // Answers every connection whose request waits.
    void AnswerWaiting(std::vector<WebConnection>& connections);
    // Sends at most `limit` more of the reply, drawn from the pass's budget.
    // False when the client is gone: the caller closes the connection.
    bool ContinueSending(WebConnection& connection, std::size_t limit);
    void FinishSending(WebConnection& connection);

    IWebRequestHandler* const m_handler;
    std::unique_ptr<WebListener> m_listener;
    const WebServerLimits m_limits;
    // Written by StopThread to wake the worker's epoll wait.
    int m_wakeFd = -1;
    // What the worker waits on: the wake-up, the listener and every client.
    int m_watchFd = -1;

    // Worker only: the bytes of every reply held, together.
    std::size_t m_heldBytes = 0;
    // Worker only: pages built lately, by the handler's name for them.
    std::map<std::string, SharedReply> m_shared;
    // Worker only: the size of each page's last copy, by the same name, and
    // when it was measured: a client at its share is refused it before it is
    // built again, for a while after, unless a query has shrunk the page.
    struct PageSize {
        std::size_t bytes = 0;
        long long measuredNs = 0;
    };
    std::map<std::string, PageSize> m_pageBytes;
    // Worker only: where the next pass starts continuing replies, and the
    // bytes this pass may still send.
    std::size_t m_sendTurn = 0;
    std::size_t m_sendBudget = 0;
    // Worker only: when the replies under way are next looked at for
    // progress.
    long long m_nextProgressCheckNs = 0;
    // Set at start: the waiting room's size, by the descriptor limit.
    std::size_t m_roomCapacity = 0;
    // Worker only: accepting rests until then (out of descriptors or memory).
    long long m_acceptPausedUntilNs = 0;
    bool m_acceptFailureLogged = false;
};
