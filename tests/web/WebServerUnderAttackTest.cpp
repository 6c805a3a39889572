// ctest-resource-lock: webload
// ctest-run-serial: ReadersSlowerThanTheirLinkAreNotCutByACrowdOfNeverReadingNewcomers
// ctest-run-serial: TheClientsTheRoomOrderKeepsLoseNothingBesideEachCrowd
// ctest-run-serial: SilentBurstsBesideNeverReadersLeaveABrowserPrompt
// The web server against hostile clients on loopback, in a network namespace
// of each test's own: the memory held for clients that never read, and the
// answers a good client gets while others crowd, trickle or stall. Each
// attack lasts a few seconds; the figures are printed for the record. The
// tests that judge whom the server cuts beside a crowd, or how long a browser
// waits, run alone: beside another test the web worker (nice 5) can wait for
// a processor most of the time (see support/ProcessorWaits.h).
#include "core/EventLogger.h"
#include "support/FakeWebRequestHandler.h"
#include "support/HttpClient.h"
#include "support/NetworkNamespace.h"
#include "support/NoServiceStop.h"
#include "support/ProcessorWaits.h"
#include "support/ScopedDescriptorLimit.h"
#include "support/TcpCounters.h"
#include "support/WebCrowdClients.h"
#include "support/WebRoomMatrix.h"
#include "support/WebRouteRig.h"
#include "web/WebSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool cAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool cAddressSanitizer = true;
#else
constexpr bool cAddressSanitizer = false;
#endif
#else
constexpr bool cAddressSanitizer = false;
#endif

using WebCrowd::Askers;
using WebCrowd::Attackers;
using WebCrowd::cVersionReply;
using WebCrowd::cVersionRequest;
using WebCrowd::GoodClient;
using WebCrowd::PageReaders;
using WebCrowd::ShareHolders;
using WebCrowd::SlowClients;
using WebCrowd::StatusKb;

// The size of the service's largest page, the values table, on a busy boat.
constexpr std::size_t cLargePageBytes = 1570000;
const char* const cShareClient = "127.0.0.2";
const char* const cOtherClient = "127.0.0.1";
const char* const cBrowser = "127.0.0.5";
const std::string cLargePageHead = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(cLargePageBytes) +
                                   "\r\nContent-Type: text/html\r\n\r\n";

// The reply to one request sent from the loopback address `from`, up to the
// server's close, however late that comes on a loaded machine.
std::string ExchangeFrom(const char* from, const std::string& request)
{
    const int client = HttpClient::ConnectAsPeer(0, HttpClient::cServicePort, from);
    if (client < 0 || !HttpClient::SendAll(client, request)) {
        if (client >= 0) {
            close(client);
        }
        return "<no connection>";
    }
    const HttpClient::Received reply = HttpClient::ReadUntilClosed(client, 30s);
    close(client);
    return reply.closed ? reply.bytes : "<not closed> " + reply.bytes.substr(0, 64);
}

// A reply in short: its status line and its size.
std::string Brief(const std::string& reply)
{
    return reply.substr(0, reply.find("\r\n")) + " (" + std::to_string(reply.size()) + " bytes)";
}

// The process's peak RSS starts again from its present RSS, so that a figure
// does not depend on the tests that ran before in the same process.
bool ResetPeakRss()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

// Some 25 asks of the good client, each 100 ms after the last began or at
// once when it took longer: on loaded cores the attack then lasts as many
// asks, not fewer.
void WaitForAsks(const GoodClient& good)
{
    const auto deadline = SteadyClock::now() + 10s;
    while (good.Asked() < 25 && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
}

// Whether the web worker had the processor that judging the server by its
// pace assumes: it did not wait for one 60 % of any window or more. (On two
// processors beside busy processes of its own session, the web worker waited
// 63 to 100 % of its worst 0.5 s and readers were cut in runs from 63 % on;
// beside a browser rendering pages in CI, 46 to 94 %; run alone beside one
// busy loop, at most 34 % in the Debug build, and in the address sanitizer
// build mostly under 35 %, but 80 to 95 % in 3 runs of 40 of the stalled
// server.) A run without it judges nothing.
bool HadTheProcessor(const ProcessorWaits& waits)
{
    const long long most = waits.MostWaitedMs();
    return most >= 0 && most * 10 < waits.Window().count() * 6;
}

// Steady readers of the large page, one from each address given: each takes
// 4 kB every 0.1 s through a 16 kB receive buffer (the page takes it some
// 40 s) and has read past its first window once the constructor returns.
class SteadyReaders {
public:
    explicit SteadyReaders(const std::vector<const char*>& from)
    {
        for (const char* address : from) {
            m_readers.push_back(
                std::make_unique<PageReaders>(PageReaders::Options{1, 0, 16384, 0, 0, 4096, 100, address}));
            PageReaders& reader = *m_readers.back();
            reader.CountReadPast(64 * 1024);
            m_threads.emplace_back([&reader] { reader.Run(60s); });
        }
        const auto deadline = SteadyClock::now() + 30s;
        for (const auto& reader : m_readers) {
            while (reader->ReadPastOrEnded() < 1 && SteadyClock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            }
        }
    }
    ~SteadyReaders() { Stop(); }
    int PastFirstWindow() const
    {
        int past = 0;
        for (const auto& reader : m_readers) {
            past += reader->ReadPastOrEnded();
        }
        return past;
    }
    // Waits until each has taken `bytes` more than it had now, or ended.
    void WaitReadOn(std::size_t bytes)
    {
        for (const auto& reader : m_readers) {
            reader->CountReadOn(bytes);
        }
        const auto deadline = SteadyClock::now() + 30s;
        for (const auto& reader : m_readers) {
            while (reader->ReadOnOrEnded() < 1 && SteadyClock::now() < deadline) {
                std::this_thread::sleep_for(20ms);
            }
        }
    }
    // Ends them: the replies the server ended short.
    int Stop()
    {
        for (std::size_t i = 0; i < m_readers.size(); ++i) {
            m_readers[i]->Stop();
            if (m_threads[i].joinable()) {
                m_threads[i].join();
            }
        }
        int cut = 0;
        for (const auto& reader : m_readers) {
            cut += reader->EndedShort();
        }
        return cut;
    }

private:
    std::vector<std::unique_ptr<PageReaders>> m_readers;
    std::vector<std::thread> m_threads;
};

class WebServerUnderAttack : public PrivateNetworkTest {
protected:
    void SetUp() override
    {
        PrivateNetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_page.assign(cLargePageBytes, 'v');
        m_handler.answer = [this](const std::string& query, std::string& reply) {
            // The traffic log's page: as long as the test has filled it; a
            // query that clears it acts.
            if (query == "fieldid=nmea" && m_nmeaBytes > 0) {
                reply.assign(m_nmeaBytes, 'n');
                return true;
            }
            if (query == "fieldid=nmea&clear=1") {
                m_nmeaCleared = m_nmeaBytes.exchange(0) > 0;
                reply = "<p>cleared</p>";
                return true;
            }
            // The other plain queries have short pages.
            if (query == "alarms=request" || query == "fieldid=nmea" || query == "fieldid=statistics") {
                reply = "<p>" + query + "</p>";
                return true;
            }
            // Only the pages' own queries cost a page, as in the route table:
            // the trickling clients' 404s must not each copy it.
            if (query != "fieldid=all" && query != "fieldid=fastnet") {
                return false;
            }
            // The store's values table takes this long to write out.
            std::this_thread::sleep_for(std::chrono::milliseconds(m_pageBuildMs.load()));
            reply = m_page;
            return true;
        };
        // As the route table names them: pages that only read.
        m_handler.sharedKey = [](const std::string& query) {
            return query == "fieldid=all" || query == "fieldid=fastnet" || query == "fieldid=nmea" ? query
                                                                                                   : std::string();
        };
        m_handler.acts = [](const std::string& query) { return query == "fieldid=nmea&clear=1"; };
        // As the route table tells it: the clear shrinks the page when the
        // log held anything.
        m_handler.effect = [this](const std::string& query) {
            WebRequestEffect effect;
            effect.acted = query == "fieldid=nmea&clear=1";
            if (effect.acted && m_nmeaCleared) {
                effect.shrunkPage = "fieldid=nmea";
            }
            return effect;
        };
        EventLogger::GetInstance();
        auto listener = std::make_unique<WebListener>();
        ASSERT_TRUE(listener->IsListening());
        m_server = std::make_unique<WebSocket>(&m_handler, std::move(listener));
        ASSERT_TRUE(m_server->StartThread());
    }
    void TearDown() override { m_server.reset(); }

    // The server afresh with these limits.
    void Restart(const WebServerLimits& limits)
    {
        m_server.reset();
        auto listener = std::make_unique<WebListener>();
        ASSERT_TRUE(listener->IsListening());
        m_server = std::make_unique<WebSocket>(&m_handler, std::move(listener), limits);
        ASSERT_TRUE(m_server->StartThread());
    }

    // One client holds its share: five replies never cut here, however late
    // the holders' reader runs on a loaded machine.
    std::unique_ptr<ShareHolders> HoldShare(WebServerLimits patient = WebServerLimits(),
                                            std::function<void()> afterEach = nullptr)
    {
        patient.sendMs = 120000;
        patient.replyGraceMs = 120000;
        Restart(patient);
        return std::make_unique<ShareHolders>(cShareClient, 4096, std::move(afterEach));
    }

    // Another client's page holds the server `ms` (it takes that long to
    // build); the builds after it do not. The thread that asked for it, to be
    // joined.
    std::thread HoldServer(int ms)
    {
        const std::size_t asked = LargePagesAsked("fieldid=fastnet");
        m_pageBuildMs = ms;
        std::thread stall([] { ExchangeFrom(cOtherClient, "GET /?fieldid=fastnet HTTP/1.0\r\n\r\n"); });
        const auto building = SteadyClock::now() + 10s;
        while (LargePagesAsked("fieldid=fastnet") == asked && SteadyClock::now() < building) {
            std::this_thread::sleep_for(1ms);
        }
        m_pageBuildMs = 0;
        return stall;
    }

    std::size_t LargePagesAsked(const std::string& page = "fieldid=all") const
    {
        std::size_t count = 0;
        for (const std::string& query : m_handler.Queries()) {
            count += query == page ? 1 : 0;
        }
        return count;
    }

    ScopedDescriptorLimit m_limit{16384};
    std::atomic<int> m_pageBuildMs{0};
    // The traffic log's page, in bytes: short when 0.
    std::atomic<std::size_t> m_nmeaBytes{0};
    // The last clear emptied it (server thread only).
    bool m_nmeaCleared = false;
    std::string m_page;
    FakeWebRequestHandler m_handler;
    // The real route table, for tests where the kind of query matters.
    NoServiceStop m_noStop;
    std::unique_ptr<WebRouteRig> m_routes;
    std::unique_ptr<WebSocket> m_server;
};

}  // namespace

