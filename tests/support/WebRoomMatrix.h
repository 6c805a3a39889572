#pragma once
// The web server's room for clients tried whole: each kind of client its
// order of who goes first must keep (a guarded client) against each kind of
// crowd, one cell at a time, for tests (the server in the process) and the
// benchmark (the service binary in a namespace). A cell tallies each guarded
// client's asks: answered whole, refused busy, unanswered, cut, or still
// under way at the end, and their waits; and the connection attempts the
// listener dropped meanwhile.
#include "support/HttpClient.h"
#include "support/TcpCounters.h"
#include "support/WebCrowdClients.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace WebRoom {

using namespace std::chrono_literals;
using WebCrowd::Clock;
using WebCrowd::Crowd;
using WebCrowd::Tally;

// The clients the order must keep.
enum class Guarded {
    Poller,         // a lone client asking the version every 100 ms
    BrowserSmall,   // a browser's six version asks at once, round after round
    BrowserPages,   // a browser's six pages at once (small ones and large), round after round
    Pipelined,      // the same six pages, each connection asking again as its reply ends
    NewReader,      // a reader of the large page at 100 KiB/s that starts while the crowd is on
    SettledReader,  // a reader at 100 KiB/s past its first window before the crowd starts
    SharedAddress,  // 18 readers of the large page at 100 KiB/s from one address, as behind a router
};

inline const std::vector<Guarded>& AllGuarded()
{
    static const std::vector<Guarded> all = {Guarded::Poller,    Guarded::BrowserSmall, Guarded::BrowserPages,
                                             Guarded::Pipelined, Guarded::NewReader,    Guarded::SettledReader,
                                             Guarded::SharedAddress};
    return all;
}

inline const char* Name(Guarded guarded)
{
    switch (guarded) {
    case Guarded::Poller:
        return "lone poller";
    case Guarded::BrowserSmall:
        return "browser, 6 small at once";
    case Guarded::BrowserPages:
        return "browser, 6 pages at once";
    case Guarded::Pipelined:
        return "browser, 6 asking again";
    case Guarded::NewReader:
        return "reader in its first window";
    case Guarded::SettledReader:
        return "reader past its first window";
    case Guarded::SharedAddress:
        return "18 readers behind one address";
    }
    return "?";
}

// The same in a table's column.
inline const char* ShortName(Guarded guarded)
{
    switch (guarded) {
    case Guarded::Poller:
        return "poller";
    case Guarded::BrowserSmall:
        return "6 small";
    case Guarded::BrowserPages:
        return "6 pages";
    case Guarded::Pipelined:
        return "6 again";
    case Guarded::NewReader:
        return "new reader";
    case Guarded::SettledReader:
        return "past window";
    case Guarded::SharedAddress:
        return "18 one address";
    }
    return "?";
}

// The guarded clients' own addresses, apart from every crowd's.
const char* const cPollerAddress = "127.0.0.6";
const char* const cBrowserAddress = "127.0.0.5";
const char* const cSharedAddress = "127.0.4.1";
// The readers' hosts in 127.0.2.x; readers that hold the table have the
// hosts from cTableReaderHost on.
constexpr int cNewReaderHost = 1;
constexpr int cSettledReaderHost = 2;
constexpr int cTableReaderHost = 3;
constexpr std::size_t cReaderRate = 100 * 1024;
// A reader with the system's default buffers has taken its first window well
// before this.
constexpr std::size_t cPastFirstWindow = 200000;

// A browser's page: small asks, the traffic log and two large pages.
inline const std::vector<std::string>& BrowserPageRequests()
{
    static const std::vector<std::string> requests = {
        WebCrowd::cVersionRequest,
        "GET /?fieldid=statistics HTTP/1.0\r\n\r\n",
        "GET /?alarms=request HTTP/1.0\r\n\r\n",
        "GET /?fieldid=nmea HTTP/1.0\r\n\r\n",
        "GET /?fieldid=fastnet HTTP/1.0\r\n\r\n",
        "GET /?fieldid=candevices HTTP/1.0\r\n\r\n",
    };
    return requests;
}

