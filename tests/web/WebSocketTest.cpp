// ctest-labels: concurrency
// The web server with real clients (curl and raw sockets) on loopback, each
// test in a network namespace of its own with its own port 8081.
#include "core/EventLogger.h"
#include "support/CapturedLog.h"
#include "support/DenySystemCalls.h"
#include "support/FakeWebRequestHandler.h"
#include "support/HttpClient.h"
#include "support/NetworkNamespace.h"
#include "support/RunProgram.h"
#include "support/ScopedDescriptorLimit.h"
#include "web/WebSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string cVersionReply =
    "HTTP/1.0 200 OK\r\nContent-Length: 14\r\nContent-Type: text/html\r\n\r\nVersion 1.12.9";
const std::string cNotFound = "HTTP/1.0 404 Not Found\r\n\r\n";
const std::string cEmptyOk = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\nContent-Type: text/html\r\n\r\n";
const std::string cVersionRequest = "GET /?version=1 HTTP/1.0\r\n\r\n";
const char* const cVersionUrl = "http://127.0.0.1:8081/any/path?version=1";

using HttpClient::Connect;
using HttpClient::Exchange;
using HttpClient::ReadUntilClosed;
using HttpClient::Received;
using HttpClient::SendAll;

ProgramResult Curl(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"curl", "-s", "-i", "--http1.0", "--max-time", "20"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, false);
}

int OpenDescriptors()
{
    int count = 0;
    if (DIR* list = opendir("/proc/self/fd")) {
        while (const struct dirent* entry = readdir(list)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(list);
    }
    // The listing's own descriptor.
    return count - 1;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}


// A client with the segments of an Ethernet peer that asks GET /?<query> and
// does not read yet: the system then takes some 200 kB of a reply, and the
// server holds the rest. -1 when it cannot ask.
int AskWithoutReading(const std::string& query)
{
    const int client = HttpClient::ConnectAsPeer();
    if (client >= 0 && !SendAll(client, "GET /?" + query + " HTTP/1.0\r\n\r\n")) {
        close(client);
        return -1;
    }
    return client;
}

void CloseAll(std::vector<int>& descriptors)
{
    for (int descriptor : descriptors) {
        if (descriptor >= 0) {
            close(descriptor);
        }
    }
    descriptors.clear();
}

// A body whose every cut shows: the letters a to z over and over.
std::string PatternedBody(std::size_t bytes)
{
    std::string text(bytes, ' ');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}

// The reply taken whole and ended by the server's close or, when it was cut,
// a start of it ended by a reset: never a shorter reply that looks whole.
void ExpectReply(const HttpClient::PacedRead& read, const std::string& whole, bool cut)
{
    if (cut) {
        EXPECT_EQ(read.end, HttpClient::PacedRead::End::Reset);
        EXPECT_LT(read.bytes.size(), whole.size());
        EXPECT_EQ(read.bytes, whole.substr(0, read.bytes.size()));
    } else {
        EXPECT_EQ(read.end, HttpClient::PacedRead::End::Closed);
        EXPECT_EQ(read.bytes.size(), whole.size());
        EXPECT_TRUE(read.bytes == whole);
    }
}

// The request for the large page (see ServeBigPage).
const std::string cBigRequest = "GET /?big=1 HTTP/1.0\r\n\r\n";

// The server ended the connection with a reset (a reply cut).
bool WasReset(int client)
{
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == ECONNRESET;
}

class WebServerOnLoopback : public PrivateNetworkTest {
protected:
    void Start(WebServerLimits limits = WebServerLimits())
    {
        // Built now, as main does: building it opens folders for a moment,
        // which the descriptor counts of these tests must not see.
        EventLogger::GetInstance();
        auto listener = std::make_unique<WebListener>();
        ASSERT_TRUE(listener->IsListening());
        m_server = std::make_unique<WebSocket>(&m_handler, std::move(listener), limits);
        ASSERT_TRUE(m_server->StartThread());
    }
    void TearDown() override { m_server.reset(); }
    // The handler answers cBigRequest with `body`, which outlives the server.
    void ServeBigPage(const std::string& body)
    {
        m_handler.answer = [&body](const std::string& query, std::string& reply) {
            reply = body;
            return query == "big=1";
        };
    }

    FakeWebRequestHandler m_handler;
    std::unique_ptr<WebSocket> m_server;
};

TEST_F(WebServerOnLoopback, CurlGetsTheExactReplies)
{
    Start();
    EXPECT_EQ(Curl({cVersionUrl}).output, cVersionReply);
    EXPECT_EQ(Curl({"-X", "POST", "-d", "field=1", cVersionUrl}).output, cVersionReply);
    EXPECT_EQ(Curl({"http://127.0.0.1:8081/index.html"}).output, cNotFound);
    EXPECT_EQ(Curl({"http://127.0.0.1:8081/?nothing=a%2Bb+c"}).output, cNotFound);
    EXPECT_EQ(m_handler.Queries(), (std::vector<std::string>{"version=1", "version=1", "", "nothing=a+b+c"}));
}

TEST_F(WebServerOnLoopback, HeadSplitAcrossWritesIsAnsweredWhole)
{
    Start();
    const int client = Connect();
    ASSERT_GE(client, 0);
    ASSERT_TRUE(SendAll(client, "GET /p?version=1 HTTP/1.0\r\nHo"));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(SendAll(client, "st: a\r\n\r\n"));
    const Received reply = ReadUntilClosed(client, 5s);
    close(client);
    EXPECT_TRUE(reply.closed);
    EXPECT_EQ(reply.bytes, cVersionReply);
}

TEST_F(WebServerOnLoopback, RequestsThatNeverCompleteGetNotFound)
{
    WebServerLimits limits;
    limits.requestCompleteMs = 200;
    Start(limits);
    // Longer than the receive buffer: answered once the buffer is full.
    std::string oversized = "GET /?version=1&pad=";
    oversized += std::string(9000 - oversized.size() - 4, 'x') + "\r\n\r\n";
    ASSERT_EQ(oversized.size(), 9000u);
    EXPECT_EQ(Exchange(oversized), cNotFound);
    // A head that stops coming: answered at its deadline.
    const int client = Connect();
    ASSERT_GE(client, 0);
    ASSERT_TRUE(SendAll(client, "GET /?version=1 HTTP/1.0\r\n"));
    const Received reply = ReadUntilClosed(client, 5s);
    close(client);
    EXPECT_EQ(reply.bytes, cNotFound);
}

TEST_F(WebServerOnLoopback, SilentAndLingeringClientsAreClosedAtTheirDeadlines)
{
    WebServerLimits limits;
    limits.requestMs = 200;
    limits.lingerMs = 200;
    Start(limits);
    const int base = OpenDescriptors();

    // Never sends: closed without a reply.
    const int silent = Connect();
    ASSERT_GE(silent, 0);
    const Received nothing = ReadUntilClosed(silent, 5s);
    close(silent);
    EXPECT_TRUE(nothing.closed);
    EXPECT_EQ(nothing.bytes, "");

    // Answered but never closes, and nothing else happens: the server's end
    // still goes once the linger is over.
    const int lingering = Connect();
    ASSERT_GE(lingering, 0);
    ASSERT_TRUE(SendAll(lingering, cVersionRequest));
    EXPECT_EQ(ReadUntilClosed(lingering, 5s).bytes, cVersionReply);
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptors() == base + 1; }, 5s)) << OpenDescriptors() - base;
    close(lingering);
}

