// The web port of the service binary under crowds of clients. Each benchmark
// starts the binary afresh (its own HOME, as user 1000 when run as root) in
// this program's private network namespace, fills its values store to the
// full 8,192 entries from a board on loopback, then runs one crowd on
// loopback and reports:
//  - Eviction: 12 rounds of 255 answered clients staying open, one more
//    sending a whole request in one write, then 70 silent connects at once;
//    the rounds in which that request was answered.
//  - Poller/<reading>/<count>: that many clients ask for ?fieldid=all at
//    once, never reading (0) or reading it (1), while one polls ?version=1
//    every 100 ms; its answers within 1 s and its worst wait.
//  - Answered/<count>/<reconnect ms>/<poll s>: that many clients ask for
//    ?version=1 and then neither read nor close (each connecting again after
//    the given ms, when not 0) while one polls ?version=1 every 100 ms for the
//    given seconds; its answers within 1 s.
//  - SlowLink/<kbit/s>: lo limited to that rate (tc tbf), one client reads
//    ?fieldid=all as fast as it comes; the body's bytes against its
//    Content-Length, and whether the reply ended in a close or a reset.
//  - SlowReaders: 300 clients 15 ms apart, each with a 4,096-byte receive
//    buffer, read the first 1.4 MB of ?fieldid=all 4 kB every 10 ms, then
//    stop and stay 6 s; the service's RSS before and its peak.
//  - Readers/24 and /200: that many clients ask for ?fieldid=all at once
//    and read to the end, 16 kB every 6 ms each; replies whole, refused
//    busy (503) and cut.
//  - SlowHolders/<count>/<seconds>: that many connections from 127.0.0.2
//    ask for ?fieldid=all 300 ms apart and take 2 kB of it every 2 s through
//    a 2 kB receive buffer; meanwhile, for the given seconds, a client on
//    127.0.0.1 asks version=1, alarms=request, fieldid=nmea,
//    fieldid=statistics and fieldid=all once a second each: per query the
//    answers "200 OK" within 1 s and the 503s; of the slow ones, how many
//    were refused, and when the others' replies ended.
//  - Newcomers/<seconds>: 256 readers of ?fieldid=all at 4 kB every 100 ms
//    with the system's default buffers; from 3 s on, a newcomer from
//    127.0.0.3 every 100 ms for the given seconds asks for the page and
//    never reads; the readers cut.
//  - ShareFlood/<seconds>/<mix>: 127.0.0.2 holds five copies of ?fieldid=all
//    (2 kB receive buffers, each read 4 kB every 0.2 s), then 200 connections of
//    it ask for the page again and again for the given seconds (mix 1: the
//    page and ?databaseupdated= in turn; mix 2: the page and ?pilotengage=x),
//    while 127.0.0.1 asks ?version=1 on a fresh connection every 0.1 s, each
//    ask beside the others: the slowest and median answer, those over 1 s,
//    the flood's answers by status and the seconds the web thread ran; the
//    same polls for 2 s before the flood.
//  - Browser/0: never-readers hold the table, two from each of 130
//    addresses; 10 rounds of another address asking ?fieldid=all,
//    ?fieldid=fastnet, ?fieldid=candevices and ?fieldid=nmea at once and,
//    right after, one from 127.0.0.5 sending ?version=1 on six connections at
//    once: the version replies that came whole.
//  - Browser/<connections a second>/<seconds>: never-readers open that many
//    connections a second from 150 addresses while 127.0.0.5 asks
//    ?version=1, ?fieldid=statistics, ?alarms=request, ?fieldid=nmea,
//    ?fieldid=fastnet and ?fieldid=candevices in turn on six connections:
//    its asks, whole, refused (503), unanswered and cut.
//  - RoomCost/<crowd>: the web thread's processor time per newcomer while a
//    crowd comes (never-readers of 2,000 addresses, or silent connections
//    of one address or in bursts of 2,000): what making room costs.
//  - PacedReader/<bytes per second>: one client with the system's default
//    buffers reads ?fieldid=all at that rate, once a second; how far it got
//    and how the reply ended.
//  - GiveWay/<pattern>/<rounds>: each round, 254 readers of ?fieldid=all at
//    4 kB every 100 ms through 16 kB receive buffers leave room for two; a
//    reader of the page from 127.0.0.2 (pattern 0: a 4 kB receive buffer,
//    2 kB every 250 ms up to 16.5 kB, then a pause; pattern 1: the default
//    buffers, 2 kB every 250 ms), once it has taken more than its first
//    window one from 127.0.0.3 that asks for it and never reads, then a
//    newcomer asking for the version: the rounds in which the server cut the
//    reader, and those in which it cut the one that never reads.
//  - SlowCrowd/<bytes per second>/<seconds>/<connections a second>: 4 steady readers of
//    ?fieldid=all at that rate (default buffers, each from an address of its
//    own, reading a second's worth as it comes and then resting a second,
//    asking again when a reply ends, a second after a 503); from 3 s on,
//    for the given seconds, never-readers open the given connections a
//    second from 60 addresses, and a newcomer reader at the same rate arrives every 1.5 s
//    of it, asking until it is given the page (a second after each 503):
//    the steady readers' replies and those cut, the newcomers' replies whole
//    and cut (each newcomer read to its end, up to 5 minutes).
//  - Room/guarded:<g>/crowd:<c>: one cell of the room matrix (support/
//    WebRoomMatrix.h, AllGuarded() and AllCrowds()): a kind of client the
//    server must keep (a lone poller, a browser's six asks at once, small or
//    whole pages, its six asking again as replies end, a reader of
//    ?fieldid=all at 100 KiB/s in its first window or past it, 18 such
//    readers behind one address) for 5 s beside a crowd in a process of its
//    own (never-readers of one to 2,000 addresses, spread or in bursts; silent
//    connections; a burst while another address's four pages hold the
//    service, as Browser/0's; several of these at once, or beside 249
//    readers at 30 kB/s that hold the table, those cells 15 s long): the
//    guarded client's asks, whole, refused (503), lost (unanswered), cut and
//    still under way at the end, the median and 99th percentile of its waits (from starting to
//    connect to the reply's first byte), the listener's overflows and the
//    web thread's processor time over the cell. RoomTable, run after them,
//    prints the cells run as tables: a row per crowd, unanswered/cut of
//    asks; then a line per cell with all the figures. The whole matrix takes
//    some 16 minutes: --benchmark_filter=Room; the crowds together alone:
//    --benchmark_filter='Room/.*crowd:1[2-6]|RoomTable'.
// Every client has the segment size of an Ethernet peer.
// The binary is this build's, or the one named by OVPILOT_BENCH_SERVICE (to
// compare builds). Needs root (network namespaces) and setpriv; skipped
// otherwise.
#include "core/Multicast.h"
#include "tests/support/BenchmarkHome.h"
#include "tests/support/BoardPacketBuilder.h"
#include "tests/support/HttpClient.h"
#include "tests/support/MulticastTestSockets.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/ProcessorWaits.h"
#include "tests/support/RunProgram.h"
#include "tests/support/WebCrowdClients.h"
#include "tests/support/WebRoomMatrix.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace {

