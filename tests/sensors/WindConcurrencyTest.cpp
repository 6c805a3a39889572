// ctest-labels: concurrency
// The wind module across threads: the bus thread rebuilds the inputs and
// delivers the masthead unit's readings while the calculation thread reads
// the wind and the control step asks for heading demands.
#include "sensors/WindData.h"

#include "core/Autopilot.h"
#include "core/ConfigNames.h"
#include "core/DampingManagerImplementation.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/ErrorHandler.h"
#include "core/MessageQueueImplementation.h"
#include "sensors/CalculatedWindData.h"
#include "support/FakeClock.h"
#include "support/FakeConfigManager.h"
#include "support/HookedDataStore.h"
#include "support/SensorRig.h"
#include "support/TestIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace {
using namespace std::chrono_literals;

// Waits until the bus has delivered everything published before the call.
class BusDrain : public IDataItemObserver {
public:
    // Subscribes under a marker sender id that nothing else in these tests publishes, so every
    // call to Update is one of this object's own markers.
    explicit BusDrain(MessageQueue<DataItem>* bus) : IDataItemObserver(bus)
    {
        m_messageQueue->Subscribe(cMarker, this);
    }
    // The bus thread is still running when a test ends, so the observer leaves the bus before its
    // mutex and condition variable are destroyed.
    ~BusDrain() override { Unsubscribe(); }

    // Numbers its markers 1, 2, 3 and so on, and carries each number in the config id. It relies
    // on the bus delivering in publish order, so seeing marker n means that everything published
    // before it has reached its observers. It returns false if the marker has not come back within
    // 10 s.
    bool Drain()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int awaited = ++m_sent;
        // The mutex is released before publishing, so that Update on the bus thread can take it
        // even if delivery starts before PublishData returns.
        lock.unlock();
        m_messageQueue->PublishData(DataItem(cMarker, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr,
                                             static_cast<eConfigId>(awaited)));
        lock.lock();
        // The predicate form covers a marker that was delivered before the wait began, as well as
        // spurious wakeups.
        return m_delivered.wait_for(lock, 10s, [&] { return m_received >= awaited; });
    }
    void Update(const DataItem& item) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Markers arrive in the order they were published, so this counter only grows.
        m_received = item.m_configId;
        m_delivered.notify_all();
    }

private:
    static constexpr eSenderId cMarker = static_cast<eSenderId>(153);
    std::mutex m_mutex;
    std::condition_variable m_delivered;
    int m_sent = 0;
    int m_received = 0;
};

// Builds a reading from the masthead sender 5 with the given instance. The first two elements
// carry the caller's time of day and count. The last four are fixed values, the same as those in
// WindDataTest's MastheadPhases.
DataItem MastheadReading(int instance, int timeOfDayMs, int count)
{
    DataItem item(static_cast<eSenderId>(5), static_cast<eSenderInstance>(instance), eLinkGeneral, nullptr,
                  eConfigNone);
    item.AddIntegerDataElement(F(0x0300), timeOfDayMs, true);
    item.AddIntegerDataElement(F(0x0301), count, true);
    item.AddIntegerDataElement(F(0x0330), 1000, true);
    item.AddIntegerDataElement(F(0x0331), 1000, true);
    item.AddIntegerDataElement(F(0x0332), 2000, true);
    item.AddIntegerDataElement(F(0x0333), 1100, true);
    return item;
}

// Config notice 30 is the one that WindDataTest shows makes the wind module rebuild its inputs.
DataItem WindNotice()
{
    return DataItem(eSenderConfigNotice, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr,
                    static_cast<eConfigId>(30));
}