TEST_F(WebServerOnLoopback, LargeReplyArrivesWholeAndAVanishedClientHarmsNothing)
{
    const std::string body = PatternedBody(4 * 1024 * 1024);
    ServeBigPage(body);
    Start();

    const std::string reply = Exchange(cBigRequest);
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 4194304\r\nContent-Type: text/html\r\n\r\n";
    ASSERT_EQ(reply.size(), head.size() + body.size());
    EXPECT_EQ(reply.substr(0, head.size()), head);
    EXPECT_TRUE(reply.compare(head.size(), std::string::npos, body) == 0);

    // Clients that ask for the large page and reset the connection at once:
    // the server's next sends fail, and must not end the process.
    for (int i = 0; i < 3; ++i) {
        const int client = Connect();
        ASSERT_GE(client, 0);
        ASSERT_TRUE(SendAll(client, cBigRequest));
        std::this_thread::sleep_for(50ms);
        struct linger reset {1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(client);
    }
    EXPECT_EQ(Exchange(cVersionRequest), cVersionReply);
    EXPECT_TRUE(m_server->running);
}

TEST_F(WebServerOnLoopback, CrowdOfSilentConnectionsDoesNotShutCurlOut)
{
    constexpr int cSilent = 1100;
    ScopedDescriptorLimit limit(4096);
    if (!limit.Applied()) {
        GTEST_SKIP() << "the descriptor limit cannot be raised to 4096 (hard limit " << limit.Hard() << ")";
    }
    Start();
    std::vector<int> silent;
    for (int i = 0; i < cSilent; ++i) {
        silent.push_back(Connect(false));
        ASSERT_GE(silent.back(), 0) << i;
    }
    EXPECT_EQ(Curl({cVersionUrl}).output, cVersionReply);
    CloseAll(silent);
}

TEST_F(WebServerOnLoopback, OutOfDescriptorsIsFollowedByRecovery)
{
    WebServerLimits limits;
    limits.requestMs = 5000;
    Start(limits);
    CapturedLog log;
    // Served and logged once before the descriptors run out: the server thread
    // has started and the sanitizers' first checks of these calls are done
    // (such a check needs a descriptor of its own, and reports a false fault
    // without one). The server lets go of a connection's reply only once it
    // has seen the client close, which on a busy machine can come after the
    // client has its answer: a second exchange, once the server has closed
    // the first connection, makes sure it has let go of one reply.
    const int base = OpenDescriptors();
    ASSERT_EQ(Exchange(cVersionRequest), cVersionReply);
    ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors() == base; }, 5s)) << OpenDescriptors() - base;
    ASSERT_EQ(Exchange(cVersionRequest), cVersionReply);
    EventLogger::Error("Descriptors run out next");
    // What is logged meanwhile, read through a descriptor taken now: none is
    // left to open a file with then.
    const int logged = open("/proc/self/fd/1", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(logged, 0);
    std::string loggedText;
    const auto acceptFailed = [&] {
        char chunk[4096];
        for (ssize_t got; (got = read(logged, chunk, sizeof chunk)) > 0;) {
            loggedText.append(chunk, static_cast<std::size_t>(got));
        }
        return loggedText.find("Error: Web socket accept() error") != std::string::npos;
    };
    std::vector<int> clients;
    std::vector<int> fillers;
    {
        ScopedDescriptorLimit limit(static_cast<rlim_t>(OpenDescriptors() + 64));
        ASSERT_TRUE(limit.Applied());
        for (int i = 0; i < 3; ++i) {
            clients.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            ASSERT_GE(clients.back(), 0);
        }
        // Every free descriptor below the limit taken: the server's accept fails.
        for (int descriptor; (descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            fillers.push_back(descriptor);
        }
        ASSERT_EQ(errno, EMFILE);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(8081);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int client : clients) {
            ASSERT_EQ(connect(client, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
        }
        // The server has found accept failing, however late its thread
        // runs; then several more rounds of it.
        EXPECT_TRUE(WaitUntil(acceptFailed, 20s));
        std::this_thread::sleep_for(350ms);
        CloseAll(fillers);
    }
    close(logged);
    for (int client : clients) {
        ASSERT_TRUE(SendAll(client, cVersionRequest));
        const Received reply = ReadUntilClosed(client, 5s);
        EXPECT_EQ(reply.bytes, cVersionReply);
    }
    CloseAll(clients);
    EXPECT_EQ(Exchange(cVersionRequest), cVersionReply);
    const std::string text = log.Take();
    const std::string line = "Error: Web socket accept() error";
    const std::size_t first = text.find(line);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "logged once per spell:\n" << text;
    EXPECT_TRUE(m_server->running);
}

// The kernel refusing to watch one more connection (out of memory): the
// newcomer is let go at once, never left unanswered and unwatched, the
// refusal is logged once, and the server goes on. Refused the listener
// itself at start, the worker says so and ends, as on a failed wait.
TEST_F(WebServerOnLoopback, NewcomerThatCannotBeWatchedIsLetGoAndTheServerGoesOn)
{
    if (NetworkNamespace::cRuntimeThreads > 0) {
        GTEST_SKIP() << "the thread sanitizer's runtime needs threads of its own";
    }
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);  // the event log into what the test reads
            Start();
            const bool before = Exchange(cVersionRequest) == cVersionReply;
            if (!DenySystemCalls({SYS_epoll_ctl}, ENOMEM)) {
                std::fprintf(stderr, "cannot install the filter\n");
                std::exit(2);
            }
            int letGo = 0;
            for (int i = 0; i < 3; ++i) {
                const int client = Connect();
                if (client >= 0 && SendAll(client, cVersionRequest)) {
                    const Received got = ReadUntilClosed(client, 10s);
                    letGo += got.closed && got.bytes.empty() ? 1 : 0;
                }
                if (client >= 0) {
                    close(client);
                }
            }
            const bool running = m_server->running;
            m_server.reset();
            std::fprintf(stderr, "answered before %d, let go %d of 3, running %d\n", before ? 1 : 0, letGo,
                         running ? 1 : 0);
            std::fflush(stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0),
        "Error: Web socket accept\\(\\) error[^\n]*\n(.*\n)?answered before 1, let go 3 of 3, running 1");
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            if (!DenySystemCalls({SYS_epoll_ctl}, ENOMEM)) {
                std::fprintf(stderr, "cannot install the filter\n");
                std::exit(2);
            }
            Start();
            const bool ended = WaitUntil([&] { return !m_server->running; }, 10s);
            m_server.reset();
            std::fprintf(stderr, "worker ended %d\n", ended ? 1 : 0);
            std::fflush(stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "Error: Websocket select\\(\\) failure[^\n]*\n(.*\n)?worker ended 1");
}

