#pragma once
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

// Lateness of periodic task runs (start minus due time), per scheduler thread
// and task, kept in fixed histograms: a probe for bench programs, off unless
// switched on before the schedulers start. Recording takes no lock and
// allocates nothing; only a series' first run claims its slot, under a lock
// of its own that nothing else holds.
//
// Threads: any scheduler thread records; any thread reads the summaries.
class TaskLateness {
public:
    // The switch; off by default.
    static std::atomic<bool> enabled;

    static constexpr int cMaxSeries = 64;

    // The series of task number `task` (its registration order) of the named
    // scheduler, claimed on first use; -1 once every slot is taken.
    static int SeriesFor(const std::string& scheduler, int task);
    // One run of the series started `lateness` after it was due.
    static void Record(int series, std::chrono::nanoseconds lateness);

    struct Summary {
        std::string scheduler;
        int task = 0;
        long long runs = 0;
        // Upper bucket edges in microseconds: 1 us steps up to 2 ms, then
        // 100 us steps up to 100 ms; the maximum is exact.
        double p50Us = 0.0;
        double p99Us = 0.0;
        double p999Us = 0.0;
        double maxUs = 0.0;
    };
    static std::vector<Summary> Summaries();
    // Zeroes the counts of every series and keeps the series; any time (a
    // run recorded meanwhile may be lost).
    static void ClearCounts();
    // Forgets every series; not while a scheduler records.
    static void Reset();
};