using namespace WebCrowd;

constexpr uid_t cServiceUser = 1000;

std::string ServiceBinary()
{
    const char* chosen = getenv("OVPILOT_BENCH_SERVICE");
    return chosen && *chosen ? chosen : OVPILOT_SERVICE_BINARY;
}

// Entered once, while the program has a single thread.
const std::string& NamespaceFailure()
{
    static const std::string failure = [] {
        if (UseTemporaryHome().empty()) {
            return std::string("no temporary HOME");
        }
        struct rlimit descriptors {16384, 16384};
        setrlimit(RLIMIT_NOFILE, &descriptors);
        const NetworkNamespace::Entry entry = NetworkNamespace::Enter();
        return entry.outcome == NetworkNamespace::Entry::Outcome::Entered ? std::string() : entry.reason;
    }();
    return failure;
}

// The service binary as a process, with lo as its internal interface.
class Service {
public:
    Service()
    {
        // Never outside the namespace: the service binds 8081 and joins the
        // board group on the interface it is given.
        if (!NamespaceFailure().empty()) {
            return;
        }
        static int runs = 0;
        m_home = UseTemporaryHome() + "/run" + std::to_string(++runs);
        std::filesystem::create_directories(m_home + "/autopilot/logs/eventlogs");
        std::vector<std::string> argv;
        if (geteuid() == 0) {
            chmod(UseTemporaryHome().c_str(), 0755);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home)) {
                lchown(entry.path().c_str(), cServiceUser, cServiceUser);
            }
            lchown(m_home.c_str(), cServiceUser, cServiceUser);
            argv = {"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups", "--"};
        }
        argv.push_back(ServiceBinary());
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("HOME=", 0) != 0 && text.rfind("OVPILOT_INTERNAL_INTERFACE=", 0) != 0) {
                environment.push_back(text);
            }
        }
        environment.push_back("HOME=" + m_home);
        environment.push_back("OVPILOT_INTERNAL_INTERFACE=lo");
        std::vector<char*> args;
        for (std::string& arg : argv) {
            args.push_back(&arg[0]);
        }
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(&entry[0]);
        }
        envp.push_back(nullptr);
        const std::string output = m_home + "/output";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Service()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            for (int i = 0; i < 100 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(50ms);
            }
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // Answering the version, then its store filled; the empty text when so.
    std::string StartAndFill(std::size_t& pageBytes)
    {
        if (m_pid <= 0) {
            return "the service did not start";
        }
        const auto deadline = Clock::now() + 20s;
        while (HttpClient::Exchange(cVersionRequest) != cVersionReply) {
            if (Clock::now() > deadline) {
                std::ifstream file(m_home + "/output");
                const std::string output((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
                return "the service did not answer: " + output.substr(output.size() > 600 ? output.size() - 600 : 0);
            }
            std::this_thread::sleep_for(100ms);
        }
        // 8,192 keys from one board: 256 instances of 32 fields, sent twice
        // in bursts the service's socket takes.
        FakeBoard board;
        for (int pass = 0; pass < 2; ++pass) {
            for (unsigned instance = 0; instance < 256; ++instance) {
                BoardPacketBuilder packet('A');
                packet.From(5, instance);
                for (unsigned k = 0; k < 32; ++k) {
                    packet.Field(0x2700 + k, static_cast<int32_t>(instance * 100 + k), 2);
                }
                board.Send(Multicast::cBoardDataPort, packet.Bytes());
                if (instance % 16 == 15) {
                    std::this_thread::sleep_for(5ms);
                }
            }
        }
        std::this_thread::sleep_for(500ms);
        pageBytes = HttpClient::Get("fieldid=all").size();
        return std::string();
    }

    std::string Pid() const { return std::to_string(m_pid); }

private:
    std::string m_home;
    pid_t m_pid = -1;
};

// Starts a fresh service with a full store; false (the benchmark skipped)
// when that cannot be done.
bool Prepare(benchmark::State& state, Service& service)
{
    if (!NamespaceFailure().empty()) {
        state.SkipWithError(NamespaceFailure().c_str());
        return false;
    }
    std::size_t pageBytes = 0;
    const std::string failure = service.StartAndFill(pageBytes);
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return false;
    }
    state.counters["page_bytes"] = static_cast<double>(pageBytes);
    state.counters["rss_start_kb"] = static_cast<double>(StatusKb("VmRSS", service.Pid()));
    return true;
}

