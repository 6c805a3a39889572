// One run of the board output's drive task as it goes every 10 ms (a
// data-store read, the drive and watchdog packets, two sends on lo), and the
// largest gap between drive packets a drive-unit listener sees over 10 s of
// the output thread. Runs inside a private network namespace (needs root or
// CAP_SYS_ADMIN); without one both report an error and measure nothing.
#include "bench/AllocationCount.h"
#include "boards/MulticastSocketFactory.h"
#include "boards/NetworkDistribution.h"
#include "boards/NetworkUtils.h"
#include "boards/OVProtocolSender.h"
#include "core/Autopilot.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "tests/support/BenchmarkHome.h"
#include "tests/support/FakeConfigManager.h"
#include "tests/support/MulticastTestSockets.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/RecordingBus.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {
using SteadyClock = std::chrono::steady_clock;

// Enters the namespace once, before any thread; the empty text on success.
const std::string& PrivateNetwork()
{
    static const std::string failure = [] {
        UseTemporaryHome();
        const NetworkNamespace::Entry entry = NetworkNamespace::Enter();
        if (entry.outcome != NetworkNamespace::Entry::Outcome::Entered) {
            return entry.reason.empty() ? std::string("no private network namespace") : entry.reason;
        }
        NetworkUtils::SetInternalInterfaceOverride("lo");
        MulticastSocketFactory::Install();
        return std::string();
    }();
    return failure;
}

// The output's collaborators, with a fresh drive value that does not age.
struct Output {
    Output()
        : autopilot(&config, &bus),
          store(nullptr, nullptr, nullptr, &bus),
          distribution(&autopilot, &sender, &store, nullptr)
    {
        DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
        item.AddIntegerDataElement(static_cast<eFieldId>(0x1A11), -25, false);
        store.Update(item);
    }
    FakeConfigManager config;
    RecordingBus bus{RecordingBus::Keep::Nothing};
    Autopilot autopilot;
    DataStoreImplementation store;
    OVProtocolSender sender;
    NetworkDistribution distribution;
};

void BM_DriveUnitTask(benchmark::State& state)
{
    if (!PrivateNetwork().empty()) {
        state.SkipWithError(PrivateNetwork().c_str());
        return;
    }
    // Joined but not read: the packets are delivered to it until its buffer
    // is full, then dropped, as the drive unit's socket would not do.
    GroupListener driveUnit(2070, htonl(INADDR_LOOPBACK));
    Output output;
    RunCountingAllocations(state, "allocs_per_run", [&] { output.distribution.DriveUnitTask(); });
}
BENCHMARK(BM_DriveUnitTask);

void BM_DrivePacketGapsOver10s(benchmark::State& state)
{
    if (!PrivateNetwork().empty()) {
        state.SkipWithError(PrivateNetwork().c_str());
        return;
    }
    for (auto _ : state) {
        GroupListener driveUnit(2070, htonl(INADDR_LOOPBACK));
        Output output;
        std::vector<SteadyClock::time_point> drives;
        drives.reserve(2000);
        output.distribution.StartThread();
        const auto end = SteadyClock::now() + std::chrono::seconds(10);
        while (SteadyClock::now() < end) {
            const auto bytes = driveUnit.Receive(std::chrono::milliseconds(100));
            if (bytes.size() > 11 && bytes[11] == 'C') {
                drives.push_back(SteadyClock::now());
            }
        }
        output.distribution.StopThread();
        double largestMs = 0.0;
        for (size_t i = 1; i < drives.size(); ++i) {
            largestMs = std::max(largestMs,
                                 std::chrono::duration<double, std::milli>(drives[i] - drives[i - 1]).count());
        }
        state.counters["drive_packets"] = static_cast<double>(drives.size());
        state.counters["largest_gap_ms"] = largestMs;
        const double spanMs = drives.size() > 1
                                  ? std::chrono::duration<double, std::milli>(drives.back() - drives.front()).count()
                                  : 0.0;
        state.counters["mean_gap_ms"] = drives.size() > 1 ? spanMs / static_cast<double>(drives.size() - 1) : 0.0;
    }
}
BENCHMARK(BM_DrivePacketGapsOver10s)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace
