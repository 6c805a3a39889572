// ctest-resource-lock: cpu-hog
// The locks a steering thread shares with threads of normal priority must not
// keep it waiting while the normal holder is off the CPU. On one CPU: a normal
// thread uses a component in a loop (the output threads, the web, the
// maintenance pass do); a real-time hog below the steering priority takes the
// CPU from it, wherever it was, as busy threads take it under load; then a
// thread at the steering priority uses the same component. Were the normal
// thread inside the lock, a plain mutex would keep the steering thread
// waiting until the hog ends; with priority inheritance the holder runs at
// once, lets go, and the steering thread goes on.
// A trial counts only when it caught the normal thread inside the lock: the
// normal thread ran while the steering thread was in its call, which on this
// CPU it can only do when the steering thread waited for it (lent its
// priority, or waited out the hog). Trials are repeated until enough of them
// caught it, so no row passes without having been tried.
// Needs the real-time class (root); skipped without it.
#include "boards/DeviceManagerImplementation.h"
#include "boards/NetworkUtils.h"
#include "config/ConfigManagerImplementation.h"
#include "control/DriveUnit.h"
#include "control/Rudder.h"
#include "core/Autopilot.h"
#include "core/ConfigNames.h"
#include "core/DampingManagerImplementation.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/Distribution.h"
#include "core/ErrorHandler.h"
#include "core/EventLogger.h"
#include "core/MessageQueueImplementation.h"
#include "core/OutsideLog.h"
#include "core/ThreadScheduling.h"
#include "core/TimeSyncImplementation.h"
#include "fastnet/FastnetMenus.h"
#include "nmea0183/NmeaBaudImplementation.h"
#include "nmea0183/NmeaSenderImplementation.h"
#include "nmea2000/NMEA2000_Impl.h"
#include "support/FakeConfigManager.h"
#include "support/FakeNmeaBaud.h"
#include "support/RecordingBus.h"
#include "support/RecordingNmeaLogger.h"
#include "support/TestIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Below the steering priority, as the kernel's view of a busy machine is to a
// normal thread: it does not run while the hog does.
constexpr int cHogPriority = ThreadScheduling::cSteeringPriority - 5;
constexpr int cDirectorPriority = ThreadScheduling::cSteeringPriority + 10;
constexpr auto cHogTime = 40ms;
// A steering thread that got the lock at once took microseconds; one kept
// waiting for the starved holder takes the rest of the hog's time.
constexpr auto cLongestWait = 20ms;
// Trials that caught the normal thread inside the lock, per component; and
// the attempts allowed to get them.
constexpr int cTrials = 20;
constexpr int cMaxAttempts = 3000;

int FirstAllowedCpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return 0;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            return cpu;
        }
    }
    return 0;
}

void PinTo(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

bool TakeRealTime(int priority)
{
    struct sched_param parameter {};
    parameter.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
}

// The processor time a thread has used so far.
std::chrono::nanoseconds CpuTime(clockid_t thread)
{
    struct timespec used {};
    clock_gettime(thread, &used);
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

double Milliseconds(Steady::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// A one-shot signal between the threads of a trial (not one of the locks under test).
class Signal {
public:
    void Raise()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_raised = true;
        }
        m_changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_raised; });
        m_raised = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_raised = false;
};

struct Outcome {
    bool realTime = true;
    int attempts = 0;
    // Attempts that caught the normal thread inside the lock.
    int caught = 0;
    int longWaits = 0;
    Steady::duration longestWait{};
};

