// The assembled service under CPU load, measured from outside: the service
// runs in a private network namespace, a board peer in a second one joined by
// a veth pair feeds it as the drive unit (50 Hz), the heading sensor and the
// interface board (heading and rate of turn at 10 Hz) and the pilot head
// display (heartbeat), and notes when each drive command arrives on port 2070
// (kernel receive time). The pilot is engaged over HTTP, as the crew does,
// before the window opens. Meanwhile N busy threads spin, half of them in the
// service's session and half in a session of their own (setsid). Started as
// root, the service gives its steering threads the real-time class.
//
// Reported per run: the gaps between drive commands (p50, p99, p99.9, max, in
// ms) and when each gap over the limit began, drive commands per second, and
// the input alarms the service raised while fed, counted from its event lines
// on standard output. Over all runs:
// the worst gap, alarms 1, 2 and 43 raised, and how many runs stayed within
// the limits: engaged throughout, no gap over 20 ms, none of those alarms.
//
// Beside the service, a probe of the machine itself (MachineProbe) notes when
// a thread that nothing in the service can hold back was not run on time;
// each gap over the limit is reported with how late that probe was meanwhile.
//
// Needs root (namespaces, veth, the service's own privilege drop to user 1000,
// which must exist). Long: 60 s per run and configuration; never run from a
// test. scripts/steady-load.sh builds it and runs the loaded configuration.
//   sudo build-rel/bench/bench_SteadyInputsBenchmark
//   OVPILOT_LOAD_SERVICE=/path/to/ovpilot   another build of the service
//   OVPILOT_LOAD_SECONDS=60                 length of the measured window
//   OVPILOT_LOAD_RUNS=10                    runs per configuration (1)
//   OVPILOT_LOAD_BUSY=40                    busy threads instead of twice the CPUs
//   OVPILOT_LOAD_ACK_MS=100                 acknowledge alarms over HTTP this often
//   taskset -c 0,1 build-rel/bench/...      everything on two CPUs
#include "core/ConfigNames.h"
#include "core/Multicast.h"
#include "tests/support/BoardPacketBuilder.h"
#include "tests/support/ControlSettings.h"
#include "tests/support/DecodedPacket.h"
#include "tests/support/HttpClient.h"
#include "tests/support/MulticastTestSockets.h"
#include "tests/support/ServiceHome.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* cServiceEnd = "ldA";
constexpr const char* cPeerEnd = "ldB";
constexpr const char* cServiceAddress = "192.0.2.1";
constexpr const char* cPeerAddress = "192.0.2.2";
constexpr int cPeerPriority = 20;
constexpr uid_t cServiceUser = 1000;
constexpr gid_t cServiceGroup = 1000;
// Time the service gets after its first drive command before the window opens.
constexpr int cSettleSeconds = 5;
constexpr int cMaxCommands = 400000;
// Input alarms: drive unit, rudder, heading, yaw rate, slow rudder, slow heading,
// drive unit not configured.
const int cInputAlarms[] = {1, 2, 3, 11, 18, 19, 43};
// The drive unit hears a command every 10 ms; a run is within the limits when
// no gap is longer than two periods and neither the drive unit (1, 43) nor the
// rudder (2) was reported missing.
constexpr double cLongestDriveGapMs = 20.0;

