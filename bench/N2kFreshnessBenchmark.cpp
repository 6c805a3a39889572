// How fresh a well-behaved device's fast packets stay while another source
// floods the bus with single frames. A GNSS (source 50) sends its position
// (129029, 7 frames, sequence number counting) 10 times a second for 10 s,
// each time a new one, at a random point of the millisecond; source 111
// sends single frames (127258) at the given
// rate. The service binary runs as a process (as user 1000) in a private
// network namespace with lo as its internal interface; its position is read
// over HTTP every 100 ms.
//
// Arguments: the flood in frames a second (12,000: 20 % over the receive
// limit, 1 packet of 1 frame at a time; 1,000,000: packets of 8 frames from
// two senders), the GNSS framing (0: its 7 frames in one board packet; 1:
// each in its own packet, 1 ms apart, as on a busy bus), which binary, and
// the flood's sources in each of its packets (1: source 111 alone; 8: a
// packet of 8 frames, one from each of sources 111 to 118, as a board packet
// that mixes the frames of several busy devices).
// Reported: the distinct positions read (of the 100 sent), the median and
// worst age of the position read (since it was sent), the reads showing a
// value no message carried (spliced_reads: it must be 0), and the reads
// whose latitude and longitude were each sent, but by two messages
// (mixed_reads: a message joined at a frame boundary between the two, or a
// read that fell between two updates of the store).
//
// Needs root (namespaces; the service drops to user 1000, which must exist).
//   build/bench/bench_N2kFreshnessBenchmark
//   OVPILOT_FRESHNESS_SERVICES=/path/a:/path/b   the builds to compare, in turn
#include "core/ConfigNames.h"
#include "core/Multicast.h"
#include "tests/support/DirectedService.h"
#include "tests/support/FakeCanBoard.h"
#include "tests/support/FieldJsonQuery.h"
#include "tests/support/HttpClient.h"
#include "tests/support/MulticastTestSockets.h"
#include "tests/support/N2kTestDriver.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int cPositions = 100;
constexpr double cLatitude0 = 14.5;
constexpr double cLongitude0 = -61.0;
// Each message moves by more than the shown resolution (0.001 minute).
constexpr double cLatitudeStep = 0.001;
constexpr double cLongitudeStep = 0.002;

std::vector<std::string> Services()
{
    std::vector<std::string> services;
    const char* setting = std::getenv("OVPILOT_FRESHNESS_SERVICES");
    std::string list = setting != nullptr ? setting : OVPILOT_SERVICE_BINARY;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find(':', at), list.size());
        if (end > at) {
            services.push_back(list.substr(at, end - at));
        }
        at = end + 1;
    }
    return services;
}

n2ktest::Bytes Little(int64_t value, int width)
{
    n2ktest::Bytes bytes;
    for (int i = 0; i < width; ++i) {
        bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
    }
    return bytes;
}

// 129029 of 43 bytes (no reference station): position k.
n2ktest::Bytes Position(int k)
{
    const auto degrees = [](double value) { return static_cast<int64_t>(std::llround(value * 1e16)); };
    return n2ktest::Concat({Little(k & 0xFF, 1), Little(20000, 2), Little(36000000, 4),
                            Little(degrees(cLatitude0 + k * cLatitudeStep), 8),
                            Little(degrees(cLongitude0 - k * cLongitudeStep), 8), Little(5000000, 8), {0x10},
                            {0xFC}, {10}, Little(80, 2), Little(150, 2), Little(0, 4), {0}});
}

// "14&deg;0030.060N" (as JSON escapes it: \u0026 for &) in degrees; NAN
// when not a position.
double Degrees(std::string text)
{
    const std::string sign = "\\u0026deg;";
    const std::size_t at = text.find(sign);
    if (at != std::string::npos) {
        text.replace(at, sign.size(), " ");
    }
    static const std::regex form(R"((\d+) (\d+\.\d+)([NSEW]))");
    std::smatch match;
    if (!std::regex_search(text, match, form)) {
        return NAN;
    }
    const double value = std::stod(match[1]) + std::stod(match[2]) / 60.0;
    return match[3] == "S" || match[3] == "W" ? -value : value;
}

// The message a value belongs to, or -1.
int IndexOf(double value, double start, double step)
{
    const double k = std::round((value - start) / step);
    return std::fabs(value - (start + k * step)) < 0.0001 && k >= 0 && k < cPositions ? static_cast<int>(k) : -1;
}

struct Result {
    int distinct = 0;
    int spliced = 0;
    int mixed = 0;
    int reads = 0;
    double medianAgeMs = -1;
    double worstAgeMs = -1;
    long framesSent = 0;
    unsigned long long dropped = 0;
    unsigned long long lost = 0;
    char failure[128] = {};
};