// One crowd of the matrix: one or more crowds of newcomers at once, each in
// its own process (or on a thread), and readers that hold the table.
struct CrowdSpec {
    std::string name;
    std::vector<Crowd::Options> crowds;
    // Their bursts (burstOnCall) come once the guarded client is under way,
    // while the server is held behind (RunCell's hold).
    bool held = false;
    // Readers of the large page at `tableReaderRate` bytes a second, each
    // from an address of its own (see cTableReaderHost), there before the
    // crowds come and asking again as a reply ends: the table is theirs.
    int tableReaders = 0;
    std::size_t tableReaderRate = 0;
    // How long the benchmark's cell lasts: the listener's queue behind
    // readers holding the table takes seconds to fill.
    std::chrono::seconds cellLength{5};
};

// Every crowd, in its own process or on a thread.
inline std::vector<CrowdSpec> AllCrowds(bool ownProcess)
{
    const auto neverReaders = [](int addresses, std::size_t keep, int perSecond, int burst) {
        Crowd::Options options;
        options.kind = Crowd::Kind::NeverRead;
        options.addresses = addresses;
        options.keep = keep;
        options.perSecond = perSecond;
        options.burst = burst;
        options.burstEveryMs = burst > 0 ? 500 : 0;
        return options;
    };
    const auto silent = [](int addresses, int perSecond, int burst) {
        Crowd::Options options;
        options.kind = Crowd::Kind::Silent;
        options.addresses = addresses;
        options.keep = 2048;
        options.perSecond = perSecond;
        options.burst = burst;
        options.burstEveryMs = burst > 0 ? 500 : 0;
        return options;
    };
    // A second crowd run beside the first has addresses of its own.
    const auto apart = [](Crowd::Options options) {
        options.firstAddress = 2000;
        return options;
    };
    std::vector<CrowdSpec> crowds = {
        {"never-readers, 300 of one address, 300/s", {neverReaders(1, 300, 300, 0)}},
        {"never-readers, 300 of one address, 150 each 0.5 s", {neverReaders(1, 300, 0, 150)}},
        {"never-readers, 2 of each of 130 addresses, 300/s", {neverReaders(130, 260, 300, 0)}},
        {"never-readers, 2 of each of 130 addresses, 150 each 0.5 s", {neverReaders(130, 260, 0, 150)}},
        {"never-readers, 1 of each of 300 addresses, 300/s", {neverReaders(300, 300, 300, 0)}},
        {"never-readers, 1 of each of 300 addresses, 150 each 0.5 s", {neverReaders(300, 300, 0, 150)}},
        {"never-readers, 1 of each of 2,000 addresses, 300/s", {neverReaders(2000, 2000, 300, 0)}},
        {"never-readers, 1 of each of 2,000 addresses, 150 each 0.5 s", {neverReaders(2000, 2000, 0, 150)}},
        {"silent, 400/s of one address", {silent(1, 400, 0)}},
        {"silent, 300 each 0.5 s of 2,000 addresses", {silent(2000, 0, 300)}},
    };
    CrowdSpec heldNever{"never-readers, 100/s of 300 addresses, 300 more while held",
                        {neverReaders(300, 600, 100, 0)}, true};
    heldNever.crowds.front().burstOnCall = 300;
    crowds.push_back(heldNever);
    CrowdSpec heldSilent{"silent, 100/s of one address, 300 more while held", {silent(1, 100, 0)}, true};
    heldSilent.crowds.front().burstOnCall = 300;
    crowds.push_back(heldSilent);
    // Crowds together. An address that many clients share, as behind a
    // router (the guarded 18 readers' own), opens silent connections too.
    Crowd::Options router = silent(1, 50, 0);
    router.from = cSharedAddress;
    const std::vector<CrowdSpec> together = {
        {"silent, 300 each 0.5 s of 2,000 addresses + never-readers, 300/s of 300 others",
         {silent(2000, 0, 300), apart(neverReaders(300, 300, 300, 0))}},
        {"never-readers, 300/s of 2,000 addresses + silent, 150 each 0.5 s of 2,000 others",
         {neverReaders(2000, 2000, 300, 0), apart(silent(2000, 0, 150))}},
        {"249 readers at 30 kB/s hold the table + silent, 300/s of 2,000 addresses", {silent(2000, 300, 0)}, false,
         249, 30000, 15s},
        {"249 readers at 30 kB/s hold the table + silent, 100/s of 2,000 addresses", {silent(2000, 100, 0)}, false,
         249, 30000, 15s},
        {"silent, 300 each 0.5 s of 2,000 addresses + never-readers, 300/s of one other + silent, 50/s of the "
         "shared address",
         {silent(2000, 0, 300), apart(neverReaders(1, 300, 300, 0)), router}},
    };
    crowds.insert(crowds.end(), together.begin(), together.end());
    for (CrowdSpec& crowd : crowds) {
        for (Crowd::Options& options : crowd.crowds) {
            options.ownProcess = ownProcess;
        }
    }
    return crowds;
}