TEST_F(WebServerUnderAttack, ClientsThatNeverReadTheLargestPageHoldBoundedMemory)
{
    ASSERT_TRUE(m_limit.Applied());
    ASSERT_TRUE(ResetPeakRss());
    const long before = StatusKb("VmRSS");
    Attackers stalled(Attackers::Kind::NeverRead, 200);
    const auto start = SteadyClock::now();
    stalled.Start();
    // All 200 answered as far as their systems take, however loaded the
    // machine: the rest of each reply is now held as far as the server holds
    // it. (One refused for its address's share asks again at once: on two
    // loaded CPUs under the address sanitizer this took up to 24 s.)
    while (stalled.RepliesWaitingNow() < 200 && SteadyClock::now() < start + 60s) {
        std::this_thread::sleep_for(20ms);
    }
    const int waiting = stalled.RepliesWaitingNow();
    const auto waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    const long during = StatusKb("VmRSS");
    const long peak = StatusKb("VmHWM");
    stalled.Stop();
    std::printf("RSS before %ld kB, with 200 clients that never read %ld kB, peak %ld kB (%zu pages built, %d "
                "replies reached their clients within %lld ms)\n",
                before, during, peak, LargePagesAsked(), waiting, static_cast<long long>(waitedMs));
    EXPECT_GE(waiting, 200);
    if (cAddressSanitizer) {
        GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine: RSS says nothing here";
    }
    // Each such client used to keep its own copy of the page: 200 of them
    // took some 300 MB.
    EXPECT_LT(peak, 64 * 1024) << "kB";
    EXPECT_EQ(HttpClient::Exchange(cVersionRequest), cVersionReply);
}