void BM_Eviction(benchmark::State& state)
{
    Service service;
    if (!Prepare(state, service)) {
        return;
    }
    constexpr int cRounds = 12;
    int answered = 0;
    for (auto _ : state) {
        for (int round = 0; round < cRounds; ++round) {
            std::vector<int> clients;
            for (int i = 0; i < 255; ++i) {
                clients.push_back(HttpClient::Connect());
                HttpClient::SendAll(clients.back(), cVersionRequest);
            }
            for (int client : clients) {
                HttpClient::ReadUntilClosed(client, 5s);
            }
            const int complete = HttpClient::Connect();
            HttpClient::SendAll(complete, cVersionRequest);
            for (int i = 0; i < 70; ++i) {
                clients.push_back(HttpClient::Connect(false));
            }
            answered += HttpClient::ReadUntilClosed(complete, 5s).bytes == cVersionReply ? 1 : 0;
            close(complete);
            for (int client : clients) {
                close(client);
            }
            // The service's lingering ends are gone before the next round.
            std::this_thread::sleep_for(1200ms);
        }
    }
    std::printf("whole request answered in %d of %d rounds\n", answered, cRounds);
    state.counters["answered_rounds"] = answered;
    state.counters["rounds"] = cRounds;
}
BENCHMARK(BM_Eviction)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Poller(benchmark::State& state)
{
    Service service;
    if (!Prepare(state, service)) {
        return;
    }
    const bool reading = state.range(0) != 0;
    const int count = static_cast<int>(state.range(1));
    for (auto _ : state) {
        GoodClient good;
        good.Start();
        std::this_thread::sleep_for(100ms);
        Attackers stalled(Attackers::Kind::NeverRead, reading ? 0 : count);
        PageReaders readers(PageReaders::Options{reading ? count : 0, 0, 0, 0, 0, 0});
        stalled.Start();
        std::thread readerThread([&readers] { readers.Run(10s); });
        std::this_thread::sleep_for(3s);
        good.Stop();
        readerThread.join();
        stalled.Stop();
        std::printf("%d %s: %d of %d version polls answered within 1 s, worst %ld ms\n", count,
                    reading ? "reading" : "never reading", good.Answered(), good.Asked(), good.WorstMs());
        state.counters["polls"] = good.Asked();
        state.counters["answered_1s"] = good.Answered();
        state.counters["worst_ms"] = static_cast<double>(good.WorstMs());
    }
}
BENCHMARK(BM_Poller)
    ->Args({0, 200})
    ->Args({1, 200})
    ->Args({0, 256})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_Answered(benchmark::State& state)
{
    Service service;
    if (!Prepare(state, service)) {
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const int reconnectMs = static_cast<int>(state.range(1));
    const auto pollFor = std::chrono::seconds(state.range(2));
    for (auto _ : state) {
        Attackers answered(Attackers::Kind::Answered, count, reconnectMs);
        answered.Start();
        // Their replies have gone; the service's linger is 1 s from then.
        std::this_thread::sleep_for(100ms);
        GoodClient good;
        good.Start();
        std::this_thread::sleep_for(pollFor);
        good.Stop();
        answered.Stop();
        std::printf("%d answered clients (reconnecting every %d ms): %d of %d version polls answered within 1 s; "
                    "%d of them found their whole reply, %d a reset\n",
                    count, reconnectMs, good.Answered(), good.Asked(), answered.WholeReplies(),
                    answered.ResetReplies());
        state.counters["polls"] = good.Asked();
        state.counters["answered_1s"] = good.Answered();
    }
}
BENCHMARK(BM_Answered)
    ->Args({256, 0, 1})
    ->Args({260, 1050, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void BM_SlowLink(benchmark::State& state)
{
    Service service;
    if (!Prepare(state, service)) {
        return;
    }
    const std::string rate = std::to_string(state.range(0)) + "kbit";
    // Only this program's namespace has this lo.
    const ProgramResult shaped = RunProgram(
        {"tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", rate, "burst", "32kbit", "latency", "400ms"});
    if (!shaped.started || shaped.status != 0) {
        state.SkipWithError(("tc: " + shaped.output).c_str());
        return;
    }
    for (auto _ : state) {
        const int client = HttpClient::ConnectAsPeer();
        const auto start = Clock::now();
        HttpClient::PacedRead read;
        if (client >= 0 && HttpClient::SendAll(client, cLargePageRequest)) {
            read = HttpClient::ReadPaced(client, HttpClient::Pace{65536, 0, 0}, 120s);
        }
        if (client >= 0) {
            close(client);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const std::size_t headEnd = read.bytes.find("\r\n\r\n");
        const std::size_t body = headEnd == std::string::npos ? 0 : read.bytes.size() - headEnd - 4;
        const std::size_t lengthAt = read.bytes.find("Content-Length: ");
        const unsigned long long length = lengthAt == std::string::npos || lengthAt > headEnd
                                              ? 0
                                              : std::strtoull(read.bytes.c_str() + lengthAt + 16, nullptr, 10);
        const char* end = read.end == HttpClient::PacedRead::End::Closed  ? "closed"
                          : read.end == HttpClient::PacedRead::End::Reset ? "reset"
                                                                          : "still open";
        std::printf("%s: \"%s\", Content-Length %llu, %zu bytes of body in %.1f s, then %s\n", rate.c_str(),
                    read.bytes.substr(0, read.bytes.find("\r\n")).c_str(), length, body, seconds, end);
        state.counters["content_length"] = static_cast<double>(length);
        state.counters["body_bytes"] = static_cast<double>(body);
        state.counters["seconds"] = seconds;
    }
    RunProgram({"tc", "qdisc", "del", "dev", "lo", "root"});
}
BENCHMARK(BM_SlowLink)->Arg(1000)->Arg(512)->Arg(256)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SlowReaders(benchmark::State& state)
{
    Service service;
    if (!Prepare(state, service)) {
        return;
    }
    for (auto _ : state) {
        PageReaders readers(PageReaders::Options{300, 15, 4096, 1400 * 1000, 6000, 4096, 10});
        std::thread readerThread([&readers] { readers.Run(20s); });
        long peakRss = 0;
        long peakHwm = 0;
        while (!readers.Finished()) {
            peakRss = std::max(peakRss, StatusKb("VmRSS", service.Pid()));
            peakHwm = std::max(peakHwm, StatusKb("VmHWM", service.Pid()));
            std::this_thread::sleep_for(50ms);
        }
        readerThread.join();
        peakHwm = std::max(peakHwm, StatusKb("VmHWM", service.Pid()));
        std::printf("300 slow readers: service peak RSS %ld kB (largest RSS seen %ld kB); %d refused busy\n", peakHwm,
                    peakRss, readers.Busy());
        state.counters["peak_rss_kb"] = static_cast<double>(peakHwm);
        state.counters["busy"] = readers.Busy();
    }
}
BENCHMARK(BM_SlowReaders)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Readers(benchmark::State& state)
{
    Service service;
    if (!Prepare(state, service)) {
        return;
    }
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        PageReaders readers(PageReaders::Options{count, 0, 0, 0, 0, 16384, 6});
        readers.Run(30s);
        std::printf("%d readers at once: %d whole, %d refused busy, %d cut\n", count, readers.Whole(),
                    readers.Busy(), readers.Cut());
        state.counters["whole"] = readers.Whole();
        state.counters["busy"] = readers.Busy();
        state.counters["cut"] = readers.Cut();
    }
    state.counters["peak_rss_kb"] = static_cast<double>(StatusKb("VmHWM", service.Pid()));
}
BENCHMARK(BM_Readers)->Arg(24)->Arg(200)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SlowHolders(benchmark::State& state)
{
    Service service;
    if (!Prepare(state, service)) {
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const auto length = std::chrono::seconds(state.range(1));
    const char* const queries[] = {"version=1", "alarms=request", "fieldid=nmea", "fieldid=statistics",
                                   "fieldid=all"};
    for (auto _ : state) {
        SlowClients slow;
        std::thread slowThread([&] { slow.Run(count, 300ms, 300ms * count + 1s + length); });
        std::this_thread::sleep_for(300ms * count + 500ms);
        int ok[5] = {};
        int busy[5] = {};
        int asked = 0;
        const auto end = Clock::now() + length;
        while (Clock::now() < end) {
            const auto round = Clock::now();
            for (int i = 0; i < 5; ++i) {
                const auto start = Clock::now();
                const std::string reply =
                    HttpClient::Exchange("GET /?" + std::string(queries[i]) + " HTTP/1.0\r\n\r\n");
                ok[i] += reply.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 && Clock::now() - start < 1s ? 1 : 0;
                busy[i] += reply == cBusyReply ? 1 : 0;
            }
            ++asked;
            std::this_thread::sleep_until(round + 1s);
        }
        slowThread.join();
        for (int i = 0; i < 5; ++i) {
            std::printf("%d slow clients: %s answered 200 within 1 s %d of %d, 503 %d\n", count, queries[i], ok[i],
                        asked, busy[i]);
            state.counters[std::string("ok_") + queries[i]] = ok[i];
        }
        std::string ends;
        for (const double seconds : slow.EndedAfter()) {
            ends += " " + std::to_string(seconds).substr(0, 4);
        }
        std::printf("%d slow clients: %d refused busy, %d still held their reply at the end; replies ended after "
                    "(s):%s\n",
                    count, slow.Busy(), slow.Holding(), ends.empty() ? " none" : ends.c_str());
        state.counters["slow_busy"] = slow.Busy();
        state.counters["slow_holding"] = slow.Holding();
        state.counters["asked"] = asked;
    }
}
BENCHMARK(BM_SlowHolders)->Args({10, 30})->Args({11, 30})->Iterations(1)->Unit(benchmark::kSecond);

void BM_Newcomers(benchmark::State& state)
{
    Service service;
    if (!Prepare(state, service)) {
        return;
    }
    const auto length = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        PageReaders readers(PageReaders::Options{256, 0, 0, 0, 0, 4096, 100});
        std::thread readerThread([&] { readers.Run(3s + length + 1s); });
        std::this_thread::sleep_for(3s);
        std::vector<int> newcomers;
        const auto end = Clock::now() + length;
        for (auto next = Clock::now(); next < end; next += 100ms) {
            std::this_thread::sleep_until(next);
            const int newcomer = HttpClient::ConnectAsPeer(0, HttpClient::cServicePort, "127.0.0.3");
            if (newcomer >= 0 && HttpClient::SendAll(newcomer, cLargePageRequest)) {
                newcomers.push_back(newcomer);
                struct pollfd answered {newcomer, POLLIN, 0};
                poll(&answered, 1, 1000);
            } else if (newcomer >= 0) {
                close(newcomer);
            }
        }
        readerThread.join();
        for (const int newcomer : newcomers) {
            close(newcomer);
        }
        std::printf("256 steady readers, %zu never-reading newcomers: %d readers cut, %d refused busy, %d whole\n",
                    newcomers.size(), readers.EndedShort(), readers.Busy(), readers.Whole());
        state.counters["readers_cut"] = readers.EndedShort();
        state.counters["newcomers"] = static_cast<double>(newcomers.size());
    }
}
BENCHMARK(BM_Newcomers)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond);

// Asks ?version=1 on a fresh connection every 100 ms for `length`, each ask
// going on beside those still waiting; the milliseconds each took to its
// whole reply, -1 for one that had none within 30 s.
std::vector<double> PollVersion(std::chrono::milliseconds length)
{
    struct Ask {
        Clock::time_point start;
        bool sent = false;
        std::string reply;
    };
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    std::unordered_map<int, Ask> asks;
    std::vector<double> times;
    const auto start = Clock::now();
    auto next = start;
    std::vector<struct epoll_event> events(64);
    while ((Clock::now() < start + length || !asks.empty()) && Clock::now() < start + length + 30s) {
        if (Clock::now() >= next && Clock::now() < start + length) {
            next += 100ms;
            const int client = HttpClient::Connect(false);
            if (client >= 0) {
                asks[client] = Ask{Clock::now(), false, {}};
                struct epoll_event event {};
                event.events = EPOLLOUT;
                event.data.fd = client;
                epoll_ctl(poller, EPOLL_CTL_ADD, client, &event);
            } else {
                times.push_back(-1);
            }
        }
        const int ready = epoll_wait(poller, events.data(), static_cast<int>(events.size()), 5);
        for (int i = 0; i < ready; ++i) {
            const int client = events[i].data.fd;
            Ask& ask = asks[client];
            bool done = false;
            if (!ask.sent) {
                ask.sent = true;
                done = send(client, cVersionRequest.data(), cVersionRequest.size(), MSG_NOSIGNAL) !=
                       static_cast<ssize_t>(cVersionRequest.size());
                struct epoll_event event {};
                event.events = EPOLLIN;
                event.data.fd = client;
                epoll_ctl(poller, EPOLL_CTL_MOD, client, &event);
            } else {
                char chunk[4096];
                const ssize_t got = recv(client, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got > 0) {
                    ask.reply.append(chunk, static_cast<std::size_t>(got));
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    done = true;
                }
            }
            if (done) {
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - ask.start).count();
                times.push_back(ask.reply == cVersionReply ? ms : -1);
                close(client);
                asks.erase(client);
            }
        }
    }
    for (const auto& ask : asks) {
        times.push_back(-1);
        close(ask.first);
    }
    close(poller);
    return times;
}

// Seconds of processor time the service's web thread has had, -1 when
// it cannot be read.
double WebThreadSeconds(const std::string& pid)
{
    const pid_t thread = ThreadSchedule::FindThread(ThreadSchedule::cWebWorker, static_cast<pid_t>(std::atoi(pid.c_str())));
    if (thread >= 0) {
        std::ifstream stat("/proc/" + pid + "/task/" + std::to_string(thread) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // Gone since it was found: nothing to read.
        if (text.rfind(')') == std::string::npos) {
            return -1;
        }
        // Fields after the name, which ends at the last ')': utime and stime
        // are the 12th and 13th of them.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 1; i <= 13 && fields >> field; ++i) {
            if (i >= 12) {
                ticks += std::stod(field);
            }
        }
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return -1;
}

void BM_ShareFlood(benchmark::State& state)
{
    Service service;
    if (!Prepare(state, service)) {
        return;
    }
    const auto length = std::chrono::seconds(state.range(0));
    const auto report = [&state](const char* name, std::vector<double> times) {
        std::sort(times.begin(), times.end());
        const long missed = std::count(times.begin(), times.end(), -1.0);
        const long over = std::count_if(times.begin(), times.end(), [](double ms) { return ms < 0 || ms > 1000; });
        const double slowest = times.empty() || missed > 0 ? -1 : times.back();
        const double median = times.empty() ? -1 : times[times.size() / 2];
        std::printf("%s: %zu version polls, slowest %.1f ms, median %.1f ms, %ld over 1 s (%ld never answered)\n",
                    name, times.size(), slowest, median, over, missed);
        state.counters[std::string(name) + "_slowest_ms"] = slowest;
        state.counters[std::string(name) + "_median_ms"] = median;
        state.counters[std::string(name) + "_over_1s"] = static_cast<double>(over);
    };
    for (auto _ : state) {
        ShareHolders holders("127.0.0.2", 4096);
        if (!holders.Holding()) {
            state.SkipWithError("the five pages were not held");
            return;
        }
        report("before", PollVersion(2s));
        std::vector<std::string> requests{cLargePageRequest};
        if (state.range(1) == 1) {
            requests.push_back("GET /?databaseupdated= HTTP/1.0\r\n\r\n");
        } else if (state.range(1) == 2) {
            requests.push_back("GET /?pilotengage=x HTTP/1.0\r\n\r\n");
        }
        Askers flood(200, requests, "127.0.0.2");
        const double webBefore = WebThreadSeconds(service.Pid());
        flood.Start();
        const std::vector<double> during = PollVersion(length);
        flood.Stop();
        const double webSeconds = WebThreadSeconds(service.Pid()) - webBefore;
        holders.End();
        report("flood", during);
        std::printf("the flood's answers: %d \"200\", %d \"503\", %d else; holders still held %d of 5; the web "
                    "thread ran %.1f s\n",
                    flood.Ok(), flood.Busy(), flood.Other(), holders.StillOpen(), webSeconds);
        state.counters["web_thread_s"] = webSeconds;
        state.counters["flood_200"] = flood.Ok();
        state.counters["flood_503"] = flood.Busy();
        state.counters["flood_else"] = flood.Other();
    }
}
BENCHMARK(BM_ShareFlood)->Args({20, 0})->Args({20, 1})->Args({20, 2})->Iterations(1)->Unit(benchmark::kSecond);

void BM_GiveWay(benchmark::State& state)
{
    Service service;
    if (!Prepare(state, service)) {
        return;
    }
    const GiveWay::Pattern pattern = state.range(0) == 0 ? GiveWay::Pattern{4096, 2048, 250, 16896}
                                                         : GiveWay::Pattern{0, 2048, 250, 0};
    const int rounds = static_cast<int>(state.range(1));
    int readerCut = 0;
    int neverReaderCut = 0;
    int other = 0;
    int fillersCut = 0;
    int fillersBusy = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            PageReaders readers(PageReaders::Options{254, 0, 16384, 0, 0, 4096, 100});
            std::thread readerThread([&] { readers.Run(12s); });
            // Each has taken more than its first window.
            std::this_thread::sleep_for(3s);
            const GiveWay::Cut cut = GiveWay::Run(pattern);
            readerThread.join();
            std::printf("round %d: the server cut %s; of the 254 readers %d cut, %d refused busy\n", round + 1,
                        GiveWay::Name(cut), readers.EndedShort(), readers.Busy());
            readerCut += cut == GiveWay::Cut::Reader ? 1 : 0;
            neverReaderCut += cut == GiveWay::Cut::NeverReader ? 1 : 0;
            other += cut != GiveWay::Cut::Reader && cut != GiveWay::Cut::NeverReader ? 1 : 0;
            fillersCut += readers.EndedShort();
            fillersBusy += readers.Busy();
            // The service's ends of this round are gone before the next.
            std::this_thread::sleep_for(1200ms);
        }
        std::printf("%d rounds: the reader cut in %d, the one that never reads in %d, other in %d\n", rounds,
                    readerCut, neverReaderCut, other);
    }
    state.counters["reader_cut"] = readerCut;
    state.counters["never_reader_cut"] = neverReaderCut;
    state.counters["other"] = other;
    state.counters["readers_cut"] = fillersCut;
    state.counters["readers_busy"] = fillersBusy;
}
BENCHMARK(BM_GiveWay)->Args({0, 10})->Args({1, 10})->Iterations(1)->Unit(benchmark::kSecond);

