#pragma once
#include "web/WebConnection.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// The web server's clients that have sent a whole request: waiting for its
// answer, being sent their reply, or lingering after it. At most `maxClients`;
// a client whose request is whole when every slot is held takes the slot of
// the one the order in ClientTable.cpp names. A request waiting for its
// answer is never cut.
//
// Worker thread only. It remembers, for a while and for so many addresses at
// most, the addresses that have had a reply cut unread.
class ClientTable {
public:
    explicit ClientTable(std::size_t maxClients);

    std::size_t MaxClients() const { return m_maxClients; }
    // In the order they came in (a closed one has descriptor -1 until
    // Compact).
    std::vector<WebConnection>& Connections() { return m_connections; }

    // Whom the next client would take the slot of, and that one's row in
    // the order; none while a slot is free.
    struct Choice {
        WebConnection* connection = nullptr;
        int row = 0;
    };
    // Takes in one whose request is whole, cutting the one the order names
    // when the table is full. False, with nothing changed, when that one
    // would be a client that may read while a request waits for its answer:
    // the caller answers what waits first, and tries again.
    bool TakeIn(WebConnection& whole, long long now);
    // A request waits for its answer.
    bool AnyWaiting() const;
    // Closes a connection of the table at `now`, for whatever reason (its
    // client gone included): one whose reply had its first window full and
    // nothing taken beyond it marks its address as one that does not read.
    void Cut(WebConnection& connection, long long now);
    void Compact();
    void CloseAll();

private:
    std::size_t OpenCount() const;
    Choice ChooseToGiveWay(long long now);

    const std::size_t m_maxClients;
    std::vector<WebConnection> m_connections;
    // When a reply of each client address was last cut (or dropped by its
    // client) with nothing taken beyond its first window: such an address has
    // shown that it does not read, and its replies give way first.
    std::map<std::string, long long> m_unreadCutNs;
    long long m_nextMarkPruneNs = 0;
    // While choosing: the replies sorted by address, and each connection's
    // address's standing (marked, has a reply shown to be read, how many
    // unproven); kept so as not to allocate.
    struct AddressStanding {
        bool shown = false;
        bool reads = false;
        int unproven = 0;
    };
    std::vector<std::size_t> m_byAddress;
    std::vector<AddressStanding> m_standing;
};