// Connections without a whole request wait in a room of their own: a client
// with its request never takes their slots nor they its, and a newcomer to a
// full room takes the slot of the one holding part of a request longest,
// whenever it was accepted, else of the longest silent.
TEST_F(WebServerOnLoopback, NewcomerToAFullWaitingRoomTakesTheSlotOfPartOfARequestElseOfTheLongestSilent)
{
    WebServerLimits limits;
    // Four wait; the fifth slot is for a client's connection, which may come
    // before its request.
    limits.maxWaiting = 5;
    limits.maxClients = 4;
    // Nothing ends for its time however late this thread runs: only
    // newcomers make room.
    limits.requestMs = 60000;
    limits.requestCompleteMs = 60000;
    const struct {
        const char* name;
        const char* sent[4];   // by each waiting connection, in turn ("" for none)
        const char* later[4];  // then by each, once all four are in
        int givesWay;
    } cases[] = {
        {"four silent", {"", "", "", ""}, {"", "", "", ""}, 0},
        {"part of a request before the silent", {"", "", "GET /?ver", "G"}, {"", "", "", ""}, 2},
        {"part of a request alone", {"G", "GE", "GET", "GET "}, {"", "", "", ""}, 0},
        {"part of a request held longest, not the first accepted", {"", "GET", "", ""}, {"G", "", "", ""}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(limits);
        const int base = OpenDescriptors();
        std::vector<int> waiting;
        for (const char* sent : c.sent) {
            waiting.push_back(Connect());
            ASSERT_GE(waiting.back(), 0);
            ASSERT_TRUE(SendAll(waiting.back(), sent));
            // Accepted and read, one after the other.
            ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors() == base + 2 * static_cast<int>(waiting.size()); }, 5s));
        }
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            ASSERT_TRUE(SendAll(waiting[i], c.later[i]));
        }
        // A client's request goes on to the table, where it takes no waiting
        // one's slot. Its answer also shows that what the others sent before
        // it has been read: the pass that accepts a connection reads first.
        EXPECT_EQ(Exchange(cVersionRequest), cVersionReply);
        for (int client : waiting) {
            EXPECT_FALSE(ReadUntilClosed(client, 50ms).closed);
        }
        // Silent newcomers: the first fills the room, the next takes a slot.
        const int filler = Connect();
        ASSERT_GE(filler, 0);
        ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors() == base + 10; }, 5s));
        const int newcomer = Connect();
        ASSERT_GE(newcomer, 0);
        for (int i = 0; i < 4; ++i) {
            const Received ended = ReadUntilClosed(waiting[static_cast<std::size_t>(i)], i == c.givesWay ? 5000ms : 100ms);
            EXPECT_EQ(ended.closed, i == c.givesWay) << i;
            EXPECT_EQ(ended.bytes, "") << "pushed out, not answered";
        }
        EXPECT_FALSE(ReadUntilClosed(filler, 50ms).closed);
        waiting.push_back(filler);
        waiting.push_back(newcomer);
        CloseAll(waiting);
        m_server.reset();
    }
}

