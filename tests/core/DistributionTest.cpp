// ctest-labels: concurrency
#include "core/Distribution.h"

#include "PilotStateFakes.h"
#include "core/Autopilot.h"
#include "core/DataStore.h"
#include "support/FakeDataStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace {

// Keeps the newest records; the thread, when started, runs both shared tasks every millisecond.
class CapturingDistribution : public Distribution {
public:
    // Both pointers are handed to the base unchanged; the fixture or the calling test owns the
    // autopilot and the store, and they must outlive this object.
    CapturingDistribution(Autopilot* autopilot, DataStore* dataStore) : Distribution(autopilot, dataStore) {}
    // Stops the worker while this class's mutex and condition variable still exist, because the
    // scheduled tasks end in SendHeadingData or SendSensorData, which lock and notify them; the
    // members are destroyed only after this body returns.
    ~CapturingDistribution() override { StopThread(); }

    // A second call returns true without scheduling anything, so the two tasks are never queued
    // twice; the thread test calls it twice and expects true both times.
    bool StartThread() override
    {
        if (running) {
            return true;
        }
        // The thread is started before the tasks are scheduled, and the result of the start alone
        // is what the caller receives.
        const bool started = StartDistributionThread();
        // Each task reads the shared autopilot and store, so both must stay alive until StopThread
        // has returned.
        ScheduleEvery(std::chrono::milliseconds(1), [this] { HeadingTask(); }, false, 0);
        ScheduleEvery(std::chrono::milliseconds(1), [this] { SensorTask(); }, false, 0);
        return started;
    }
    // Called from the worker thread or directly from a test; the record is copied, the run counted
    // and any waiter woken, all under the one lock that WaitForRuns uses.
    void SendHeadingData(const HeadingDistributionData& data) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        heading = data;
        ++headingRuns;
        m_sent.notify_all();
    }
    // Mirrors SendHeadingData for the sensor record, with its own counter so WaitForRuns can
    // require progress from both tasks.
    void SendSensorData(const SensorDistributionData& data) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sensor = data;
        ++sensorRuns;
        m_sent.notify_all();
    }
    // Returns false if both counters have not reached runs within 10 seconds; the predicate is
    // checked first, so counts already reached return at once, and spurious wakeups are absorbed.
    bool WaitForRuns(int runs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_sent.wait_for(lock, std::chrono::seconds(10),
                               [&] { return headingRuns >= runs && sensorRuns >= runs; });
    }

    // Written only under m_mutex; the tests read them without the lock, and only after calling a
    // task themselves on the test thread with no worker running.
    std::optional<HeadingDistributionData> heading;
    std::optional<SensorDistributionData> sensor;
    int headingRuns = 0;
    int sensorRuns = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_sent;
};

// Members are built in declaration order, so config and bus exist before the autopilot uses them
// and the autopilot and store before the distribution; destruction runs in reverse, so the
// distribution stops its thread before any of them go.
class DistributionTest : public ::testing::Test {
protected:
    DistributionTest() : autopilot(&config, &bus), distribution(&autopilot, &store) {}

    FakeConfigManager config;
    RecordingBus bus;
    FakeDataStore store;
    Autopilot autopilot;
    CapturingDistribution distribution;
};

