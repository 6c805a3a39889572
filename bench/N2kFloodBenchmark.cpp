// A CAN flood from the interface board: 1 M frames a second (125 'C' packets
// of 8 random frames every millisecond) for 10 s on the boards' data port,
// inside a private network namespace with lo as the internal interface.
//
// BM_FloodIntoBinding: the real bus, board reader, packet reader and NMEA 2000
// binding in this process. BM_FloodIntoService: the service binary as a
// process (commissioned, as user 1000), with a drive unit sending its feedback
// every 20 ms beside the flood, and the pilot engaged over HTTP when it can be.
//
// Reported: resident memory before, at its peak (sampled every 10 ms) and 3 s
// after the flood (in process also for a second flood: the tables the binding
// keeps of the bus, filled by the random sources, do not grow again); the frames sent and dropped; the time to the answer of an
// ISO request (the address claim) sent 1 s after the flood; for the service,
// the "Alarm N raised" lines of alarms 1 (drive unit) and 2 (rudder feedback)
// from the flood's start to the answer. Goals: peak under 32 MB, after within
// 2 MB of before, answer within 100 ms, no alarm 1 or 2.
//
// Needs root (namespaces; the service drops to user 1000, which must exist).
//   build-bench/bench/bench_N2kFloodBenchmark
//   OVPILOT_FLOOD_SERVICE=/path/to/ovpilot   another build of the service
#include "boards/MulticastReader.h"
#include "boards/MulticastSocketFactory.h"
#include "boards/NetworkUtils.h"
#include "boards/OVProtocolHandler.h"
#include "core/CanReceiveBound.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "core/Multicast.h"
#include "core/TimeSyncImplementation.h"
#include "nmea2000/N2kLogger.h"
#include "nmea2000/NMEA2000_Impl.h"
#include "tests/support/BenchmarkHome.h"
#include "tests/support/BoardPacketBuilder.h"
#include "tests/support/ControlSettings.h"
#include "tests/support/DirectedService.h"
#include "tests/support/FakeCanBoard.h"
#include "tests/support/FakeConfigManager.h"
#include "tests/support/HttpClient.h"
#include "tests/support/MulticastTestSockets.h"
#include "tests/support/N2kTestDriver.h"
#include "tests/support/NetworkNamespace.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int cPacketsPerMs = 125;
constexpr auto cFlood = 10s;
constexpr uint32_t cClaimFrom15 = 0x18EEFF0F;

// 8 random frames a packet: random identifiers (sources other than the
// pilot's 15, so that no random claim moves the pilot) and random data.
std::vector<std::vector<uint8_t>> FloodPackets()
{
    std::mt19937 random(53);
    std::vector<std::vector<uint8_t>> packets;
    for (int i = 0; i < 4096; ++i) {
        std::vector<std::pair<uint32_t, n2ktest::Bytes>> frames;
        for (int f = 0; f < 8; ++f) {
            uint32_t id = random() & 0x1FFFFFFF;
            if ((id & 0xFF) == 15) {
                id ^= 1;
            }
            n2ktest::Bytes data(8);
            for (auto& byte : data) {
                byte = static_cast<uint8_t>(random());
            }
            frames.emplace_back(id, data);
        }
        packets.push_back(FakeCanBoard::Packet(frames));
    }
    return packets;
}

// Resident memory of a process, in MB (this one for pid 0).
double RssMb(pid_t pid = 0)
{
    std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0.0;
}

struct FloodResult {
    double rssBeforeMb = 0;
    double rssPeakMb = 0;
    double rssAfterMb = 0;
    long framesSent = 0;
    double answerMs = -1;
};