// The waiting room is sized at start by the descriptors the process may
// open: the soft limit is raised toward the hard one, and a hard limit too
// low for the whole room leaves a smaller one, said in the log, with the
// service serving all the same.
TEST_F(WebServerOnLoopback, WaitingRoomIsSizedByTheDescriptorLimitAndSaysSoWhenSmaller)
{
    const rlim_t open = static_cast<rlim_t>(OpenDescriptors());
    // The table's 256 and 64 spare beside the open ones, then the room.
    const rlim_t beside = open + 256 + 64;
    const struct {
        const char* name;
        rlim_t soft;
        rlim_t hard;
        bool smaller;
    } cases[] = {
        {"a soft limit below the room, a hard one above it", beside, beside + 4096, false},
        {"a hard limit that leaves room for some 40", beside, beside + 40, true},
        {"a hard limit below the table", open + 100, open + 100, true},
    };
    if (geteuid() != 0) {
        GTEST_SKIP() << "the descriptor limits can be set only as root";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In a child of its own: a hard limit once lowered cannot be raised
        // again inside the test's namespaces. It says what it found.
        EXPECT_EXIT(
            {
                // The event log into a file the child reads back.
                FILE* logged = tmpfile();
                if (!logged || dup2(fileno(logged), STDOUT_FILENO) < 0) {
                    std::fprintf(stderr, "no log file\n");
                    std::exit(2);
                }
                ScopedDescriptorLimit limit(c.soft, c.hard);
                if (!limit.Applied()) {
                    std::fprintf(stderr, "limits not set\n");
                    std::exit(2);
                }
                Start();
                struct rlimit now {};
                getrlimit(RLIMIT_NOFILE, &now);
                // Silent ones beyond the smaller room push out only each other.
                std::vector<int> silent;
                for (int i = 0; i < 60; ++i) {
                    silent.push_back(Connect(false));
                }
                const bool answered = Exchange(cVersionRequest) == cVersionReply;
                CloseAll(silent);
                m_server.reset();
                std::fflush(stdout);
                std::string text;
                char chunk[4096];
                for (ssize_t got; (got = pread(fileno(logged), chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0;) {
                    text.append(chunk, static_cast<std::size_t>(got));
                }
                const std::size_t said = text.find("Web server: room for ");
                // As far as the room needs beside what is open at start (the
                // server's own few descriptors more than counted above).
                const bool raised = c.smaller ? now.rlim_cur == c.hard
                                              : now.rlim_cur >= beside + 1024 && now.rlim_cur <= beside + 1024 + 16;
                const bool saidRight =
                    c.smaller ? said != std::string::npos &&
                                    text.find(", not 1024 (descriptor limit " + std::to_string(c.hard) + ")", said) !=
                                        std::string::npos
                              : said == std::string::npos;
                std::fprintf(stderr, "soft limit %llu, answered %d, said %d: %s\n",
                             static_cast<unsigned long long>(now.rlim_cur), answered ? 1 : 0, saidRight ? 1 : 0,
                             raised && answered && saidRight ? "as it should" : text.c_str());
                std::fflush(stderr);
                _exit(0);
            },
            testing::ExitedWithCode(0), "answered 1, said 1: as it should");
    }
}

TEST_F(WebServerOnLoopback, NewcomerTakesTheSlotOfALingeringClientElseOfTheLongestStalledReply)
{
    WebServerLimits limits;
    limits.maxClients = 2;
    limits.sendMs = 60000;
    limits.lingerMs = 60000;
    const std::string body = PatternedBody(1000 * 1000);
    ServeBigPage(body);
    const std::string bigReply = "HTTP/1.0 200 OK\r\nContent-Length: 1000000\r\nContent-Type: text/html\r\n\r\n" + body;
    // What holds each of the two slots when the newcomer comes.
    enum class Slot {
        Lingering,  // answered, its reply unread, not closing
        Silent,     // connected, nothing sent
        Stalled,    // asked for the large page and takes none of it
        Steady,     // takes the large page slowly but steadily
    };
    const struct {
        const char* name;
        Slot older;
        Slot newer;
        Slot givesWay;
    } cases[] = {
        {"a stalled reply and a lingering client", Slot::Stalled, Slot::Lingering, Slot::Lingering},
        {"a silent client and a lingering one", Slot::Silent, Slot::Lingering, Slot::Lingering},
        {"a reply taken steadily and a stalled one", Slot::Steady, Slot::Stalled, Slot::Stalled},
    };
    const HttpClient::Pace steadyPace{4096, 4096, 10};  // some 400 kB/s
    const HttpClient::Pace fastPace{65536, 0, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(limits);
        std::vector<int> clients;
        std::future<HttpClient::PacedRead> steadyRead;
        std::atomic<std::size_t> steadyTaken{0};
        for (const Slot slot : {c.older, c.newer}) {
            clients.push_back(HttpClient::ConnectAsPeer(4096));
            const int client = clients.back();
            ASSERT_GE(client, 0);
            const std::size_t asked = m_handler.Queries().size();
            if (slot == Slot::Silent) {
                continue;
            }
            ASSERT_TRUE(SendAll(client, slot == Slot::Lingering ? cVersionRequest : cBigRequest));
            ASSERT_TRUE(WaitUntil([&] { return m_handler.Queries().size() == asked + 1; }, 5s));
            if (slot == Slot::Lingering) {
                // Its whole reply has come: the server has shut its side.
                ASSERT_TRUE(WaitUntil(
                    [&] {
                        int unread = 0;
                        return ioctl(client, FIONREAD, &unread) == 0 &&
                               unread == static_cast<int>(cVersionReply.size());
                    },
                    5s));
            }
            if (slot == Slot::Steady) {
                steadyRead = std::async(std::launch::async, [client, &steadyPace, &steadyTaken] {
                    return HttpClient::ReadPaced(client, steadyPace, 30s, &steadyTaken);
                });
            }
        }
        // Long enough for a stalled client to have taken nothing for a while,
        // and for a steady one to have gone on taking since, however loaded
        // the machine (the server looks every 100 ms).
        std::this_thread::sleep_for(400ms);
        if (steadyRead.valid()) {
            const std::size_t before = steadyTaken;
            ASSERT_TRUE(WaitUntil([&] { return steadyTaken >= before + 32 * 1024; }, 10s));
            std::this_thread::sleep_for(250ms);
        }
        EXPECT_EQ(Exchange(cVersionRequest), cVersionReply) << "the newcomer";

        for (std::size_t i = 0; i < 2; ++i) {
            const Slot slot = i == 0 ? c.older : c.newer;
            const bool gaveWay = slot == c.givesWay;
            SCOPED_TRACE(gaveWay ? "the one that gave way" : "the one that kept its slot");
            switch (slot) {
            case Slot::Lingering: {
                // Gone or not, its whole reply reaches it.
                const Received reply = ReadUntilClosed(clients[i], 5s);
                EXPECT_TRUE(reply.closed);
                EXPECT_EQ(reply.bytes, cVersionReply);
                break;
            }
            case Slot::Silent:
                EXPECT_FALSE(ReadUntilClosed(clients[i], 200ms).closed);
                break;
            case Slot::Stalled:
            case Slot::Steady: {
                const HttpClient::PacedRead read =
                    slot == Slot::Steady ? steadyRead.get() : HttpClient::ReadPaced(clients[i], fastPace, 20s);
                ExpectReply(read, bigReply, gaveWay);
                break;
            }
            }
        }
        CloseAll(clients);
        m_server.reset();
    }
}

// A reply cut at its send time-out with nothing taken beyond its first
// window shows that its address does not read, as one cut for a newcomer
// does, and so does one whose client drops it so (a crowd that closes its
// own replies unread frees their slots before any newcomer cuts them): that
// address's next reply gives way first, before an older one of another
// address.
TEST_F(WebServerOnLoopback, ReplyCutAtItsTimeOutOrDroppedByItsClientUnreadMarksItsAddressAsOneThatDoesNotRead)
{
    const std::string body = PatternedBody(1000 * 1000);
    ServeBigPage(body);
    const struct {
        const char* name;
        bool dropped;
    } cases[] = {
        {"cut at its time-out", false},
        {"dropped by its client after its first window", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebServerLimits limits;
        limits.maxClients = 2;
        // Long enough for the rest of the case after the first cut, however
        // late this thread runs.
        limits.sendMs = 6000;
        const auto ask = [&](const char* from) {
            const int client = HttpClient::ConnectAsPeer(4096, HttpClient::cServicePort, from);
            const std::size_t asked = m_handler.Queries().size();
            EXPECT_TRUE(client >= 0 && SendAll(client, cBigRequest));
            EXPECT_TRUE(WaitUntil([&] { return m_handler.Queries().size() == asked + 1; }, 5s));
            return client;
        };
        Start(limits);
        const int first = ask("127.0.0.3");
        if (c.dropped) {
            // Its first window full and looked at again (the server looks
            // every 100 ms; a reply counts as unread from the look after the
            // one that found its window full), then closed with its bytes
            // unread: a reset. Its slot is free before the next two ask, so
            // no newcomer cuts it.
            std::this_thread::sleep_for(1s);
            const int open = OpenDescriptors();
            close(first);
            ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors() == open - 2; }, 5s)) << "the server closed its side";
        } else {
            ASSERT_TRUE(WaitUntil([&] { return WasReset(first); }, 15s));
        }
        // Another address's reply, older than that address's next; neither
        // read.
        const int other = ask("127.0.0.2");
        const int next = ask("127.0.0.3");
        // Both first windows full and looked at again, with room to spare on
        // a loaded machine.
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(Exchange(cVersionRequest), cVersionReply) << "the newcomer";
        EXPECT_TRUE(WaitUntil([&] { return WasReset(next); }, 2s)) << "the marked address's reply gave way";
        EXPECT_FALSE(WasReset(other)) << "not the older reply of the other address";
        if (!c.dropped) {
            close(first);
        }
        close(other);
        close(next);
        m_server.reset();
    }
}

