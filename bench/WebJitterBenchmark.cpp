// Lateness of the pilot's 10 ms task with the web server under load: the whole
// OVPilot in this process steering the simulated boat of the closed-loop
// tests (peer in a second network namespace), engaged over HTTP, normal
// scheduling. Measured for 30 s idle (Arg 0), then for 30 s while two ab
// clients hammer ?version=1 and ?alarms=request (Arg 1). Reported: p50, p99,
// p99.9 and maximum of the pilot task's start minus due time, and the largest
// gap between drive commands at the peer. ab counts the alarm replies, whose
// length changes with the alarms, as "failed" by length alone. Run it also under
// `taskset -c 0,1` to pin everything (ab included) to two cores.
// Needs root (network namespaces) and ab; skipped otherwise.
#include "app/OVPilot.h"
#include "core/TaskLateness.h"
#include "tests/support/BenchmarkHome.h"
#include "tests/support/ClosedLoopPeer.h"
#include "tests/support/MagModelFiles.h"
#include "tests/support/NonRootPrivileges.h"
#include "tests/support/RunProgram.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

namespace {

using namespace ClosedLoopPeer;

constexpr const char* cCalculationThread = "Autopilot/Calc";
// The calculation engine registers its pilot task sixth.
constexpr int cPilotTaskIndex = 5;
constexpr int cMeasureSeconds = 30;
constexpr const char* cAbConcurrency = "20";

// Everything built once per program: the namespace can be entered only while
// the process has a single thread.
struct Setup {
    std::string failure;
    std::unique_ptr<NonRootPrivileges> privileges;
    std::unique_ptr<ClosedLoopRig> rig;
    std::unique_ptr<OVPilot> pilot;
};

Setup& Boat()
{
    static Setup setup = [] {
        Setup made;
        const std::string home = UseTemporaryHome();
        if (home.empty()) {
            made.failure = "no temporary HOME";
            return made;
        }
        // As on the unit: an event-log folder and the magnetic models.
        std::filesystem::create_directories(home + "/autopilot/logs/eventlogs");
        InstallMagModel("wmm2020");
        InstallMagModel("wmm2025");
        const NetworkNamespace::Entry entry = NetworkNamespace::Enter();
        if (entry.outcome != NetworkNamespace::Entry::Outcome::Entered) {
            made.failure = entry.reason;
            return made;
        }
        made.privileges = std::make_unique<NonRootPrivileges>();
        made.rig = std::make_unique<ClosedLoopRig>();
        made.failure = made.rig->Start();
        if (!made.failure.empty()) {
            return made;
        }
        TaskLateness::enabled = true;
        made.pilot = std::make_unique<OVPilot>();
        PeerState* state = made.rig->State();
        if (!made.pilot->running ||
            !ClosedLoopRig::WaitFor([state] { return state->commands > 10; }, std::chrono::seconds(10))) {
            made.failure = "the pilot did not come up";
            return made;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        WebCrew crew;
        if (!made.rig->EngageForTurn(crew)) {
            made.failure = "not engaged over HTTP: " + crew.Alarms();
        }
        return made;
    }();
    return setup;
}

ProgramResult Hammer(const char* query)
{
    return RunProgram({"ab", "-q", "-t", std::to_string(cMeasureSeconds), "-n", "100000000", "-c", cAbConcurrency,
                       std::string("http://127.0.0.1:8081/?") + query});
}

void BM_PilotTaskLateness(benchmark::State& state)
{
    Setup& setup = Boat();
    if (!setup.failure.empty()) {
        state.SkipWithError(setup.failure.c_str());
        return;
    }
    const bool load = state.range(0) != 0;
    PeerState* peer = setup.rig->State();
    for (auto _ : state) {
        TaskLateness::ClearCounts();
        peer->resetGap = true;
        if (load) {
            auto first = std::async(std::launch::async, [] { return Hammer("version=1"); });
            auto second = std::async(std::launch::async, [] { return Hammer("alarms=request"); });
            const ProgramResult a = first.get();
            const ProgramResult b = second.get();
            std::printf("ab ?version=1:\n%s\nab ?alarms=request:\n%s\n", a.output.c_str(), b.output.c_str());
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(cMeasureSeconds));
        }
    }
    for (const TaskLateness::Summary& summary : TaskLateness::Summaries()) {
        if (summary.scheduler == cCalculationThread && summary.task == cPilotTaskIndex) {
            state.counters["runs"] = static_cast<double>(summary.runs);
            state.counters["p50_us"] = summary.p50Us;
            state.counters["p99_us"] = summary.p99Us;
            state.counters["p999_us"] = summary.p999Us;
            state.counters["max_us"] = summary.maxUs;
        }
    }
    state.counters["drive_gap_ms"] = peer->maxCommandGapNs / 1e6;
    state.counters["engaged"] = setup.rig->PeerSeesEngaged() ? 1 : 0;
}
BENCHMARK(BM_PilotTaskLateness)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