TEST(WindConcurrency, ReloadWhileTheEngineReadsAndTheBusDeliversMastheadReadings)
{
    FakeClock clock;
    ScopedFakeClock installed(clock);
    FakeConfigManager config;
    MessageQueueImplementation<DataItem> bus;
    // The bus thread is started first, so every delivery below runs on a thread other than the
    // test's.
    bus.StartThread();
    Autopilot autopilot(&config, &bus);
    ErrorHandler alarms(&autopilot, &config, &bus);
    DampingManagerImplementation damping(&config, nullptr);
    DataStoreImplementation store(nullptr, &damping, nullptr, &bus);
    BusDrain drain(&bus);

    // Both inputs read masthead unit 1 before the module is built, and the loop below changes only
    // input 0.
    config.Set(Section::cSettings, Key::cWindInputs, "2");
    config.Set("windsource0", Key::cSource, "Wind:1");
    config.Set("windsource1", Key::cSource, "Wind:1");
    WindData wind(&config, &store, &alarms, &bus);
    // Pilot values for the heading demand.
    DataItem pilot(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    pilot.AddAngleDataElement(F(0x1327), Angle(200.0), false);
    pilot.AddFloatDataElement(F(0x1320), 10.0, false);
    pilot.AddFloatDataElement(F(0x1202), 4.0, false);
    pilot.AddAngleDataElement(F(0x1322), Angle(30.0), false);
    // The pilot values are drained before the engine starts, so every demand it computes sees
    // them. For example, a 40-degree apparent demand with true wind speed 10 and boat speed 4
    // gives asin(4·sin40/10) = 14.899, a true angle of 54.899 and a heading of 200 − 54.899 =
    // 145.101.
    bus.PublishData(std::move(pilot));
    ASSERT_TRUE(drain.Drain());

    std::atomic<bool> running{true};
    std::atomic<int> engineRuns{0};
    std::atomic<int> badDemands{0};
    // Runs every read path against reloads and deliveries. Only the heading demand is checked,
    // because it depends on the pilot values alone and so must not change.
    std::thread engine([&] {
        while (running) {
            Angle angle;
            double knots = 0;
            CalculatedWindData record;
            wind.CalculateWindData(record);
            wind.GetApparentWindAngle(angle);
            wind.GetApparentWindSpeed(knots);
            wind.GetTrueWindAngle(angle);
            wind.GetTrueWindSpeed(knots);
            const Angle demand =
                wind.CalculateHeadingDemand(Angle(90.0), SignedAngle(40.0), ePilotModeApparentWind);
            // Any demand that differs from 145.101 counts as a failure, including one computed
            // while inputs were being rebuilt.
            if (std::fabs(demand.Degrees() - (200 - 54.899)) > 1e-3) {
                ++badDemands;
            }
            ++engineRuns;
        }
    });

    const char* sources[] = {"Wind:1", "Wind:2", "Processor", "Wind"};
    // Sends 400 readings, alternating instances 1 and 2, with both the time of day and the fake
    // clock moving 20 ms each step. Every 8th reading, 50 times in all, rewrites input 0's source
    // from a cycle of four texts. The default becomes windsource1 when (i/8)%3 == 0, for example
    // at i = 0, 24 and 48, and windsource0 otherwise.
    for (int i = 0; i < 400; ++i) {
        bus.PublishData(MastheadReading(1 + i % 2, 43200000 + i * 20, i));
        if (i % 8 == 0) {
            config.Set("windsource0", Key::cSource, sources[(i / 8) % 4]);
            config.Set(Section::cWind, Key::cDefault, (i / 8) % 3 == 0 ? "windsource1" : "windsource0");
            bus.PublishData(WindNotice());
        }
        clock.Advance(20ms);
    }
    // Makes sure every reading and notice has been handled before the final state is set.
    ASSERT_TRUE(drain.Drain());

    // Settle on one masthead unit and read what it made of one reading.
    config.Set("windsource0", Key::cSource, "Wind:1");
    config.Set(Section::cWind, Key::cDefault, "windsource0");
    bus.PublishData(WindNotice());
    bus.PublishData(MastheadReading(1, 43300000, 1));
    ASSERT_TRUE(drain.Drain());
    ASSERT_TRUE(drain.Drain());  // what the unit published while handling the reading
    // Under load the engine thread may not have run yet: let it read at least once.
    for (int waited = 0; engineRuns.load() == 0 && waited < 5000; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The flag must be cleared before the join, or the engine thread never leaves its loop.
    running = false;
    engine.join();

    EXPECT_GT(engineRuns.load(), 0);
    EXPECT_EQ(badDemands.load(), 0);
    Angle angle;
    // From that one reading the masthead unit is expected to give an apparent angle of 60. Without
    // other data it gives no true wind angle.
    ASSERT_TRUE(wind.GetApparentWindAngle(angle));
    EXPECT_NEAR(angle.Degrees(), 60.0, 1e-9);
    Angle trueAngle;
    EXPECT_FALSE(wind.GetTrueWindAngle(trueAngle));
}

TEST(WindConcurrency, HeadingDemandIsAnsweredWhileAReadHoldsTheModuleMutex)
{
    SensorRig rig;
    // The processor source is chosen, but the demand only needs the stored true wind direction of
    // 30.
    rig.config.Set("windsource0", Key::cSource, "Processor");
    rig.StoreAngle(cPilotSenderAddress, 0x1327, 30);
    HookedDataStore hooked(rig.store);
    WindData wind(&rig.config, &hooked, &rig.alarms, &rig.bus);

    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The hook blocks the next data-store read until release is set, and signals inside once the
    // read has started.
    hooked.RunAtNextRead([&] {
        inside.set_value();
        released.wait();
    });
    std::thread engine([&] {
        Angle angle;
        wind.GetApparentWindAngle(angle);  // stops inside its data-store read, module mutex held
    });
    // Waiting for inside guarantees that the engine thread is parked in its read before the demand
    // is requested.
    inside.get_future().wait();
    // Run asynchronously, so a demand that waits on the module mutex shows up as a timeout rather
    // than a hung test.
    std::future<Angle> demand = std::async(std::launch::async, [&] {
        return wind.CalculateHeadingDemand(Angle(100.0), Angle(45.0), ePilotModeTrueWind);
    });
    // The result is recorded before releasing the hook. After the release, a blocked demand would
    // finish and pass.
    const bool answered = demand.wait_for(10s) == std::future_status::ready;
    // Releasing must come before the join, or the engine thread never returns from its read.
    release.set_value();
    engine.join();
    EXPECT_TRUE(answered);
    // In true-wind mode the heading is the direction minus the demand: 30 − 45 = −15, wrapped to
    // 345.
    EXPECT_EQ(demand.get().Degrees(), 345.0);
}

}  // namespace