// Readers behind one router share an address. One of them between two reads,
// its window full, shows nothing while another reply of that address is being
// read: a newcomer takes the slot of another address's unread reply, though a
// younger one, and so it does when the router's address has had a reply cut
// unread already. (A loaded machine that keeps a crowd's windows from filling
// leaves such a reader the only unread reply; once it was cut, every reply of
// its address went first for 5 s.)
TEST_F(WebServerOnLoopback, AnAddressWithAReplyBeingReadIsNoAddressThatDoesNotRead)
{
    const std::string body = PatternedBody(4 * 1000 * 1000);
    ServeBigPage(body);
    const char* const router = "127.0.0.3";
    const char* const other = "127.0.0.2";
    const struct {
        const char* name;
        // The router's address first has a reply cut unread at the send
        // time-out, which is then this short.
        bool marked;
        int sendMs;
    } cases[] = {
        {"the router's address never had a reply cut", false, 60000},
        {"the router's address had a reply cut unread", true, 2500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebServerLimits limits;
        limits.maxClients = 3;
        limits.sendMs = c.sendMs;
        Start(limits);
        std::vector<int> clients;
        const auto ask = [&](const char* from) {
            clients.push_back(HttpClient::ConnectAsPeer(4096, HttpClient::cServicePort, from));
            const std::size_t asked = m_handler.Queries().size();
            EXPECT_TRUE(clients.back() >= 0 && SendAll(clients.back(), cBigRequest));
            EXPECT_TRUE(WaitUntil([&] { return m_handler.Queries().size() == asked + 1; }, 5s));
            return clients.back();
        };
        if (c.marked) {
            const int neverRead = ask(router);
            ASSERT_TRUE(WaitUntil([&] { return WasReset(neverRead); }, 10s));
        }
        // A reader behind the router, shown to read: it took more after its
        // first window was found full (at 1 s at the latest), and the server
        // has looked since. It looks at the start of a pass at least 100 ms
        // after the last look, so once it has sent more, well after that,
        // it has looked.
        const int reader = ask(router);
        std::atomic<std::size_t> taken{0};
        std::future<HttpClient::PacedRead> reading = std::async(std::launch::async, [reader, &taken] {
            return HttpClient::ReadPaced(reader, HttpClient::Pace{4096, 4096, 10}, 30s, &taken);
        });
        std::this_thread::sleep_for(1200ms);
        for (int more = 0; more < 2; ++more) {
            const std::size_t before = taken;
            ASSERT_TRUE(WaitUntil([&] { return taken >= before + 32 * 1024; }, 10s));
            std::this_thread::sleep_for(200ms);
        }
        // Another reader behind the router, between reads, then a younger
        // reply of another address; neither reads. Both first windows full
        // and looked at again.
        const int between = ask(router);
        const int younger = ask(other);
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(Exchange(cVersionRequest), cVersionReply) << "the newcomer";
        EXPECT_TRUE(WaitUntil([&] { return WasReset(younger); }, 2s)) << "the other address's reply gave way";
        EXPECT_FALSE(WasReset(between)) << "not the router's reply between reads";
        EXPECT_FALSE(WasReset(reader)) << "nor the one being read";
        // Wakes the reading thread before the descriptors close.
        shutdown(reader, SHUT_RDWR);
        reading.wait();
        CloseAll(clients);
        m_server.reset();
    }
}

TEST_F(WebServerOnLoopback, ClientTakingItsReplySlowlyButSteadilyGetsEveryByte)
{
    // A time-out far shorter than the reading takes keeps the test short.
    WebServerLimits limits;
    limits.sendMs = 1000;
    // "page=N": a body of N bytes.
    m_handler.answer = [](const std::string& query, std::string& reply) {
        reply = PatternedBody(std::stoul(query.substr(5)));
        return query.rfind("page=", 0) == 0;
    };
    Start(limits);
    // The system takes some 300 kB of a reply to such a client at once; the
    // rest stays with the server for seconds.
    const struct {
        const char* name;
        std::size_t bodyBytes;
        HttpClient::Pace pace;
        bool cut;
    } cases[] = {
        // At most some 800 kB/s: about 2 s for the whole.
        {"a few kB at a time", 1500 * 1000, {4096, 4096, 5}, false},
        // At most 500 kB/s: some 2 s.
        {"one byte at a time", 800 * 1000, {1, 1000, 2}, false},
        // Takes nothing for twice the time-out: the reply is cut, and says so.
        {"stopping for longer than the time-out", 1500 * 1000, {4096, 4096, 5, 200 * 1000, 2000}, true},
    };
    // All at once, each on a connection of its own.
    std::vector<std::future<HttpClient::PacedRead>> reads;
    for (const auto& c : cases) {
        const int client = HttpClient::ConnectAsPeer(4096);
        ASSERT_GE(client, 0);
        ASSERT_TRUE(SendAll(client, "GET /?page=" + std::to_string(c.bodyBytes) + " HTTP/1.0\r\n\r\n"));
        const HttpClient::Pace pace = c.pace;
        reads.push_back(std::async(std::launch::async, [client, pace] {
            HttpClient::PacedRead read = HttpClient::ReadPaced(client, pace, 30s);
            close(client);
            return read;
        }));
    }
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string whole = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(c.bodyBytes) +
                                  "\r\nContent-Type: text/html\r\n\r\n" + PatternedBody(c.bodyBytes);
        ExpectReply(reads[i].get(), whole, c.cut);
    }
}

