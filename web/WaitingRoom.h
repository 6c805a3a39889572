#pragma once
#include "web/WebConnection.h"

#include <cstddef>
#include <vector>

// The web server's connections that have not yet sent a whole request, kept
// apart from the clients' table: however many connect and say nothing, they
// never push out a reply or a reader, and accepting never waits for them.
// When the room is full a newcomer takes the slot of the one with part of a
// request that has been held longest, else of the longest silent; each is
// read first, so one whose request has come meanwhile goes on to the table.
// A silent one is closed when its request time ends, part of a request is
// answered as it stands when its own ends.
//
// Worker thread only. What a client can make it hold: `capacity`
// connections, each with a receive buffer of at most cReceiveBytes, the most
// a request may be.
class WaitingRoom {
public:
    // Times from the server's limits: from accept to a request, and from a
    // request's first byte to its answer.
    WaitingRoom(std::size_t capacity, int requestMs, int requestCompleteMs);

    // The room's size for `wanted` beside a table of `maxClients`, at start:
    // the process's soft descriptor limit is raised toward its hard one to
    // hold both beside what the process has open; what it still cannot hold
    // is taken off the room, down to 16 (or `wanted` when less), and said in
    // the event log.
    static std::size_t SizeForDescriptors(std::size_t wanted, std::size_t maxClients);

    // The connections waiting, in the order they came (a closed one, or one
    // gone on, has descriptor -1 until Compact).
    std::vector<WebConnection>& Connections() { return m_connections; }

    // Takes a newcomer just accepted at `now`, reading what it has sent.
    void Enter(WebConnection newcomer, char* buffer, long long now);
    // Reads what one of the room's connections has sent, found readable.
    void Read(WebConnection& connection, char* buffer);
    // Ends what is due at `now`: a silent connection past its time is
    // closed; part of a request past its time goes on as it stands.
    void EndDue(long long now);
    // The earliest deadline in the room, LLONG_MAX when empty.
    long long NextDeadline() const;
    // Those whose requests are whole (or due as they stand), handed over in
    // the order they came; the list is then empty.
    std::vector<WebConnection>& Whole() { return m_whole; }
    // Forgets the connections closed or gone on.
    void Compact();
    // A failed read that no connection explains (the buffer itself): the
    // server ends.
    bool Failed() const { return m_failed; }
    void CloseAll();

    static constexpr std::size_t cReceiveBytes = 8192;

private:
    // Reads once; true when the connection has left: closed, or gone on.
    bool Leaves(WebConnection& connection, char* buffer);
    void GoOn(WebConnection& connection);
    // Frees a slot for a newcomer.
    void MakeRoom(char* buffer);

    const std::size_t m_capacity;
    const long long m_requestNs;
    const long long m_requestCompleteNs;
    std::vector<WebConnection> m_connections;
    std::size_t m_open = 0;
    std::vector<WebConnection> m_whole;
    bool m_failed = false;
};