// Floods for cFlood from `board` while sampling the RSS of `pid`; 1 s after,
// the ISO request for the address claim; 3 s after, the RSS again.
FloodResult Flood(FakeCanBoard& canBoard, pid_t pid, const std::function<void()>& afterFlood = {})
{
    const std::vector<std::vector<uint8_t>> packets = FloodPackets();
    FloodResult result;
    result.rssBeforeMb = RssMb(pid);
    std::atomic<bool> flooding{true};
    std::atomic<long> sent{0};
    // Two senders, each with half the packets of every millisecond.
    std::vector<std::thread> senders;
    for (std::size_t half = 0; half < 2; ++half) {
        senders.emplace_back([&, half] {
            const FakeBoard board;
            auto next = SteadyClock::now();
            std::size_t at = half;
            long count = 0;
            while (flooding) {
                for (int i = 0; i < cPacketsPerMs / 2 + static_cast<int>(half) * (cPacketsPerMs % 2); ++i) {
                    count += board.Send(Multicast::cBoardDataPort, packets[at % packets.size()]) ? 1 : 0;
                    at += 2;
                }
                next += 1ms;
                std::this_thread::sleep_until(next);
            }
            sent += count;
        });
    }
    std::atomic<bool> sampling{true};
    std::atomic<double> peak{result.rssBeforeMb};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak.load(), RssMb(pid));
            std::this_thread::sleep_for(10ms);
        }
    });
    std::this_thread::sleep_for(cFlood);
    flooding = false;
    for (std::thread& sender : senders) {
        sender.join();
    }
    result.framesSent = 8 * sent;
    if (afterFlood) {
        afterFlood();
    }
    std::this_thread::sleep_for(1s);
    canBoard.Clear();
    const auto asked = SteadyClock::now();
    canBoard.SendMessage(59904, 40, {0x00, 0xEE, 0x00}, 6, 15);
    const auto end = asked + 10s;
    while (SteadyClock::now() < end) {
        const auto claims = canBoard.FramesWithId(cClaimFrom15);
        if (!claims.empty()) {
            result.answerMs = std::chrono::duration<double, std::milli>(claims.front().at - asked).count();
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_until(asked + 2s);
    sampling = false;
    sampler.join();
    result.rssPeakMb = peak;
    result.rssAfterMb = RssMb(pid);
    return result;
}

void Report(benchmark::State& state, const FloodResult& result, uint64_t dropped)
{
    state.counters["rss_before_MB"] = result.rssBeforeMb;
    state.counters["rss_peak_MB"] = result.rssPeakMb;
    state.counters["rss_after_MB"] = result.rssAfterMb;
    state.counters["frames_sent"] = static_cast<double>(result.framesSent);
    state.counters["frames_dropped"] = static_cast<double>(dropped);
    state.counters["iso_answer_ms"] = result.answerMs;
}

void BM_FloodIntoBinding(benchmark::State& state)
{
    if (UseTemporaryHome().empty()) {
        state.SkipWithError("no temporary HOME");
        return;
    }
    const NetworkNamespace::Entry entry = NetworkNamespace::Enter();
    if (entry.outcome != NetworkNamespace::Entry::Outcome::Entered) {
        state.SkipWithError(entry.reason.c_str());
        return;
    }
    NetworkUtils::SetInternalInterfaceOverride("lo");
    MulticastSocketFactory::Install();
    FloodResult result;
    uint64_t dropped = 0;
    for (auto _ : state) {
        FakeCanBoard canBoard;
        MessageQueueImplementation<DataItem> bus;
        bus.StartThread();
        FakeConfigManager config;
        TimeSyncImplementation timeSync(&config, &bus);
        N2kLogger log(&bus);
        NMEA2000_Impl binding(&config, &bus, &log, &timeSync);
        OVProtocolHandler protocol(&bus, nullptr);
        MulticastReader reader(&protocol, &bus);
        reader.StartThread();
        // Past the pilot's claim.
        std::this_thread::sleep_for(1s);
        result = Flood(canBoard, 0);
        dropped = CanReceiveBound::FramesDropped();
        // A second flood: whatever the first left behind does not grow again.
        const FloodResult again = Flood(canBoard, 0);
        state.counters["rss_peak_2nd_MB"] = again.rssPeakMb;
        state.counters["rss_after_2nd_MB"] = again.rssAfterMb;
        // What the binding learned of the bus from the random frames: bounded
        // tables it keeps by design, apart from the queue.
        std::size_t pgns = 0;
        {
            std::lock_guard<PriorityInheritanceMutex> lock(NMEA2000_Impl::Lock());
            for (const auto& entry : NMEA2000_Impl::m_receivedPGNs) {
                pgns += entry.second.size();
            }
        }
        state.counters["sources_seen"] = static_cast<double>(NMEA2000_Impl::m_receivedPGNs.size());
        state.counters["pgns_recorded"] = static_cast<double>(pgns);
        reader.StopThread();
    }
    Report(state, result, dropped);
}
BENCHMARK(BM_FloodIntoBinding)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The drive unit (feedback at the rudder's centre, configured, uptime) every
// 20 ms, heading and rate of turn every 100 ms, the display's heartbeat every
// 2 s, until `stop`.
void RunBoatInputs(const std::atomic<bool>& stop)
{
    struct sched_param priority {};
    priority.sched_priority = 20;
    sched_setscheduler(0, SCHED_FIFO, &priority);
    const FakeBoard board;
    const auto start = SteadyClock::now();
    auto nextHeading = start;
    auto nextHeartbeat = start;
    for (auto next = start; !stop; next += 20ms) {
        const auto now = SteadyClock::now();
        board.Send(Multicast::cDriveUnitDataPort,
                   BoardPacketBuilder('A')
                       .From(24, 0)
                       .Field(0x801, CommissionedBoat::cCentreAdc)
                       .Field(0x1B00, 1)
                       .Field(0x5120, static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                               now - start)
                                                               .count()))
                       .Bytes());
        if (now >= nextHeading) {
            nextHeading += 100ms;
            board.Send(Multicast::cBoardDataPort, BoardPacketBuilder('A').From(15, 0).Field(0x1500, 1800, 1).Bytes());
            board.Send(Multicast::cBoardDataPort, BoardPacketBuilder('A').From(30, 0).Field(0x520, 0, 2).Bytes());
        }
        if (now >= nextHeartbeat) {
            nextHeartbeat += 2s;
            board.Send(Multicast::cBoardDataPort, BoardPacketBuilder('A').From(32, 0).Field(0x1A51, 1).Bytes());
        }
        std::this_thread::sleep_until(next + 20ms);
    }
}