int64_t NowNs()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int64_t RealtimeNs()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void SleepUntil(int64_t monotonicNs)
{
    struct timespec due {static_cast<time_t>(monotonicNs / 1000000000LL), static_cast<long>(monotonicNs % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
    }
}

// The machine's own lateness, beside the service: one thread per CPU, pinned
// to it, at a real-time priority above the service's steering threads and the
// peer, sharing nothing with either, wakes every millisecond and notes each
// wake-up more than cProbeLateMs late. Nothing in the service can hold such a
// thread back: when it is late, the machine (the kernel, or the host of a
// virtual machine) ran nothing of that priority on that CPU meanwhile.
class MachineProbe {
public:
    static constexpr int cPriority = cPeerPriority + 30;
    static constexpr double cProbeLateMs = 3.0;

    ~MachineProbe() { Stop(); }

    // False when a thread could not take its CPU or its priority.
    bool Start()
    {
        const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
        std::atomic<int> ready{0}, refused{0};
        for (int cpu = 0; cpu < cpus; ++cpu) {
            m_threads.emplace_back([this, cpu, &ready, &refused] {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                struct sched_param priority {};
                priority.sched_priority = cPriority;
                const bool placed = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0 &&
                                    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
                (placed ? ready : refused)++;
                if (placed) {
                    Watch(cpu);
                }
            });
        }
        while (ready + refused < static_cast<int>(m_threads.size())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return refused == 0;
    }

    void Stop()
    {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            thread.join();
        }
        m_threads.clear();
    }

    struct Lateness {
        double worstMs = 0.0;
        int cpus = 0;  // CPUs whose probe was late meanwhile
    };
    // How late the probes were while [fromNs, toNs] (wall clock) went by: a
    // wake-up late by L at T means its CPU ran nothing of the probe's
    // priority from T - L to T.
    Lateness During(int64_t fromNs, int64_t toNs) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Lateness result;
        std::vector<bool> seen(m_threads.size() + 1, false);
        for (const Late& late : m_late) {
            const int64_t beganNs = late.realNs - static_cast<int64_t>(late.ms * 1e6);
            if (beganNs <= toNs && late.realNs >= fromNs) {
                result.worstMs = std::max(result.worstMs, late.ms);
                if (late.cpu < static_cast<int>(seen.size()) && !seen[late.cpu]) {
                    seen[late.cpu] = true;
                    ++result.cpus;
                }
            }
        }
        return result;
    }

private:
    struct Late {
        int64_t realNs;
        double ms;
        int cpu;
    };

    void Watch(int cpu)
    {
        int64_t next = NowNs();
        while (!m_stop) {
            next += 1000000;
            SleepUntil(next);
            const int64_t now = NowNs();
            const double lateMs = (now - next) / 1e6;
            if (lateMs > cProbeLateMs) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_late.push_back({RealtimeNs(), lateMs, cpu});
            }
            if (lateMs > 1.0) {
                next = now;  // one late wake-up, not a burst of catching up
            }
        }
    }

    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
    mutable std::mutex m_mutex;
    std::vector<Late> m_late;
};

// Shared by the processes of one run (anonymous shared mapping made before the forks).
struct Shared {
    std::atomic<bool> peerStop{false};
    std::atomic<int64_t> windowStartRealNs{0};
    std::atomic<int64_t> windowEndRealNs{0};
    std::atomic<int> commandCount{0};
    int64_t commandRealNs[cMaxCommands];  // kernel receive times of the drive commands
    std::atomic<int> alarmCounts[100];
    // The first input alarms raised in the window: code and wall-clock time.
    static constexpr int cAlarmTimes = 32;
    std::atomic<int> alarmTimeCount{0};
    int alarmCodes[cAlarmTimes];
    int64_t alarmRealNs[cAlarmTimes];
    std::atomic<int> realTimeThreads{0};  // of the service, once settled
    std::atomic<int> lastEngaged{0};      // 0x1A14 of the last drive command
    std::atomic<int> disengagedInWindow{0};
    std::atomic<int> acknowledges{0};  // over HTTP in the window
    std::atomic<bool> failed{false};
    char failure[256];
};

void Fail(Shared* shared, const std::string& why)
{
    std::snprintf(shared->failure, sizeof shared->failure, "%s", why.c_str());
    shared->failed = true;
}

// Runs a program with a fixed argument vector (no shell); true on exit status 0.
bool Run(const std::vector<std::string>& arguments)
{
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Ip(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{"ip"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return Run(command);
}

void SendToGroup(int fd, uint16_t port, const std::vector<uint8_t>& datagram)
{
    struct sockaddr_in group {};
    group.sin_family = AF_INET;
    group.sin_port = htons(port);
    group.sin_addr.s_addr = inet_addr(Multicast::cMulticastGroup);
    sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&group),
           sizeof group);
}

