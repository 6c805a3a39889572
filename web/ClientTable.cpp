#include "web/ClientTable.h"

#include <algorithm>
#include <iterator>
#include <tuple>

namespace {
// An address that had a reply cut (or dropped by its client) with nothing
// taken beyond its first window counts this long as one that does not read,
// and so many such addresses are remembered at most (the longest known go
// first).
constexpr long long cUnreadMemoryMs = 5000;
constexpr std::size_t cUnreadAddresses = 1024;
// Marks are let go this often at most; each is looked at by its age anyway.
constexpr long long cMarkPruneMs = 100;
// More unproven replies of one address than this make a crowd of them: well
// beyond a browser's six, as one address may be a network of readers behind
// a router.
constexpr int cCrowdReplies = 32;
}  // namespace

// Whom a client's slot is taken from when every slot is held: the first row
// of this table, top down, that holds a connection gives one up, chosen
// within the row as the row says. Each row goes before the next because
// cutting it loses less, or is surer to hit a client that wastes its slot.
//  1. Lingering after its whole reply, the longest first: nothing is lost,
//     the system still delivers the reply.
//  2. A reply not yet shown to be read, of an address that has had such a
//     reply cut unread, or dropped unread by its own client, in the last
//     cUnreadMemoryMs and has no reply in row 5 now: it has shown that it
//     does not read. The address with the most first, then as in 4.
//  3. A reply not yet shown to be read, of an address with more of them than
//     cCrowdReplies: a crowd of never-readers pushes out its own before a
//     reader that has just asked. The most first, then as in 4.
//  4. Any other reply not yet shown to be read: of an address with no reply
//     in row 5 before one with (readers behind one router: one between two
//     reads looks unread, and on a machine too loaded to fill a crowd's
//     windows it would otherwise be the one unread reply), then nothing taken
//     beyond its first window before that window still filling, the oldest
//     first. A reader slower than its link is one of these for its first
//     second or more, and so is each of a crowd of never-readers from fresh
//     addresses: the table cannot tell them apart.
//  5. A reader that has shown that it reads: the one that has taken nothing
//     for longest.
// A request waiting for its answer is never cut. While one waits, a client
// would take a slot from rows 4 and 5 only after the answers: a crowd's
// requests that come in a burst after the server fell behind then push out
// the crowd's own replies, not a reader's.
namespace {
enum Row { cLingering = 1, cShownUnread, cUnprovenCrowd, cUnproven, cReader };
}  // namespace

ClientTable::ClientTable(std::size_t maxClients) : m_maxClients(std::max<std::size_t>(1, maxClients))
{
    m_connections.reserve(m_maxClients);
}

std::size_t ClientTable::OpenCount() const
{
    return static_cast<std::size_t>(std::count_if(m_connections.begin(), m_connections.end(),
                                                  [](const WebConnection& c) { return c.IsOpen(); }));
}

bool ClientTable::AnyWaiting() const
{
    return std::any_of(m_connections.begin(), m_connections.end(), [](const WebConnection& c) {
        return c.IsOpen() && c.phase == WebConnection::Phase::Answering;
    });
}

bool ClientTable::TakeIn(WebConnection& whole, long long now)
{
    if (OpenCount() >= m_maxClients) {
        const Choice choice = ChooseToGiveWay(now);
        if (!choice.connection || (choice.row > cUnprovenCrowd && AnyWaiting())) {
            return false;
        }
        Cut(*choice.connection, now);
    }
    m_connections.push_back(std::move(whole));
    return true;
}

void ClientTable::Cut(WebConnection& chosen, long long now)
{
    if (chosen.phase == WebConnection::Phase::Sending && chosen.ShownOfReply() == WebConnection::Shown::Unread) {
        // Its system took a window's worth and the client nothing after.
        if (m_unreadCutNs.size() >= cUnreadAddresses && m_unreadCutNs.count(chosen.peer) == 0) {
            m_unreadCutNs.erase(std::min_element(m_unreadCutNs.begin(), m_unreadCutNs.end(),
                                                 [](const auto& a, const auto& b) { return a.second < b.second; }));
        }
        m_unreadCutNs[chosen.peer] = now;
    }
    chosen.Close();
}

ClientTable::Choice ClientTable::ChooseToGiveWay(long long now)
{
    Choice choice;
    // Row 1.
    for (WebConnection& c : m_connections) {
        if (c.IsOpen() && c.phase == WebConnection::Phase::Closing &&
            (!choice.connection || c.deadlineNs < choice.connection->deadlineNs)) {
            choice.connection = &c;
        }
    }
    if (choice.connection) {
        choice.row = cLingering;
        return choice;
    }

    if (now >= m_nextMarkPruneNs) {
        m_nextMarkPruneNs = now + cMarkPruneMs * WebConnection::cNsPerMs;
        for (auto mark = m_unreadCutNs.begin(); mark != m_unreadCutNs.end();) {
            mark = now - mark->second >= cUnreadMemoryMs * WebConnection::cNsPerMs ? m_unreadCutNs.erase(mark) : std::next(mark);
        }
    }
    // The replies by address, sorted so that each address's mark is looked
    // up once.
    m_byAddress.clear();
    for (std::size_t i = 0; i < m_connections.size(); ++i) {
        const WebConnection& c = m_connections[i];
        if (c.IsOpen() && c.phase == WebConnection::Phase::Sending) {
            m_byAddress.push_back(i);
        }
    }
    std::sort(m_byAddress.begin(), m_byAddress.end(),
              [this](std::size_t a, std::size_t b) { return m_connections[a].peer < m_connections[b].peer; });
    m_standing.assign(m_connections.size(), AddressStanding());
    for (std::size_t first = 0; first < m_byAddress.size();) {
        const std::string& peer = m_connections[m_byAddress[first]].peer;
        std::size_t end = first + 1;
        while (end < m_byAddress.size() && m_connections[m_byAddress[end]].peer == peer) {
            ++end;
        }
        const auto mark = m_unreadCutNs.find(peer);
        AddressStanding standing;
        standing.shown = mark != m_unreadCutNs.end() && now - mark->second < cUnreadMemoryMs * WebConnection::cNsPerMs;
        for (std::size_t k = first; k < end; ++k) {
            if (m_connections[m_byAddress[k]].ShownOfReply() == WebConnection::Shown::Reads) {
                standing.reads = true;
            } else {
                ++standing.unproven;
            }
        }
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
    const auto placeOf = [this](const WebConnection& c, std::size_t index) {
        if (c.phase != WebConnection::Phase::Sending) {
            return Place();
        }
        const WebConnection::Shown shown = c.ShownOfReply();
        if (shown == WebConnection::Shown::Reads) {
            return Place{cReader, c.progressNs, 0, 0};
        }
        const long long rank = static_cast<long long>(shown);
        const AddressStanding& standing = m_standing[index];
        if (standing.shown && !standing.reads) {
            return Place{cShownUnread, -standing.unproven, rank, c.replyStartNs};
        }
        if (standing.unproven > cCrowdReplies) {
            return Place{cUnprovenCrowd, -standing.unproven, rank, c.replyStartNs};
        }
        return Place{cUnproven, standing.reads ? 1 : 0, rank, c.replyStartNs};
    };
    Place best;
    for (std::size_t i = 0; i < m_connections.size(); ++i) {
        WebConnection& c = m_connections[i];
        if (!c.IsOpen()) {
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

void ClientTable::Compact()
{
    m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                       [](const WebConnection& c) { return !c.IsOpen(); }),
                        m_connections.end());
}

void ClientTable::CloseAll()
{
    m_connections.clear();
}