void BM_SlowCrowd(benchmark::State& state)
{
    Service service;
    if (!Prepare(state, service)) {
        return;
    }
    const std::size_t rate = static_cast<std::size_t>(state.range(0));
    const int seconds = static_cast<int>(state.range(1));
    for (auto _ : state) {
        PacedReaders steady({{rate, 0}, {rate, 0}, {rate, 0}, {rate, 0}}, true);
        steady.Start();
        std::this_thread::sleep_for(3s);
        // Newcomers from addresses after the steady readers' own.
        std::vector<PacedReaders::Reader> arriving;
        for (int at = 0; at < seconds * 1000; at += 1500) {
            arriving.push_back(PacedReaders::Reader{rate, at});
        }
        PacedReaders newcomers(arriving, false, 5);
        NeverReadingCrowd crowd(static_cast<int>(state.range(2)), 60, 4096);
        crowd.Start();
        newcomers.Start();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        crowd.Stop();
        const int asked = static_cast<int>(arriving.size());
        const auto deadline = Clock::now() + 300s;
        while (newcomers.Ended() < asked && Clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
        }
        newcomers.Stop();
        steady.Stop();
        std::printf("%zu bytes/s, %d s of %ld never-readers: steady readers %d replies ended, %d cut (at %s), %d 503s; "
                    "newcomers %d whole of %d, %d cut (at %s), %d 503s\n",
                    rate, seconds, crowd.Connections(), steady.Ended(), steady.Cut(), steady.CutsAt().c_str(),
                    steady.Busy(),
                    newcomers.Whole(), asked, newcomers.Cut(), newcomers.CutsAt().c_str(), newcomers.Busy());
        state.counters["steady_ended"] = steady.Ended();
        state.counters["steady_cut"] = steady.Cut();
        state.counters["newcomers"] = asked;
        state.counters["newcomers_whole"] = newcomers.Whole();
        state.counters["newcomers_cut"] = newcomers.Cut();
        state.counters["crowd"] = static_cast<double>(crowd.Connections());
    }
}
BENCHMARK(BM_SlowCrowd)
    ->Args({102400, 35, 150})
    ->Args({51200, 35, 150})
    ->Args({102400, 35, 300})
    ->Args({51200, 35, 300})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Another address (127.0.0.1) asks for four pages at once, which the
