#pragma once
// Crowds of web clients on loopback for tests and benchmarks of the web port
// (the server in the process, or the service binary in a namespace), each
// kind driven by one thread (a crowd of newcomers also by a process of its
// own): attackers that idle, trickle or never read, a good client polling the
// version, a browser's asks, and readers of the largest page. Each ask ends
// in one of the outcomes Judge tells.
#include "core/Version.h"
#include "support/HttpClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace WebCrowd {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string cVersionBody = std::string("Version ") + VERSION;
const std::string cVersionReply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(cVersionBody.size()) +
                                  "\r\nContent-Type: text/html\r\n\r\n" + cVersionBody;
const std::string cVersionRequest = "GET /?version=1 HTTP/1.0\r\n\r\n";
const std::string cLargePageRequest = "GET /?fieldid=all HTTP/1.0\r\n\r\n";
const std::string cOneByte = "G";
// The reply to a request whose reply the server cannot hold whole now.
const std::string cBusyReply = "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\n\r\n";
using HttpClient::cEthernetSegment;

// How one ask of a client ended.
enum class Outcome {
    Whole,       // the server's close after the whole reply (any status but busy)
    Busy,        // the busy reply whole: answered, to ask again later
    Unanswered,  // not a byte of a reply
    Cut,         // a reply that ended short of its length, or was reset
};

// An ask's outcome from the first bytes of its reply (256 or more, for the
// head), the bytes it had in all, and whether the server ended it (a close,
// or a reset taken as the end).
inline Outcome Judge(const std::string& start, std::size_t bytes, bool ended)
{
    if (bytes == 0) {
        return Outcome::Unanswered;
    }
    const std::size_t headEnd = start.find("\r\n\r\n");
    const std::size_t lengthAt = start.find("Content-Length: ");
    bool whole = ended && headEnd != std::string::npos;
    if (whole && lengthAt != std::string::npos && lengthAt < headEnd) {
        whole = bytes == headEnd + 4 + std::strtoull(start.c_str() + lengthAt + 16, nullptr, 10);
    }
    if (!whole) {
        return Outcome::Cut;
    }
    return start == cBusyReply ? Outcome::Busy : Outcome::Whole;
}

// How a reply still open when its client stops stands.
enum class AtStop {
    UnderWay,  // the server may still send: none of the outcomes
    Closed,    // the server closed it: judged by what came
    Reset,     // the server reset it: cut, or unanswered
};

// What the system has already received of a reply still open when its
// client stops is read off at once, the client's pace being over, so that a
// reply the server has ended meanwhile counts as ended: a reader at its pace
// with received bytes still queued would reach the server's reset (or close)
// only after them, seconds later, and a client's thread that stops between
// an event and its read would not reach it at all. `take` gets each chunk.
// Bounded: what was received is bounded by the receive buffer, and a server
// still sending ends it at the first read that finds nothing waiting.
template <typename Take>
AtStop ReadOffAtStop(int descriptor, Take take)
{
    constexpr int cMostChunks = 1024;  // 64 MiB
    std::vector<char> chunk(65536);
    for (int read = 0; read < cMostChunks; ++read) {
        const ssize_t got = recv(descriptor, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got > 0) {
            take(chunk.data(), static_cast<std::size_t>(got));
        } else if (got == 0) {
            return AtStop::Closed;
        } else if (errno != EINTR) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? AtStop::UnderWay : AtStop::Reset;
        }
    }
    return AtStop::UnderWay;
}

// An ask's wait, the same for every client: from starting to connect to the
// first byte of its reply. A reply's first byte is when the server has taken
// the client in and answered; how long the rest takes is the client's own
// reading (a reader of the large page takes many seconds).
struct Waits {
    // Nearest-rank percentiles and the slowest, in ms; -1 when none.
    double medianMs = -1;
    double p90Ms = -1;
    double p99Ms = -1;
    double slowestMs = -1;
    std::size_t count = 0;

    std::string Text() const
    {
        if (count == 0) {
            return "no waits";
        }
        char text[160];
        std::snprintf(text, sizeof text, "waits median %.1f, 90%% %.1f, 99%% %.1f, slowest %.1f ms", medianMs, p90Ms,
                      p99Ms, slowestMs);
        return text;
    }
};

// A client's asks by their outcome; those still coming when the client
// stopped are under way, neither lost nor answered. With each ask that had
// a reply's first byte, its wait (see Waits).
struct Tally {
    int asks = 0;
    int whole = 0;
    int busy = 0;
    int unanswered = 0;
    int cut = 0;
    int underWay = 0;
    // A cell lasts seconds; past this many the rest are not kept, so a
    // client that asks flat out cannot grow it without bound.
    static constexpr std::size_t cMostWaits = 1 << 18;
    std::vector<float> waitsMs;

    void Add(Outcome outcome)
    {
        ++asks;
        whole += outcome == Outcome::Whole ? 1 : 0;
        busy += outcome == Outcome::Busy ? 1 : 0;
        unanswered += outcome == Outcome::Unanswered ? 1 : 0;
        cut += outcome == Outcome::Cut ? 1 : 0;
    }
    // The same, with the ask's start and its reply's first byte (the default
    // time point when none came).
    void Add(Outcome outcome, Clock::time_point asked, Clock::time_point firstByte)
    {
        Add(outcome);
        AddWait(asked, firstByte);
    }
    void AddUnderWay(Clock::time_point asked = {}, Clock::time_point firstByte = {})
    {
        ++asks;
        ++underWay;
        AddWait(asked, firstByte);
    }
    Tally& operator+=(const Tally& other)
    {
        asks += other.asks;
        whole += other.whole;
        busy += other.busy;
        unanswered += other.unanswered;
        cut += other.cut;
        underWay += other.underWay;
        const std::size_t room = cMostWaits - std::min(cMostWaits, waitsMs.size());
        waitsMs.insert(waitsMs.end(), other.waitsMs.begin(),
                       other.waitsMs.begin() + static_cast<std::ptrdiff_t>(std::min(room, other.waitsMs.size())));
        return *this;
    }
    // Asks the client lost: no answer, or a reply cut.
    int Lost() const { return unanswered + cut; }
    Waits WaitFigures() const
    {
        Waits figures;
        std::vector<float> sorted = waitsMs;
        std::sort(sorted.begin(), sorted.end());
        figures.count = sorted.size();
        if (sorted.empty()) {
            return figures;
        }
        // Nearest rank: the smallest wait that at least that share of the
        // waits are not above.
        const auto at = [&sorted](double share) {
            const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(sorted.size())));
            return static_cast<double>(sorted[std::max<std::size_t>(rank, 1) - 1]);
        };
        figures.medianMs = at(0.5);
        figures.p90Ms = at(0.9);
        figures.p99Ms = at(0.99);
        figures.slowestMs = sorted.back();
        return figures;
    }
    std::string Text() const
    {
        return std::to_string(asks) + " asks, " + std::to_string(whole) + " whole, " + std::to_string(busy) +
               " busy, " + std::to_string(unanswered) + " unanswered, " + std::to_string(cut) + " cut, " +
               std::to_string(underWay) + " under way; " + WaitFigures().Text();
    }

private:
    void AddWait(Clock::time_point asked, Clock::time_point firstByte)
    {
        if (asked == Clock::time_point() || firstByte == Clock::time_point()) {
            return;
        }
        if (waitsMs.empty()) {
            // Some thousands an ask at most every millisecond or so.
            waitsMs.reserve(4096);
        }
        if (waitsMs.size() < cMostWaits) {
            waitsMs.push_back(std::chrono::duration<float, std::milli>(firstByte - asked).count());
        }
    }
};

// Kilobytes of a "Vm..." line of /proc/<pid>/status, -1 when there is none.
inline long StatusKb(const char* name, const std::string& pid = "self")
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            return std::stol(line.substr(key.size()));
        }
    }
    return -1;
}

// A client's own thread, running while m_running holds; the owner joins it
// in its destructor, before the members the thread uses go.
class ClientThread {
protected:
    template <typename Run>
    void StartThread(Run run)
    {
        m_running = true;
        m_thread = std::thread(run);
    }
    void JoinThread()
    {
        m_running = false;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

// Client sockets driven by one thread through an epoll set.
class CrowdThread : protected ClientThread {
protected:
    // A fresh set, `open` called `count` times, then `run` on the thread.
    template <typename Open, typename Run>
    void StartWith(int count, Open open, Run run)
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < count; ++i) {
            open();
        }
        StartThread(run);
    }
    void CloseSet()
    {
        if (m_epoll >= 0) {
            close(m_epoll);
            m_epoll = -1;
        }
    }