// The board peer, in its own namespace at real-time priority: a sending
// thread on a fixed schedule, and this thread receiving drive commands.
[[noreturn]] void RunPeer(Shared* shared, int fromDirector, int toDirector)
{
    char byte = unshare(CLONE_NEWNET) == 0 ? 'u' : 'x';
    if (write(toDirector, &byte, 1) != 1 || byte != 'u' || read(fromDirector, &byte, 1) != 1) {
        _exit(2);
    }
    const bool up = Ip({"link", "set", "lo", "up"}) &&
                    Ip({"addr", "add", std::string(cPeerAddress) + "/24", "dev", cPeerEnd}) &&
                    Ip({"link", "set", cPeerEnd, "up"}) && Ip({"route", "add", "224.0.0.0/4", "dev", cPeerEnd});
    struct sched_param priority {};
    priority.sched_priority = cPeerPriority;
    const bool realTime = sched_setscheduler(0, SCHED_FIFO, &priority) == 0;
    const in_addr_t local = inet_addr(cPeerAddress);
    GroupListener listener(Multicast::cDriveUnitPort, local);
    const int commands = listener.Descriptor();
    const int enable = 1;
    const bool stamped = setsockopt(commands, SOL_SOCKET, SO_TIMESTAMPNS, &enable, sizeof enable) == 0;
    const int board = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct in_addr interface {};
    interface.s_addr = local;
    setsockopt(board, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
    byte = up && realTime && listener.Ready() && stamped ? 'r' : 'x';
    if (write(toDirector, &byte, 1) != 1 || byte != 'r') {
        _exit(3);
    }

    // Created by this real-time thread, so it runs at the same priority.
    std::thread sender([shared, board] {
        const int64_t start = NowNs();
        int64_t nextUnit = start, nextHeading = start, nextHeartbeat = start;
        while (!shared->peerStop) {
            const int64_t now = NowNs();
            if (now >= nextUnit) {
                nextUnit += 20000000;
                SendToGroup(board, Multicast::cDriveUnitDataPort,
                            BoardPacketBuilder('A')
                                .From(24, 0)
                                .Field(0x801, CommissionedBoat::cCentreAdc)
                                .Field(0x1B00, 1)
                                .Field(0x5120, static_cast<int32_t>((now - start) / 1000000000LL))
                                .Bytes());
            }
            if (now >= nextHeading) {
                nextHeading += 100000000;
                SendToGroup(board, Multicast::cBoardDataPort,
                            BoardPacketBuilder('A').From(15, 0).Field(0x1500, 1800, 1).Bytes());
                SendToGroup(board, Multicast::cBoardDataPort,
                            BoardPacketBuilder('A').From(30, 0).Field(0x520, 0, 2).Bytes());
            }
            if (now >= nextHeartbeat) {
                nextHeartbeat += 2000000000LL;
                SendToGroup(board, Multicast::cBoardDataPort,
                            BoardPacketBuilder('A').From(32, 0).Field(0x1A51, 1).Bytes());
            }
            SleepUntil(std::min(nextUnit, nextHeading));
        }
    });

    std::vector<uint8_t> datagram(2048);
    char control[256];
    while (!shared->peerStop) {
        struct pollfd wait {commands, POLLIN, 0};
        if (poll(&wait, 1, 200) != 1) {
            continue;
        }
        struct iovec part {datagram.data(), datagram.size()};
        struct msghdr message {};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(commands, &message, 0);
        if (got <= 0) {
            continue;
        }
        int64_t arrivedNs = RealtimeNs();
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                struct timespec stamp {};
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                arrivedNs = static_cast<int64_t>(stamp.tv_sec) * 1000000000LL + stamp.tv_nsec;
            }
        }
        const DecodedPacket packet =
            DecodedPacket::From(std::vector<uint8_t>(datagram.begin(), datagram.begin() + got));
        if (packet.Find(0x1A11) == nullptr) {
            continue;  // the watchdog
        }
        const DecodedPacket::Field* engaged = packet.Find(0x1A14);
        shared->lastEngaged = engaged != nullptr && engaged->value == 1 ? 1 : 0;
        if (shared->lastEngaged == 0 && shared->windowStartRealNs != 0 && shared->windowEndRealNs == 0) {
            shared->disengagedInWindow++;
        }
        const int index = shared->commandCount.load();
        if (index < cMaxCommands) {
            shared->commandRealNs[index] = arrivedNs;
            shared->commandCount = index + 1;
        }
    }
    sender.join();
    _exit(0);
}