// How a client took "page=N" at its pace through a receive buffer of 4 kB
// (the system's default when `defaultBuffer`), and whether the server cut the
// reply (no sooner than `notBefore` after asking).
struct PacedCase {
    const char* name;
    std::size_t bodyBytes;
    HttpClient::Pace pace;
    bool cut;
    std::chrono::milliseconds notBefore;
    bool defaultBuffer = false;
};

// All at once, each on a connection of its own, for 7 s at most: a reply
// still under way then was kept.
void ExpectPacedReplies(const std::vector<PacedCase>& cases)
{
    std::vector<std::future<HttpClient::PacedRead>> reads;
    std::vector<std::chrono::steady_clock::time_point> asked;
    for (const auto& c : cases) {
        const int client = HttpClient::ConnectAsPeer(c.defaultBuffer ? 0 : 4096);
        ASSERT_GE(client, 0);
        asked.push_back(std::chrono::steady_clock::now());
        ASSERT_TRUE(SendAll(client, "GET /?page=" + std::to_string(c.bodyBytes) + " HTTP/1.0\r\n\r\n"));
        const HttpClient::Pace pace = c.pace;
        reads.push_back(std::async(std::launch::async, [client, pace] {
            HttpClient::PacedRead read = HttpClient::ReadPaced(client, pace, 7s);
            close(client);
            return read;
        }));
    }
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string whole = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(c.bodyBytes) +
                                  "\r\nContent-Type: text/html\r\n\r\n" + PatternedBody(c.bodyBytes);
        const HttpClient::PacedRead read = reads[i].get();
        const auto ended = std::chrono::steady_clock::now();
        if (c.cut) {
            ExpectReply(read, whole, true);
            EXPECT_GE(ended - asked[i], c.notBefore);
        } else if (read.end != HttpClient::PacedRead::End::OutOfTime) {
            ExpectReply(read, whole, false);
        } else {
            // Still under way when the client stopped waiting.
            EXPECT_EQ(read.bytes, whole.substr(0, read.bytes.size()));
            EXPECT_FALSE(read.bytes.empty());
        }
    }
}

TEST_F(WebServerOnLoopback, ReplyGoesOnWhileItsClientTakesSomeAndIsCutAtTheTimeOutFromTheLastByteTaken)
{
    // A short time-out keeps the test short.
    WebServerLimits limits;
    limits.sendMs = 2000;
    m_handler.answer = [](const std::string& query, std::string& reply) {
        reply = PatternedBody(std::stoul(query.substr(5)));
        return query.rfind("page=", 0) == 0;
    };
    Start(limits);
    // The server's system takes some 50 kB of such a reply at once, far more
    // than the client has taken, and then more only at times seconds apart
    // (nothing from about 2.6 s to 8 s at 8 kB/s): what it takes is no sign
    // of the client taking anything.
    ExpectPacedReplies({
        // 8 kB/s, each take acknowledged at once.
        {"taking 2 kB every 0.25 s", 1500 * 1000, {2048, 2048, 250}, false, 0ms},
        // Nothing beyond what its system took at once: cut at the time-out
        // from then (it looks again after 4 s).
        {"taking nothing", 1500 * 1000, {4096, 0, 0, 1, 4000}, true, 0ms},
    });
}

TEST_F(WebServerOnLoopback, ReplyTakenUnderTheLeastAverageRateIsCutWithAResetOnceItsGraceHasPassed)
{
    WebServerLimits limits;
    limits.sendMs = 3000;
    limits.replyGraceMs = 2000;
    limits.minReplyBytesPerSecond = 16 * 1024;
    m_handler.answer = [](const std::string& query, std::string& reply) {
        reply = PatternedBody(std::stoul(query.substr(5)));
        return query.rfind("page=", 0) == 0;
    };
    Start(limits);
    ExpectPacedReplies({
        // Some 64 kB/s: the whole reply in about 2 s. (A 4 kB buffer would
        // hold it to some 16 to 32 kB/s.)
        {"taking 16 kB every 0.25 s", 200 * 1000, {16384, 16384, 250}, false, 0ms, true},
        // 8 kB/s, each take acknowledged within the time-out.
        {"taking 2 kB every 0.25 s", 1500 * 1000, {2048, 2048, 250}, true, 1900ms},
    });
}

TEST_F(WebServerOnLoopback, ReplyThatCannotBeHeldWholeIsRefusedBeforeItsFirstByte)
{
    // Room for one reply. With the segments of an Ethernet peer the system
    // takes some 200 kB of a reply, far less than its rest.
    constexpr std::size_t cBody = 1500 * 1000;
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 1500000\r\nContent-Type: text/html\r\n\r\n";
    WebServerLimits limits;
    limits.maxHeldReplyBytes = head.size() + cBody + 1000;
    limits.sendMs = 60000;
    const std::string body(cBody, 'p');
    m_handler.answer = [&body](const std::string&, std::string& reply) {
        reply = body;
        return true;
    };
    Start(limits);
    // Clients that ask and do not read yet: most of the reply stays with the
    // server.
    const auto stalledClient = [] { return AskWithoutReading("page=1"); };
    const int held = stalledClient();
    ASSERT_GE(held, 0);
    ASSERT_TRUE(WaitUntil([&] { return m_handler.Queries().size() == 1; }, 5s));
    // A second reply does not fit beside the first, which is held whole
    // however much of it was sent: refused, not started and cut.
    const int beyond = stalledClient();
    ASSERT_GE(beyond, 0);
    const Received refused = ReadUntilClosed(beyond, 5s);
    close(beyond);
    EXPECT_TRUE(refused.closed);
    EXPECT_EQ(refused.bytes, WebSocket::cBusyReply);
    // The first is served whole, and its room is free again afterwards.
    const Received whole = ReadUntilClosed(held, 10s);
    close(held);
    EXPECT_TRUE(whole.closed);
    EXPECT_EQ(whole.bytes.size(), head.size() + body.size());
    const int next = stalledClient();
    ASSERT_GE(next, 0);
    ASSERT_TRUE(WaitUntil([&] { return m_handler.Queries().size() == 3; }, 5s));
    std::this_thread::sleep_for(100ms);
    const Received later = ReadUntilClosed(next, 10s);
    close(next);
    EXPECT_EQ(later.bytes.size(), head.size() + body.size());
}