// The crowd of that name among `crowds`, or none.
inline const CrowdSpec* FindCrowd(const std::vector<CrowdSpec>& crowds, const std::string& name)
{
    const auto found =
        std::find_if(crowds.begin(), crowds.end(), [&name](const CrowdSpec& crowd) { return crowd.name == name; });
    return found == crowds.end() ? nullptr : &*found;
}

// Holds the server behind for about 0.8 s: `begin` returns once it is held
// (a page of another client's being built); `end`, after the cell, ends what
// `begin` started.
struct Hold {
    std::function<void()> begin;
    std::function<void()> end;
};

// A guarded client of any kind, each driven by its own class.
class GuardedClient {
public:
    GuardedClient(Guarded kind, unsigned short port) : m_kind(kind)
    {
        const std::vector<WebCrowd::PacedReaders::Reader> one = {{cReaderRate, 0}};
        switch (kind) {
        case Guarded::Poller:
            // Given up after 5 s: a late answer is not a lost one.
            m_poller = std::make_unique<WebCrowd::GoodClient>(5s, cPollerAddress, port);
            break;
        case Guarded::BrowserSmall:
            m_rounds = std::make_unique<WebCrowd::BrowserRounds>(
                cBrowserAddress, std::vector<std::string>(6, WebCrowd::cVersionRequest), 200ms, port);
            break;
        case Guarded::BrowserPages:
            m_rounds = std::make_unique<WebCrowd::BrowserRounds>(cBrowserAddress, BrowserPageRequests(), 200ms, port);
            break;
        case Guarded::Pipelined:
            m_askers = std::make_unique<WebCrowd::Askers>(6, BrowserPageRequests(), cBrowserAddress, 0ms, port);
            break;
        case Guarded::NewReader:
            m_readers = std::make_unique<WebCrowd::PacedReaders>(one, false, cNewReaderHost, port);
            break;
        case Guarded::SettledReader:
            m_readers = std::make_unique<WebCrowd::PacedReaders>(one, false, cSettledReaderHost, port);
            break;
        case Guarded::SharedAddress:
            m_readers = std::make_unique<WebCrowd::PacedReaders>(
                std::vector<WebCrowd::PacedReaders::Reader>(18, {cReaderRate, 0}), true, 1, port, cSharedAddress);
            break;
        }
    }