// Runs the trials for one component: `normalUse` in a loop on a normal
// thread, `steeringUse` once per attempt on a steering thread, until cTrials
// attempts caught the normal thread inside the lock.
Outcome TryComponent(const std::function<void()>& normalUse, const std::function<void()>& steeringUse)
{
    Outcome outcome;
    const int cpu = FirstAllowedCpu();
    std::atomic<bool> armed{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> stopHog{false};
    std::atomic<bool> hogReady{false};
    std::atomic<bool> steeringReady{false};
    Signal startHog, hogDone, startSteering, steeringDone;
    Steady::duration lastWait{};
    bool lastCaught = false;

    std::thread normal([&] {
        PinTo(cpu);
        while (!finished) {
            if (!armed) {
                std::this_thread::sleep_for(200us);
                continue;
            }
            normalUse();
        }
    });
    clockid_t normalClock{};
    pthread_getcpuclockid(normal.native_handle(), &normalClock);
    std::thread hog([&] {
        PinTo(cpu);
        hogReady = TakeRealTime(cHogPriority);
        hogDone.Raise();
        for (;;) {
            startHog.Wait();
            if (finished) {
                return;
            }
            const Steady::time_point end = Steady::now() + cHogTime;
            while (Steady::now() < end && !stopHog) {
            }
            hogDone.Raise();
        }
    });
    std::thread steering([&] {
        PinTo(cpu);
        // As the service's steering threads: the class, and event-log lines
        // through the log's queue.
        steeringReady = ThreadScheduling::EnterSteeringClass();
        steeringDone.Raise();
        for (;;) {
            startSteering.Wait();
            if (finished) {
                return;
            }
            const std::chrono::nanoseconds normalBefore = CpuTime(normalClock);
            const Steady::time_point start = Steady::now();
            steeringUse();
            lastWait = Steady::now() - start;
            // Nothing but the steering thread's wait lets the normal one run here.
            lastCaught = CpuTime(normalClock) > normalBefore;
            steeringDone.Raise();
        }
    });
    std::thread director([&] {
        PinTo(cpu);
        hogDone.Wait();
        steeringDone.Wait();
        outcome.realTime = hogReady && steeringReady && TakeRealTime(cDirectorPriority);
        while (outcome.realTime && outcome.caught < cTrials && outcome.attempts < cMaxAttempts) {
            const int attempt = outcome.attempts++;
            stopHog = false;
            armed = true;
            // The normal thread runs meanwhile, in and out of its lock.
            std::this_thread::sleep_for(1ms + std::chrono::microseconds(97 * attempt % 1000));
            startHog.Raise();
            // The hog takes the CPU from the normal thread wherever it is.
            std::this_thread::sleep_for(1ms);
            armed = false;
            startSteering.Raise();
            steeringDone.Wait();
            stopHog = true;
            hogDone.Wait();
            outcome.longestWait = std::max(outcome.longestWait, lastWait);
            outcome.longWaits += lastWait > cLongestWait ? 1 : 0;
            outcome.caught += lastCaught ? 1 : 0;
        }
        // Back to normal before the threads are let go.
        struct sched_param normalParameter {};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normalParameter);
    });
    director.join();
    finished = true;
    startHog.Raise();
    startSteering.Raise();
    hog.join();
    steering.join();
    normal.join();
    return outcome;
}

struct Component {
    const char* name;
    std::function<void()> normalUse;
    std::function<void()> steeringUse;
};

