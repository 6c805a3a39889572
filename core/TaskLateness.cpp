/*
 * Keeps up to cMaxSeries lateness histograms in a static array, so recording needs no allocation.
 * SeriesFor claims slots in order under claimMutex and publishes each by raising `claimed`.
 * Record, Summaries and ClearCounts touch only slots below that count. Each histogram has 1 us
 * buckets up to 2 ms, 100 us buckets up to 100 ms and one overflow bucket. Summaries walks those
 * buckets to turn the counts into percentile edges, which are capped by the exact maximum.
 */
#include "core/TaskLateness.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

std::atomic<bool> TaskLateness::enabled{false};

namespace {
constexpr int cFineBuckets = 2000;    // 1 us each, 0 to 2 ms
constexpr int cCoarseBuckets = 980;   // 100 us each, 2 ms to 100 ms
// 2000 + 980 + 1 = 2981 buckets per series.
constexpr int cBuckets = cFineBuckets + cCoarseBuckets + 1;  // the last one holds the rest
constexpr std::size_t cNameBytes = 32;

struct Series {
    char scheduler[cNameBytes];
    int task;
    std::array<std::atomic<long long>, cBuckets> buckets;
    std::atomic<long long> runs;
    std::atomic<long long> maxNs;
};

std::array<Series, TaskLateness::cMaxSeries> series;
std::atomic<int> claimed{0};
std::mutex claimMutex;

int BucketOf(long long ns)
{
    // Nanoseconds truncate to whole microseconds; negative lateness, a run started early, counts
    // in bucket 0.
    const long long us = std::max(0LL, ns / 1000);
    if (us < cFineBuckets) {
        return static_cast<int>(us);
    }
    // For example, 2350 us is 350 us past the fine range: coarse 3, index 2003. Any value from
    // 100000 us up gives coarse 980 and lands in the last bucket, 2980.
    const long long coarse = (us - cFineBuckets) / 100;
    return coarse < cCoarseBuckets ? cFineBuckets + static_cast<int>(coarse) : cBuckets - 1;
}

// The upper edge of a bucket in microseconds.
double BucketEdgeUs(int bucket)
{
    if (bucket < cFineBuckets) {
        return bucket + 1.0;
    }
    // Bucket 2003 ends at 2000 + 4 * 100 = 2400 us. The last bucket ends at 100100 us, an edge
    // that Percentile caps by the maximum.
    return cFineBuckets + (bucket - cFineBuckets + 1) * 100.0;
}

double Percentile(const Series& one, long long runs, double fraction, double maxUs)
{
    // Rounds the fraction of runs up, with a floor of 1: 0.99 of 150 runs is 148.5, so the rank is
    // the 149th run.
    const long long rank = std::max(1LL, static_cast<long long>(fraction * static_cast<double>(runs) + 0.999999));
    long long seen = 0;
    for (int bucket = 0; bucket < cBuckets; ++bucket) {
        seen += one.buckets[bucket].load(std::memory_order_relaxed);
        if (seen >= rank) {
            // The cap keeps a percentile from exceeding the recorded maximum when the maximum
            // falls below its bucket's upper edge.
            return std::min(BucketEdgeUs(bucket), maxUs);
        }
    }
    // Reached only when the bucket counts sum below the rank; the maximum then stands in.
    return maxUs;
}
}  // namespace

int TaskLateness::SeriesFor(const std::string& scheduler, int task)
{
    std::lock_guard<std::mutex> lock(claimMutex);
    const int count = claimed.load();
    for (int i = 0; i < count; ++i) {
        // Names compare only on their first 31 characters, as stored, so longer names that share
        // that prefix share a series.
        if (series[i].task == task && std::strncmp(series[i].scheduler, scheduler.c_str(), cNameBytes - 1) == 0) {
            return i;
        }
    }
    if (count >= cMaxSeries) {
        return -1;
    }
    Series& added = series[count];
    std::strncpy(added.scheduler, scheduler.c_str(), cNameBytes - 1);
    added.scheduler[cNameBytes - 1] = '\0';
    added.task = task;
    // The count rises only after the slot is filled, so a reader loading it with acquire sees a
    // complete name and task.
    claimed.store(count + 1);
    return count;
}

void TaskLateness::Record(int index, std::chrono::nanoseconds lateness)
{
    // A negative index, which SeriesFor returns when the slots are full, and an unclaimed index
    // are both ignored.
    if (index < 0 || index >= claimed.load(std::memory_order_acquire)) {
        return;
    }
    Series& one = series[index];
    const long long ns = lateness.count();
    one.buckets[BucketOf(ns)].fetch_add(1, std::memory_order_relaxed);
    one.runs.fetch_add(1, std::memory_order_relaxed);
    long long seenMax = one.maxNs.load(std::memory_order_relaxed);
    // A failed exchange reloads seenMax, so the loop ends once the stored maximum is at least ns,
    // whether this thread or another stored it.
    while (ns > seenMax && !one.maxNs.compare_exchange_weak(seenMax, ns, std::memory_order_relaxed)) {
    }
}

std::vector<TaskLateness::Summary> TaskLateness::Summaries()
{
    std::vector<Summary> summaries;
    const int count = claimed.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        const Series& one = series[i];
        Summary summary;
        summary.scheduler = one.scheduler;
        summary.task = one.task;
        summary.runs = one.runs.load(std::memory_order_relaxed);
        summary.maxUs = std::max(0LL, one.maxNs.load(std::memory_order_relaxed)) / 1000.0;
        if (summary.runs > 0) {
            summary.p50Us = Percentile(one, summary.runs, 0.5, summary.maxUs);
            summary.p99Us = Percentile(one, summary.runs, 0.99, summary.maxUs);
            summary.p999Us = Percentile(one, summary.runs, 0.999, summary.maxUs);
        }
        summaries.push_back(summary);
    }
    return summaries;
}

void TaskLateness::ClearCounts()
{
    const int count = claimed.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        for (auto& bucket : series[i].buckets) {
            bucket.store(0, std::memory_order_relaxed);
        }
        series[i].runs.store(0, std::memory_order_relaxed);
        series[i].maxNs.store(0, std::memory_order_relaxed);
    }
}

void TaskLateness::Reset()
{
    std::lock_guard<std::mutex> lock(claimMutex);
    // Counts are zeroed while claimMutex is held, so no new series can be claimed midway.
    ClearCounts();
    const int count = claimed.load();
    for (int i = 0; i < count; ++i) {
        // Only the name's first byte is cleared; the next SeriesFor that claims this slot writes a
        // fresh name and task.
        series[i].scheduler[0] = '\0';
    }
    claimed.store(0);
}
