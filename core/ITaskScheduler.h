#pragma once
#include "core/IThread.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// A worker thread that runs registered tasks periodically, one at a time, on
// the monotonic clock. Each task first runs one period after its registration
// and then one period after each of its runs ends (fixed delay: a slow run
// delays its own next run, no catch-up). Tasks due at the same time run in
// registration order.
//
// Threads: ScheduleEvery from any thread, tasks included; tasks run on the
// scheduler thread with no lock held. m_mutex guards m_tasks and m_notBefore.
//
// With TaskLateness switched on, each run's start minus its due time is
// recorded per scheduler and task (its registration order).
//
// A subclass's StartThread returns true at once when already running;
// otherwise it calls StartSchedulerThread and then registers its tasks.
// A subclass whose tasks use its own members must call StopThread() first
// thing in its own destructor: by the time ~ITaskScheduler runs, they are gone.
class ITaskScheduler : public IThread {
public:
    explicit ITaskScheduler(std::string threadName,
                            std::chrono::nanoseconds minimumGap = std::chrono::nanoseconds::zero());
    ~ITaskScheduler() override;

    void ScheduleEvery(std::chrono::nanoseconds period, std::function<void()> task, bool exempt, int tag);

    // Clears `running`, wakes the thread wherever it waits and joins it after
    // the task it is running, if any.
    void StopThread() override;

protected:
    // Starts the thread on TaskSchedulerThread; on failure logs failureText as
    // an error line and clears `running`. Returns `running`.
    bool StartSchedulerThread(const char* failureText);
    void TaskSchedulerThread();

private:
    // Waits use real monotonic time, not the Clock seam: the scheduler sleeps
    // on a condition variable, and a faked "now" could not wake it.
    using SteadyClock = std::chrono::steady_clock;

    struct Entry {
        int tag;  // carried with the task, never read
        std::function<void()> task;
        bool exempt;
        std::chrono::nanoseconds period;
        int index;                 // registration order, naming the task to the lateness probe
        int latenessSeries = -1;   // the probe's series, claimed at the first probed run
    };

    // Under m_mutex. A multimap inserts after equal keys, keeping registration order.
    void InsertLocked(SteadyClock::time_point due, Entry entry);

    std::multimap<SteadyClock::time_point, Entry> m_tasks;
    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    std::string m_threadName;
    // The next task waits at least this long after the end of the previous
    // one, unless that one was exempt.
    std::chrono::nanoseconds m_minimumGap;
    SteadyClock::time_point m_notBefore;
    // Tasks registered so far; under m_mutex.
    int m_registered = 0;
};