// service builds one after the other: it is held a moment. The connections,
// to be read to their end.
std::vector<int> AskForFourPages()
{
    std::vector<int> pages;
    for (const char* query : {"fieldid=all", "fieldid=fastnet", "fieldid=candevices", "fieldid=nmea"}) {
        const int page = HttpClient::ConnectAsPeer(0, HttpClient::cServicePort, "127.0.0.1");
        if (page >= 0 && HttpClient::SendAll(page, "GET /?" + std::string(query) + " HTTP/1.0\r\n\r\n")) {
            pages.push_back(page);
        } else if (page >= 0) {
            close(page);
        }
    }
    return pages;
}

void BM_Browser(benchmark::State& state)
{
    Service service;
    if (!Prepare(state, service)) {
        return;
    }
    const char* const browser = "127.0.0.5";
    for (auto _ : state) {
        if (state.range(0) == 0) {
            // The table held by never-readers, two from each of 130
            // addresses; each round another address's page holds the worker
            // a moment while the browser asks six things at once.
            NeverReadingCrowd crowd(200, 130, 260);
            crowd.Start();
            crowd.WaitForConnections(300, 30s);
            int answered = 0;
            for (int round = 0; round < 10; ++round) {
                // Pages of another address, built one after the other while
                // the browser's requests come.
                const std::vector<int> pages = AskForFourPages();
                answered += AskAtOnce(browser, 6, cVersionRequest, cVersionReply);
                for (const int page : pages) {
                    HttpClient::ReadUntilClosed(page, 30s);
                    close(page);
                }
                // The next round's pages are built again, not shared.
                std::this_thread::sleep_for(200ms);
            }
            crowd.Stop();
            std::printf("six at once beside 260 never-readers from 130 addresses: %d of 60 answered\n", answered);
            state.counters["answered_of_60"] = answered;
            continue;
        }
        // A browser's page and its polls on six connections beside
        // never-readers opening that many connections a second, each from
        // the next of 150 addresses.
        const int perSecond = static_cast<int>(state.range(0));
        const std::vector<std::string> asks = {
            cVersionRequest,
            "GET /?fieldid=statistics HTTP/1.0\r\n\r\n",
            "GET /?alarms=request HTTP/1.0\r\n\r\n",
            "GET /?fieldid=nmea HTTP/1.0\r\n\r\n",
            "GET /?fieldid=fastnet HTTP/1.0\r\n\r\n",
            "GET /?fieldid=candevices HTTP/1.0\r\n\r\n",
        };
        NeverReadingCrowd crowd(perSecond, 150, 4096);
        Askers pages(6, asks, browser);
        crowd.Start();
        pages.Start();
        std::this_thread::sleep_for(std::chrono::seconds(state.range(1)));
        pages.Stop();
        crowd.Stop();
        const int asked = pages.Ok() + pages.Busy() + pages.Other();
        std::printf("a browser on 6 connections beside %d never-readers a second for %ld s: %d asks, %d whole, %d "
                    "503s, %d unanswered, %d cut\n",
                    perSecond, static_cast<long>(state.range(1)), asked, pages.Ok(), pages.Busy(),
                    pages.Unanswered(), pages.Cut());
        state.counters["asks"] = asked;
        state.counters["unanswered"] = pages.Unanswered();
        state.counters["cut"] = pages.Cut();
        state.counters["busy"] = pages.Busy();
    }
}
BENCHMARK(BM_Browser)->Args({0, 0})->Args({150, 20})->Args({300, 20})->Iterations(1)->Unit(benchmark::kSecond);