// Each case lists the stored values with their age and sender, the engage state, and the three
// fields the heading record should hold.
TEST_F(DistributionTest, HeadingTask_FillsFromPilotValues)
{
    struct Value {
        int field;
        double value;
        int ageMs;
        unsigned short sender;
    };
    struct Case {
        const char* name;
        bool engaged;
        std::vector<Value> values;
        double heading;  // NaN: unset
        double rate;
        double demand;
    } cases[] = {
        {"nothing stored", true, {}, NAN, NAN, NAN},
        {"rate of turn first", false, {{0x1500, 90, 0, 0x1F00}, {0x0520, 1.5, 0, 0x1F00}, {0x0768, 2.5, 0, 0x1F00}},
         90, 1.5, NAN},
        {"yaw rate when no rate of turn", false, {{0x0768, 2.5, 0, 0x1F00}}, NAN, 2.5, NAN},
        {"stale rate of turn", false, {{0x0520, 1.5, 5001, 0x1F00}, {0x0768, 2.5, 100, 0x1F00}}, NAN, 2.5, NAN},
        {"other sender ignored", true, {{0x1500, 90, 0, 0x0D01}, {0x0520, 1.5, 0, 0x0D01}, {0x1A16, 45, 0, 0x0D01}},
         NAN, NAN, NAN},
        {"demand while engaged", true, {{0x1A16, 123, 5000, 0x1F00}}, NAN, NAN, 123},
        {"no demand while disengaged", false, {{0x1A16, 123, 0, 0x1F00}}, NAN, NAN, NAN},
        {"stale demand", true, {{0x1A16, 123, 5001, 0x1F00}}, NAN, NAN, NAN},
    };
    // A fresh store and output per case keep one case's values from leaking into the next; only
    // the autopilot is shared, and its engage state is set anew for each case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDataStore values;
        // The thread is never started here, so HeadingTask runs synchronously and the record is in
        // place as soon as it returns.
        CapturingDistribution output(&autopilot, &values);
        for (const auto& v : c.values) {
            values.Put(v.field, v.value, v.ageMs, v.sender);
        }
        autopilot.Engage(c.engaged);
        // Worked case "stale rate of turn": the value under 0x0520 is 5001 ms old and is dropped,
        // so the 100 ms old 2.5 under 0x0768 becomes the rate; with both fresh, as in "rate of
        // turn first", 1.5 wins over 2.5.
        output.HeadingTask();
        ASSERT_TRUE(output.heading.has_value());
        const auto& record = *output.heading;
        // Heading and demand are angle objects that report IsSet, while rateOfTurn is a plain
        // double that uses NaN for unset, hence the two styles of check.
        EXPECT_EQ(record.heading.IsSet(), !std::isnan(c.heading));
        if (record.heading.IsSet()) {
            EXPECT_DOUBLE_EQ(record.heading.Degrees(), c.heading);
        }
        EXPECT_EQ(std::isnan(record.rateOfTurn), std::isnan(c.rate));
        if (!std::isnan(c.rate)) {
            EXPECT_DOUBLE_EQ(record.rateOfTurn, c.rate);
        }
        // The demand cases bound its age: 5000 ms is still used while engaged, 5001 ms is not, and
        // a fresh demand is dropped while disengaged.
        EXPECT_EQ(record.demandHeading.IsSet(), !std::isnan(c.demand));
        if (record.demandHeading.IsSet()) {
            EXPECT_DOUBLE_EQ(record.demandHeading.Degrees(), c.demand);
        }
    }
}

// Both values go into the fixture's store, so the same record is rebuilt for the disengaged pass
// and then the engaged pass.
TEST_F(DistributionTest, SensorTask_RudderDemandOnlyWhileEngaged)
{
    store.Put(0x0711, 12.5);
    store.Put(0x1A10, 20);
    for (bool engaged : {false, true}) {
        SCOPED_TRACE(engaged);
        autopilot.Engage(engaged);
        distribution.SensorTask();
        ASSERT_TRUE(distribution.sensor.has_value());
        const auto& record = *distribution.sensor;
        ASSERT_TRUE(record.rudderAngle.IsSet());
        EXPECT_DOUBLE_EQ(record.rudderAngle.Degrees(), 12.5);
        // The rudder angle is reported in both passes, but the demand of 20 only while engaged.
        EXPECT_EQ(record.rudderDemand.IsSet(), engaged);
        if (engaged) {
            EXPECT_DOUBLE_EQ(record.rudderDemand.Degrees(), 20);
        }
        // The store holds nothing for the two remaining angles, so they must come out unset.
        EXPECT_FALSE(record.thirdAngle.IsSet());
        EXPECT_FALSE(record.fourthAngle.IsSet());
    }
    // With an empty store a record is still sent, with every angle unset, rather than no record at
    // all.
    FakeDataStore empty;
    CapturingDistribution output(&autopilot, &empty);
    output.SensorTask();
    ASSERT_TRUE(output.sensor.has_value());
    EXPECT_FALSE(output.sensor->rudderAngle.IsSet());
    EXPECT_FALSE(output.sensor->rudderDemand.IsSet());
}