// A process of `threads` spinning threads at normal priority; in a session of
// its own when `ownSession`.
pid_t StartBusy(int threads, bool ownSession)
{
    if (threads <= 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        if (ownSession) {
            setsid();
        }
        struct sched_param normal {};
        sched_setscheduler(0, SCHED_OTHER, &normal);
        std::vector<std::thread> spinners;
        for (int i = 1; i < threads; ++i) {
            spinners.emplace_back([] {
                for (volatile unsigned long n = 0;; n = n + 1) {
                }
            });
        }
        for (volatile unsigned long n = 0;; n = n + 1) {
        }
    }
    return child;
}

// Counts "Alarm N raised" lines of the service's standard output while the window is open.
void ReadServiceOutput(Shared* shared, int fd)
{
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            return;
        }
        pending.append(chunk, static_cast<size_t>(got));
        const int64_t now = RealtimeNs();
        const bool open = shared->windowStartRealNs != 0 && now >= shared->windowStartRealNs &&
                          (shared->windowEndRealNs == 0 || now <= shared->windowEndRealNs);
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            unsigned code = 0;
            const size_t at = line.find("Alarm ");
            if (open && at != std::string::npos && std::sscanf(line.c_str() + at, "Alarm %u raised", &code) == 1 &&
                code < 100) {
                shared->alarmCounts[code]++;
                const int index = shared->alarmTimeCount.load();
                const bool input = std::find(std::begin(cInputAlarms), std::end(cInputAlarms), static_cast<int>(code)) !=
                                   std::end(cInputAlarms);
                if (input && index < Shared::cAlarmTimes) {
                    shared->alarmCodes[index] = static_cast<int>(code);
                    shared->alarmRealNs[index] = now;
                    shared->alarmTimeCount = index + 1;
                }
            }
        }
    }
}

// Threads of the process in a real-time class.
int RealTimeThreads(pid_t process)
{
    int count = 0;
    const std::string tasks = "/proc/" + std::to_string(process) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
        const int policy = sched_getscheduler(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
        const int base = policy & ~SCHED_RESET_ON_FORK;
        count += base == SCHED_FIFO || base == SCHED_RR ? 1 : 0;
    }
    return count;
}

// As the crew does at the web client: acknowledges what start-up raised and
// engages, until the drive commands say engaged.
bool Engage(Shared* shared)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        HttpClient::Get("alarms=ack");
        HttpClient::Get("pilotengage=1");
        const int64_t deadline = NowNs() + 1000000000LL;
        while (NowNs() < deadline) {
            if (shared->lastEngaged == 1) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return false;
}