    int m_epoll = -1;
};

// Many client sockets driven by one thread. Idle clients connect and send
// nothing; trickling ones send one byte and reconnect at once when the server
// closes; stalling ones ask for the large page and never read; answered ones
// ask for the version and then neither read nor close. With `reconnectMs`
// each closes and connects again that long after it connected, and heeds
// nothing else once its request has gone.
class Attackers : private CrowdThread {
public:
    enum class Kind { Idle, Trickle, NeverRead, Answered };

    Attackers(Kind kind, int count, int reconnectMs = 0) : m_kind(kind), m_count(count), m_reconnectMs(reconnectMs)
    {
    }
    ~Attackers() { Stop(); }

    void Start()
    {
        StartWith(m_count, [this] { Open(); }, [this] { Run(); });
    }
    void Stop()
    {
        JoinThread();
        for (const auto& entry : m_sockets) {
            int unread = 0;
            if (ioctl(entry.first, FIONREAD, &unread) == 0 && unread > 0) {
                ++m_repliesWaiting;
            }
            Conclude(entry.first);
            close(entry.first);
        }
        m_sockets.clear();
        CloseSet();
    }
    long Connections() const { return m_connections; }
    // After Stop: the clients a reply had started to reach, unread.
    int RepliesWaiting() const { return m_repliesWaiting; }
    // While running: the same, as the clients' thread last counted them
    // (every 50 ms or so).
    int RepliesWaitingNow() const { return m_repliesWaitingNow; }
    // After Stop, of answered clients: those that found the whole version
    // reply and the server's end waiting, and those whose connection was
    // reset instead; of clients that never read, those reset (the server cut
    // their reply), as each leaves or at Stop.
    int WholeReplies() const { return m_wholeReplies; }
    int ResetReplies() const { return m_resetReplies; }

private:
    struct Socket {
        bool sent = false;
        Clock::time_point opened;
    };

    // How the server has ended a connection the client is about to close.
    void Conclude(int descriptor)
    {
        if (m_kind == Kind::Answered) {
            TakeVersionReply(descriptor);
        } else if (m_kind == Kind::NeverRead) {
            // Read nothing: a reset shows without reading.
            int error = 0;
            socklen_t length = sizeof error;
            if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == ECONNRESET) {
                ++m_resetReplies;
            }
        }
    }

    void TakeVersionReply(int descriptor)
    {
        std::string reply;
        char chunk[4096];
        for (;;) {
            const ssize_t got = recv(descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0) {
                reply.append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0) {
                m_wholeReplies += reply == cVersionReply ? 1 : 0;
                return;
            } else if (errno != EINTR) {
                m_resetReplies += errno == ECONNRESET ? 1 : 0;
                return;
            }
        }
    }

    void Open()
    {
        const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (descriptor < 0) {
            return;
        }
        if (m_kind == Kind::NeverRead) {
            const int ethernet = cEthernetSegment;
            setsockopt(descriptor, IPPROTO_TCP, TCP_MAXSEG, &ethernet, sizeof ethernet);
        }
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(HttpClient::cServicePort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(descriptor, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS) {
            close(descriptor);
            return;
        }
        ++m_connections;
        // On loopback the connection is usually made by now: the request goes
        // at once, before the server can see the client silent.
        const bool sent = SendRequest(descriptor);
        m_sockets[descriptor] = Socket{sent, Clock::now()};
        if (HeedsNothing() && sent) {
            return;
        }
        struct epoll_event event {};
        event.events = sent ? EPOLLRDHUP : (EPOLLOUT | EPOLLRDHUP);
        event.data.fd = descriptor;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, descriptor, &event);
    }

    // Not even the server's close, once the request has gone.
    bool HeedsNothing() const { return m_kind == Kind::Answered || m_reconnectMs > 0; }

    void Close(int descriptor)
    {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, descriptor, nullptr);
        close(descriptor);
        m_sockets.erase(descriptor);
    }

    // True when what this kind sends has gone (idle clients send nothing).
    bool SendRequest(int descriptor)
    {
        if (m_kind == Kind::Idle) {
            return true;
        }
        const std::string& request = m_kind == Kind::Trickle    ? cOneByte
                                     : m_kind == Kind::Answered ? cVersionRequest
                                                                : cLargePageRequest;
        return send(descriptor, request.data(), request.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(request.size());
    }

    void Run()
    {
        std::vector<struct epoll_event> events(1024);
        std::vector<int> due;
        auto nextCount = Clock::now();
        while (m_running) {
            const int ready = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 50);
            for (int i = 0; i < ready; ++i) {
                const int descriptor = events[i].data.fd;
                const uint32_t what = events[i].events;
                if ((what & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
                    Close(descriptor);
                    if (m_kind != Kind::Idle) {
                        Open();
                    }
                    continue;
                }
                if ((what & EPOLLOUT) != 0 && !m_sockets[descriptor].sent) {
                    m_sockets[descriptor].sent = true;
                    SendRequest(descriptor);
                    // From now on only the server's close matters, if that.
                    struct epoll_event event {};
                    event.events = EPOLLRDHUP;
                    event.data.fd = descriptor;
                    epoll_ctl(m_epoll, HeedsNothing() ? EPOLL_CTL_DEL : EPOLL_CTL_MOD, descriptor, &event);
                }
            }
            if (m_reconnectMs > 0) {
                const auto now = Clock::now();
                due.clear();
                for (const auto& entry : m_sockets) {
                    if (now - entry.second.opened >= std::chrono::milliseconds(m_reconnectMs)) {
                        due.push_back(entry.first);
                    }
                }
                for (int descriptor : due) {
                    Conclude(descriptor);
                    Close(descriptor);
                    Open();
                }
            }
            if (Clock::now() >= nextCount) {
                nextCount = Clock::now() + 50ms;
                int waiting = 0;
                for (const auto& entry : m_sockets) {
                    int unread = 0;
                    waiting += ioctl(entry.first, FIONREAD, &unread) == 0 && unread > 0 ? 1 : 0;
                }
                m_repliesWaitingNow = waiting;
            }
        }
    }

    const Kind m_kind;
    const int m_count;
    const int m_reconnectMs;
    std::atomic<long> m_connections{0};
    int m_repliesWaiting = 0;
    std::atomic<int> m_repliesWaitingNow{0};
    int m_wholeReplies = 0;
    int m_resetReplies = 0;
    std::unordered_map<int, Socket> m_sockets;
};

// Clients of the large page, driven by the calling thread: each connects
// `gapMs` after the one before, asks, reads up to `readLimit` bytes (all when
// 0) at most `chunkBytes` a turn of `turnMs` when that is set, and when it
// has stopped reading holds its connection until `holdMs` after it connected.
// Each reply is then whole, the busy reply, or cut.
class PageReaders {
public:
    struct Options {
        int count = 0;
        int gapMs = 0;
        int receiveBuffer = 0;  // the system's default when 0
        std::size_t readLimit = 0;
        int holdMs = 0;
        std::size_t chunkBytes = 0;
        int turnMs = 2;
        // The loopback address the clients connect from, when not 127.0.0.1.
        const char* from = nullptr;
    };
    explicit PageReaders(Options options) : m_options(options) {}
    ~PageReaders()
    {
        for (Client& client : m_clients) {
            if (client.descriptor >= 0) {
                close(client.descriptor);
            }
        }
    }