TEST_F(WebServerOnLoopback, ClientHoldingItsShareIsRefusedOnlyItsLargeRepliesAndOthersAreServed)
{
    WebServerLimits limits;
    limits.maxHeldReplyBytesPerClient = 1020 * 1000;
    limits.sendMs = 60000;
    // "page=N": a body of N bytes.
    m_handler.answer = [](const std::string& query, std::string& reply) {
        reply = PatternedBody(std::stoul(query.substr(5)));
        return query.rfind("page=", 0) == 0;
    };
    Start(limits);
    const auto reply = [](std::size_t bytes) {
        return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(bytes) +
               "\r\nContent-Type: text/html\r\n\r\n" + PatternedBody(bytes);
    };
    // 127.0.0.1 holds a 1 MB reply it does not read yet: the system takes
    // some 200 kB of it, the server holds it whole.
    const int held = AskWithoutReading("page=1000000");
    ASSERT_GE(held, 0);
    ASSERT_TRUE(WaitUntil([&] { return m_handler.Queries().size() == 1; }, 5s));
    const struct {
        const char* name;
        const char* from;
        std::size_t bodyBytes;
        bool busy;
    } cases[] = {
        {"a second large reply to the same client", "127.0.0.1", 200 * 1000, true},
        {"a small reply to the same client, past its share too", "127.0.0.1", 50 * 1000, false},
        {"a large reply to another client", "127.0.0.2", 1000 * 1000, false},
        {"a first reply larger than the share", "127.0.0.3", 1500 * 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int client = HttpClient::ConnectAsPeer(0, HttpClient::cServicePort, c.from);
        ASSERT_GE(client, 0);
        ASSERT_TRUE(SendAll(client, "GET /?page=" + std::to_string(c.bodyBytes) + " HTTP/1.0\r\n\r\n"));
        const Received got = ReadUntilClosed(client, 10s);
        close(client);
        EXPECT_TRUE(got.closed);
        EXPECT_TRUE(got.bytes == (c.busy ? std::string(WebSocket::cBusyReply) : reply(c.bodyBytes)))
            << got.bytes.substr(0, 40);
    }
    EXPECT_EQ(Exchange(cVersionRequest), cVersionReply);
    const Received first = ReadUntilClosed(held, 10s);
    close(held);
    EXPECT_TRUE(first.bytes == reply(1000 * 1000));
}

TEST_F(WebServerOnLoopback, QueryThatActsIsAnsweredWhateverTheRepliesHeld)
{
    constexpr std::size_t cBody = 1500 * 1000;
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 1500000\r\nContent-Type: text/html\r\n\r\n";
    const std::string body(cBody, 'p');
    WebServerLimits limits;
    // The page fills it: what is left is less than any reply.
    limits.maxHeldReplyBytes = head.size() + cBody + 40;
    limits.sendMs = 60000;
    m_handler.answer = [&body](const std::string& query, std::string& reply) {
        reply = query == "turn=10" ? "turned" : body;
        return true;
    };
    m_handler.acts = [](const std::string& query) { return query == "turn=10"; };
    Start(limits);
    const int held = AskWithoutReading("page=1");
    ASSERT_GE(held, 0);
    ASSERT_TRUE(WaitUntil([&] { return m_handler.Queries().size() == 1; }, 5s));

    const std::string turned = "HTTP/1.0 200 OK\r\nContent-Length: 6\r\nContent-Type: text/html\r\n\r\nturned";
    const struct {
        const char* query;
        std::string reply;
    } cases[] = {
        {"page=2", WebSocket::cBusyReply},
        {"turn=10", turned},
        {"version=1", WebSocket::cBusyReply},
        {"turn=10", turned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const std::size_t before = m_handler.Queries().size();
        EXPECT_EQ(Exchange("GET /?" + std::string(c.query) + " HTTP/1.0\r\n\r\n"), c.reply);
        EXPECT_EQ(m_handler.Queries().size(), before + 1) << "handled once";
    }
    const Received whole = ReadUntilClosed(held, 10s);
    close(held);
    EXPECT_EQ(whole.bytes.size(), head.size() + cBody);
}

TEST_F(WebServerOnLoopback, QueryThatActsDropsThePagesSharedBeforeIt)
{
    WebServerLimits limits;
    limits.sharedReplyMs = 60000;
    limits.sendMs = 60000;
    // Each build of the page says which it is; large, so that a client that
    // does not read is still being sent the first when the query acts.
    const std::string filler(2 * 1024 * 1024, 'f');
    int builds = 0;  // the server's thread alone
    m_handler.answer = [&filler, &builds](const std::string& query, std::string& reply) {
        if (query == "act=1") {
            return true;
        }
        reply = "build " + std::to_string(++builds) + " " + filler;
        return query == "page=1";
    };
    m_handler.sharedKey = [](const std::string& query) { return query == "page=1" ? query : std::string(); };
    m_handler.acts = [](const std::string& query) { return query == "act=1"; };
    Start(limits);
    // Which build a reply is, when it is one whole.
    const auto build = [&filler](const std::string& reply) {
        for (int number = 1; number <= 3; ++number) {
            const std::string body = "build " + std::to_string(number) + " " + filler;
            if (reply == "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nContent-Type: text/html\r\n\r\n" + body) {
                return number;
            }
        }
        return 0;
    };
    const int reading = AskWithoutReading("page=1");
    ASSERT_GE(reading, 0);
    ASSERT_TRUE(WaitUntil([&] { return m_handler.Queries().size() == 1; }, 5s));
    EXPECT_EQ(build(Exchange("GET /?page=1 HTTP/1.0\r\n\r\n")), 1) << "shared";
    EXPECT_EQ(Exchange("GET /?act=1 HTTP/1.0\r\n\r\n"), cEmptyOk);
    EXPECT_EQ(build(Exchange("GET /?page=1 HTTP/1.0\r\n\r\n")), 2) << "built after the act";
    EXPECT_EQ(build(Exchange("GET /?page=1 HTTP/1.0\r\n\r\n")), 2) << "shared again";
    // The copy under way when the query acted is still sent whole.
    const Received first = ReadUntilClosed(reading, 10s);
    close(reading);
    EXPECT_TRUE(first.closed);
    EXPECT_EQ(build(first.bytes), 1) << first.bytes.size() << " bytes";
}

TEST_F(WebServerOnLoopback, SharedPageIsBuiltOnceForRequestsThatComeTogetherEvenWhenRefused)
{
    WebServerLimits limits;
    limits.sharedReplyMs = 60000;
    const std::string body(100 * 1000, 's');
    m_handler.answer = [&body](const std::string& query, std::string& reply) {
        reply = body;
        return query.rfind("page=", 0) == 0;
    };
    m_handler.sharedKey = [](const std::string& query) { return query == "page=shared" ? query : std::string(); };
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\nContent-Type: text/html\r\n\r\n";
    const struct {
        const char* name;
        std::size_t maxHeld;
        const char* query;
        std::string reply;
        std::size_t builds;
    } cases[] = {
        {"shared", 16u * 1024u * 1024u, "page=shared", head + body, 1},
        {"each its own", 16u * 1024u * 1024u, "page=own", head + body, 3},
        // Does not fit: refused, and not built again for each asker.
        {"shared, refused", 1000, "page=shared", WebSocket::cBusyReply, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        limits.maxHeldReplyBytes = c.maxHeld;
        Start(limits);
        const std::size_t before = m_handler.Queries().size();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Exchange("GET /?" + std::string(c.query) + " HTTP/1.0\r\n\r\n"), c.reply);
        }
        EXPECT_EQ(m_handler.Queries().size() - before, c.builds);
        m_server.reset();
    }
}

TEST_F(WebServerOnLoopback, CompleteRequestUnreadWhenTheTableFillsIsAnsweredNotEvicted)
{
    ScopedDescriptorLimit limit(4096);
    ASSERT_TRUE(limit.Applied());
    WebServerLimits limits;
    // The answered clients keep their slots for the whole round, however
    // slow the machine.
    limits.lingerMs = 60000;
    Start(limits);
    const int base = OpenDescriptors();
    constexpr int cRounds = 12;
    int answered = 0;
    for (int round = 0; round < cRounds; ++round) {
        SCOPED_TRACE(round);
        // 255 slots held by clients that were answered and stay open.
        std::vector<int> clients;
        for (int i = 0; i < 255; ++i) {
            clients.push_back(Connect());
            ASSERT_GE(clients.back(), 0);
            ASSERT_TRUE(SendAll(clients.back(), cVersionRequest));
        }
        for (int client : clients) {
            ASSERT_EQ(ReadUntilClosed(client, 10s).bytes, cVersionReply);
        }
        // The last slot: a whole request in one write, and at once a crowd
        // of silent connections that overfill the table.
        const int complete = Connect();
        ASSERT_GE(complete, 0);
        ASSERT_TRUE(SendAll(complete, cVersionRequest));
        for (int i = 0; i < 70; ++i) {
            clients.push_back(Connect(false));
            ASSERT_GE(clients.back(), 0);
        }
        const Received reply = ReadUntilClosed(complete, 10s);
        close(complete);
        answered += reply.bytes == cVersionReply ? 1 : 0;
        CloseAll(clients);
        ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors() == base; }, 10s)) << OpenDescriptors() - base;
    }
    EXPECT_EQ(answered, cRounds);
}