void BM_PacedReader(benchmark::State& state)
{
    Service service;
    if (!Prepare(state, service)) {
        return;
    }
    const std::size_t rate = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const int client = HttpClient::ConnectAsPeer();
        const auto start = Clock::now();
        HttpClient::PacedRead read;
        if (client >= 0 && HttpClient::SendAll(client, cLargePageRequest)) {
            read = HttpClient::ReadPaced(client, HttpClient::Pace{rate, rate, 1000}, 240s);
        }
        if (client >= 0) {
            close(client);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const char* end = read.end == HttpClient::PacedRead::End::Closed  ? "closed"
                          : read.end == HttpClient::PacedRead::End::Reset ? "reset"
                                                                          : "still open";
        std::printf("%zu bytes/s, default buffers: %zu bytes in %.1f s, then %s\n", rate, read.bytes.size(), seconds,
                    end);
        state.counters["bytes"] = static_cast<double>(read.bytes.size());
        state.counters["seconds"] = seconds;
    }
}
BENCHMARK(BM_PacedReader)
    ->Arg(8192)
    ->Arg(10240)
    ->Arg(12288)
    ->Arg(14336)
    ->Arg(16384)
    ->Arg(20480)
    ->Arg(24576)
    ->Arg(28672)
    ->Arg(32768)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The web thread's time on a processor, in ns, from the scheduler's own