    // Until every client is done, or the limit.
    void Run(std::chrono::milliseconds limit)
    {
        const int poller = epoll_create1(EPOLL_CLOEXEC);
        const auto start = Clock::now();
        const auto deadline = start + limit;
        std::vector<char> chunk(65536);
        std::vector<struct epoll_event> events(512);
        while (Clock::now() < deadline && !m_stop) {
            while (static_cast<int>(m_clients.size()) < m_options.count &&
                   Clock::now() >= start + std::chrono::milliseconds(m_options.gapMs) *
                                               static_cast<int>(m_clients.size())) {
                Open(poller);
            }
            const int ready = epoll_wait(poller, events.data(), static_cast<int>(events.size()), 5);
            for (int i = 0; i < ready; ++i) {
                Client& client = m_clients[static_cast<std::size_t>(events[i].data.u32)];
                Read(poller, client, chunk);
            }
            if (m_markWanted.exchange(false)) {
                for (Client& client : m_clients) {
                    client.mark = client.bytes;
                }
                m_marked = true;
            }
            if (m_marked) {
                int on = 0;
                for (const Client& client : m_clients) {
                    on += client.descriptor < 0 || client.bytes >= client.mark + m_onBytes ? 1 : 0;
                }
                m_readOn = on;
            }
            bool done = static_cast<int>(m_clients.size()) == m_options.count;
            for (Client& client : m_clients) {
                if (client.descriptor < 0) {
                    continue;
                }
                const bool holding = m_options.readLimit > 0 && client.bytes >= m_options.readLimit;
                if (holding && Clock::now() >= client.opened + std::chrono::milliseconds(m_options.holdMs)) {
                    close(client.descriptor);
                    client.descriptor = -1;
                    continue;
                }
                done = false;
            }
            if (done) {
                break;
            }
            if (m_options.chunkBytes > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(m_options.turnMs));
            }
        }
        close(poller);
        m_finished = true;
    }
    // Run has returned (may be asked from another thread).
    bool Finished() const { return m_finished; }
    // From another thread: Run returns at its next turn.
    void Stop() { m_stop = true; }
    // Set before Run: ReadPastOrEnded() then counts the clients that have
    // read at least `bytes` or ended before (may be asked from another thread
    // while Run goes on).
    void CountReadPast(std::size_t bytes) { m_pastBytes = bytes; }
    int ReadPastOrEnded() const { return m_readPast; }
    // From another thread: ReadOnOrEnded() then counts the clients that have
    // read `bytes` more than they had at Run's next turn, or ended by then or
    // since; -1 until that turn.
    void CountReadOn(std::size_t bytes)
    {
        m_readOn = -1;
        m_onBytes = bytes;
        m_markWanted = true;
    }
    int ReadOnOrEnded() const { return m_readOn; }

    int Whole() const { return Count(Outcome::Whole); }
    int Busy() const { return Count(Outcome::Busy); }
    int Cut() const { return m_options.count - Whole() - Busy(); }
    // Of those cut: the ones whose reply the server ended, and the ones still
    // open when Run returned.
    int EndedShort() const
    {
        int count = 0;
        for (const Client& client : m_clients) {
            count += client.closed && Of(client) == Outcome::Cut ? 1 : 0;
        }
        return count;
    }
    int StillOpen() const
    {
        int count = 0;
        for (const Client& client : m_clients) {
            count += client.descriptor >= 0 ? 1 : 0;
        }
        return count;
    }

private:
    enum class Outcome { Whole, Busy, Cut };
    struct Client {
        int descriptor = -1;
        Clock::time_point opened;
        std::string start;  // the first bytes, for the head
        std::size_t bytes = 0;
        std::size_t mark = 0;
        bool closed = false;
    };

    void Open(int poller)
    {
        Client client;
        client.opened = Clock::now();
        client.descriptor =
            HttpClient::ConnectAsPeer(m_options.receiveBuffer, HttpClient::cServicePort, m_options.from);
        if (client.descriptor >= 0 && HttpClient::SendAll(client.descriptor, cLargePageRequest)) {
            struct epoll_event event {};
            event.events = EPOLLIN;
            event.data.u32 = static_cast<uint32_t>(m_clients.size());
            epoll_ctl(poller, EPOLL_CTL_ADD, client.descriptor, &event);
        } else if (client.descriptor >= 0) {
            close(client.descriptor);
            client.descriptor = -1;
        }
        if (client.descriptor < 0 && m_pastBytes > 0) {
            ++m_readPast;
        }
        m_clients.push_back(std::move(client));
    }

    void Read(int poller, Client& client, std::vector<char>& chunk)
    {
        std::size_t room = m_options.chunkBytes > 0 ? m_options.chunkBytes : chunk.size();
        if (m_options.readLimit > 0) {
            room = std::min(room, m_options.readLimit - client.bytes);
        }
        const ssize_t got = recv(client.descriptor, chunk.data(), room, MSG_DONTWAIT);
        if (got > 0) {
            const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(got), 256 - std::min<std::size_t>(client.start.size(), 256));
            client.start.append(chunk.data(), kept);
            const bool pastBefore = client.bytes >= m_pastBytes;
            client.bytes += static_cast<std::size_t>(got);
            if (m_pastBytes > 0 && !pastBefore && client.bytes >= m_pastBytes) {
                ++m_readPast;
            }
            if (m_options.readLimit > 0 && client.bytes >= m_options.readLimit) {
                // From now on the client only holds its connection.
                epoll_ctl(poller, EPOLL_CTL_DEL, client.descriptor, nullptr);
            }
            return;
        }
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        client.closed = true;
        if (m_pastBytes > 0 && client.bytes < m_pastBytes) {
            ++m_readPast;
        }
        epoll_ctl(poller, EPOLL_CTL_DEL, client.descriptor, nullptr);
        close(client.descriptor);
        client.descriptor = -1;
    }

    static Outcome Of(const Client& client)
    {
        static const std::string cOk = "HTTP/1.0 200 OK\r\nContent-Length: ";
        const std::size_t headEnd = client.start.find("\r\n\r\n");
        if (client.closed && client.start.compare(0, cOk.size(), cOk) == 0 && headEnd != std::string::npos &&
            client.bytes == headEnd + 4 + std::strtoull(client.start.c_str() + cOk.size(), nullptr, 10)) {
            return Outcome::Whole;
        }
        if (client.closed && client.start == cBusyReply) {
            return Outcome::Busy;
        }
        return Outcome::Cut;
    }
    int Count(Outcome outcome) const
    {
        int count = 0;
        for (const Client& client : m_clients) {
            count += Of(client) == outcome ? 1 : 0;
        }
        return count;
    }

    const Options m_options;
    std::vector<Client> m_clients;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_stop{false};
    std::size_t m_pastBytes = 0;
    std::atomic<int> m_readPast{0};
    std::atomic<bool> m_markWanted{false};
    std::atomic<std::size_t> m_onBytes{0};
    bool m_marked = false;
    std::atomic<int> m_readOn{-1};
};