TEST(SteeringLock, NormalHolderOffTheCpuNeverKeepsASteeringThreadWaiting)
{
    RecordingBus bus(RecordingBus::Keep::Nothing);
    ConfigManagerImplementation config(&bus);
    Autopilot autopilot(&config, &bus);
    ErrorHandler alarms(&autopilot, &config, &bus);
    DampingManagerImplementation damping(&config, nullptr);
    DataStoreImplementation store(nullptr, &damping, nullptr, &bus);
    Rudder rudder(&config, &store, &alarms, &bus);
    TimeSyncImplementation timeSync(&config, &bus);
    // Not started: what is published waits in the queue until the end.
    MessageQueueImplementation<DataItem> queue;
    FastnetMenus menus(&config);
    DeviceManagerImplementation devices(&config);
    const unsigned short display = 0x2001;
    const EthernetDeviceDetails displayDetails{"172.16.1.5", "OVD1-0042"};
    devices.RegisterDisplay(display, displayDetails);
    FakeNmeaBaud baud;
    RecordingNmeaLogger nmeaLog;
    NmeaSenderImplementation nmeaSender(&config, &bus, &baud, &nmeaLog);
    // Its rates change at every load, so that each load pushes them under the link's lock.
    FakeConfigManager baudSettings;
    NmeaBaudImplementation nmeaBaud(&baudSettings, &bus);
    bool fastBaud = false;
    const auto reloadRates = [&] {
        fastBaud = !fastBaud;
        baudSettings.Set("nmea1", Key::cBaud, fastBaud ? "38400" : "4800");
        nmeaBaud.LoadConfig(false);
    };
    DriveUnit driveUnit(&config, &bus);
    NetworkUtils::SetInternalInterfaceOverride("lo");

    const eFieldId field = F(0x1A11);
    const unsigned short sender = cPilotSenderAddress;
    const auto read = [&] {
        int value = 0;
        store.RetrieveIntData(field, sender, value, 1000);
    };
    const auto damped = [&] {
        Angle angle;
        damping.RetrieveDampedAngle(F(0x1500), sender, angle);
    };
    const auto setting = [&] { config.GetIntValue(Section::cAutopilot, Key::cPilotMode, 0); };
    const auto publish = [&] {
        queue.PublishData(DataItem(eSenderPilot, static_cast<eSenderInstance>(0), eLinkPilot, nullptr, eConfigNone));
    };
    const auto lookUp = [] { NMEA2000_Impl::FindAddress(1); };

    const std::vector<Component> components = {
        {"data store", read, read},
        {"rudder", [&] { rudder.IsConfigurationValid(); }, [&] { rudder.IsConfigurationValid(); }},
        {"pilot state", [&] { autopilot.GetEngaged(); }, [&] { autopilot.GetEngaged(); }},
        {"alarm handler", [&] { alarms.GetAnnouncedAlarm(); }, [&] { alarms.Error(eErrorRudderMissing, false); }},
        {"damping", damped, damped},
        {"settings", setting, setting},
        {"time base", [&] { timeSync.GetSystemTimeOffset(); }, [&] { timeSync.GetSystemTimeOffset(); }},
        {"bus queue", publish, publish},
        {"NMEA 2000 stack", lookUp, lookUp},
        {"event log queue", [] { EventLogger::GetInstance()->QueuedLineCount(); },
         [] { EventLogger::LogEventNoWait("steering line"); }},
        // The web's outside text beside the board reader's drop line.
        {"outside log", [] { OutsideLog::LogEvent("Outside text %s", "from the web"); },
         [] { OutsideLog::LogEvent("NMEA 2000 receive queue full (%u frames): dropping CAN frames", 512u); }},
        {"Fastnet menus", [] { FastnetMenus::GetChannelFormat(1, 0); }, [&] { menus.Resend(); }},
        {"device registry", [&] { devices.GetDisplaySerial(display); },
         [&] { devices.RegisterDisplay(display, displayDetails); }},
        {"NMEA 0183 transmit filters", [&] { nmeaSender.SendHeadingData(HeadingDistributionData{}); },
         [&] { nmeaSender.LoadConfig(); }},
        {"internal interface", [] { NetworkUtils::GetInternalInterfaceName(); },
         [] { NetworkUtils::GetInternalInterfaceName(); }},
        // The main thread links and unlinks the board request handler.
        {"drive-unit settings", [&] { driveUnit.SetDriveUnitSink(nullptr); }, [&] { driveUnit.LoadConfig(); }},
        {"NMEA 0183 baud rates", [&] { nmeaBaud.SetRequestHandler(nullptr); }, reloadRates},
    };
    // The queue takes lines only while its writer runs, as in service.
    EventLogger::GetInstance()->StartWriter();
    for (const Component& component : components) {
        SCOPED_TRACE(component.name);
        const Outcome outcome = TryComponent(component.normalUse, component.steeringUse);
        if (!outcome.realTime) {
            NetworkUtils::SetInternalInterfaceOverride("");
            EventLogger::GetInstance()->StopWriter();
            GTEST_SKIP() << "the real-time class is refused here";
        }
        std::printf("%-28s caught in %4d of %4d attempts; waits over %lld ms: %d; longest %.1f ms\n", component.name,
                    outcome.caught, outcome.attempts, static_cast<long long>(cLongestWait.count()), outcome.longWaits,
                    Milliseconds(outcome.longestWait));
        EXPECT_GE(outcome.caught, cTrials) << "the normal thread was caught inside the lock too rarely to tell";
        EXPECT_LE(outcome.longestWait, cLongestWait)
            << "waited " << Milliseconds(outcome.longestWait) << " ms; " << outcome.longWaits << " waits over "
            << cLongestWait.count() << " ms in " << outcome.attempts << " attempts";
    }
    NetworkUtils::SetInternalInterfaceOverride("");
    EventLogger::GetInstance()->StopWriter();
}

}  // namespace
