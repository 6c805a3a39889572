// ctest-labels: concurrency
#include "core/ITaskScheduler.h"
#include "core/TaskLateness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The scheduler runs on real monotonic time by design, so these tests measure
// it with steady_clock. Timing checks are lower bounds that hold on any
// machine, plus generous upper bounds that only catch a scheduler that hangs.
namespace {
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// StartThread returns true without a second thread when one already runs. The destructor stops the
// thread, so a test that fails early leaves none behind.
class TestScheduler : public ITaskScheduler {
public:
    TestScheduler() : ITaskScheduler("Test/Scheduler") {}
    ~TestScheduler() override { StopThread(); }
    bool StartThread() override
    {
        if (running) {
            return true;
        }
        return StartSchedulerThread("Unable to start test scheduler");
    }
};

// Records runs and lets the test wait for a number of them.
class RunLog {
public:
    // start is taken before the busy sleep and end after it, so end - start includes the task's
    // own work.
    struct Run {
        std::string name;
        SteadyClock::time_point start;
        SteadyClock::time_point end;
    };
    std::function<void()> Task(const std::string& name, std::chrono::milliseconds busy = 0ms)
    {
        // Captures this, so the RunLog must outlive every scheduler running its tasks; the tests
        // declare the log first so it is destroyed last.
        return [this, name, busy] {
            const auto start = SteadyClock::now();
            if (busy > 0ms) {
                std::this_thread::sleep_for(busy);  // the task's own work, not a test wait
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_runs.push_back({name, start, SteadyClock::now()});
            // Notified under the lock, so WaitFor cannot miss a run appended between its check and
            // its wait.
            m_cv.notify_all();
        };
    }
    bool WaitFor(size_t count, std::chrono::seconds limit = 30s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate guards against spurious wakeups; the result is false only if the count is
        // not reached within the limit.
        return m_cv.wait_for(lock, limit, [&] { return m_runs.size() >= count; });
    }
    std::vector<Run> Runs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_runs;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Run> m_runs;
};

// Runs `action` on another thread and tells whether it returned in time.
bool ReturnsWithin(std::chrono::seconds limit, std::function<void()> action)
{
    // Held by shared_ptr and captured by value, so a worker left detached after a hang still has a
    // live mutex and flag once this function has returned.
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto done = std::make_shared<bool>(false);
    std::thread worker([=] {
        action();
        std::lock_guard<std::mutex> lock(state->first);
        *done = true;
        state->second.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->first);
    const bool finished = state->second.wait_for(lock, limit, [&] { return *done; });
    lock.unlock();
    if (finished) {
        worker.join();
    } else {
        worker.detach();  // hung: leave it, the test has failed
    }
    return finished;
}

TEST(TaskScheduler, FirstRunOnePeriodAfterRegistration)
{
    RunLog log;
    TestScheduler scheduler;
    ASSERT_TRUE(scheduler.StartThread());
    EXPECT_TRUE(scheduler.StartThread()) << "already running";
    const auto registered = SteadyClock::now();
    scheduler.ScheduleEvery(100ms, log.Task("A"), false, 0);
    ASSERT_TRUE(log.WaitFor(1));
    const auto delay = log.Runs()[0].start - registered;
    // A lower bound of a full period shows the first run is not made at registration.
    EXPECT_GE(delay, 100ms);
    EXPECT_LT(delay, 10s);
}

TEST(TaskScheduler, RegisteredBeforeStartRunsOnePeriodAfterRegistration)
{
    RunLog log;
    TestScheduler scheduler;
    const auto registered = SteadyClock::now();
    // Registered before the thread starts, but the period is still counted from registration.
    scheduler.ScheduleEvery(60ms, log.Task("A"), false, 0);
    ASSERT_TRUE(scheduler.StartThread());
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_GE(log.Runs()[0].start - registered, 60ms);
}

TEST(TaskScheduler, NextRunOnePeriodAfterTheEndOfASlowRun)
{
    RunLog log;
    TestScheduler scheduler;
    ASSERT_TRUE(scheduler.StartThread());
    // Runs longer than the period must not bring catch-up runs.
    scheduler.ScheduleEvery(50ms, log.Task("A", 80ms), false, 0);
    ASSERT_TRUE(log.WaitFor(3));
    const auto runs = log.Runs();
    for (size_t i = 1; i < runs.size(); ++i) {
        EXPECT_GE(runs[i].start - runs[i - 1].end, 50ms) << "run " << i;
        // Each gap from one end to the next start is at least the 50 ms period, so starts are at
        // least 80 + 50 = 130 ms apart.
        EXPECT_GE(runs[i].start - runs[i - 1].start, 130ms) << "run " << i;
    }
}

TEST(TaskScheduler, EqualPeriodsRunInRegistrationOrder)
{
    RunLog log;
    TestScheduler scheduler;
    ASSERT_TRUE(scheduler.StartThread());
    const char* names[] = {"A", "B", "C", "D"};
    for (const char* name : names) {
        scheduler.ScheduleEvery(30ms, log.Task(name), false, 0);
    }
    ASSERT_TRUE(log.WaitFor(8));
    std::string order;
    for (const auto& run : log.Runs()) {
        order += run.name;
    }
    // Four tasks with equal periods fall due in registration order, giving ABCD twice. Only 8 runs
    // are compared because more may have happened by the time Runs() is called.
    EXPECT_EQ(order.substr(0, 8), "ABCDABCD");
}

TEST(TaskScheduler, NewEarlierTaskWakesASleepingThread)
{
    RunLog log;
    TestScheduler scheduler;
    ASSERT_TRUE(scheduler.StartThread());
    // The thread sleeps toward this task's due time, an hour away. The 40 ms task registered next
    // must wake it, or WaitFor's 10 s limit fails the test.
    scheduler.ScheduleEvery(1h, log.Task("late"), false, 0);
    const auto registered = SteadyClock::now();
    scheduler.ScheduleEvery(40ms, log.Task("soon"), false, 0);
    ASSERT_TRUE(log.WaitFor(1, 10s)) << "the thread kept sleeping until the hour was up";
    EXPECT_EQ(log.Runs()[0].name, "soon");
    EXPECT_GE(log.Runs()[0].start - registered, 40ms);
}

TEST(TaskScheduler, TaskMayScheduleOnItsOwnScheduler)
{
    RunLog log;
    TestScheduler scheduler;
    ASSERT_TRUE(scheduler.StartThread());
    // Touched only inside the task, which runs on the scheduler thread, so it needs no lock.
    bool added = false;
    scheduler.ScheduleEvery(
        10ms,
        [&] {
            if (!added) {
                added = true;
                scheduler.ScheduleEvery(10ms, log.Task("inner"), false, 0);
            }
        },
        false, 0);
    ASSERT_TRUE(log.WaitFor(2));
    // The outer task is not logged, so the first logged run is the inner one, showing that
    // ScheduleEvery called from inside a task returns and its task runs.
    EXPECT_EQ(log.Runs()[0].name, "inner");
}

TEST(TaskScheduler, StopsPromptlyInEveryState)
{
    // Each state is stopped twice, once by StopThread and once by the destructor.
    const struct {
        const char* name;
        std::function<void(TestScheduler&, RunLog&)> setUp;
    } states[] = {
        {"never started", [](TestScheduler&, RunLog&) {}},
        {"started without any task", [](TestScheduler& s, RunLog&) { ASSERT_TRUE(s.StartThread()); }},
        {"sleeping until a far due time",
         [](TestScheduler& s, RunLog& log) {
             ASSERT_TRUE(s.StartThread());
             s.ScheduleEvery(24h, log.Task("far"), false, 0);
         }},
        {"between runs of a long period",
         [](TestScheduler& s, RunLog& log) {
             ASSERT_TRUE(s.StartThread());
             s.ScheduleEvery(10ms, log.Task("fast"), false, 0);
             s.ScheduleEvery(1h, log.Task("slow"), false, 0);
             ASSERT_TRUE(log.WaitFor(2));
         }},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.name);
        for (bool byDestructor : {false, true}) {
            auto log = std::make_shared<RunLog>();
            auto scheduler = std::make_shared<TestScheduler>();
            state.setUp(*scheduler, *log);
            const auto start = SteadyClock::now();
            // The only owner moves into the stopping thread, so reset() runs the destructor.
            const bool returned = ReturnsWithin(10s, [s = std::move(scheduler), byDestructor]() mutable {
                if (byDestructor) {
                    s.reset();
                } else {
                    s->StopThread();
                }
            });
            ASSERT_TRUE(returned) << (byDestructor ? "destructor" : "StopThread") << " did not return";
            // 5 s is far below the 24 h and 1 h due times, so the stop does not wait for the next
            // due run.
            EXPECT_LT(SteadyClock::now() - start, 5s);
        }
    }
}

TEST(TaskScheduler, StopWaitsForTheRunningTaskOnly)
{
    TestScheduler scheduler;
    std::mutex mutex;
    std::condition_variable cv;
    bool inside = false;
    bool finished = false;
    // Registered before start with a 1 ms period. The inside flag makes every later run return at
    // once, so only the first run does the 100 ms of work.
    scheduler.ScheduleEvery(
        1ms,
        [&] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (inside) {
                    return;
                }
                inside = true;
                cv.notify_all();
            }
            std::this_thread::sleep_for(100ms);  // the task's own work
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        },
        false, 0);
    ASSERT_TRUE(scheduler.StartThread());
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return inside; }));
    }
    // Called while the first run is in its 100 ms sleep; finished being true shows the stop waited
    // for it.
    scheduler.StopThread();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(finished) << "the task in hand is finished before the stop returns";
}
// The lateness probe's switch and series, restored for the next test.
class LatenessProbe {
public:
    // TaskLateness::enabled and the series are static, so they are reset here and switched off
    // again in the destructor to keep them out of other tests.
    explicit LatenessProbe(bool on)
    {
        TaskLateness::Reset();
        TaskLateness::enabled = on;
    }
    ~LatenessProbe()
    {
        TaskLateness::enabled = false;
        TaskLateness::Reset();
    }
};