[[noreturn]] void RunDirector(Result* result, const std::string& service, long framesPerSecond, bool sevenPackets,
                              int floodSources)
{
    const auto fail = [result](const char* why) {
        std::snprintf(result->failure, sizeof result->failure, "%s", why);
        _exit(1);
    };
    if (!DirectedService::EnterPrivateNetwork()) {
        fail("no private network namespace");
    }
    const std::string home = DirectedService::MakeHome("fresh");
    if (home.empty()) {
        fail("could not prepare the service's home");
    }
    const std::string output = home + "/service.out";
    const pid_t servicePid = DirectedService::Start(service, output);
    const auto upBy = SteadyClock::now() + 20s;
    while (HttpClient::Get("version=1").rfind("Version", 0) != 0) {
        if (SteadyClock::now() > upBy) {
            kill(servicePid, SIGKILL);
            fail("the service did not answer");
        }
        std::this_thread::sleep_for(50ms);
    }
    // Past the stack's opening and the pilot's claim.
    std::this_thread::sleep_for(2s);

    std::atomic<bool> running{true};
    std::atomic<long> framesSent{0};
    const uint32_t floodId = static_cast<uint32_t>(n2ktest::CanId(2, 127258, 111));
    const n2ktest::Bytes floodFrame = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    const int floodThreads = framesPerSecond > 100000 ? 2 : 1;
    const int framesPerPacket = framesPerSecond > 100000 || floodSources > 1 ? 8 : 1;
    // Packets each thread owes by the end of each millisecond, in thousandths.
    const long packetsPerSecond = framesPerSecond / framesPerPacket / floodThreads;
    std::vector<std::thread> floods;
    for (int t = 0; t < floodThreads; ++t) {
        floods.emplace_back([&] {
            std::vector<std::pair<uint32_t, n2ktest::Bytes>> frames(static_cast<std::size_t>(framesPerPacket),
                                                                    {floodId, floodFrame});
            for (int i = 0; i < framesPerPacket && floodSources > 1; ++i) {
                frames[static_cast<std::size_t>(i)].first =
                    static_cast<uint32_t>(n2ktest::CanId(2, 127258, static_cast<unsigned char>(111 + i % floodSources)));
            }
            const std::vector<uint8_t> packet = FakeCanBoard::Packet(frames);
            FakeBoard sender;
            auto next = SteadyClock::now();
            long owed = 0;
            while (running) {
                owed += packetsPerSecond;
                for (; owed >= 1000; owed -= 1000) {
                    if (sender.Send(Multicast::cBoardDataPort, packet)) {
                        framesSent += framesPerPacket;
                    }
                }
                next += 1ms;
                std::this_thread::sleep_until(next);
            }
        });
    }
    std::vector<std::atomic<SteadyClock::rep>> sentAt(cPositions);
    std::thread gnss([&] {
        const uint32_t id = static_cast<uint32_t>(n2ktest::CanId(3, 129029, 50));
        FakeBoard sender;
        std::mt19937 random(29);
        std::uniform_int_distribution<int> phase(0, 999);
        auto next = SteadyClock::now();
        for (int k = 0; k < cPositions; ++k) {
            const auto frames = n2ktest::FastPacketFrames(Position(k), static_cast<unsigned char>(k % 8));
            sentAt[static_cast<std::size_t>(k)] = SteadyClock::now().time_since_epoch().count();
            if (sevenPackets) {
                for (const auto& frame : frames) {
                    sender.Send(Multicast::cBoardDataPort, FakeCanBoard::Packet({{id, frame}}));
                    std::this_thread::sleep_for(1ms);
                }
            } else {
                std::vector<std::pair<uint32_t, n2ktest::Bytes>> packet;
                for (const auto& frame : frames) {
                    packet.emplace_back(id, frame);
                }
                sender.Send(Multicast::cBoardDataPort, FakeCanBoard::Packet(packet));
            }
            framesSent += static_cast<long>(frames.size());
            // At a different point of the flood's millisecond each time: the
            // bound's drops fall at its end, and a fixed phase would decide
            // the figure.
            next += 100ms;
            std::this_thread::sleep_until(next + std::chrono::microseconds(phase(random)));
        }
    });

    const std::string query = "fieldidjson=" + FieldJsonQuery::UrlEncoded(
                                                   R"({"CanBus":[{"50":[{"id":"0x0100","da":""},)"
                                                   R"({"id":"0x0101","da":""}]}]})");
    const std::regex shown(R"re("da":"([^"]*)")re");
    std::set<int> distinct;
    std::vector<double> ages;
    const auto end = SteadyClock::now() + 10s + 100ms;
    for (auto next = SteadyClock::now(); next < end; next += 100ms) {
        std::this_thread::sleep_until(next);
        const std::string reply = HttpClient::Get(query);
        std::vector<std::string> texts;
        for (auto it = std::sregex_iterator(reply.begin(), reply.end(), shown); it != std::sregex_iterator(); ++it) {
            texts.push_back((*it)[1]);
        }
        ++result->reads;
        if (texts.size() != 2 || std::isnan(Degrees(texts[0])) || std::isnan(Degrees(texts[1]))) {
            continue;
        }
        const int k = IndexOf(Degrees(texts[0]), cLatitude0, cLatitudeStep);
        const int kLongitude = IndexOf(Degrees(texts[1]), cLongitude0, -cLongitudeStep);
        if (k < 0 || kLongitude < 0) {
            ++result->spliced;
            std::printf("  not sent: %s %s\n", texts[0].c_str(), texts[1].c_str());
            continue;
        }
        // Each half was sent, by two messages: the read fell between two
        // updates of the store, not a message made of two.
        if (k != kLongitude) {
            ++result->mixed;
            // Only frames of one sequence number (k % 8) can be joined.
            std::printf("  of two messages: %s %s (messages %d and %d, sequence numbers %d and %d)\n",
                        texts[0].c_str(), texts[1].c_str(), k, kLongitude, k % 8, kLongitude % 8);
            continue;
        }
        distinct.insert(k);
        const auto sent = SteadyClock::time_point(SteadyClock::duration(sentAt[static_cast<std::size_t>(k)].load()));
        ages.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - sent).count());
    }
    running = false;
    gnss.join();
    for (auto& flood : floods) {
        flood.join();
    }
    result->distinct = static_cast<int>(distinct.size());
    result->framesSent = framesSent;
    if (!ages.empty()) {
        std::sort(ages.begin(), ages.end());
        result->medianAgeMs = ages[ages.size() / 2];
        result->worstAgeMs = ages.back();
    }
    // The episode's counts, once a second has gone without a drop.
    std::string log;
    for (int i = 0; i < 40 && log.find("dropping stopped") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        std::ifstream file(output);
        log.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    const std::string stopped = "dropping stopped, ";
    for (std::size_t at = log.find(stopped); at != std::string::npos; at = log.find(stopped, at + 1)) {
        unsigned long long dropped = 0;
        unsigned long long queue = 0;
        unsigned long long rate = 0;
        unsigned long long lost = 0;
        const int fields = std::sscanf(log.c_str() + at,
                                       "dropping stopped, %llu CAN frames dropped (%llu with the queue full, %llu "
                                       "over the rate), %llu board packets lost",
                                       &dropped, &queue, &rate, &lost);
        result->dropped += dropped;
        result->lost += fields == 4 ? lost : 0;
    }
    kill(servicePid, SIGINT);
    waitpid(servicePid, nullptr, 0);
    std::filesystem::remove_all(home);
    std::fflush(stdout);
    _exit(0);
}

void BM_PositionsDuringAFlood(benchmark::State& state)
{
    if (geteuid() != 0) {
        state.SkipWithError("needs root: a network namespace and the service's privilege drop");
        return;
    }
    const std::vector<std::string> services = Services();
    const auto which = static_cast<std::size_t>(state.range(2));
    if (which >= services.size()) {
        state.SkipWithError("no such service build (OVPILOT_FRESHNESS_SERVICES)");
        return;
    }
    void* mapping = mmap(nullptr, sizeof(Result), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        state.SkipWithError("mmap failed");
        return;
    }
    auto* result = new (mapping) Result();
    for (auto _ : state) {
        std::fflush(stdout);
        const pid_t director = fork();
        if (director == 0) {
            RunDirector(result, services[which], state.range(0), state.range(1) != 0, static_cast<int>(state.range(3)));
        }
        waitpid(director, nullptr, 0);
    }
    if (result->failure[0] != '\0') {
        state.SkipWithError(result->failure);
    } else {
        state.counters["distinct_positions"] = result->distinct;
        state.counters["spliced_reads"] = result->spliced;
        state.counters["mixed_reads"] = result->mixed;
        state.counters["reads"] = result->reads;
        state.counters["median_age_ms"] = result->medianAgeMs;
        state.counters["worst_age_ms"] = result->worstAgeMs;
        state.counters["frames_sent"] = static_cast<double>(result->framesSent);
        state.counters["dropped_at_bound"] = static_cast<double>(result->dropped);
        state.counters["lost_at_socket"] = static_cast<double>(result->lost);
        std::printf("service %s\n", services[which].c_str());
    }
    munmap(mapping, sizeof(Result));
}

void Runs(benchmark::internal::Benchmark* benchmark)
{
    const long builds = static_cast<long>(Services().size());
    for (const long rate : {12000L, 1000000L}) {
        for (const long sevenPackets : {0L, 1L}) {
            for (long build = 0; build < builds; ++build) {
                benchmark->Args({rate, sevenPackets, build, 1});
            }
        }
    }
    for (const long sevenPackets : {0L, 1L}) {
        for (long build = 0; build < builds; ++build) {
            benchmark->Args({12000, sevenPackets, build, 8});
        }
    }
}
BENCHMARK(BM_PositionsDuringAFlood)->Apply(Runs)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