// One run, in its own process (it enters a network namespace).
[[noreturn]] void RunDirector(Shared* shared, const std::string& service, int busyThreads, int seconds)
{
    if (unshare(CLONE_NEWNET) != 0) {
        Fail(shared, std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
        _exit(1);
    }
    if (!Ip({"link", "set", "lo", "up"}) || !Ip({"link", "add", cServiceEnd, "type", "veth", "peer", "name", cPeerEnd})) {
        Fail(shared, "ip: no veth pair");
        _exit(1);
    }
    int down[2], up[2];
    if (pipe(down) != 0 || pipe(up) != 0) {
        _exit(1);
    }
    const pid_t peer = fork();
    if (peer == 0) {
        RunPeer(shared, down[0], up[1]);
    }
    char byte = 0;
    const bool peerReady = read(up[0], &byte, 1) == 1 && byte == 'u' &&
                           Ip({"link", "set", cPeerEnd, "netns", std::to_string(peer)}) &&
                           Ip({"addr", "add", std::string(cServiceAddress) + "/24", "dev", cServiceEnd}) &&
                           Ip({"link", "set", cServiceEnd, "up"}) &&
                           Ip({"route", "add", "224.0.0.0/4", "dev", cServiceEnd}) && write(down[1], "g", 1) == 1 &&
                           read(up[0], &byte, 1) == 1 && byte == 'r';
    char homeTemplate[] = "/tmp/ovpilot-load-XXXXXX";
    const char* home = mkdtemp(homeTemplate);
    if (!peerReady || home == nullptr || !PrepareServiceHome(home, cServiceUser, cServiceGroup)) {
        Fail(shared, peerReady ? "could not prepare the service's home" : "the peer did not start");
        shared->peerStop = true;
        waitpid(peer, nullptr, 0);
        _exit(1);
    }

    int output[2];
    if (pipe(output) != 0) {
        _exit(1);
    }
    fcntl(output[0], F_SETPIPE_SZ, 1 << 20);
    const pid_t servicePid = fork();
    if (servicePid == 0) {
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        setenv("OVPILOT_INTERNAL_INTERFACE", cServiceEnd, 1);
        struct sched_param normal {};
        sched_setscheduler(0, SCHED_OTHER, &normal);
        execl(service.c_str(), service.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    std::thread reader(ReadServiceOutput, shared, output[0]);

    // Busy loops from the start, so that the service settles under load.
    const int inSession = busyThreads / 2;
    const pid_t busyHere = StartBusy(inSession, false);
    const pid_t busyApart = StartBusy(busyThreads - inSession, true);

    const int64_t deadline = NowNs() + 20000000000LL;
    while (shared->commandCount == 0 && NowNs() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (shared->commandCount == 0) {
        Fail(shared, "no drive command from the service within 20 s");
    } else if (!Engage(shared)) {
        Fail(shared, "the pilot did not engage over HTTP");
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(cSettleSeconds));
        shared->realTimeThreads = RealTimeThreads(servicePid);
        shared->windowStartRealNs = RealtimeNs();
        const int64_t windowEnd = NowNs() + seconds * 1000000000LL;
        // The crew's acknowledge switches the alarm contact each time; the
        // steering threads must not feel it.
        const char* ackSetting = std::getenv("OVPILOT_LOAD_ACK_MS");
        const int ackMs = ackSetting ? std::max(0, std::atoi(ackSetting)) : 0;
        while (ackMs > 0 && NowNs() < windowEnd) {
            HttpClient::Get("alarms=ack");
            shared->acknowledges++;
            std::this_thread::sleep_for(std::chrono::milliseconds(ackMs));
        }
        const int64_t left = windowEnd - NowNs();
        if (left > 0) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(left));
        }
        shared->windowEndRealNs = RealtimeNs();
    }

    for (const pid_t busy : {busyHere, busyApart}) {
        if (busy > 0) {
            kill(busy, SIGKILL);
            waitpid(busy, nullptr, 0);
        }
    }
    kill(servicePid, SIGINT);
    int status = 0;
    waitpid(servicePid, &status, 0);
    reader.join();
    shared->peerStop = true;
    waitpid(peer, nullptr, 0);
    std::filesystem::remove_all(home);
    _exit(0);
}

double Percentile(std::vector<double> sorted, double fraction)
{
    if (sorted.empty()) {
        return NAN;
    }
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(std::ceil(fraction * sorted.size())) - 1);
    return sorted[index];
}

int CpusAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// What one run measured in its window.
struct RunFigures {
    std::vector<double> gapsMs;  // sorted
    // Each gap over the limit: when its first command came (wall clock, s) and its length (ms).
    std::vector<std::pair<double, double>> longGaps;
    // Input alarms raised: when (wall clock, s, as read from the service's output) and which.
    std::vector<std::pair<double, int>> inputAlarms;
    double windowSeconds = 0.0;
    int alarms[100] = {};
    int realTimeThreads = 0;
    int disengaged = 0;  // drive commands that said not engaged
    int acknowledges = 0;

    double MaxGapMs() const { return gapsMs.empty() ? NAN : gapsMs.back(); }
    double DrivePerSecond() const { return windowSeconds > 0.0 ? gapsMs.size() / windowSeconds : 0.0; }
};