TEST_F(WebServerOnLoopback, BurstOfConnectionsIsQueuedWhileTheWorkerIsBusy)
{
    // The listener alone, no worker accepting: what the system queues.
    EventLogger::GetInstance();
    WebListener listener;
    ASSERT_TRUE(listener.IsListening());
    constexpr int cBurst = 200;
    std::vector<int> clients;
    for (int i = 0; i < cBurst; ++i) {
        clients.push_back(Connect(false));
        ASSERT_GE(clients.back(), 0);
    }
    // Made at once on loopback when queued; a dropped attempt is retried only
    // a second later.
    std::this_thread::sleep_for(300ms);
    int established = 0;
    for (int client : clients) {
        struct pollfd wait {client, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (poll(&wait, 1, 0) == 1 && getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
            error == 0) {
            ++established;
        }
    }
    EXPECT_EQ(established, cBurst);
    CloseAll(clients);
}

TEST_F(WebServerOnLoopback, StopWithOpenConnectionsIsQuickAndClosesThem)
{
    const int before = OpenDescriptors();
    WebServerLimits limits;
    limits.requestMs = 60000;
    Start(limits);
    const int running = OpenDescriptors();
    std::vector<int> clients;
    // One at a time, each accepted before the next: the descriptor count shows it.
    for (int i = 0; i < 100; ++i) {
        clients.push_back(Connect());
        ASSERT_GE(clients.back(), 0);
        ASSERT_TRUE(WaitUntil([&] { return OpenDescriptors() == running + 2 * (i + 1); }, 5s))
            << i << " " << OpenDescriptors() - running;
    }

    // Every descriptor the server holds is close-on-exec: a command the
    // service starts must not inherit the port or a client.
    if (DIR* list = opendir("/proc/self/fd")) {
        while (const struct dirent* entry = readdir(list)) {
            const int descriptor = atoi(entry->d_name);
            char target[64] = "";
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            if (entry->d_name[0] == '.' || readlink(path.c_str(), target, sizeof target - 1) <= 0) {
                continue;
            }
            const std::string kind = target;
            if (kind.rfind("socket:", 0) == 0 || kind.find("eventfd") != std::string::npos) {
                EXPECT_TRUE(fcntl(descriptor, F_GETFD) & FD_CLOEXEC) << descriptor << " " << kind;
            }
        }
        closedir(list);
    }

    const auto start = std::chrono::steady_clock::now();
    m_server->StopThread();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 250ms);
    EXPECT_EQ(OpenDescriptors(), running + 100);
    m_server.reset();
    EXPECT_EQ(OpenDescriptors(), before + 100);
    CloseAll(clients);
}

TEST_F(WebServerOnLoopback, SecondListenerOnThePortIsRefused)
{
    Start();
    CapturedLog log;
    auto second = std::make_unique<WebListener>();
    EXPECT_FALSE(second->IsListening());
    WebSocket refused(&m_handler, std::move(second));
    EXPECT_FALSE(refused.StartThread());
    EXPECT_NE(log.Take().find("Error: Unable to bind web socket: Address already in use\n"), std::string::npos);
    // The first keeps its port.
    EXPECT_EQ(Exchange(cVersionRequest), cVersionReply);
}

}  // namespace