TEST_F(WebServerUnderAttack, GoodClientIsAnsweredWithinASecondWhileOthersCrowdTrickleOrStall)
{
    ASSERT_TRUE(m_limit.Applied());
    const struct {
        const char* name;
        Attackers::Kind kind;
        int count;
    } cases[] = {
        {"2000 idle connections", Attackers::Kind::Idle, 2000},
        {"400 one-byte clients reconnecting at once", Attackers::Kind::Trickle, 400},
        {"600 one-byte clients reconnecting at once", Attackers::Kind::Trickle, 600},
        {"200 clients that never read the largest page", Attackers::Kind::NeverRead, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GoodClient good;
        good.Start();
        Attackers attack(c.kind, c.count);
        attack.Start();
        WaitForAsks(good);
        good.Stop();
        attack.Stop();
        std::printf("%s: %d of %d answered within 1 s, worst %ld ms, %ld attacking connections\n", c.name,
                    good.Answered(), good.Asked(), good.WorstMs(), attack.Connections());
        ASSERT_GE(good.Asked(), 20);
        // At most one miss in some 25 (the target is 99 %): the old policy
        // lost a third to two thirds of them to the trickling clients.
        EXPECT_GE(good.Answered(), good.Asked() - 1);
        // Those left from this attack are closed before the next (the
        // server's linger is 1 s).
        std::this_thread::sleep_for(1200ms);
    }
}

TEST_F(WebServerUnderAttack, PollerIsAnsweredWithinASecondWhile200AskForTheLargestPageAtOnce)
{
    ASSERT_TRUE(m_limit.Applied());
    // As long as the store's full values table takes to write.
    m_pageBuildMs = 25;
    for (const bool reading : {false, true}) {
        SCOPED_TRACE(reading ? "200 clients reading the page" : "200 clients never reading it");
        const TcpCounters before = TcpCounters::Read();
        ASSERT_TRUE(before.Readable());
        GoodClient good;
        good.Start();
        std::this_thread::sleep_for(100ms);
        Attackers stalled(Attackers::Kind::NeverRead, reading ? 0 : 200);
        PageReaders readers(PageReaders::Options{reading ? 200 : 0, 0, 0, 0, 0});
        stalled.Start();
        std::thread readerThread([&readers] { readers.Run(8s); });
        WaitForAsks(good);
        good.Stop();
        const TcpCounters after = TcpCounters::Read();
        readerThread.join();
        stalled.Stop();
        std::printf("%s: %d of %d answered within 1 s (%d not connected), worst %ld ms, worst connect %ld ms; "
                    "pages built %zu; %s\n",
                    reading ? "reading" : "never reading", good.Answered(), good.Asked(), good.Unconnected(),
                    good.WorstMs(), good.WorstConnectMs(), LargePagesAsked(),
                    after.Text(before, TcpCounters::ListenNames()).c_str());
        ASSERT_GE(good.Asked(), 20);
        // Each of 200 pages built in turn kept every other client waiting
        // for seconds.
        EXPECT_EQ(good.Answered(), good.Asked());
        // The crowd comes faster than the worker is even woken: its 200
        // connections wait in the system's queue at once (seen: 200 to 201
        // of the listener's 1,024), and accepting before a pass's work or
        // beyond 64 a pass changed nothing. A queue shorter than the crowd
        // drops connection attempts, each retried only a second later: cut
        // to 128, some 70 were dropped each time and in about every other
        // run the poller's own ask was "not connected" after 1,000 ms.
        EXPECT_EQ(after.Since(before, TcpCounters::cListenOverflows), 0);
        EXPECT_EQ(after.Since(before, TcpCounters::cListenDrops), 0);
        if (reading) {
            EXPECT_EQ(readers.Cut(), 0);
        }
        std::this_thread::sleep_for(1200ms);
    }
}

TEST_F(WebServerUnderAttack, PollerIsAnsweredWithinASecondWhileTheTableHoldsOnlyAnsweredOrStalledClients)
{
    ASSERT_TRUE(m_limit.Applied());
    m_pageBuildMs = 25;
    const struct {
        const char* name;
        Attackers::Kind kind;
        int count;
        int reconnectMs;
    } cases[] = {
        {"256 answered clients that neither read nor close", Attackers::Kind::Answered, 256, 0},
        {"260 such clients, each back every 1.05 s", Attackers::Kind::Answered, 260, 1050},
        {"256 clients never reading the largest page, each back every 1.05 s", Attackers::Kind::NeverRead, 256, 1050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t asked = m_handler.Queries().size();
        Attackers attack(c.kind, c.count, c.reconnectMs);
        attack.Start();
        // The table is full before the first poll: answered clients have had
        // their replies (the server's linger is 1 s from then).
        if (c.kind == Attackers::Kind::Answered) {
            const auto deadline = SteadyClock::now() + 10s;
            while (m_handler.Queries().size() < asked + 256 && SteadyClock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
            ASSERT_GE(m_handler.Queries().size(), asked + 256);
        } else {
            std::this_thread::sleep_for(200ms);
        }
        GoodClient good;
        good.Start();
        WaitForAsks(good);
        good.Stop();
        if (c.kind == Attackers::Kind::NeverRead) {
            // Newcomers beside them: some of them give way.
            Attackers more(c.kind, 8);
            more.Start();
            std::this_thread::sleep_for(500ms);
            more.Stop();
        }
        attack.Stop();
        std::printf("%s: %d of %d answered within 1 s, worst %ld ms; %d answered clients found their whole reply, "
                    "%d a reset (of those never reading: their reply cut)\n",
                    c.name, good.Answered(), good.Asked(), good.WorstMs(), attack.WholeReplies(),
                    attack.ResetReplies());
        ASSERT_GE(good.Asked(), 20);
        // Turned away unread with a reset, every poll for as long as the
        // answered clients lingered.
        EXPECT_EQ(good.Answered(), good.Asked());
        if (c.kind == Attackers::Kind::Answered) {
            // An answered client that gave way still finds its reply whole.
            EXPECT_EQ(attack.ResetReplies(), 0);
        } else {
            // A reply cut to make room ends with a reset, never like a whole
            // one.
            EXPECT_GT(attack.ResetReplies(), 0);
        }
        if (c.kind == Attackers::Kind::Answered && c.reconnectMs == 0) {
            EXPECT_EQ(attack.WholeReplies(), c.count);
        }
        std::this_thread::sleep_for(1200ms);
    }
}

TEST_F(WebServerUnderAttack, SlowReadersOfTheLargestPageHoldBoundedMemory)
{
    ASSERT_TRUE(m_limit.Applied());
    ASSERT_TRUE(ResetPeakRss());
    const long before = StatusKb("VmRSS");
    // Each reads most of the page through a small window, a few kB at a
    // time, then stops and stays: the server has the rest of the reply to
    // hold all the while.
    PageReaders readers(PageReaders::Options{300, 15, 4096, 1400 * 1000, 6000, 4096});
    readers.Run(20s);
    const long peak = StatusKb("VmHWM");
    std::printf("RSS before %ld kB, peak %ld kB with 300 slow readers (%zu pages asked, %d refused busy)\n", before,
                peak, LargePagesAsked(), readers.Busy());
    if (cAddressSanitizer) {
        GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine: RSS says nothing here";
    }
    // Each reply held whole while only its unsent part counted: some 70 such
    // clients took over 110 MB.
    EXPECT_LT(peak, 64 * 1024) << "kB";
    EXPECT_EQ(HttpClient::Exchange(cVersionRequest), cVersionReply);
}

TEST_F(WebServerUnderAttack, ReadersOfTheLargestPageGetItWholeOrBusyNeverCut)
{
    ASSERT_TRUE(m_limit.Applied());
    for (const int count : {24, 200}) {
        SCOPED_TRACE(count);
        // Each reads 16 kB every few ms, as a client on the boat's network.
        PageReaders readers(PageReaders::Options{count, 0, 0, 0, 0, 16384, 6});
        readers.Run(30s);
        std::printf("%d readers at once: %d whole, %d busy, %d cut\n", count, readers.Whole(), readers.Busy(),
                    readers.Cut());
        // Cut under "200 OK" was a failure reported as success.
        EXPECT_EQ(readers.Cut(), 0);
        EXPECT_GE(readers.Whole(), 24);
        std::this_thread::sleep_for(1200ms);
    }
}

TEST_F(WebServerUnderAttack, PlainQueriesAreAnsweredWhileTenSlowClientsHoldTheLargestPage)
{
    ASSERT_TRUE(m_limit.Applied());
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 1677646\r\nContent-Type: text/html\r\n\r\n";
    const struct {
        const char* name;
        std::size_t pageBytes;
    } cases[] = {
        {"the page of a busy boat", cLargePageBytes},
        // Ten held copies would leave 6 bytes of the 16 MiB for all others.
        {"a page a tenth of the room", 16u * 1024u * 1024u / 10u - head.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_page.assign(c.pageBytes, 'v');
        // Another client: ten connections each taking 2 kB every 2 s through
        // a 2 kB receive buffer, asking 300 ms apart (each its own copy).
        const std::size_t asked = LargePagesAsked();
        SlowClients slow;
        std::thread slowThread([&slow] { slow.Run(10, 300ms, 8s); });
        const auto deadline = SteadyClock::now() + 6s;
        while (LargePagesAsked() < asked + 10 && SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(200ms);
        for (const char* query :
             {"version=1", "alarms=request", "fieldid=nmea", "fieldid=statistics", "fieldid=all"}) {
            SCOPED_TRACE(query);
            // Answered within 1 s; the rest of a large page may take longer
            // to come on a loaded machine.
            const auto start = SteadyClock::now();
            const int client = HttpClient::Connect();
            ASSERT_GE(client, 0);
            ASSERT_TRUE(HttpClient::SendAll(client, "GET /?" + std::string(query) + " HTTP/1.0\r\n\r\n"));
            struct pollfd answer {client, POLLIN, 0};
            EXPECT_EQ(poll(&answer, 1, 1000), 1);
            EXPECT_LT(SteadyClock::now() - start, 1s);
            const HttpClient::Received reply = HttpClient::ReadUntilClosed(client, 10s);
            close(client);
            EXPECT_TRUE(reply.closed);
            EXPECT_EQ(reply.bytes.substr(0, 17), "HTTP/1.0 200 OK\r\n");
            if (std::string(query) == "fieldid=all") {
                EXPECT_EQ(reply.bytes.size(), head.size() - 7 + std::to_string(c.pageBytes).size() + c.pageBytes);
            }
        }
        slowThread.join();
        std::printf("%s: of the ten slow clients %d held their replies to the end, %d were refused busy\n", c.name,
                    slow.Holding(), slow.Busy());
        // They held their replies all the while.
        EXPECT_GE(slow.Holding(), 1);
        std::this_thread::sleep_for(1200ms);
    }
}

TEST_F(WebServerUnderAttack, NeverReadingNewcomersGiveWayBeforeSteadyReaders)
{
    ASSERT_TRUE(m_limit.Applied());
    // The table full of readers taking the largest page at some 40 kB/s
    // through 16 kB receive buffers: their system acknowledges a little
    // every 0.1 to 0.2 s, as its window opens again, however late their
    // thread runs. (With the default buffers a reader slowed by a busy
    // machine could wait over 5 s for its window, and be cut for that.)
    PageReaders readers(PageReaders::Options{256, 0, 16384, 0, 0, 4096, 100});
    // Beyond a first window of a 16 kB buffer, twice over.
    readers.CountReadPast(64 * 1024);
    std::thread readerThread([&readers] { readers.Run(180s); });
    // Each has taken more than its first window (or was refused busy),
    // however late the threads run.
    const auto readDeadline = SteadyClock::now() + 30s;
    while (readers.ReadPastOrEnded() < 256 && SteadyClock::now() < readDeadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(readers.ReadPastOrEnded(), 256) << "readers past their first window";
    // From another client, a newcomer every 100 ms that asks for the page and
    // never reads: its system takes a window's worth at once.
    std::vector<int> newcomers;
    const auto end = SteadyClock::now() + 4s;
    for (auto next = SteadyClock::now(); next < end; next += 100ms) {
        std::this_thread::sleep_until(next);
        const int newcomer = HttpClient::ConnectAsPeer(0, HttpClient::cServicePort, "127.0.0.3");
        if (newcomer >= 0 && HttpClient::SendAll(newcomer, WebCrowd::cLargePageRequest)) {
            newcomers.push_back(newcomer);
            // Its reply has started before the next comes, however late this
            // thread runs.
            struct pollfd answered {newcomer, POLLIN, 0};
            poll(&answered, 1, 1000);
        }
    }
    // Each reader goes on taking after the last newcomer, or has ended: a
    // reader cut is seen cut, however late the readers' thread runs.
    readers.CountReadOn(64 * 1024);
    const auto onDeadline = SteadyClock::now() + 60s;
    while (readers.ReadOnOrEnded() < 256 && SteadyClock::now() < onDeadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(readers.ReadOnOrEnded(), 256) << "readers that read on after the last newcomer, or ended";
    readers.Stop();
    readerThread.join();
    for (const int newcomer : newcomers) {
        close(newcomer);
    }
    std::printf("256 steady readers, %zu never-reading newcomers: %d readers cut, %d refused busy\n",
                newcomers.size(), readers.EndedShort(), readers.Busy());
    EXPECT_GE(newcomers.size(), 30u);
    // The first newcomer finds no one but readers and takes a reader's slot;
    // once in some twenty runs on two loaded CPUs one more reader was cut.
    // With newcomers ranked by their first window, 10 of 256 were.
    EXPECT_LE(readers.EndedShort(), 2);
}

TEST_F(WebServerUnderAttack, AnotherClientIsAnsweredWithinASecondWhileOneAtItsShareAsksForThePageOverAndOver)
{
    ASSERT_TRUE(m_limit.Applied());
    // As long as the store's full values table takes to write.
    m_pageBuildMs = 25;
    const std::unique_ptr<ShareHolders> holders = HoldShare();
    ASSERT_TRUE(holders->Holding());
    // A sixth copy would take it past its share.
    EXPECT_EQ(Brief(ExchangeFrom(cShareClient, WebCrowd::cLargePageRequest)), Brief(WebCrowd::cBusyReply));

    // 200 connections of that client ask for the page again and again, each
    // 0.2 s after its answer (up to 1,000 asks a second: as fast as the two
    // loaded processors of a test machine leave the server to answer them),
    // while the other client polls the version and it asks its own.
    const std::size_t built = LargePagesAsked();
    const auto floodStart = SteadyClock::now();
    Askers flood(200, WebCrowd::cLargePageRequest, cShareClient, 200ms);
    flood.Start();
    GoodClient good;
    good.Start();
    std::vector<std::string> ownVersions;
    const auto deadline = SteadyClock::now() + 20s;
    while (good.Asked() < 25 && SteadyClock::now() < deadline) {
        ownVersions.push_back(ExchangeFrom(cShareClient, cVersionRequest));
        std::this_thread::sleep_for(200ms);
    }
    good.Stop();
    const std::size_t builtForFlood = LargePagesAsked() - built;
    // The page's last size refuses for a second after it was measured.
    const auto floodSeconds =
        static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - floodStart).count());
    // Then the other client asks for the page: a copy built for it serves
    // the askers of the next 0.1 s, but not the one at its share.
    std::vector<std::string> othersPages;
    for (int ask = 0; ask < 5; ++ask) {
        othersPages.push_back(Brief(ExchangeFrom(cOtherClient, WebCrowd::cLargePageRequest)));
        std::this_thread::sleep_for(200ms);
    }
    flood.Stop();
    holders->End();
    const std::size_t builtForOthers = LargePagesAsked() - built - builtForFlood;
    std::printf("version polls from another client: %d of %d answered within 1 s, worst %ld ms; the flood got %d "
                "\"200\", %d \"503\", %d else; pages built %zu for the flood, %zu for %zu asks of the other "
                "client\n",
                good.Answered(), good.Asked(), good.WorstMs(), flood.Ok(), flood.Busy(), flood.Other(), builtForFlood,
                builtForOthers, othersPages.size());
    ASSERT_GE(good.Asked(), 20);
    // Each ask of the flood built the page, to refuse it: some 5 s a round of
    // 200, while the other client waited.
    EXPECT_EQ(good.Answered(), good.Asked());
    EXPECT_LE(builtForFlood, floodSeconds + 1);
    EXPECT_EQ(flood.Ok(), 0);
    EXPECT_GT(flood.Busy(), 0);
    // The other client gets the page, and the one at its share its plain
    // queries; its replies under way go on.
    for (const std::string& page : othersPages) {
        EXPECT_EQ(page, Brief(cLargePageHead + m_page));
    }
    EXPECT_LE(builtForOthers, othersPages.size());
    for (const std::string& version : ownVersions) {
        EXPECT_EQ(version, cVersionReply);
    }
    EXPECT_EQ(holders->StillOpen(), 5);
}

TEST_F(WebServerUnderAttack, ClientAtItsShareIsRefusedAPageBuiltOnceAndGetsItWhenItsRepliesEnd)
{
    ASSERT_TRUE(m_limit.Applied());
    const std::string otherPage = "GET /?fieldid=fastnet HTTP/1.0\r\n\r\n";
    auto holders = HoldShare();
    ASSERT_TRUE(holders->Holding());
    // A page never built before is built, then refused for the share; asked
    // again it is refused from the size of that copy, not built again while
    // that size holds (a second).
    const auto firstAsk = SteadyClock::now();
    for (int ask = 0; ask < 5; ++ask) {
        SCOPED_TRACE(ask);
        EXPECT_EQ(Brief(ExchangeFrom(cShareClient, otherPage)), Brief(WebCrowd::cBusyReply));
    }
    const auto asking =
        static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - firstAsk).count());
    const std::size_t builtForFive = LargePagesAsked("fieldid=fastnet");
    EXPECT_GE(builtForFive, 1u);
    EXPECT_LE(builtForFive, 1 + asking);
    // The refusal was this client's alone.
    EXPECT_EQ(Brief(ExchangeFrom(cOtherClient, otherPage)), Brief(cLargePageHead + m_page));
    EXPECT_EQ(LargePagesAsked("fieldid=fastnet"), builtForFive + 1);

    // Its replies end (it closes them): asked again until the server has
    // seen them end, it gets the page.
    holders.reset();
    std::string reply;
    const auto deadline = SteadyClock::now() + 10s;
    do {
        reply = ExchangeFrom(cShareClient, otherPage);
        if (reply == WebCrowd::cBusyReply) {
            std::this_thread::sleep_for(100ms);
        }
    } while (reply == WebCrowd::cBusyReply && SteadyClock::now() < deadline);
    EXPECT_EQ(Brief(reply), Brief(cLargePageHead + m_page));
}

TEST_F(WebServerUnderAttack, ANeverReadingClientGivesWayBeforeAReaderThatPauses)
{
    using WebCrowd::GiveWay;
    // The one that never reads has the system's default buffers: its system
    // goes on taking for some 0.1 s looks as its window opens. A reader shows
    // itself only by what it takes after its first window, so each reads
    // over several of the server's looks, however late the server runs.
    const struct {
        const char* name;
        GiveWay::Pattern pattern;
        GiveWay::Cut cut;
    } cases[] = {
        {"a reader taking 2 kB every 0.25 s through a 4 kB buffer, paused after 16.5 kB", {4096, 2048, 250, 16896},
         GiveWay::Cut::NeverReader},
        {"a reader taking 2 kB every 0.25 s through the default buffers", {0, 2048, 250, 0},
         GiveWay::Cut::NeverReader},
        // Neither reads: the older reply goes first.
        {"an older client that never reads either", {0, 0, 100, 0}, GiveWay::Cut::Reader},
    };
    for (const auto& c : cases) {
        // A server of its own, with room for two: the newcomer takes the slot
        // of one of them.
        WebServerLimits limits;
        limits.maxClients = 2;
        m_server.reset();
        auto listener = std::make_unique<WebListener>();
        ASSERT_TRUE(listener->IsListening());
        m_server = std::make_unique<WebSocket>(&m_handler, std::move(listener), limits);
        ASSERT_TRUE(m_server->StartThread());
        const GiveWay::Cut cut = GiveWay::Run(c.pattern);
        std::printf("%s: the server cut %s\n", c.name, GiveWay::Name(cut));
        EXPECT_EQ(GiveWay::Name(cut), std::string(GiveWay::Name(c.cut))) << c.name;
    }
}

TEST_F(WebServerUnderAttack, APageThatShrankIsNotRefusedForTheShareByItsLastSize)
{
    ASSERT_TRUE(m_limit.Applied());
    const std::string trafficLog = "GET /?fieldid=nmea HTTP/1.0\r\n\r\n";
    const std::string shortPage = "HTTP/1.0 200 OK\r\nContent-Length: 19\r\nContent-Type: text/html\r\n\r\n"
                                  "<p>fieldid=nmea</p>";
    const struct {
        const char* name;
        bool acts;
        // Empties the traffic log.
        std::function<void()> shrink;
    } cases[] = {
        {"another client's query that clears it", true,
         [] {
             EXPECT_EQ(ExchangeFrom(cOtherClient, "GET /?fieldid=nmea&clear=1 HTTP/1.0\r\n\r\n"),
                       "HTTP/1.0 200 OK\r\nContent-Length: 14\r\nContent-Type: text/html\r\n\r\n<p>cleared</p>");
         }},
        {"nothing the server sees", false, [this] { m_nmeaBytes = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 6,144 sentences in the log: its page is past what is left of the
        // client's share.
        m_nmeaBytes = 1290000;
        auto holders = HoldShare();
        ASSERT_TRUE(holders->Holding());
        EXPECT_EQ(Brief(ExchangeFrom(cShareClient, trafficLog)), Brief(WebCrowd::cBusyReply));
        c.shrink();
        // Asked again, the short page is given: at once after a query that
        // acted, else once the server has looked again (within 10 s).
        std::vector<std::string> replies;
        const auto deadline = SteadyClock::now() + 10s;
        do {
            replies.push_back(Brief(ExchangeFrom(cShareClient, trafficLog)));
            if (replies.back() != Brief(shortPage)) {
                std::this_thread::sleep_for(100ms);
            }
        } while (replies.back() != Brief(shortPage) && SteadyClock::now() < deadline);
        for (int more = 0; more < 2; ++more) {
            replies.push_back(Brief(ExchangeFrom(cShareClient, trafficLog)));
        }
        std::printf("%s: %zu asks, the first %s\n", c.name, replies.size(), replies.front().c_str());
        EXPECT_EQ(replies.back(), Brief(shortPage));
        EXPECT_EQ(replies[replies.size() - 2], Brief(shortPage));
        if (c.acts) {
            EXPECT_EQ(replies.size(), 3u) << "refused after the query that acted";
        }
        holders.reset();
    }
}

TEST_F(WebServerUnderAttack, ASharedCopyOneOfTheClientsConnectionsHoldsIsCountedOnce)
{
    ASSERT_TRUE(m_limit.Applied());
    // A page built serves its askers for a minute, unless a query acts: after
    // each of its five replies has started, another client clears the log,
    // so each of them holds a copy of its own and the last is the one shared.
    WebServerLimits limits;
    limits.sharedReplyMs = 60000;
    int started = 0;
    auto holders = HoldShare(limits, [&started] {
        if (++started < 5) {
            ExchangeFrom(cOtherClient, "GET /?fieldid=nmea&clear=1 HTTP/1.0\r\n\r\n");
        }
    });
    ASSERT_TRUE(holders->Holding());
    ASSERT_EQ(LargePagesAsked(), 5u);
    // The shared copy adds nothing to what the client holds; a copy of its
    // own would take it past its share.
    EXPECT_EQ(Brief(ExchangeFrom(cShareClient, WebCrowd::cLargePageRequest)), Brief(cLargePageHead + m_page));
    EXPECT_EQ(LargePagesAsked(), 5u);
    ExchangeFrom(cOtherClient, "GET /?fieldid=nmea&clear=1 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(Brief(ExchangeFrom(cShareClient, WebCrowd::cLargePageRequest)), Brief(WebCrowd::cBusyReply));
}

TEST_F(WebServerUnderAttack, ReadersSlowerThanTheirLinkAreNotCutByACrowdOfNeverReadingNewcomers)
{
    ASSERT_TRUE(m_limit.Applied());
    // Room for 32: never-readers from 8 addresses, 100 a second, go round the
    // table in a third of a second, while a reader at 100 KiB/s with the
    // default buffers takes over a second to show that it reads, one at
    // 50 KiB/s over two. A server that falls behind (here a page that takes
    // 0.8 s to build, as on a machine short of processor time) then finds
    // the crowd's requests waiting in a burst, more than the table holds.
    // What keeps the readers is the crowd's addresses marked as ones that do
    // not read, which needs a server that looks at the crowd's replies every
    // 0.1 s or so, as it does when it has a processor: a server held off the
    // processors marks none, and that run judges nothing.
    const struct {
        const char* name;
        int stallMs;
    } cases[] = {
        {"a server that keeps up", 0},
        {"a server 0.8 s behind once the readers' first windows are full", 800},
    };
    // A run whose worker was held off the processors judges nothing and is
    // made again; a case none of whose runs had it fails as not judged.
    constexpr int cRuns = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string unjudged;
        bool judged = false;
        for (int run = 1; run <= cRuns && !judged; ++run) {
            WebServerLimits limits;
            limits.maxClients = 32;
            Restart(limits);
            ProcessorWaits waits(ThreadSchedule::cWebWorker);
            // The crowd in a process of its own, as another machine: on a
            // machine short of processor time a thread of this process
            // brought too few.
            WebCrowd::Crowd::Options never;
            never.perSecond = 100;
            never.addresses = 8;
            never.keep = 4096;
            never.ownProcess = true;
            WebCrowd::Crowd crowd(never);
            crowd.Start();
            // The table is full before the readers come.
            crowd.WaitForConnections(64, 30s);
            const std::size_t kib = 1024;
            WebCrowd::PacedReaders readers({{100 * kib, 0}, {100 * kib, 500}, {50 * kib, 0}, {50 * kib, 500}},
                                           false);
            const long before = crowd.Connections();
            readers.Start();
            // Each asks once and reads three first windows' worth of the
            // largest page, or is cut, while the crowd goes on.
            const std::size_t enough = 3 * 135000;
            const auto deadline = SteadyClock::now() + 90s;
            std::thread stall;
            bool held = false;
            // However slowly the crowd comes, it goes round the table many
            // times over while they read.
            const auto going = [&] {
                return readers.LeastRead() < enough || crowd.Connections() - before < 5 * limits.maxClients;
            };
            while (going() && readers.Ended() == 0 && SteadyClock::now() < deadline) {
                if (c.stallMs > 0 && !held && readers.LeastRead() >= 50 * kib) {
                    held = true;
                    // Another client's page holds the server; the build after
                    // it does not.
                    const std::size_t asked = m_handler.Queries().size();
                    m_pageBuildMs = c.stallMs;
                    stall =
                        std::thread([] { ExchangeFrom(cOtherClient, "GET /?fieldid=fastnet HTTP/1.0\r\n\r\n"); });
                    const auto building = SteadyClock::now() + 10s;
                    while (m_handler.Queries().size() == asked && SteadyClock::now() < building) {
                        std::this_thread::sleep_for(1ms);
                    }
                    m_pageBuildMs = 0;
                }
                std::this_thread::sleep_for(20ms);
            }
            const long during = crowd.Connections() - before;
            waits.Stop();
            crowd.Stop();
            readers.Stop();
            if (stall.joinable()) {
                stall.join();
            }
            judged = HadTheProcessor(waits);
            std::printf("%s, run %d: 4 readers at 50 and 100 KiB/s beside %ld never-reading newcomers: least read %zu "
                        "kB, %d cut (at %s), %d busy; %s%s\n",
                        c.name, run, during, readers.LeastRead() / 1000, readers.Cut(), readers.CutsAt().c_str(),
                        readers.Busy(), waits.Text().c_str(), judged ? "" : ": not judged");
            if (!judged) {
                unjudged += (unjudged.empty() ? "" : "; ") + waits.Text();
                continue;
            }
            // The crowd went round the table many times over while they read.
            EXPECT_GE(during, 5 * limits.maxClients);
            // A reply the server had sent whole by the stop counts as whole then.
            EXPECT_EQ(readers.Cut(), 0);
            EXPECT_GE(readers.LeastRead(), enough);
            EXPECT_EQ(held, c.stallMs > 0);
        }
        if (!judged) {
            ADD_FAILURE() << "not judged in " << cRuns << " runs: " << unjudged
                          << "; other work held this test off the processors, so the server could not keep the pace "
                             "it is judged by";
        }
    }
}

// Connections that send nothing wait apart from the clients' table: however
// many come, one after another, they push out only each other.
TEST_F(WebServerUnderAttack, SilentNewcomersGiveWayBeforeSteadyReaders)
{
    ASSERT_TRUE(m_limit.Applied());
    WebServerLimits limits;
    limits.maxClients = 4;
    Restart(limits);
    // Three readers of other addresses.
    SteadyReaders readers({"127.0.2.1", "127.0.2.2", "127.0.2.3"});
    EXPECT_EQ(readers.PastFirstWindow(), 3) << "readers past their first window";
    // From another address, a connection every 0.1 s that sends nothing.
    std::vector<int> silent;
    const auto end = SteadyClock::now() + 3s;
    for (auto next = SteadyClock::now(); next < end; next += 100ms) {
        std::this_thread::sleep_until(next);
        const int client = HttpClient::ConnectAsPeer(0, HttpClient::cServicePort, "127.0.0.3");
        if (client >= 0) {
            silent.push_back(client);
        }
    }
    // Each reader goes on taking after the last of them, or has ended.
    readers.WaitReadOn(32 * 1024);
    const int cut = readers.Stop();
    for (const int client : silent) {
        close(client);
    }
    std::printf("3 steady readers beside %zu silent newcomers: %d readers cut\n", silent.size(), cut);
    EXPECT_GE(silent.size(), 20u);
    // A silent newcomer that took a reader's slot would have cut one for
    // every newcomer after the first.
    EXPECT_EQ(cut, 0);
}

// A browser asks up to six things of one host at once. Whatever crowds the
// table, it loses none of them to the crowd or to its own next request.
TEST_F(WebServerUnderAttack, ABrowsersParallelRequestsAreAnsweredWhileTheTableIsFull)
{
    ASSERT_TRUE(m_limit.Applied());
    m_nmeaBytes = 320000;
    // Another client's page holds the server while the browser asks (see
    // HoldServer): its requests then wait in a burst with the crowd's.
    const auto askAtOnce = [](int count) {
        return WebCrowd::AskAtOnce(cBrowser, count, cVersionRequest, cVersionReply);
    };

    {
        SCOPED_TRACE("six at once beside a table full of never-readers, two from each of 130 addresses");
        // The crowd keeps its newest 260 open, more than the table holds.
        WebCrowd::NeverReadingCrowd crowd(200, 130, 260);
        crowd.Start();
        crowd.WaitForConnections(300, 30s);
        int answered = 0;
        for (int round = 0; round < 10; ++round) {
            std::thread stall = HoldServer(300);
            answered += askAtOnce(6);
            stall.join();
            // The next round's page is built again, not shared.
            std::this_thread::sleep_for(200ms);
        }
        crowd.Stop();
        std::printf("six at once beside never-readers: %d of 60 answered\n", answered);
        // The browser's oldest waiting request was cut for its next one: 3 of
        // 6 a round.
        EXPECT_EQ(answered, 60);
    }
    {
        SCOPED_TRACE("three at once in a table of four holding two steady readers, the server 0.8 s behind");
        const struct {
            const char* name;
            bool readers;
            // Each round the browser first has a reply of its own cut unread:
            // its address has then shown that it does not read.
            bool browserCutUnread;
        } cases[] = {
            {"two readers", true, false},
            {"two never-readers", false, false},
            {"two readers, after a reply of the browser's own was cut unread", true, true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            WebServerLimits limits;
            limits.maxClients = 4;
            Restart(limits);
            // Two steady readers of other addresses, or in their place two
            // that never read.
            std::unique_ptr<SteadyReaders> readers;
            if (c.readers) {
                readers = std::make_unique<SteadyReaders>(std::vector<const char*>{"127.0.2.1", "127.0.2.2"});
            }
            int answered = 0;
            for (int round = 0; round < 5; ++round) {
                std::vector<const char*> froms;
                if (!c.readers) {
                    froms = {"127.0.3.1", "127.0.3.2"};
                }
                if (c.browserCutUnread) {
                    froms.push_back(cBrowser);
                }
                std::vector<int> neverReaders;
                for (const char* from : froms) {
                    const int client = HttpClient::ConnectAsPeer(4096, HttpClient::cServicePort, from);
                    if (client >= 0 && HttpClient::SendAll(client, WebCrowd::cLargePageRequest)) {
                        neverReaders.push_back(client);
                        struct pollfd started {client, POLLIN, 0};
                        poll(&started, 1, 5000);
                    } else if (client >= 0) {
                        close(client);
                    }
                }
                if (c.browserCutUnread) {
                    // Its window is seen shut, with nothing taken after.
                    std::this_thread::sleep_for(300ms);
                }
                std::thread stall = HoldServer(800);
                answered += askAtOnce(3);
                stall.join();
                for (const int client : neverReaders) {
                    close(client);
                }
                // The server's linger of this round's clients is over.
                std::this_thread::sleep_for(1200ms);
            }
            const int readersCut = readers ? readers->Stop() : 0;
            std::printf("three at once in a table of four beside %s: %d of 15 answered, %d readers' replies cut\n",
                        c.name, answered, readersCut);
            // One of the browser's waiting requests was cut for its next.
            EXPECT_EQ(answered, 15);
        }
    }
    {
        SCOPED_TRACE("a browser on six connections beside 300 never-readers a second from 150 addresses");
        Restart(WebServerLimits());
        const std::vector<std::string> asks = {cVersionRequest, "GET /?fieldid=statistics HTTP/1.0\r\n\r\n",
                                               "GET /?alarms=request HTTP/1.0\r\n\r\n",
                                               "GET /?fieldid=nmea HTTP/1.0\r\n\r\n",
                                               "GET /?fieldid=fastnet HTTP/1.0\r\n\r\n"};
        WebCrowd::NeverReadingCrowd crowd(300, 150, 4096);
        crowd.Start();
        Askers browser(6, asks, cBrowser);
        browser.Start();
        std::this_thread::sleep_for(8s);
        browser.Stop();
        crowd.Stop();
        const int asked = browser.Ok() + browser.Busy() + browser.Other();
        std::printf("a browser beside 300 never-readers a second: %d asks, %d whole, %d busy, %d unanswered, %d cut\n",
                    asked, browser.Ok(), browser.Busy(), browser.Unanswered(), browser.Cut());
        EXPECT_GE(asked, 100);
        EXPECT_EQ(browser.Unanswered(), 0);
        EXPECT_EQ(browser.Cut(), 0);
    }
}

TEST_F(WebServerUnderAttack, AClientAtItsShareMixingQueriesThatActWithAPageHasItBuiltAtMostOnceASecond)
{
    ASSERT_TRUE(m_limit.Applied());
    m_pageBuildMs = 25;
    // The traffic log's page too is past what is left of the share.
    m_nmeaBytes = 1290000;
    // The pages are the fixture's; every other query, and what any query
    // acts on or did, is the real route table's. The traffic log itself is
    // empty unless refilled as each clear comes.
    m_routes = std::make_unique<WebRouteRig>(&m_noStop, RecordingBus::Keep::Nothing);
    WebRouteRig& routes = *m_routes;
    std::atomic<bool> refill{false};
    const auto pages = m_handler.answer;
    m_handler.answer = [pages, &routes, &refill](const std::string& query, std::string& reply) {
        if (query == "fieldid=all" || query == "fieldid=nmea") {
            return pages(query, reply);
        }
        if (refill && query == "fieldid=nmea&clear=1") {
            routes.nmeaLog.StoreSentence(HDT, 12 << 8 | 1, "$IIHDT,1.0,T*00\r\n");
        }
        return routes.handler.HandleWebRequest(query, reply);
    };
    m_handler.sharedKey = [&routes](const std::string& query) { return routes.handler.SharedReplyKey(query); };
    m_handler.acts = [&routes](const std::string& query) { return routes.handler.Acts(query); };
    m_handler.effect = [&routes](const std::string& query) { return routes.handler.EffectOf(query); };
    const std::unique_ptr<ShareHolders> holders = HoldShare();
    ASSERT_TRUE(holders->Holding());

    const struct {
        const char* query;
        const char* page;
        // The traffic log holds a sentence when the query comes.
        bool logHeld;
    } cases[] = {
        // Refused, or acting on nothing.
        {"databaseupdated=", "fieldid=all", false},
        {"pilotengage=x", "fieldid=all", false},
        {"setdemand=x", "fieldid=all", false},
        {"dbrestore=1&name=nosuchfile", "fieldid=all", false},
        {"datetime=x", "fieldid=all", false},
        {"fieldid=nmea&clear=1", "fieldid=nmea", false},
        // Carried out.
        {"pilotengage=0", "fieldid=all", false},
        {"setdemand=90", "fieldid=all", false},
        {"alarms=ack", "fieldid=all", false},
        {"fieldid=nmea&clear=1", "fieldid=all", true},
    };
    // Another client polls the version throughout.
    GoodClient good;
    good.Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " with " + c.page);
        refill = c.logHeld;
        const std::size_t built = LargePagesAsked(c.page);
        const std::size_t acted = LargePagesAsked(c.query);
        const auto start = SteadyClock::now();
        // 200 connections of the client at its share, each asking 0.2 s
        // after its answer, the query and the page in turn.
        Askers flood(200, {"GET /?" + std::string(c.query) + " HTTP/1.0\r\n\r\n",
                           "GET /?" + std::string(c.page) + " HTTP/1.0\r\n\r\n"},
                     cShareClient, 200ms);
        flood.Start();
        std::this_thread::sleep_for(2s);
        flood.Stop();
        const std::size_t builds = LargePagesAsked(c.page) - built;
        const std::size_t queries = LargePagesAsked(c.query) - acted;
        // The page's last size refuses for a second after it was measured.
        const auto seconds =
            static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - start).count());
        std::printf("%s with %s: %zu queries, %zu pages built in %zu s, %d \"503\"\n", c.query, c.page, queries,
                    builds, seconds, flood.Busy());
        // Each page asked for after such a query was built, only to be
        // refused: hundreds in a few seconds, while the other client waited.
        EXPECT_LE(builds, seconds + 1);
        EXPECT_GE(queries, 20u);
        EXPECT_GT(flood.Busy(), 0);
    }
    good.Stop();
    holders->End();
    std::printf("version polls from another client: %d of %d answered within 1 s, worst %ld ms\n", good.Answered(),
                good.Asked(), good.WorstMs());
    // 99 % of some 200 (once in twenty runs on two loaded processors one
    // missed): the page built at every ask left one in twenty answered.
    EXPECT_GE(good.Answered() * 100, good.Asked() * 99);
    EXPECT_EQ(holders->StillOpen(), 5);
    // The rig goes only after the server.
    m_server.reset();
}

// The clients the order of who gives way must keep, each beside a crowd that
// a row of the order is there for: none loses a request or has a reply cut.
// Each crowd runs in a process of its own, as another machine would.
TEST_F(WebServerUnderAttack, TheClientsTheRoomOrderKeepsLoseNothingBesideEachCrowd)
{
    ASSERT_TRUE(m_limit.Applied());
    m_nmeaBytes = 320000;
    using WebRoom::Guarded;
    // Another address's page holds the server 0.8 s while the crowd's burst
    // comes.
    std::thread stall;
    WebRoom::Hold hold;
    hold.begin = [this, &stall] { stall = HoldServer(800); };
    hold.end = [&stall] { stall.join(); };
    const struct {
        Guarded guarded;
        const char* crowd;
        const char* why;
    } cells[] = {
        {Guarded::NewReader, "silent, 400/s of one address",
         "silent connections coming faster than the table turns over never take a reader's slot"},
        {Guarded::NewReader, "silent, 300 each 0.5 s of 2,000 addresses",
         "nor do silent bursts from many addresses"},
        {Guarded::NewReader, "silent, 100/s of one address, 300 more while held",
         "a silent burst after the server fell behind"},
        {Guarded::Pipelined, "silent, 400/s of one address", "a browser's pages under way are not cut for them"},
        {Guarded::Pipelined, "silent, 100/s of one address, 300 more while held",
         "nor for a silent burst after the server fell behind"},
        {Guarded::Pipelined, "silent, 300 each 0.5 s of 2,000 addresses",
         "a browser's connections that have not yet sent their request wait beside the silent crowd, not cut"},
        {Guarded::SharedAddress, "never-readers, 1 of each of 300 addresses, 300/s",
         "eighteen readers behind one address are no crowd"},
        {Guarded::BrowserSmall, "never-readers, 100/s of 300 addresses, 300 more while held",
         "a burst of the crowd's requests after the server fell behind waits for the answers before it"},
        {Guarded::SettledReader, "never-readers, 1 of each of 2,000 addresses, 300/s",
         "a reader that has shown that it reads goes last"},
    };
    const std::vector<WebRoom::CrowdSpec> crowds = WebRoom::AllCrowds(true);
    for (const auto& cell : cells) {
        const WebRoom::CrowdSpec* crowd = WebRoom::FindCrowd(crowds, cell.crowd);
        ASSERT_NE(crowd, nullptr) << cell.crowd;
        SCOPED_TRACE(std::string(WebRoom::Name(cell.guarded)) + " beside " + cell.crowd + ": " + cell.why);
        Restart(WebServerLimits());
        // Printed only: a cell's crowds of their own hold the worker off for
        // a moment now and then (with a busy loop on two processors, up to
        // 72 % of its worst 0.5 s), which most cells do not feel; alone, as
        // this test runs, it gets the processor the cells assume.
        ProcessorWaits waits(ThreadSchedule::cWebWorker);
        const WebRoom::CellResult result = WebRoom::RunCell({cell.guarded}, *crowd, 5s, &hold);
        waits.Stop();
        std::printf("%s; %s\n", result.line.substr(0, 400).c_str(), waits.Text().c_str());
        ASSERT_EQ(result.guarded.size(), 1u);
        EXPECT_GE(result.guarded.front().asks, 1);
        EXPECT_EQ(result.guarded.front().Lost(), 0);
        EXPECT_EQ(result.burst, crowd->held);
        // The crowd came: at least the table's worth of newcomers, whatever
        // the machine (its own process keeps it going beside a busy server).
        EXPECT_GE(result.crowd, 256);
    }
}

// A crowd of silent connections from an address that also asks now and then:
// its asks are answered, and its silent connections still never take a
// reader's slot, even in the reader's first window.
TEST_F(WebServerUnderAttack, ASilentCrowdThatAlsoAsksNowAndThenIsStillACrowd)
{
    ASSERT_TRUE(m_limit.Applied());
    WebCrowd::Crowd::Options silent;
    silent.kind = WebCrowd::Crowd::Kind::Silent;
    silent.perSecond = 400;
    silent.ownProcess = true;
    WebCrowd::Crowd crowd(silent);
    std::atomic<bool> asking{true};
    std::atomic<int> asked{0};
    // The crowd's address asks for the version twice a second.
    std::thread asker([&] {
        while (asking) {
            asked += ExchangeFrom(WebCrowd::CrowdAddress(0).c_str(), cVersionRequest) == cVersionReply ? 1 : 0;
            std::this_thread::sleep_for(500ms);
        }
    });
    crowd.Start();
    crowd.WaitForConnections(256, 10s);
    WebCrowd::PacedReaders reader({{100 * 1024, 0}}, false);
    reader.Start();
    // Past its first window (some 135 kB), however late its thread runs.
    const auto deadline = SteadyClock::now() + 30s;
    while (reader.LeastRead() < 300000 && reader.Ended() == 0 && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const long newcomers = crowd.Connections();
    reader.Stop();
    asking = false;
    asker.join();
    crowd.Stop();
    std::printf("a reader beside %ld silent newcomers of an address that asked %d times: read %zu kB, %d cut (at %s)\n",
                newcomers, asked.load(), reader.LeastRead() / 1000, reader.Cut(), reader.CutsAt().c_str());
    EXPECT_GE(asked.load(), 1);
    EXPECT_GE(newcomers, 1000);
    EXPECT_EQ(reader.Cut(), 0);
    EXPECT_GE(reader.LeastRead(), 300000u);
}

// Readers that hold all but a few slots of the table, each from an address
// of its own, and silent connections coming on: accepting never rests for
// the silent crowd, so a lone poller neither waits behind it in the
// listener's queue nor has a connection attempt dropped there.
TEST_F(WebServerUnderAttack, ReadersHoldingTheTableBesideASilentCrowdLeaveThePollerPrompt)
{
    ASSERT_TRUE(m_limit.Applied());
    const std::vector<WebRoom::CrowdSpec> crowds = WebRoom::AllCrowds(true);
    const WebRoom::CrowdSpec* crowd =
        WebRoom::FindCrowd(crowds, "249 readers at 30 kB/s hold the table + silent, 300/s of 2,000 addresses");
    ASSERT_NE(crowd, nullptr);
    const WebRoom::CellResult result = WebRoom::RunCell({WebRoom::Guarded::Poller}, *crowd, 10s);
    std::printf("%s\n", result.line.c_str());
    ASSERT_EQ(result.guarded.size(), 1u);
    const WebCrowd::Tally& poller = result.guarded.front();
    EXPECT_GE(result.crowd, 1000);
    EXPECT_GE(poller.asks, 10);
    EXPECT_EQ(poller.Lost(), 0);
    // Stopped accepting, the server left the poller behind the crowd in the
    // listener's queue, full within 3 s: 5 answers in 20 s, the slowest after
    // 9 s. The bound holds for a server under the sanitizers on two loaded
    // processors; its aim is 0.25 s.
    EXPECT_LT(poller.WaitFigures().slowestMs, 1000.0);
    EXPECT_EQ(result.listenOverflows, 0);
}

// Bursts of silent connections beside never-readers of other addresses: a
// browser's six asks at once and a lone poller are answered promptly, none
// lost.
TEST_F(WebServerUnderAttack, SilentBurstsBesideNeverReadersLeaveABrowserPrompt)
{
    ASSERT_TRUE(m_limit.Applied());
    const std::vector<WebRoom::CrowdSpec> crowds = WebRoom::AllCrowds(true);
    const WebRoom::CrowdSpec* crowd = WebRoom::FindCrowd(
        crowds, "silent, 300 each 0.5 s of 2,000 addresses + never-readers, 300/s of 300 others");
    ASSERT_NE(crowd, nullptr);
    // Its bounds allow for a loaded server; alone it gets the processor they
    // assume, and a worker held off for a moment does not break them (with
    // its crowds and a busy loop on two processors: the worker waited up to
    // 76 % of its worst 0.5 s, the browser's 90th percentile 23 ms), so the
    // worker's waits are only printed.
    ProcessorWaits waits(ThreadSchedule::cWebWorker);
    const WebRoom::CellResult result =
        WebRoom::RunCell({WebRoom::Guarded::BrowserSmall, WebRoom::Guarded::Poller}, *crowd, 10s);
    waits.Stop();
    std::printf("%s; %s\n", result.line.c_str(), waits.Text().c_str());
    ASSERT_EQ(result.guarded.size(), 2u);
    const WebCrowd::Tally& browser = result.guarded[0];
    const WebCrowd::Tally& poller = result.guarded[1];
    EXPECT_GE(result.crowd, 1000);
    EXPECT_GE(browser.asks, 60);
    EXPECT_EQ(browser.Lost(), 0);
    EXPECT_EQ(poller.Lost(), 0);
    // Resting from accepting while a silent burst was young held each of the
    // browser's asks some 0.44 s. The bound holds for a server under the
    // sanitizers on two loaded processors; its aim is 0.1 s.
    EXPECT_LT(browser.WaitFigures().p90Ms, 250.0);
}