// One run in a director process of its own; false with `failure` set when it
// could not be made.
bool RunOnce(Shared* shared, const std::string& service, int busyThreads, int seconds, RunFigures& figures,
             std::string& failure)
{
    shared->~Shared();
    new (shared) Shared();
    const pid_t director = fork();
    if (director == 0) {
        RunDirector(shared, service, busyThreads, seconds);
    }
    waitpid(director, nullptr, 0);
    if (shared->failed) {
        failure = shared->failure;
        return false;
    }
    const int count = std::min(shared->commandCount.load(), cMaxCommands);
    for (int i = 1; i < count; ++i) {
        const int64_t at = shared->commandRealNs[i];
        if (shared->commandRealNs[i - 1] >= shared->windowStartRealNs && at <= shared->windowEndRealNs) {
            const double gapMs = (at - shared->commandRealNs[i - 1]) / 1e6;
            figures.gapsMs.push_back(gapMs);
            if (gapMs > cLongestDriveGapMs) {
                figures.longGaps.emplace_back(shared->commandRealNs[i - 1] / 1e9, gapMs);
            }
        }
    }
    std::sort(figures.gapsMs.begin(), figures.gapsMs.end());
    figures.windowSeconds = (shared->windowEndRealNs - shared->windowStartRealNs) / 1e9;
    for (int code = 0; code < 100; ++code) {
        figures.alarms[code] = shared->alarmCounts[code].load();
    }
    figures.realTimeThreads = shared->realTimeThreads.load();
    for (int i = 0; i < std::min(shared->alarmTimeCount.load(), Shared::cAlarmTimes); ++i) {
        figures.inputAlarms.emplace_back(shared->alarmRealNs[i] / 1e9, shared->alarmCodes[i]);
    }
    figures.disengaged = shared->disengagedInWindow.load();
    figures.acknowledges = shared->acknowledges.load();
    return true;
}