TEST(TaskLateness, PercentilesFromTheFixedHistogram)
{
    LatenessProbe probe(true);
    const int fine = TaskLateness::SeriesFor("Probe/Fine", 0);
    const int coarse = TaskLateness::SeriesFor("Probe/Coarse", 3);
    // The same name gives back the same series number. Summaries are indexed by that number, and
    // the second argument is reported as task.
    ASSERT_EQ(TaskLateness::SeriesFor("Probe/Fine", 0), fine);
    // 1000 samples of 1 to 1000 us put the exact 50th, 99th and 99.9th percentiles at 500, 990 and
    // 999 us. The bounds leave 1 us of room around each.
    for (int us = 1; us <= 1000; ++us) {
        TaskLateness::Record(fine, std::chrono::microseconds(us));
    }
    // Early starts count as on time; long ones fall in the coarse buckets.
    TaskLateness::Record(coarse, std::chrono::microseconds(-30));
    TaskLateness::Record(coarse, std::chrono::microseconds(5050));
    TaskLateness::Record(coarse, std::chrono::milliseconds(250));

    const std::vector<TaskLateness::Summary> summaries = TaskLateness::Summaries();
    ASSERT_EQ(summaries.size(), 2u);
    const TaskLateness::Summary& f = summaries[static_cast<std::size_t>(fine)];
    EXPECT_EQ(f.scheduler, "Probe/Fine");
    EXPECT_EQ(f.runs, 1000);
    EXPECT_GE(f.p50Us, 500.0);
    EXPECT_LE(f.p50Us, 501.0);
    EXPECT_GE(f.p99Us, 990.0);
    EXPECT_LE(f.p99Us, 991.0);
    EXPECT_GE(f.p999Us, 999.0);
    EXPECT_LE(f.p999Us, 1000.0);
    EXPECT_DOUBLE_EQ(f.maxUs, 1000.0);
    const TaskLateness::Summary& c = summaries[static_cast<std::size_t>(coarse)];
    EXPECT_EQ(c.task, 3);
    EXPECT_EQ(c.runs, 3);
    // Of the three samples, -30 us counts as 0, 5050 us is the middle, and 250 ms the largest. The
    // p50 bound allows the coarser bucket above 5050, and only max is exact.
    EXPECT_GE(c.p50Us, 5050.0);
    EXPECT_LE(c.p50Us, 5100.0);
    EXPECT_GE(c.p99Us, 100000.0);
    EXPECT_DOUBLE_EQ(c.maxUs, 250000.0);
}