TEST_F(DistributionTest, Thread_RunsTasksAndStopsOnDestruction)
{
    store.Put(0x1500, 270);
    auto running = std::make_unique<CapturingDistribution>(&autopilot, &store);
    // Both calls must succeed; the second finds the thread running and changes nothing.
    EXPECT_TRUE(running->StartThread());
    EXPECT_TRUE(running->StartThread());
    // Pilot-state changes while the tasks read it.
    for (int i = 0; i < 50; ++i) {
        // Fifty toggles while the worker reads the pilot state, giving a race detector the chance
        // to see unsynchronised access.
        autopilot.Engage(i % 2 == 0);
    }
    // At least three runs of each task prove that both repeating schedules fire, not just the
    // first run.
    ASSERT_TRUE(running->WaitForRuns(3));
    running.reset();  // must join without touching freed members (ASan/TSan)
}

// Counts the pilot-state callbacks that reach it.
class ObservingDistribution : public CapturingDistribution {
public:
    using CapturingDistribution::CapturingDistribution;
    // Stops in the most derived destructor, so once it returns no pilot-state callback can reach
    // the PilotEngageCallback override below while the object is coming apart.
    ~ObservingDistribution() override { StopThread(); }
    void PilotEngageCallback() override { ++engageCallbacks; }
    // Atomic because callbacks arrive on whatever thread calls Engage, while the test reads the
    // count.
    std::atomic<int> engageCallbacks{0};
};

// The observer is registered only while the thread runs: an engage on another
// thread never calls into an output that is still being built or already
// being destroyed.
TEST_F(DistributionTest, PilotStateObserver_OnlyBetweenStartAndStop)
{
    ObservingDistribution output(&autopilot, &store);
    autopilot.Engage(true);
    autopilot.Engage(false);
    // Before StartThread the output is not registered, so two changes of the engage state produce
    // no callback.
    EXPECT_EQ(output.engageCallbacks, 0);

    ASSERT_TRUE(output.StartThread());
    autopilot.Engage(true);
    // One engage gives exactly one callback, so the observer was registered once, not once per
    // scheduled task.
    EXPECT_EQ(output.engageCallbacks, 1);

    output.StopThread();
    autopilot.Engage(false);
    // After StopThread the count stays at 1, so stopping unregistered the observer.
    EXPECT_EQ(output.engageCallbacks, 1);
    // The tasks still read the pilot state directly.
    output.SensorTask();
    ASSERT_TRUE(output.sensor.has_value());
    EXPECT_FALSE(output.sensor->rudderDemand.IsSet());

    // Started again after a stop, it observes again.
    ASSERT_TRUE(output.StartThread());
    autopilot.Engage(true);
    // The count reaching 2 shows a restart registers again, and only once.
    EXPECT_EQ(output.engageCallbacks, 2);
}

// Outputs built and destroyed while another thread engages and disengages:
// no callback reaches a part-built or part-destroyed object (TSan, ASan).
TEST_F(DistributionTest, PilotStateObserver_BuildAndDestroyWhileEngaging)
{
    std::atomic<bool> stop{false};
    std::thread engager([&] {
        // Keeps flipping the engage state until stop is set, so every construction and destruction
        // below overlaps with callbacks.
        for (int i = 0; !stop; ++i) {
            autopilot.Engage(i % 2 == 0);
        }
    });
    for (int i = 0; i < 200; ++i) {
        auto output = std::make_unique<ObservingDistribution>(&autopilot, &store);
        // Only even iterations start the thread, so half the outputs die registered and half die
        // without ever registering.
        if (i % 2 == 0) {
            output->StartThread();
        }
        output.reset();
    }
    stop = true;
    engager.join();
}

}  // namespace