void BM_SteadyInputs(benchmark::State& state)
{
    if (geteuid() != 0) {
        state.SkipWithError("needs root: network namespaces, a veth pair and the service's privilege drop");
        return;
    }
    const char* serviceSetting = std::getenv("OVPILOT_LOAD_SERVICE");
    const std::string service = serviceSetting ? serviceSetting : OVPILOT_SERVICE_BINARY;
    const char* secondsSetting = std::getenv("OVPILOT_LOAD_SECONDS");
    const int seconds = secondsSetting ? std::max(1, std::atoi(secondsSetting)) : 60;
    const char* runsSetting = std::getenv("OVPILOT_LOAD_RUNS");
    const int runs = runsSetting ? std::max(1, std::atoi(runsSetting)) : 1;
    const char* busySetting = std::getenv("OVPILOT_LOAD_BUSY");
    int busyThreads = static_cast<int>(state.range(0));
    if (busyThreads < 0) {
        busyThreads = busySetting ? std::max(0, std::atoi(busySetting)) : 2 * CpusAvailable();
    }

    void* mapping = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        state.SkipWithError("mmap failed");
        return;
    }
    Shared* shared = new (mapping) Shared();
    std::vector<RunFigures> done;
    std::string failure;
    MachineProbe probe;
    if (!probe.Start()) {
        failure = "the machine's probe could not take its CPUs or its priority";
    }
    int longGaps = 0;
    int machineLate = 0;  // long gaps while the probe was late
    for (auto _ : state) {
        for (int run = 1; run <= runs && failure.empty(); ++run) {
            RunFigures figures;
            if (!RunOnce(shared, service, busyThreads, seconds, figures, failure)) {
                break;
            }
            std::string alarmText;
            for (const int code : cInputAlarms) {
                alarmText += " " + std::to_string(code) + ":" + std::to_string(figures.alarms[code]);
            }
            std::printf("run %d/%d: service %s, %d CPUs, %d busy threads, %.0f s: gaps p50 %.2f p99 %.2f p99.9 %.2f "
                        "max %.2f ms, %.1f drive commands/s (%d not engaged), input alarms raised (code:count)%s, %d "
                        "real-time threads in the service, %d acknowledges\n",
                        run, runs, service.c_str(), CpusAvailable(), busyThreads, figures.windowSeconds,
                        Percentile(figures.gapsMs, 0.5), Percentile(figures.gapsMs, 0.99),
                        Percentile(figures.gapsMs, 0.999), figures.MaxGapMs(), figures.DrivePerSecond(),
                        figures.disengaged, alarmText.c_str(), figures.realTimeThreads, figures.acknowledges);
            // When, and what the machine's probe saw meanwhile.
            for (const auto& [startSeconds, gapMs] : figures.longGaps) {
                const int64_t fromNs = static_cast<int64_t>(startSeconds * 1e9);
                const MachineProbe::Lateness late =
                    probe.During(fromNs, fromNs + static_cast<int64_t>(gapMs * 1e6));
                std::printf("  gap of %.2f ms after the command at %.3f (wall clock, s); meanwhile the machine's "
                            "probe was late by up to %.1f ms on %d CPUs\n",
                            gapMs, startSeconds, late.worstMs, late.cpus);
                longGaps++;
                machineLate += late.worstMs >= MachineProbe::cProbeLateMs ? 1 : 0;
            }
            for (const auto& [readSeconds, code] : figures.inputAlarms) {
                std::printf("  alarm %d raised, read at %.3f (wall clock, s)\n", code, readSeconds);
            }
            std::fflush(stdout);
            done.push_back(std::move(figures));
        }
    }
    probe.Stop();
    munmap(mapping, sizeof(Shared));
    if (!failure.empty()) {
        state.SkipWithError(failure.c_str());
        return;
    }

    // Over all runs: the worst gap and every input alarm raised.
    double worstGapMs = 0.0;
    double leastDrivePerSecond = INFINITY;
    int leastRealTimeThreads = 1000;
    int alarms[100] = {};
    int runsWithin = 0;
    for (const RunFigures& figures : done) {
        worstGapMs = std::max(worstGapMs, figures.MaxGapMs());
        leastDrivePerSecond = std::min(leastDrivePerSecond, figures.DrivePerSecond());
        leastRealTimeThreads = std::min(leastRealTimeThreads, figures.realTimeThreads);
        for (int code = 0; code < 100; ++code) {
            alarms[code] += figures.alarms[code];
        }
        const bool within = figures.MaxGapMs() <= cLongestDriveGapMs && figures.alarms[1] == 0 &&
                            figures.alarms[2] == 0 && figures.alarms[43] == 0 && figures.disengaged == 0;
        runsWithin += within ? 1 : 0;
    }
    int otherAlarms = 0;
    for (const int code : cInputAlarms) {
        otherAlarms += (code == 1 || code == 2 || code == 43) ? 0 : alarms[code];
    }
    state.counters["runs"] = static_cast<double>(done.size());
    state.counters["busy_threads"] = busyThreads;
    state.counters["gap_max_ms"] = worstGapMs;
    state.counters["drive_per_s_least"] = leastDrivePerSecond;
    state.counters["alarm1"] = alarms[1];
    state.counters["alarm2"] = alarms[2];
    state.counters["alarm43"] = alarms[43];
    state.counters["alarm_other_inputs"] = otherAlarms;
    state.counters["service_rt_threads"] = leastRealTimeThreads;
    state.counters["gaps_over_limit"] = longGaps;
    state.counters["gaps_machine_late"] = machineLate;
    std::printf("%d busy threads, %zu runs of %d s: worst gap between drive commands %.2f ms; alarms 1, 2, 43 raised "
                "%d, %d, %d times; %d of %zu runs within the limits (engaged throughout, no gap over %.0f ms, none "
                "of alarms 1, 2, 43)\n",
                busyThreads, done.size(), seconds, worstGapMs, alarms[1], alarms[2], alarms[43], runsWithin,
                done.size(), cLongestDriveGapMs);
    std::printf("gaps over %.0f ms: %d, of which %d came while the machine's probe was late by %.0f ms or more\n",
                cLongestDriveGapMs, longGaps, machineLate, MachineProbe::cProbeLateMs);
    std::fflush(stdout);
}
// -1: twice the CPUs this process may use.
BENCHMARK(BM_SteadyInputs)->Arg(-1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
