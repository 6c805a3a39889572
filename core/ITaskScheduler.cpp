/*
 * Runs periodic tasks on one thread from a time-ordered multimap. ScheduleEvery inserts an entry
 * due one period ahead; the thread loop takes the earliest entry, runs it with the mutex released,
 * then reinserts it one period after the run ends. m_notBefore holds back the next start after a
 * non-exempt task, and StopThread clears running under the mutex and wakes the loop.
 */
#include "core/ITaskScheduler.h"

#include "core/EventLogger.h"
#include "core/TaskLateness.h"

#include <algorithm>
#include <utility>

// m_notBefore starts at min(), so the first task waits only for its own due time.
ITaskScheduler::ITaskScheduler(std::string threadName, std::chrono::nanoseconds minimumGap)
    : m_threadName(std::move(threadName)), m_minimumGap(minimumGap), m_notBefore(SteadyClock::time_point::min())
{
}

ITaskScheduler::~ITaskScheduler()
{
    StopThread();
}

void ITaskScheduler::StopThread()
{
    {
        // Under the mutex, so the thread cannot miss the flag between its test and its wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        running = false;
    }
    m_wakeUp.notify_all();
    Join();
}

bool ITaskScheduler::StartSchedulerThread(const char* failureText)
{
    return StartThreadWith([this] { TaskSchedulerThread(); }, failureText);
}

void ITaskScheduler::ScheduleEvery(std::chrono::nanoseconds period, std::function<void()> task, bool exempt, int tag)
{
    const SteadyClock::time_point due = SteadyClock::now() + period;
    std::lock_guard<std::mutex> lock(m_mutex);
    InsertLocked(due, Entry{tag, std::move(task), exempt, period, m_registered++});
}

void ITaskScheduler::InsertLocked(SteadyClock::time_point due, Entry entry)
{
    const auto inserted = m_tasks.emplace(due, std::move(entry));
    // Only a new earliest entry can shorten the thread's current wait; a later one is reached when
    // that wait ends anyway.
    if (inserted == m_tasks.begin()) {
        m_wakeUp.notify_one();
    }
}

void ITaskScheduler::TaskSchedulerThread()
{
    SetThreadName(m_threadName);
    EventLogger::Debug("#%s Thread Started", m_threadName.c_str());
    std::unique_lock<std::mutex> lock(m_mutex);
    // `running` is re-tested after every wake-up, so a stop is seen at once
    // whatever the thread was waiting for.
    while (running) {
        if (m_tasks.empty()) {
            m_wakeUp.wait(lock);
            continue;
        }
        const auto earliest = m_tasks.begin();
        // A task due at 100 ms, after a non-exempt run that ended at 95 ms with a 10 ms gap,
        // starts at 105 ms.
        const SteadyClock::time_point startAt = std::max(earliest->first, m_notBefore);
        if (SteadyClock::now() < startAt) {
            m_wakeUp.wait_until(lock, startAt);
            continue;
        }
        const SteadyClock::time_point due = earliest->first;
        Entry entry = std::move(earliest->second);
        m_tasks.erase(earliest);
        lock.unlock();

        if (TaskLateness::enabled.load(std::memory_order_relaxed)) {
            if (entry.latenessSeries < 0) {
                entry.latenessSeries = TaskLateness::SeriesFor(m_threadName, entry.index);
            }
            TaskLateness::Record(entry.latenessSeries, SteadyClock::now() - due);
        }

        entry.task();

        const SteadyClock::time_point end = SteadyClock::now();
        lock.lock();
        // Timed from the run's end: with a 1 s period and a run ending at 1.3 s, the next run is
        // due at 2.3 s.
        m_notBefore = entry.exempt ? SteadyClock::time_point::min() : end + m_minimumGap;
        const std::chrono::nanoseconds period = entry.period;
        InsertLocked(end + period, std::move(entry));
    }
    lock.unlock();
    EventLogger::Debug("$%s Thread Exit", m_threadName.c_str());
}