TEST(TaskLateness, SchedulerRecordsEachTaskOnlyWhenSwitchedOn)
{
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        LatenessProbe probe(on);
        RunLog log;
        {
            // The scope destroys the scheduler before Summaries is read, so no run records while
            // the summaries are taken.
            TestScheduler scheduler;
            ASSERT_TRUE(scheduler.StartThread());
            scheduler.ScheduleEvery(2ms, log.Task("first"), false, 0);
            scheduler.ScheduleEvery(3ms, log.Task("second"), false, 0);
            ASSERT_TRUE(log.WaitFor(20));
        }
        const std::vector<TaskLateness::Summary> summaries = TaskLateness::Summaries();
        if (!on) {
            // Switched off, no run records and no series is created.
            EXPECT_TRUE(summaries.empty());
            continue;
        }
        ASSERT_EQ(summaries.size(), 2u);
        long long runs = 0;
        for (const TaskLateness::Summary& summary : summaries) {
            EXPECT_EQ(summary.scheduler, "Test/Scheduler");
            EXPECT_GT(summary.runs, 0);
            runs += summary.runs;
        }
        // A sum of 1 matches one series for task 0 and one for task 1, one per registered task.
        EXPECT_EQ(summaries[0].task + summaries[1].task, 1);
        EXPECT_GE(runs, 20);
    }
}

}  // namespace