// Shared with the director process (anonymous shared mapping).
struct ServiceRun {
    FloodResult result;
    double dropped = -1;
    int alarm1 = 0;
    int alarm2 = 0;
    int engaged = 0;
    char failure[256] = {};
};

int CountLines(const std::string& text, const std::string& what)
{
    int count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

[[noreturn]] void RunDirector(ServiceRun* run, const std::string& service)
{
    const auto fail = [run](const char* why) {
        std::snprintf(run->failure, sizeof run->failure, "%s", why);
        _exit(1);
    };
    if (!DirectedService::EnterPrivateNetwork()) {
        fail("no private network namespace");
    }
    const std::string home = DirectedService::MakeHome("flood", {{Section::cAutopilot, Key::cPilotMode, "0"}});
    if (home.empty()) {
        fail("could not prepare the service's home");
    }
    const std::string output = home + "/service.out";
    std::atomic<bool> stopInputs{false};
    std::thread inputs(RunBoatInputs, std::cref(stopInputs));
    FakeCanBoard canBoard;
    const pid_t servicePid = DirectedService::Start(service, output);
    // Up, claimed and settled; then engaged as the web client does.
    std::this_thread::sleep_for(5s);
    for (int attempt = 0; attempt < 3 && run->engaged == 0; ++attempt) {
        HttpClient::Get("alarms=ack");
        HttpClient::Get("pilotengage=1");
        std::this_thread::sleep_for(1s);
        const std::string alarms = HttpClient::Get("alarms=request");
        std::ifstream soFar(output);
        const std::string text((std::istreambuf_iterator<char>(soFar)), std::istreambuf_iterator<char>());
        run->engaged = alarms.find("\"severity\":3,\"ack\":false") == std::string::npos &&
                               text.rfind("Pilot Engaged") != std::string::npos &&
                               text.rfind("Pilot Engaged") > text.rfind("Pilot Disengaged") + 1
                           ? 1
                           : 0;
    }
    const std::size_t logBefore = std::filesystem::file_size(output);
    run->result = Flood(canBoard, servicePid);
    std::ifstream file(output);
    file.seekg(static_cast<std::streamoff>(logBefore));
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    run->alarm1 = CountLines(log, "Alarm 1 raised");
    run->alarm2 = CountLines(log, "Alarm 2 raised");
    const std::string stopped = "dropping stopped, ";
    run->dropped = 0;
    for (std::size_t at = log.find(stopped); at != std::string::npos; at = log.find(stopped, at + 1)) {
        run->dropped += std::atof(log.c_str() + at + stopped.size());
    }
    std::printf("service log during the flood (%zu bytes), lines on the receive queue and alarms:\n", log.size());
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("receive queue") != std::string::npos || line.find("receive rate") != std::string::npos ||
            line.find("Alarm ") != std::string::npos || line.find("Pilot ") != std::string::npos) {
            std::printf("  %s\n", line.c_str());
        }
    }
    kill(servicePid, SIGINT);
    waitpid(servicePid, nullptr, 0);
    stopInputs = true;
    inputs.join();
    std::filesystem::remove_all(home);
    std::fflush(stdout);
    _exit(0);
}

void BM_FloodIntoService(benchmark::State& state)
{
    if (geteuid() != 0) {
        state.SkipWithError("needs root: a network namespace and the service's privilege drop");
        return;
    }
    const char* serviceSetting = std::getenv("OVPILOT_FLOOD_SERVICE");
    const std::string service = serviceSetting ? serviceSetting : OVPILOT_SERVICE_BINARY;
    void* mapping = mmap(nullptr, sizeof(ServiceRun), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        state.SkipWithError("mmap failed");
        return;
    }
    auto* run = new (mapping) ServiceRun();
    for (auto _ : state) {
        std::fflush(stdout);
        const pid_t director = fork();
        if (director == 0) {
            RunDirector(run, service);
        }
        waitpid(director, nullptr, 0);
    }
    if (run->failure[0] != '\0') {
        state.SkipWithError(run->failure);
    } else {
        Report(state, run->result, static_cast<uint64_t>(run->dropped));
        state.counters["alarm1_raised"] = run->alarm1;
        state.counters["alarm2_raised"] = run->alarm2;
        state.counters["engaged"] = run->engaged;
        std::printf("service %s\n", service.c_str());
    }
    munmap(mapping, sizeof(ServiceRun));
}
BENCHMARK(BM_FloodIntoService)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