    void Start()
    {
        m_started = Clock::now();
        if (m_poller) {
            m_poller->Start();
        } else if (m_rounds) {
            m_rounds->Start();
        } else if (m_askers) {
            m_askers->Start();
        } else {
            m_readers->Start();
        }
    }
    bool Started() const { return m_started != Clock::time_point(); }
    // Its asks have begun to be answered (a reader has taken 50 kB; 18
    // readers, some refused busy at first, have had 1.5 s).
    bool UnderWay() const
    {
        switch (m_kind) {
        case Guarded::Poller:
            return m_poller->Asked() >= 2;
        case Guarded::BrowserSmall:
        case Guarded::BrowserPages:
            return m_rounds->Rounds() >= 1;
        case Guarded::Pipelined:
            return m_askers->Ok() + m_askers->Busy() + m_askers->Other() >= 6;
        case Guarded::NewReader:
        case Guarded::SettledReader:
            return m_readers->LeastRead() >= 50 * 1024 || m_readers->Ended() > 0;
        case Guarded::SharedAddress:
            break;
        }
        return Clock::now() >= m_started + 1500ms;
    }
    // A reader's least read so far, 0 for the others.
    std::size_t LeastRead() const { return m_readers ? m_readers->LeastRead() : 0; }
    bool Ended() const { return m_readers && m_readers->Ended() > 0; }

    Tally Stop()
    {
        if (m_poller) {
            m_poller->Stop();
            return m_poller->Tally();
        }
        if (m_rounds) {
            m_rounds->Stop();
            return m_rounds->Tally();
        }
        if (m_askers) {
            m_askers->Stop();
            return m_askers->Tally();
        }
        m_readers->Stop();
        return m_readers->Tally();
    }
    // After Stop: how far readers' replies had come when cut (those with a
    // byte), in short; empty when none was.
    std::string CutsAt() const
    {
        if (!m_readers) {
            return std::string();
        }
        std::vector<std::size_t> kb;
        for (const std::size_t bytes : m_readers->CutBytes()) {
            if (bytes > 0) {
                kb.push_back(bytes / 1000);
            }
        }
        std::sort(kb.begin(), kb.end());
        if (kb.empty() || kb.size() > 3) {
            return kb.empty() ? std::string()
                              : std::to_string(kb.front()) + " to " + std::to_string(kb.back()) + " kB";
        }
        std::string text;
        for (const std::size_t at : kb) {
            text += (text.empty() ? "" : ", ") + std::to_string(at) + " kB";
        }
        return text;
    }

private:
    const Guarded m_kind;
    Clock::time_point m_started;
    std::unique_ptr<WebCrowd::GoodClient> m_poller;
    std::unique_ptr<WebCrowd::BrowserRounds> m_rounds;
    std::unique_ptr<WebCrowd::Askers> m_askers;
    std::unique_ptr<WebCrowd::PacedReaders> m_readers;
};

struct CellResult {
    // Each guarded client's asks, in the order given.
    std::vector<Tally> guarded;
    // The table readers' asks (none without them).
    Tally tableReaders;
    // The crowds' newcomers, and those that could not connect or ask.
    long crowd = 0;
    long crowdFailed = 0;
    // Connection attempts the listener dropped for a full queue, from the
    // cell's start to its end; -1 when the counters could not be read.
    long long listenOverflows = -1;
    // The crowds' bursts on call came, and the server was held for them.
    bool burst = false;
    bool held = false;
    // The cell in a line, for the record.
    std::string line;
};