// Connections from 127.0.0.2 (another client than the rest) that ask for the
// largest page one after the other, never two within `gap` (each its own
// copy), and take 2 kB of it every 2 s through a 2 kB receive buffer.
class SlowClients {
public:
    ~SlowClients()
    {
        for (const Client& client : m_clients) {
            close(client.descriptor);
        }
    }
    void Run(int count, std::chrono::milliseconds gap, std::chrono::milliseconds limit)
    {
        const auto start = Clock::now();
        auto nextTake = start;
        auto nextOpen = start;
        while (Clock::now() < start + limit) {
            if (static_cast<int>(m_clients.size()) < count && Clock::now() >= nextOpen) {
                nextOpen = Clock::now() + gap;
                const int descriptor = HttpClient::ConnectAsPeer(2048, HttpClient::cServicePort, "127.0.0.2");
                if (descriptor >= 0 && HttpClient::SendAll(descriptor, cLargePageRequest)) {
                    Client client;
                    client.descriptor = descriptor;
                    client.asked = Clock::now();
                    m_clients.push_back(std::move(client));
                } else if (descriptor >= 0) {
                    close(descriptor);
                }
            }
            if (Clock::now() >= nextTake) {
                nextTake += 2s;
                for (Client& client : m_clients) {
                    Take(client);
                }
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    // After Run: those whose reply was still under way, and those refused.
    int Holding() const
    {
        int count = 0;
        for (const Client& client : m_clients) {
            count += !client.ended && client.start.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 ? 1 : 0;
        }
        return count;
    }
    int Busy() const
    {
        int count = 0;
        for (const Client& client : m_clients) {
            count += client.start == cBusyReply ? 1 : 0;
        }
        return count;
    }
    // After Run, of those given a 200: the seconds from asking to the
    // server's end of each reply that ended (seen at the next take).
    std::vector<double> EndedAfter() const
    {
        std::vector<double> seconds;
        for (const Client& client : m_clients) {
            if (client.ended && client.start.rfind("HTTP/1.0 200 OK\r\n", 0) == 0) {
                seconds.push_back(std::chrono::duration<double>(client.endSeen - client.asked).count());
            }
        }
        return seconds;
    }

private:
    struct Client {
        int descriptor = -1;
        std::string start;
        bool ended = false;
        Clock::time_point asked;
        Clock::time_point endSeen;
    };
    static void Take(Client& client)
    {
        if (client.ended) {
            return;
        }
        char chunk[2048];
        const ssize_t got = recv(client.descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            client.start.append(chunk, std::min<std::size_t>(static_cast<std::size_t>(got), 256));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            client.ended = true;
            client.endSeen = Clock::now();
        }
    }
    std::vector<Client> m_clients;
};

// One client, from the loopback address `from`, holding five copies of the
// largest page (7.85 MB of its 8 MiB share on a busy boat), each its own:
// every connection asks once the reply to the one before has started and no
// copy of it can be shared any more, then reads `bytesPerTurn` every 0.2 s
// through a 2 kB receive buffer.
class ShareHolders {
public:
    // `afterEach`, when set, runs once each reply has started.
    ShareHolders(const char* from, std::size_t bytesPerTurn, std::function<void()> afterEach = nullptr)
        : m_bytesPerTurn(bytesPerTurn)
    {
        for (int i = 0; i < 5; ++i) {
            const int holder = HttpClient::ConnectAsPeer(2048, HttpClient::cServicePort, from);
            if (holder < 0) {
                return;
            }
            m_holders.push_back(holder);
            m_ended.push_back(false);
            struct pollfd started {holder, POLLIN, 0};
            if (!HttpClient::SendAll(holder, cLargePageRequest) || poll(&started, 1, 10000) != 1) {
                return;
            }
            char status[17];
            if (recv(holder, status, sizeof status, MSG_PEEK) != sizeof status ||
                std::string(status, sizeof status) != "HTTP/1.0 200 OK\r\n") {
                return;
            }
            if (afterEach) {
                afterEach();
            }
            // Past the server's sharing of a page just built.
            std::this_thread::sleep_for(200ms);
        }
        m_holding = true;
        m_running = true;
        m_thread = std::thread([this] { Read(); });
    }
    ~ShareHolders()
    {
        End();
        for (const int holder : m_holders) {
            close(holder);
        }
    }
    // Five replies have started.
    bool Holding() const { return m_holding; }
    // Reading stops; the connections stay open until the holders go.
    void End()
    {
        m_running = false;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    // After End: the replies the server has not ended.
    int StillOpen() const { return static_cast<int>(std::count(m_ended.begin(), m_ended.end(), false)); }

private:
    void Read()
    {
        std::vector<char> chunk(m_bytesPerTurn);
        while (m_running) {
            for (std::size_t i = 0; i < m_holders.size(); ++i) {
                const ssize_t got = m_ended[i] ? 1 : recv(m_holders[i], chunk.data(), chunk.size(), MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    m_ended[i] = true;
                }
            }
            std::this_thread::sleep_for(200ms);
        }
    }

    const std::size_t m_bytesPerTurn;
    std::vector<int> m_holders;
    std::vector<bool> m_ended;
    bool m_holding = false;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

// One version request every `period` (100 ms unless told); an answer
// counts when the whole reply has come within 1 s of starting to connect.
// Each ask is given up `limit` after it started, from 127.0.0.1 or the
// loopback address `from`.
class GoodClient : private ClientThread {
public:
    explicit GoodClient(std::chrono::milliseconds limit = std::chrono::milliseconds(1000), const char* from = nullptr,
                        unsigned short port = HttpClient::cServicePort,
                        std::chrono::milliseconds period = std::chrono::milliseconds(100))
        : m_limit(limit), m_from(from), m_port(port), m_period(period)
    {
    }
    ~GoodClient() { Stop(); }
    void Start() { StartThread([this] { Run(); }); }
    void Stop() { JoinThread(); }
    int Asked() const { return m_asked; }
    int Answered() const { return m_answered; }
    // The longest wait for a whole reply; one that had none counts as the
    // limit.
    long WorstMs() const { return m_worstMs; }
    // After Stop: every ask by its outcome.
    const WebCrowd::Tally& Tally() const { return m_tally; }
    // Of the asks not answered: those whose connection was not even made
    // within the limit (a connection attempt dropped is tried again only
    // after a second).
    int Unconnected() const { return m_unconnected; }
    // The longest any connection took to be made, answered or not.
    long WorstConnectMs() const { return m_worstConnectMs; }

private:
    void Run()
    {
        auto next = Clock::now();
        while (m_running) {
            const auto start = Clock::now();
            bool answered = false;
            long connectMs = -1;
            Clock::time_point firstByte;
            const Outcome outcome = AskOnce(start + m_limit, answered, connectMs, firstByte);
            m_tally.Add(outcome, start, firstByte);
            m_unconnected += !answered && connectMs < 0 ? 1 : 0;
            m_worstConnectMs = std::max(m_worstConnectMs.load(),
                                        connectMs < 0 ? static_cast<long>(m_limit.count()) : connectMs);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            const long ms = static_cast<long>(took.count());
            ++m_asked;
            m_answered += answered && (m_limit <= 1s || took < 1s) ? 1 : 0;
            m_worstMs = std::max(m_worstMs.load(), answered ? ms : static_cast<long>(m_limit.count()));
            next += m_period;
            std::this_thread::sleep_until(std::max(next, Clock::now()));
        }
    }

    static bool WaitFor(int descriptor, short events, Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        struct pollfd wait {descriptor, events, 0};
        return poll(&wait, 1, static_cast<int>(left)) > 0;
    }

    // The ask's outcome; `answered` when it was the version reply whole.
    // `connectMs` is how long the connection took to be made, -1 when it was
    // not within the deadline; `firstByte` when the reply's first came.
    Outcome AskOnce(Clock::time_point deadline, bool& answered, long& connectMs, Clock::time_point& firstByte) const
    {
        const auto start = Clock::now();
        const int client = HttpClient::Connect(false, m_port, m_from);
        if (client < 0) {
            return Outcome::Unanswered;
        }
        std::string reply;
        bool closed = false;
        int error = 0;
        socklen_t length = sizeof error;
        const bool connected = WaitFor(client, POLLOUT, deadline) &&
                               getsockopt(client, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        if (connected) {
            connectMs = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        }
        if (connected && send(client, cVersionRequest.data(), cVersionRequest.size(), MSG_NOSIGNAL) ==
                             static_cast<ssize_t>(cVersionRequest.size())) {
            char chunk[4096];
            while (!closed && WaitFor(client, POLLIN, deadline)) {
                const ssize_t got = recv(client, chunk, sizeof chunk, 0);
                if (got > 0) {
                    if (reply.empty()) {
                        firstByte = Clock::now();
                    }
                    reply.append(chunk, static_cast<std::size_t>(got));
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    closed = true;
                }
            }
        }
        close(client);
        answered = closed && reply == cVersionReply;
        return Judge(reply, reply.size(), closed);
    }

    const std::chrono::milliseconds m_limit;
    const char* const m_from;
    const unsigned short m_port;
    const std::chrono::milliseconds m_period;
    std::atomic<int> m_asked{0};
    std::atomic<int> m_answered{0};
    std::atomic<long> m_worstMs{0};
    WebCrowd::Tally m_tally;
    std::atomic<int> m_unconnected{0};
    std::atomic<long> m_worstConnectMs{0};
};

// `count` connections from the loopback address `from`, driven by one
// thread, each asking `request`, reading the reply to the server's end and
// asking again on a fresh connection `pause` later (at once when 0): a client
// that keeps asking whatever it is told. Given several requests, each fresh
// connection asks the next of them in turn. The answers are tallied by their
// status; at Stop a reply still open is read off (ReadOffAtStop).
class Askers : private CrowdThread {
public:
    Askers(int count, std::string request, const char* from,
           std::chrono::milliseconds pause = std::chrono::milliseconds(0))
        : Askers(count, std::vector<std::string>{std::move(request)}, from, pause)
    {
    }
    Askers(int count, std::vector<std::string> requests, const char* from,
           std::chrono::milliseconds pause = std::chrono::milliseconds(0),
           unsigned short port = HttpClient::cServicePort)
        : m_count(count), m_requests(std::move(requests)), m_from(from), m_pause(pause), m_port(port)
    {
    }
    ~Askers() { Stop(); }

    void Start()
    {
        StartWith(m_count, [this] { Open(); }, [this] { Run(); });
    }
    void Stop()
    {
        JoinThread();
        std::vector<int> open;
        for (const auto& entry : m_replies) {
            open.push_back(entry.first);
        }
        for (const int descriptor : open) {
            Reply& reply = m_replies[descriptor];
            const AtStop stands = reply.sent ? ReadOffAtStop(descriptor, [&reply](const char* bytes, std::size_t count) {
                Take(reply, bytes, count);
            })
                                             : AtStop::UnderWay;
            if (stands == AtStop::UnderWay) {
                m_tally.AddUnderWay(reply.opened, reply.firstByte);
                close(descriptor);
                m_replies.erase(descriptor);
            } else {
                Finish(descriptor, stands == AtStop::Closed);
            }
        }
        m_replies.clear();
        CloseSet();
    }
    // After Stop: every ask by its outcome.
    const WebCrowd::Tally& Tally() const { return m_tally; }
    // Replies that came whole: "200 OK", the busy reply, and anything else
    // (a reset, another status).
    int Ok() const { return m_ok; }
    int Busy() const { return m_busy; }
    int Other() const { return m_other; }
    // Of the others: asks that ended with no byte of a reply (closed or reset
    // unanswered), and replies that ended short of their length.
    int Unanswered() const { return m_unanswered; }
    int Cut() const { return m_cut; }

private:
    void Open()
    {
        const auto opened = Clock::now();
        const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (descriptor < 0) {
            return;
        }
        const int segment = cEthernetSegment;
        setsockopt(descriptor, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        struct sockaddr_in source {};
        source.sin_family = AF_INET;
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (inet_pton(AF_INET, m_from, &source.sin_addr) != 1 ||
            bind(descriptor, reinterpret_cast<struct sockaddr*>(&source), sizeof source) != 0 ||
            (connect(descriptor, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 &&
             errno != EINPROGRESS)) {
            close(descriptor);
            return;
        }
        Reply reply;
        reply.request = m_requests[m_nextRequest];
        reply.opened = opened;
        m_replies[descriptor] = std::move(reply);
        m_nextRequest = (m_nextRequest + 1) % m_requests.size();
        struct epoll_event event {};
        event.events = EPOLLOUT;
        event.data.fd = descriptor;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, descriptor, &event);
    }

    void Finish(int descriptor, bool closed)
    {
        const Reply& reply = m_replies[descriptor];
        // Whole: closed by the server once all its Content-Length has come.
        const Outcome outcome = Judge(reply.start, reply.bytes, closed);
        m_tally.Add(outcome, reply.opened, reply.firstByte);
        if (outcome == Outcome::Whole && reply.start.rfind("HTTP/1.0 200 OK\r\n", 0) == 0) {
            ++m_ok;
        } else if (outcome == Outcome::Busy) {
            ++m_busy;
        } else {
            ++m_other;
            m_unanswered += outcome == Outcome::Unanswered ? 1 : 0;
            m_cut += outcome == Outcome::Cut ? 1 : 0;
        }
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, descriptor, nullptr);
        close(descriptor);
        m_replies.erase(descriptor);
        m_due.push_back(Clock::now() + m_pause);
    }

    void Run()
    {
        // The client's machine is not the server's: here it takes only what
        // the server leaves of the processors, as asking flat out it would
        // starve the server's thread, niced below the others.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
        std::vector<struct epoll_event> events(512);
        std::vector<char> chunk(65536);
        while (m_running) {
            const int ready = epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), m_due.empty() ? 50 : 5);
            for (int i = 0; i < ready; ++i) {
                const int descriptor = events[i].data.fd;
                Reply& reply = m_replies[descriptor];
                if (!reply.sent) {
                    reply.sent = true;
                    if (send(descriptor, reply.request.data(), reply.request.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(reply.request.size())) {
                        Finish(descriptor, false);
                        continue;
                    }
                    struct epoll_event event {};
                    event.events = EPOLLIN;
                    event.data.fd = descriptor;
                    epoll_ctl(m_epoll, EPOLL_CTL_MOD, descriptor, &event);
                    continue;
                }
                const ssize_t got = recv(descriptor, chunk.data(), chunk.size(), MSG_DONTWAIT);
                if (got > 0) {
                    if (reply.bytes == 0) {
                        reply.firstByte = Clock::now();
                    }
                    Take(reply, chunk.data(), static_cast<std::size_t>(got));
                } else if (got == 0) {
                    Finish(descriptor, true);
                } else if (errno != EAGAIN && errno != EINTR) {
                    Finish(descriptor, false);
                }
            }
            // The due ones in the order they became due.
            const auto now = Clock::now();
            std::size_t opened = 0;
            while (opened < m_due.size() && m_due[opened] <= now) {
                Open();
                ++opened;
            }
            m_due.erase(m_due.begin(), m_due.begin() + static_cast<std::ptrdiff_t>(opened));
        }
    }

    struct Reply {
        bool sent = false;
        std::string request;
        std::string start;  // the first bytes, for the status
        std::size_t bytes = 0;
        Clock::time_point opened;
        Clock::time_point firstByte;
    };
    static void Take(Reply& reply, const char* bytes, std::size_t count)
    {
        reply.bytes += count;
        reply.start.append(bytes, std::min(count, 256 - std::min<std::size_t>(reply.start.size(), 256)));
    }
    const int m_count;
    const std::vector<std::string> m_requests;
    std::size_t m_nextRequest = 0;
    const char* const m_from;
    const std::chrono::milliseconds m_pause;
    const unsigned short m_port;
    WebCrowd::Tally m_tally;
    // When the connections that have had their answer ask again.
    std::vector<Clock::time_point> m_due;
    std::atomic<int> m_ok{0};
    std::atomic<int> m_busy{0};
    std::atomic<int> m_other{0};
    std::atomic<int> m_unanswered{0};
    std::atomic<int> m_cut{0};
    std::unordered_map<int, Reply> m_replies;
};

// One of a browser's asks: its reply, when it started to connect and when
// the reply's first byte came (the default time point when none did).
struct BrowserAsk {
    HttpClient::Received reply;
    Clock::time_point asked;
    Clock::time_point firstByte;
};

// A browser asking several things of the server at once: a connection from
// the loopback address `from` for each of `requests`, each sending its
// request as soon as it is made, then the replies read together, each to the
// server's end (30 s at most). The asks in the order made; one whose
// connection could not be made or take its request has an empty reply, not
// closed.
inline std::vector<BrowserAsk> AskTogether(const char* from, const std::vector<std::string>& requests,
                                           unsigned short port = HttpClient::cServicePort)
{
    std::vector<BrowserAsk> asks(requests.size());
    std::vector<int> clients;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        asks[i].asked = Clock::now();
        int client = HttpClient::ConnectAsPeer(0, port, from);
        if (client >= 0 && !HttpClient::SendAll(client, requests[i])) {
            close(client);
            client = -1;
        }
        clients.push_back(client);
    }
    // Read together, so that each reply's first byte is seen when it comes,
    // not after the replies before it.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    std::vector<struct pollfd> waits;
    std::vector<std::size_t> of;
    char chunk[65536];
    for (;;) {
        waits.clear();
        of.clear();
        for (std::size_t i = 0; i < clients.size(); ++i) {
            if (clients[i] >= 0) {
                waits.push_back({clients[i], POLLIN, 0});
                of.push_back(i);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (waits.empty() || left <= 0) {
            break;
        }
        if (poll(waits.data(), waits.size(), static_cast<int>(left)) <= 0) {
            continue;
        }
        for (std::size_t k = 0; k < waits.size(); ++k) {
            if (waits[k].revents == 0) {
                continue;
            }
            BrowserAsk& ask = asks[of[k]];
            const ssize_t got = recv(waits[k].fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0) {
                if (ask.reply.bytes.empty()) {
                    ask.firstByte = Clock::now();
                }
                ask.reply.bytes.append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                ask.reply.closed = true;
                close(clients[of[k]]);
                clients[of[k]] = -1;
            }
        }
    }
    for (const int client : clients) {
        if (client >= 0) {
            close(client);
        }
    }
    return asks;
}

// `count` connections asking `request` at once: the replies that came whole
// and equal to `expected`.
inline int AskAtOnce(const char* from, int count, const std::string& request, const std::string& expected)
{
    int answered = 0;
    for (const BrowserAsk& ask : AskTogether(from, std::vector<std::string>(count, request))) {
        answered += ask.reply.closed && ask.reply.bytes == expected ? 1 : 0;
    }
    return answered;
}

// A browser's rounds on its own thread: `requests` asked at once (AskTogether),
// every reply read, then the next round `pause` later.
class BrowserRounds : private ClientThread {
public:
    BrowserRounds(const char* from, std::vector<std::string> requests,
                  std::chrono::milliseconds pause = std::chrono::milliseconds(200),
                  unsigned short port = HttpClient::cServicePort)
        : m_from(from), m_requests(std::move(requests)), m_pause(pause), m_port(port)
    {
    }
    ~BrowserRounds() { Stop(); }
    void Start() { StartThread([this] { Run(); }); }
    // Ends after the round under way (its replies end within 30 s).
    void Stop() { JoinThread(); }
    int Rounds() const { return m_rounds; }
    // After Stop: every ask by its outcome.
    const WebCrowd::Tally& Tally() const { return m_tally; }

private:
    void Run()
    {
        while (m_running) {
            for (const BrowserAsk& ask : AskTogether(m_from, m_requests, m_port)) {
                m_tally.Add(Judge(ask.reply.bytes, ask.reply.bytes.size(), ask.reply.closed), ask.asked,
                            ask.firstByte);
            }
            ++m_rounds;
            const auto next = Clock::now() + m_pause;
            while (m_running && Clock::now() < next) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }

    const char* const m_from;
    const std::vector<std::string> m_requests;
    const std::chrono::milliseconds m_pause;
    const unsigned short m_port;
    std::atomic<int> m_rounds{0};
    WebCrowd::Tally m_tally;
};

// The loopback address of a crowd's client `index` (from 0): 127.0.1.1 to
// 127.0.1.254 for the first 254, then 127.16.0.1 on, 254 to each /24 (all of
// 127/8 is this host's).
inline std::string CrowdAddress(int index)
{
    if (index < 254) {
        return "127.0.1." + std::to_string(1 + index);
    }
    const int beyond = index - 254;
    return "127." + std::to_string(16 + beyond / (254 * 256)) + "." + std::to_string(beyond / 254 % 256) + "." +
           std::to_string(1 + beyond % 254);
}

// A crowd of newcomers, each from the next of `addresses` loopback addresses
// (CrowdAddress from `firstAddress` on, so that crowds run together can have
// addresses apart; or all from the one address `from`), that either ask for the large page and never read, or
// connect and send nothing. They come `perSecond` spread evenly (none in a
// burst after a late turn), or `burst` at once every `burstEveryMs`, and
// `burstOnCall` at once on each call of Burst(). The newest `keep` stay open,
// the oldest closed beyond: closing one would free its slot. Whatever the
// server does with them, they heed nothing but their own count.
//
// Driven by one thread, or by a process of its own (forked, holding none of
// the parent's descriptors), so that short of processor time the crowd is
// starved as another machine's would be, not the clients beside it. Either
// ends by itself `lifetime` after Start at the latest, a process also with
// its parent.
class Crowd {
public:
    enum class Kind { NeverRead, Silent };
    struct Options {
        Kind kind = Kind::NeverRead;
        int perSecond = 0;
        int burst = 0;
        int burstEveryMs = 0;
        int addresses = 1;
        int firstAddress = 0;
        const char* from = nullptr;
        std::size_t keep = 2048;
        int burstOnCall = 0;
        bool ownProcess = false;
        unsigned short port = HttpClient::cServicePort;
        std::chrono::seconds lifetime{120};
    };

    explicit Crowd(const Options& options) : m_options(options)
    {
        m_options.addresses = std::max(1, m_options.addresses);
        void* shared = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        m_shared = shared == MAP_FAILED ? nullptr : new (shared) Shared();
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;
    ~Crowd()
    {
        Stop();
        if (m_shared) {
            m_shared->~Shared();
            munmap(m_shared, sizeof(Shared));
        }
    }

    void Start()
    {
        if (!m_shared || m_started) {
            return;
        }
        m_started = true;
        m_shared->running = true;
        if (!m_options.ownProcess) {
            m_thread = std::thread([this] { Run(); });
            return;
        }
        const pid_t parent = getpid();
        m_child = fork();
        if (m_child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(0);
            }
            // The parent's sockets (a server's among them) are its own.
            syscall(SYS_close_range, 3u, ~0u, 0u);
            Run();
            _exit(0);
        }
        if (m_child < 0) {
            m_shared->running = false;
        }
    }
    void Stop()
    {
        if (!m_shared) {
            return;
        }
        m_shared->running = false;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_child > 0) {
            const auto deadline = Clock::now() + std::chrono::seconds(5);
            while (waitpid(m_child, nullptr, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    kill(m_child, SIGKILL);
                    waitpid(m_child, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            m_child = -1;
        }
    }
    // `burstOnCall` newcomers at once, as soon as the crowd's next turn.
    void Burst()
    {
        if (m_shared) {
            ++m_shared->burstsWanted;
        }
    }
    // The newcomers that asked (never-readers) or connected (silent), so far.
    long Connections() const { return m_shared ? m_shared->connections.load() : 0; }
    // Those that could not connect or send their request.
    long Failed() const { return m_shared ? m_shared->failed.load() : 0; }
    // Waits until that many have come, `limit` at most.
    bool WaitForConnections(long count, std::chrono::milliseconds limit) const
    {
        const auto deadline = Clock::now() + limit;
        while (Connections() < count && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return Connections() >= count;
    }
    const Options& Settings() const { return m_options; }

private:
    // Between the crowd's thread or process and its owner.
    struct Shared {
        std::atomic<bool> running{false};
        std::atomic<long> connections{0};
        std::atomic<long> failed{0};
        std::atomic<int> burstsWanted{0};
    };

    void Run()
    {
        const int poller = epoll_create1(EPOLL_CLOEXEC);
        std::deque<int> open;
        std::vector<struct epoll_event> events(256);
        long turn = 0;
        int burstsDone = 0;
        const auto start = Clock::now();
        const auto end = start + m_options.lifetime;
        auto next = start;
        const auto period = m_options.perSecond > 0 ? std::chrono::microseconds(1000000 / m_options.perSecond)
                                                    : std::chrono::milliseconds(std::max(1, m_options.burstEveryMs));
        const int each = m_options.perSecond > 0 ? 1 : m_options.burst;
        while (m_shared->running && Clock::now() < end) {
            int due = 0;
            const auto now = Clock::now();
            if (each > 0) {
                while (now >= next) {
                    due += each;
                    next += period;
                }
                if (now > next + std::chrono::milliseconds(100)) {
                    next = now;
                }
            }
            const int wanted = m_shared->burstsWanted;
            due += (wanted - burstsDone) * m_options.burstOnCall;
            burstsDone = wanted;
            for (int i = 0; i < due; ++i) {
                Open(poller, open, turn++);
            }
            // The requests of connections made since.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            const int wait = each > 0 ? static_cast<int>(std::clamp<long long>(left, 0, 5)) : 5;
            const int ready = epoll_wait(poller, events.data(), static_cast<int>(events.size()), wait);
            for (int i = 0; i < ready; ++i) {
                const int descriptor = events[i].data.fd;
                epoll_ctl(poller, EPOLL_CTL_DEL, descriptor, nullptr);
                int error = 0;
                socklen_t length = sizeof error;
                if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0 &&
                    send(descriptor, cLargePageRequest.data(), cLargePageRequest.size(), MSG_NOSIGNAL) ==
                        static_cast<ssize_t>(cLargePageRequest.size())) {
                    ++m_shared->connections;
                } else {
                    ++m_shared->failed;
                }
            }
        }
        for (const int descriptor : open) {
            close(descriptor);
        }
        close(poller);
    }

    void Open(int poller, std::deque<int>& open, long turn)
    {
        const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (descriptor < 0) {
            ++m_shared->failed;
            return;
        }
        const int segment = cEthernetSegment;
        setsockopt(descriptor, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        // The port is chosen at connect, per destination: a single address
        // then has the whole ephemeral range.
        const int late = 1;
        setsockopt(descriptor, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &late, sizeof late);
        const std::string from =
            m_options.from ? std::string(m_options.from)
                           : CrowdAddress(m_options.firstAddress + static_cast<int>(turn % m_options.addresses));
        struct sockaddr_in source {};
        source.sin_family = AF_INET;
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_options.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
            bind(descriptor, reinterpret_cast<struct sockaddr*>(&source), sizeof source) != 0 ||
            (connect(descriptor, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 &&
             errno != EINPROGRESS)) {
            close(descriptor);
            ++m_shared->failed;
            return;
        }
        if (m_options.kind == Kind::Silent) {
            ++m_shared->connections;
        } else {
            // A made connection takes its request at once; one still being
            // made, when it is.
            const ssize_t sent = send(descriptor, cLargePageRequest.data(), cLargePageRequest.size(), MSG_NOSIGNAL);
            if (sent == static_cast<ssize_t>(cLargePageRequest.size())) {
                ++m_shared->connections;
            } else if (sent < 0 && errno == EAGAIN) {
                struct epoll_event event {};
                event.events = EPOLLOUT;
                event.data.fd = descriptor;
                epoll_ctl(poller, EPOLL_CTL_ADD, descriptor, &event);
            } else {
                ++m_shared->failed;
            }
        }
        open.push_back(descriptor);
        if (open.size() > m_options.keep) {
            // Closing drops it from the poller's set too.
            close(open.front());
            open.pop_front();
        }
    }

    Options m_options;
    Shared* m_shared = nullptr;
    bool m_started = false;
    std::thread m_thread;
    pid_t m_child = -1;
};

// Never-reading newcomers: `perSecond` connections a second, each from the
// next of `addresses` loopback addresses, asking for the large page.
class NeverReadingCrowd : public Crowd {
public:
    NeverReadingCrowd(int perSecond, int addresses, std::size_t keep = 2048,
                      unsigned short port = HttpClient::cServicePort)
        : Crowd(Make(perSecond, addresses, keep, port))
    {
    }

private:
    static Options Make(int perSecond, int addresses, std::size_t keep, unsigned short port)
    {
        Options options;
        options.perSecond = std::max(1, perSecond);
        options.addresses = addresses;
        options.keep = keep;
        options.port = port;
        return options;
    }
};

// Readers of the large page through the system's default buffers, each from
// a loopback address of its own (127.0.2.1 on) or all from one (as behind a
// router that shares its address), driven by one thread: each
// starts `startMs` after Start, reads `bytesPerSecond` as it comes, then
// rests a second, and so on; refused busy, it asks again after the second
// the reply says; otherwise it asks once, or again whenever its reply ends
// until Stop. Each reply ends whole, busy, or cut (the server closed or reset
// it short). At Stop a reply still open is read off (ReadOffAtStop): one the
// server has ended counts as it ended, a reset behind bytes the reader had
// not yet reached at its pace as cut; one still coming is none of these.
class PacedReaders : private ClientThread {
public:
    struct Reader {
        std::size_t bytesPerSecond = 0;
        int startMs = 0;
    };
    // The readers' addresses are 127.0.2.<firstHost> on, or all `from`.
    PacedReaders(std::vector<Reader> readers, bool again, int firstHost = 1,
                 unsigned short port = HttpClient::cServicePort, const char* from = nullptr)
        : m_readers(std::move(readers)), m_again(again), m_firstHost(firstHost), m_port(port), m_from(from),
          m_read(new std::atomic<std::size_t>[m_readers.size()])
    {
        for (std::size_t i = 0; i < m_readers.size(); ++i) {
            m_read[i] = 0;
        }
    }
    ~PacedReaders() { Stop(); }

    void Start() { StartThread([this] { Run(); }); }
    void Stop() { JoinThread(); }
    int Whole() const { return m_whole; }
    int Busy() const { return m_busy; }
    int Cut() const { return m_cut; }
    // Of those cut: asks that had not a byte of a reply.
    int Unanswered() const { return m_unanswered; }
    // After Stop: every ask by its outcome, a reply still coming under way.
    const WebCrowd::Tally& Tally() const { return m_tally; }
    // Replies given that have ended, whole or cut.
    int Ended() const { return m_whole + m_cut; }
    // The least any reader has read so far, all its replies together.
    std::size_t LeastRead() const
    {
        std::size_t least = SIZE_MAX;
        for (std::size_t i = 0; i < m_readers.size(); ++i) {
            least = std::min<std::size_t>(least, m_read[i]);
        }
        return m_readers.empty() ? 0 : least;
    }
    // After Stop: how far each cut reply had come, in bytes.
    const std::vector<std::size_t>& CutBytes() const { return m_cutAt; }
    // After Stop: how far each cut reply had come, in kB, as text.
    std::string CutsAt() const
    {
        std::string text;
        for (const std::size_t bytes : m_cutAt) {
            text += (text.empty() ? "" : ", ") + std::to_string(bytes / 1000) + " kB";
        }
        return text.empty() ? "none" : text;
    }

private:
    struct Client {
        int descriptor = -1;
        // A reply was given and has ended; asking again waits until then.
        bool given = false;
        Clock::time_point askAfter;
        std::string start;
        std::size_t bytes = 0;
        // Read since the last rest, and the end of the rest.
        std::size_t turnRead = 0;
        Clock::time_point restUntil;
        Clock::time_point asked;
        Clock::time_point firstByte;
    };

    // Bytes of the reply, at the reader's pace or read off at its stop.
    static void Take(Client& client, const char* bytes, std::size_t count)
    {
        client.start.append(bytes, std::min(count, 256 - std::min<std::size_t>(client.start.size(), 256)));
        client.bytes += count;
    }

    void Open(std::size_t index, Client& client)
    {
        client.start.clear();
        client.bytes = 0;
        client.turnRead = 0;
        client.restUntil = Clock::time_point();
        client.asked = Clock::now();
        client.firstByte = Clock::time_point();
        const std::string from =
            m_from ? std::string(m_from) : "127.0.2." + std::to_string(m_firstHost + static_cast<int>(index));
        // A browser's request follows its handshake at once. On a loaded
        // test machine this thread could be held between the two for longer
        // than the crowd takes to need the slot, and the reader be cut as a
        // client that sends nothing: it is not held there (as root).
        int policy = SCHED_OTHER;
        struct sched_param was {};
        pthread_getschedparam(pthread_self(), &policy, &was);
        struct sched_param urgent {};
        urgent.sched_priority = 1;
        const bool raised = pthread_setschedparam(pthread_self(), SCHED_FIFO, &urgent) == 0;
        client.descriptor = HttpClient::ConnectAsPeer(0, m_port, from.c_str());
        if (client.descriptor >= 0 && !HttpClient::SendAll(client.descriptor, cLargePageRequest)) {
            close(client.descriptor);
            client.descriptor = -1;
        }
        if (raised) {
            pthread_setschedparam(pthread_self(), policy, &was);
        }
    }

    void End(Client& client, bool closed)
    {
        m_tally.Add(Judge(client.start, client.bytes, closed), client.asked, client.firstByte);
        m_unanswered += client.bytes == 0 ? 1 : 0;
        static const std::string cOk = "HTTP/1.0 200 OK\r\nContent-Length: ";
        const std::size_t headEnd = client.start.find("\r\n\r\n");
        if (closed && client.start.compare(0, cOk.size(), cOk) == 0 && headEnd != std::string::npos &&
            client.bytes == headEnd + 4 + std::strtoull(client.start.c_str() + cOk.size(), nullptr, 10)) {
            ++m_whole;
            client.given = true;
        } else if (closed && client.start == cBusyReply) {
            ++m_busy;
            client.askAfter = Clock::now() + 1s;
        } else {
            m_cutAt.push_back(client.bytes);
            ++m_cut;
            client.given = true;
        }
        close(client.descriptor);
        client.descriptor = -1;
    }

    void Run()
    {
        std::vector<Client> clients(m_readers.size());
        std::vector<char> chunk(65536);
        const auto start = Clock::now();
        while (m_running) {
            const auto now = Clock::now();
            for (std::size_t i = 0; i < clients.size(); ++i) {
                Client& client = clients[i];
                const Reader& reader = m_readers[i];
                if (client.descriptor < 0) {
                    if ((!client.given || m_again) && now >= client.askAfter &&
                        now >= start + std::chrono::milliseconds(reader.startMs)) {
                        Open(i, client);
                    }
                    continue;
                }
                while (now >= client.restUntil) {
                    const std::size_t room = std::min(chunk.size(), reader.bytesPerSecond - client.turnRead);
                    const ssize_t got = recv(client.descriptor, chunk.data(), room, MSG_DONTWAIT);
                    if (got > 0) {
                        if (client.bytes == 0) {
                            client.firstByte = Clock::now();
                        }
                        Take(client, chunk.data(), static_cast<std::size_t>(got));
                        m_read[i] += static_cast<std::size_t>(got);
                        client.turnRead += static_cast<std::size_t>(got);
                        if (client.turnRead >= reader.bytesPerSecond) {
                            client.turnRead = 0;
                            client.restUntil = Clock::now() + 1s;
                        }
                        continue;
                    }
                    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                        break;
                    }
                    End(client, got == 0);
                    break;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        for (Client& client : clients) {
            if (client.descriptor < 0) {
                continue;
            }
            const AtStop stands = ReadOffAtStop(client.descriptor, [&client](const char* bytes, std::size_t count) {
                Take(client, bytes, count);
            });
            if (stands == AtStop::UnderWay) {
                m_tally.AddUnderWay(client.asked, client.firstByte);
                close(client.descriptor);
            } else {
                End(client, stands == AtStop::Closed);
            }
        }
    }

    const std::vector<Reader> m_readers;
    const bool m_again;
    const int m_firstHost;
    const unsigned short m_port;
    const char* const m_from;
    std::unique_ptr<std::atomic<std::size_t>[]> m_read;
    std::atomic<int> m_unanswered{0};
    WebCrowd::Tally m_tally;
    std::atomic<int> m_whole{0};
    std::atomic<int> m_busy{0};
    std::atomic<int> m_cut{0};
    std::vector<std::size_t> m_cutAt;
};

// Room for one more client is short: a reader of the largest page (from
// 127.0.0.2) that has taken more than its first window, then one that asks for
// the page and never reads (from 127.0.0.3), then a newcomer asking for the
// version. Which of the two the server cut to make room.
class GiveWay {
public:
    struct Pattern {
        int readerBuffer = 0;  // the system's default when 0
        // The reader takes this much every restMs; never reads when 0.
        std::size_t chunkBytes = 0;
        int restMs = 100;
        // The reader pauses once it has read this much (0: reads on).
        std::size_t pauseAtBytes = 0;
    };
    enum class Cut { Reader, NeverReader, Both, Neither, NotSetUp };

    static Cut Run(const Pattern& pattern, unsigned short port = HttpClient::cServicePort)
    {
        const int reader = HttpClient::ConnectAsPeer(pattern.readerBuffer, port, "127.0.0.2");
        if (reader < 0 || !HttpClient::SendAll(reader, cLargePageRequest)) {
            if (reader >= 0) {
                close(reader);
            }
            return Cut::NotSetUp;
        }
        std::atomic<std::size_t> read{0};
        std::atomic<bool> stop{false};
        std::thread readerThread([&] { Read(reader, pattern, read, stop); });
        const auto received = [](int descriptor, std::size_t alreadyRead) {
            int queued = 0;
            ioctl(descriptor, FIONREAD, &queued);
            return alreadyRead + static_cast<std::size_t>(std::max(queued, 0));
        };
        // The reader has taken more than its first window: what it has read
        // when it pauses, else its system takes more once its full window
        // opened again.
        bool ready = false;
        if (pattern.pauseAtBytes > 0) {
            const auto deadline = Clock::now() + 10s;
            while (read < pattern.pauseAtBytes && Clock::now() < deadline) {
                std::this_thread::sleep_for(10ms);
            }
            ready = read >= pattern.pauseAtBytes;
        } else {
            const std::size_t first = Settled([&] { return received(reader, read); });
            const auto deadline = Clock::now() + 10s;
            while (pattern.chunkBytes > 0 && received(reader, read) <= first && Clock::now() < deadline) {
                std::this_thread::sleep_for(10ms);
            }
            ready = first > 0 && (pattern.chunkBytes == 0 || received(reader, read) > first);
        }
        // The server has looked at what the reader has taken since.
        ready = ready && ServerLookedSince(Clock::now(), port);
        const int never = ready ? HttpClient::ConnectAsPeer(0, port, "127.0.0.3") : -1;
        bool asked = never >= 0 && HttpClient::SendAll(never, cLargePageRequest);
        // Its reply is under way: its system has taken what it takes. Whether
        // the server has seen its window full yet does not matter: one that
        // has not shown that it reads goes before one that has, and of two
        // such, the older.
        asked = asked && Settled([&] { return received(never, 0); }) > 0;
        const std::string newcomer = asked ? HttpClient::Exchange(cVersionRequest, port) : std::string();
        const bool answered = newcomer == cVersionReply;
        if (!answered) {
            std::fprintf(stderr, "not set up: reader %s, %zu read; never-reader %s; newcomer got \"%.40s\"\n",
                         ready ? "ready" : "not ready", read.load(), asked ? "asked" : "not asked",
                         newcomer.c_str());
        }
        stop = true;
        readerThread.join();
        Cut cut = Cut::NotSetUp;
        if (answered) {
            const bool readerCut = EndsCut(reader);
            const bool neverCut = EndsCut(never);
            cut = readerCut ? (neverCut ? Cut::Both : Cut::Reader) : (neverCut ? Cut::NeverReader : Cut::Neither);
        }
        close(reader);
        if (never >= 0) {
            close(never);
        }
        return cut;
    }

    static const char* Name(Cut cut)
    {
        switch (cut) {
        case Cut::Reader:
            return "the reader";
        case Cut::NeverReader:
            return "the one that never read";
        case Cut::Both:
            return "both";
        case Cut::Neither:
            return "neither";
        case Cut::NotSetUp:
            break;
        }
        return "not set up";
    }

private:
    static void Read(int descriptor, const Pattern& pattern, std::atomic<std::size_t>& read,
                     const std::atomic<bool>& stop)
    {
        std::vector<char> chunk(std::max<std::size_t>(pattern.chunkBytes, 1));
        while (!stop && pattern.chunkBytes > 0) {
            std::size_t room = chunk.size();
            if (pattern.pauseAtBytes > 0) {
                room = std::min(room, pattern.pauseAtBytes - std::min(read.load(), pattern.pauseAtBytes));
            }
            if (room == 0) {
                std::this_thread::sleep_for(10ms);
                continue;
            }
            struct pollfd wait {descriptor, POLLIN, 0};
            if (poll(&wait, 1, 20) <= 0) {
                continue;
            }
            const ssize_t got = recv(descriptor, chunk.data(), room, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                return;
            }
            if (got > 0) {
                read += static_cast<std::size_t>(got);
                std::this_thread::sleep_for(std::chrono::milliseconds(pattern.restMs));
            }
        }
    }

    // The server looks at what its clients have taken every 0.1 s, at the
    // start of a pass of its loop once that time has come. Two such periods
    // after `since` (an acknowledgement may come late by up to one), a pass
    // that starts after the answer to a first request and reads a second
    // has looked since. Needs room for one more client.
    static bool ServerLookedSince(Clock::time_point since, unsigned short port)
    {
        std::this_thread::sleep_until(since + 200ms);
        return HttpClient::Exchange(cVersionRequest, port) == cVersionReply &&
               HttpClient::Exchange(cVersionRequest, port) == cVersionReply;
    }

    // `measure` once it has come above 0 and held still for 300 ms (within
    // 10 s): a reply that has not started yet is not a full window.
    template <typename Measure>
    static std::size_t Settled(Measure measure)
    {
        const auto deadline = Clock::now() + 10s;
        std::size_t last = measure();
        auto since = Clock::now();
        while (Clock::now() < deadline && (last == 0 || Clock::now() - since < 300ms)) {
            std::this_thread::sleep_for(20ms);
            const std::size_t now = measure();
            if (now != last) {
                last = now;
                since = Clock::now();
            }
        }
        return last;
    }

    // Read as fast as it comes: the server reset it (within 2 s), rather than
    // going on or ending the reply whole.
    static bool EndsCut(int descriptor)
    {
        const auto deadline = Clock::now() + 2s;
        char chunk[65536];
        while (Clock::now() < deadline) {
            struct pollfd wait {descriptor, POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0) {
                continue;
            }
            const ssize_t got = recv(descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got == 0) {
                return false;
            }
            if (got < 0 && errno != EAGAIN && errno != EINTR) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace WebCrowd