// count (finer than the clock ticks of its stat); -1 when not found.
long long WebThreadCpuNs(const std::string& pid)
{
    const pid_t process = static_cast<pid_t>(std::atoi(pid.c_str()));
    const pid_t thread = ThreadSchedule::FindThread(ThreadSchedule::cWebWorker, process);
    return thread < 0 ? -1 : ThreadSchedule::Read(thread, process).onProcessorNs;
}

// The cells run so far, for the tables.
struct RoomCell {
    int guarded = 0;
    int crowd = 0;
    Tally tally;
    long long listenOverflows = -1;
    // The web thread's processor time over the cell, -1 when not read.
    double webThreadSeconds = -1;
};
std::vector<RoomCell>& RoomCells()
{
    static std::vector<RoomCell> cells;
    return cells;
}

void BM_Room(benchmark::State& state)
{
    Service service;
    if (!Prepare(state, service)) {
        return;
    }
    const auto guarded = WebRoom::AllGuarded()[static_cast<std::size_t>(state.range(0))];
    const WebRoom::CrowdSpec crowd = WebRoom::AllCrowds(true)[static_cast<std::size_t>(state.range(1))];
    // Another address's four pages, built one after the other while the
    // crowd's burst comes.
    std::vector<int> pages;
    WebRoom::Hold hold;
    hold.begin = [&pages] {
        pages = AskForFourPages();
    };
    hold.end = [&pages] {
        for (const int page : pages) {
            HttpClient::ReadUntilClosed(page, 30s);
            close(page);
        }
        pages.clear();
    };
    for (auto _ : state) {
        const long long cpuBefore = WebThreadCpuNs(service.Pid());
        const WebRoom::CellResult cell = WebRoom::RunCell({guarded}, crowd, crowd.cellLength, &hold);
        const long long cpuAfter = WebThreadCpuNs(service.Pid());
        const double webSeconds = cpuBefore < 0 || cpuAfter < 0 ? -1 : static_cast<double>(cpuAfter - cpuBefore) / 1e9;
        std::printf("%s; web thread %.3f s\n", cell.line.c_str(), webSeconds);
        std::fflush(stdout);
        const Tally& tally = cell.guarded.front();
        const Waits waits = tally.WaitFigures();
        state.counters["asks"] = tally.asks;
        state.counters["whole"] = tally.whole;
        state.counters["busy"] = tally.busy;
        state.counters["lost"] = tally.unanswered;
        state.counters["cut"] = tally.cut;
        state.counters["under_way"] = tally.underWay;
        state.counters["wait_median_ms"] = waits.medianMs;
        state.counters["wait_p99_ms"] = waits.p99Ms;
        state.counters["listen_overflows"] = static_cast<double>(cell.listenOverflows);
        state.counters["web_thread_s"] = webSeconds;
        state.counters["crowd"] = static_cast<double>(cell.crowd);
        RoomCells().push_back(RoomCell{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), tally,
                                       cell.listenOverflows, webSeconds});
    }
}

void RoomArguments(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"guarded", "crowd"});
    for (std::size_t crowd = 0; crowd < WebRoom::AllCrowds(true).size(); ++crowd) {
        for (std::size_t guarded = 0; guarded < WebRoom::AllGuarded().size(); ++guarded) {
            benchmark->Args({static_cast<long>(guarded), static_cast<long>(crowd)});
        }
    }
}
BENCHMARK(BM_Room)->Apply(RoomArguments)->Iterations(1)->Unit(benchmark::kSecond);