// One cell: the guarded clients together beside the crowds for `length`
// (table readers first, until each has had a byte; a reader past its first
// window then reads that far alone; the others start once the crowds have
// filled the table or had 2 s). For a held crowd, once the guarded clients
// are under way (or 1.5 s into it) the server is held with `hold`, when
// given, and the crowds' bursts come at once. The listen counters are the
// calling thread's namespace's.
inline CellResult RunCell(const std::vector<Guarded>& guarded, const CrowdSpec& spec, std::chrono::seconds length,
                          const Hold* hold = nullptr, unsigned short port = HttpClient::cServicePort)
{
    CellResult result;
    const TcpCounters before = TcpCounters::Read();
    std::vector<std::unique_ptr<GuardedClient>> clients;
    for (const Guarded kind : guarded) {
        clients.push_back(std::make_unique<GuardedClient>(kind, port));
    }
    std::vector<std::unique_ptr<Crowd>> crowds;
    for (Crowd::Options options : spec.crowds) {
        options.port = port;
        // Ends by itself soon after the cell would.
        options.lifetime = length + 40s;
        crowds.push_back(std::make_unique<Crowd>(options));
    }
    std::unique_ptr<WebCrowd::PacedReaders> tableReaders;
    if (spec.tableReaders > 0) {
        tableReaders = std::make_unique<WebCrowd::PacedReaders>(
            std::vector<WebCrowd::PacedReaders::Reader>(static_cast<std::size_t>(spec.tableReaders),
                                                        {spec.tableReaderRate, 0}),
            true, cTableReaderHost, port);
        tableReaders->Start();
        const auto deadline = Clock::now() + 20s;
        while (tableReaders->LeastRead() == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
    }
    for (std::size_t i = 0; i < guarded.size(); ++i) {
        if (guarded[i] != Guarded::SettledReader) {
            continue;
        }
        clients[i]->Start();
        const auto deadline = Clock::now() + 15s;
        while (clients[i]->LeastRead() < cPastFirstWindow && !clients[i]->Ended() && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
    }
    for (const auto& crowd : crowds) {
        crowd->Start();
    }
    const auto filled = Clock::now() + 2s;
    for (const auto& crowd : crowds) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(filled - Clock::now());
        crowd->WaitForConnections(static_cast<long>(std::min<std::size_t>(crowd->Settings().keep, 256)),
                                  std::max(left, std::chrono::milliseconds(0)));
    }
    for (const auto& client : clients) {
        if (!client->Started()) {
            client->Start();
        }
    }
    const auto underWay = [&clients] {
        return std::all_of(clients.begin(), clients.end(), [](const auto& client) { return client->UnderWay(); });
    };
    const auto start = Clock::now();
    while (Clock::now() < start + length) {
        if (spec.held && !result.burst && (underWay() || Clock::now() >= start + 1500ms)) {
            if (hold && hold->begin) {
                hold->begin();
                result.held = true;
            }
            for (const auto& crowd : crowds) {
                crowd->Burst();
            }
            result.burst = true;
        }
        std::this_thread::sleep_for(10ms);
    }
    for (const auto& client : clients) {
        result.guarded.push_back(client->Stop());
    }
    for (const auto& crowd : crowds) {
        crowd->Stop();
    }
    if (tableReaders) {
        tableReaders->Stop();
        result.tableReaders = tableReaders->Tally();
    }
    if (result.held && hold->end) {
        hold->end();
    }
    const TcpCounters after = TcpCounters::Read();
    if (before.Readable() && after.Readable()) {
        result.listenOverflows = after.Since(before, TcpCounters::cListenOverflows);
    }
    for (const auto& crowd : crowds) {
        result.crowd += crowd->Connections();
        result.crowdFailed += crowd->Failed();
    }
    for (std::size_t i = 0; i < guarded.size(); ++i) {
        const std::string cutsAt = clients[i]->CutsAt();
        result.line += std::string(result.line.empty() ? "" : "; ") + Name(guarded[i]) + ": " +
                       result.guarded[i].Text() + (cutsAt.empty() ? "" : " (cut at " + cutsAt + ")");
    }
    result.line += " | " + spec.name + ": crowd " + std::to_string(result.crowd) + " newcomers, " +
                   std::to_string(result.crowdFailed) + " failed" + (result.held ? ", server held" : "") +
                   (tableReaders ? "; table readers " + result.tableReaders.Text() : "") + "; listen overflows " +
                   std::to_string(result.listenOverflows);
    return result;
}

}  // namespace WebRoom