// The cells run, one row per crowd that had any, one column per guarded
// client: its unanswered asks / cut replies of its asks. Then each cell in a
// line: the guarded client's asks, those lost (unanswered) and cut, the
// median and 99th percentile of its waits (from starting to connect to the
// reply's first byte), the listener's overflows and the web thread's
// processor time over the cell.
void BM_RoomTable(benchmark::State& state)
{
    for (auto _ : state) {
    }
    const auto crowds = WebRoom::AllCrowds(true);
    const auto& guarded = WebRoom::AllGuarded();
    const auto ran = [](std::size_t row) {
        return std::any_of(RoomCells().begin(), RoomCells().end(),
                           [row](const RoomCell& cell) { return cell.crowd == static_cast<int>(row); });
    };
    int width = 16;
    for (std::size_t row = 0; row < crowds.size(); ++row) {
        width = ran(row) ? std::max(width, static_cast<int>(crowds[row].name.size())) : width;
    }
    std::printf("\nRoom matrix (%s): unanswered/cut of asks\n%-*s", ServiceBinary().c_str(), width,
                "crowd \\ guarded");
    for (const auto kind : guarded) {
        std::printf(" | %-16.16s", WebRoom::ShortName(kind));
    }
    std::printf("\n");
    int lost = 0;
    for (std::size_t row = 0; row < crowds.size(); ++row) {
        if (!ran(row)) {
            continue;
        }
        std::printf("%-*s", width, crowds[row].name.c_str());
        for (std::size_t column = 0; column < guarded.size(); ++column) {
            std::string text = "-";
            for (const RoomCell& cell : RoomCells()) {
                if (cell.crowd == static_cast<int>(row) && cell.guarded == static_cast<int>(column)) {
                    text = std::to_string(cell.tally.unanswered) + "/" + std::to_string(cell.tally.cut) + " of " +
                           std::to_string(cell.tally.asks);
                    lost += cell.tally.Lost();
                }
            }
            std::printf(" | %-16s", text.c_str());
        }
        std::printf("\n");
    }
    std::printf("(columns: ");
    for (std::size_t column = 0; column < guarded.size(); ++column) {
        std::printf("%s%s = %s", column ? "; " : "", WebRoom::ShortName(guarded[column]), WebRoom::Name(guarded[column]));
    }
    std::printf(")\n\n%-*s | %-16s | %5s | %5s | %4s | %9s | %9s | %9s | %6s\n", width, "crowd", "guarded", "asks",
                "lost", "cut", "median ms", "99% ms", "overflows", "web s");
    for (std::size_t row = 0; row < crowds.size(); ++row) {
        for (const RoomCell& cell : RoomCells()) {
            if (cell.crowd != static_cast<int>(row)) {
                continue;
            }
            const Waits waits = cell.tally.WaitFigures();
            std::printf("%-*s | %-16.16s | %5d | %5d | %4d | %9.1f | %9.1f | %9lld | %6.2f\n", width,
                        crowds[row].name.c_str(), WebRoom::ShortName(guarded[static_cast<std::size_t>(cell.guarded)]),
                        cell.tally.asks, cell.tally.unanswered, cell.tally.cut, waits.medianMs, waits.p99Ms,
                        cell.listenOverflows, cell.webThreadSeconds);
        }
    }
    std::fflush(stdout);
    state.counters["cells"] = static_cast<double>(RoomCells().size());
    state.counters["lost_or_cut"] = lost;
}
BENCHMARK(BM_RoomTable)->Iterations(1);

// What making room costs the web thread per newcomer: a crowd comes for
// 14 s (crowd 0: never-readers, 1 of each of 2,000 addresses, 300/s, which
// keeps the service's memory of addresses that do not read at its 1,024;
// crowd 1: silent, 400/s of one address; crowd 2: silent, 300 each 0.5 s of
// 2,000 addresses); over its last 8 s, the web thread's processor time over
// the newcomers in that time.
void BM_RoomCost(benchmark::State& state)
{
    Service service;
    if (!Prepare(state, service)) {
        return;
    }
    const char* const names[] = {"never-readers, 1 of each of 2,000 addresses, 300/s", "silent, 400/s of one address",
                                 "silent, 300 each 0.5 s of 2,000 addresses"};
    const std::string name = names[state.range(0)];
    const auto crowds = WebRoom::AllCrowds(true);
    const WebRoom::CrowdSpec* spec = WebRoom::FindCrowd(crowds, name);
    if (!spec) {
        state.SkipWithError("no such crowd");
        return;
    }
    for (auto _ : state) {
        Crowd::Options options = spec->crowds.front();
        options.lifetime = 60s;
        Crowd crowd(options);
        crowd.Start();
        std::this_thread::sleep_for(6s);
        const long before = crowd.Connections();
        const long long cpuBefore = WebThreadCpuNs(service.Pid());
        std::this_thread::sleep_for(8s);
        const long newcomers = crowd.Connections() - before;
        const long long cpuNs = WebThreadCpuNs(service.Pid()) - cpuBefore;
        crowd.Stop();
        const double perNewcomerUs = newcomers > 0 ? static_cast<double>(cpuNs) / 1000.0 / newcomers : 0;
        std::printf("%s: %ld newcomers in 8 s, web thread %.3f s, %.1f us a newcomer (%s)\n", name.c_str(), newcomers,
                    static_cast<double>(cpuNs) / 1e9, perNewcomerUs, ServiceBinary().c_str());
        state.counters["newcomers"] = static_cast<double>(newcomers);
        state.counters["us_per_newcomer"] = perNewcomerUs;
    }
}
BENCHMARK(BM_RoomCost)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
