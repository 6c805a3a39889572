// ctest-labels: concurrency
// ctest-resource-lock: service
// The routes that stop the service, on the assembled application object: a
// test thread plays the web server's thread, and the test's own thread plays
// main (stop, join, delete). No server answers yet, so the handler is reached
// through the application's test access.
#include "app/OVPilot.h"
#include "config/ConfigManagerImplementation.h"
#include "core/Autopilot.h"
#include "core/DataItem.h"
#include "core/IPilotStateObserver.h"
#include "core/IServiceStop.h"
#include "support/CapturedLog.h"
#include "support/EventLogWatch.h"
#include "support/FakeConfigManager.h"
#include "support/LoopbackInternalNetwork.h"
#include "support/NonRootPrivileges.h"
#include "support/RecordingBus.h"
#include "support/RecordingCommandRunner.h"
#include "support/ShownWithin.h"
#include "support/TestHome.h"
#include "web/WebRequestHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

// What nothing outside reaches until the web server answers.
class OVPilotTestAccess {
public:
    explicit OVPilotTestAccess(OVPilot& pilot) : m_pilot(pilot) {}
    WebRequestHandler& Web() { return *m_pilot.m_webRequestHandler; }
    Autopilot& Pilot() { return *m_pilot.m_autopilot; }
    ConfigManagerImplementation& Config() { return *m_pilot.m_configManager; }
    bool MaintenanceActive()
    {
        std::lock_guard<std::mutex> lock(m_pilot.m_stopMutex);
        return m_pilot.m_maintenanceActive;
    }

private:
    OVPilot& m_pilot;
};

namespace {

using namespace std::chrono_literals;

// The state the kernel shows for a thread of this process ("R" running,
// "S" asleep in a wait, ...); empty when there is no such thread.
std::string ThreadState(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text;
    std::getline(stat, text);
    // After the name in parentheses, which may hold anything.
    const std::size_t end = text.rfind(')');
    return thread != 0 && end != std::string::npos && end + 2 < text.size() ? text.substr(end + 2, 1) : "";
}

int Occurrences(const std::string& text, const std::string& fragment)
{
    int found = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++found;
    }
    return found;
}

class WebServiceStop : public LoopbackInternalNetworkTest {
protected:
    void TearDown() override
    {
        SetPilot(nullptr);
        LoopbackInternalNetworkTest::TearDown();
    }

    // One request on a thread of its own, as the server's thread would run it.
    static std::future<std::string> RequestOnWebThread(WebRequestHandler& web, const std::string& query)
    {
        return std::async(std::launch::async, [&web, query] {
            std::string reply;
            EXPECT_TRUE(web.HandleWebRequest(query, reply));
            return reply;
        });
    }

    // As main builds it and publishes it to the signal handler.
    static std::unique_ptr<OVPilot> StartedPilot()
    {
        auto pilot = std::make_unique<OVPilot>();
        SetPilot(pilot.get());
        EXPECT_TRUE(pilot->running);
        return pilot;
    }

    // main's path once `running` is clear: join, withdraw, delete.
    static void MainStops(std::unique_ptr<OVPilot>& pilot)
    {
        pilot->StopThread();
        SetPilot(nullptr);
        pilot.reset();
    }

    NonRootPrivileges m_privileges;
    RecordingCommandRunner m_commands;
};

TEST_F(WebServiceStop, SoftwareUpdateDisengagesAndEndsTheMaintenanceThreadThenMainStopsOnce)
{
    CapturedLog log;
    auto pilot = StartedPilot();
    OVPilotTestAccess access(*pilot);
    {
        // Gone before the pilot state it reads.
        IPilotStateObserver probe(&access.Pilot(), IPilotStateObserver::DeferRegistration{});
        ASSERT_TRUE(access.Pilot().Engage(true));
        EXPECT_EQ(RequestOnWebThread(access.Web(), "softwareupdate=1").get(), "Ok");
        EXPECT_FALSE(probe.PilotEngaged());
    }
    EXPECT_FALSE(pilot->running);
    // The maintenance thread ends by itself; nobody but main joins it.
    pilot->WaitUntilStopped();
    EXPECT_FALSE(access.MaintenanceActive());
    EXPECT_TRUE(pilot->IsJoinable());

    MainStops(pilot);
    const std::string out = log.Take();
    EXPECT_EQ(Occurrences(out, "Shutting down Orvane Pilot"), 1) << out;
}

TEST_F(WebServiceStop, DateTimeAnswersOnlyOnceTheMaintenanceThreadHasWrittenTheSettingsAndEnded)
{
    CapturedLog log;
    auto pilot = StartedPilot();
    OVPilotTestAccess access(*pilot);
    // Queued for the maintenance thread, written by its last drain.
    access.Config().QueueDatabaseUpdate("autopilot", "webstopprobe", "written", eConfigNone);

    auto answered = std::async(std::launch::async, [&access] {
        std::string reply;
        access.Web().HandleWebRequest("datetime=1700000000", reply);
        // Read the moment the reply would leave.
        const bool stillActive = access.MaintenanceActive();
        const std::string written = access.Config().GetStringValue("autopilot", "webstopprobe");
        return std::make_tuple(reply, stillActive, written);
    });
    const auto [reply, stillActive, written] = answered.get();
    EXPECT_EQ(reply, "Ok");
    EXPECT_FALSE(stillActive);
    EXPECT_EQ(written, "written");
    EXPECT_FALSE(pilot->running);
    const auto commands = m_commands.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0], (std::vector<std::string>{"sudo", "date", "-u", "--set=@1700000000"}));

    MainStops(pilot);
    EXPECT_EQ(Occurrences(log.Take(), "Shutting down Orvane Pilot"), 1);
}

TEST_F(WebServiceStop, StopSignalDuringARestoreWaitsForIt)
{
    // Large enough that the restore is still under way when the signal comes.
    const std::string archive = TestHome() + "/autopilot/config/archive";
    std::filesystem::create_directories(archive);
    {
        std::ofstream backup(archive + "/large.dbbackup", std::ios::binary);
        backup << "[autopilot]\r\nwebstopprobe=restored\r\n[webstopbulk]\r\n";
        for (int i = 0; i < 4000; ++i) {
            backup << "key" << i << "=value" << i << "\r\n";
        }
    }

    CapturedLog log;
    auto pilot = StartedPilot();
    OVPilotTestAccess access(*pilot);

    EventLogWatch watch;
    std::atomic<bool> finished{false};
    std::string reply;
    std::thread web([&] {
        access.Web().HandleWebRequest("dbrestore=1&name=large.dbbackup", reply);
        finished = true;
    });
    ASSERT_TRUE(watch.WaitFor("Begin restore of database from file large.dbbackup"));
    const bool signalledMidRestore = !finished;
    sig_handler(SIGINT);
    MainStops(pilot);
    // The teardown let the restore finish before the store went.
    EXPECT_TRUE(finished);
    web.join();
    log.Take();
    EXPECT_TRUE(signalledMidRestore) << "the restore ended before the signal; nothing was shown";
    EXPECT_EQ(reply, "Processor will restart");

    ConfigManagerImplementation reopened(nullptr);
    EXPECT_EQ(reopened.GetStringValue("autopilot", "webstopprobe"), "restored");
    EXPECT_EQ(reopened.GetStringValue("webstopbulk", "key3999"), "value3999");
}

// A bus whose publishing holds until the test lets it go.
class HeldBus : public RecordingBus {
public:
    void PublishData(DataItem&& item) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        }
        RecordingBus::PublishData(std::move(item));
    }
    void WaitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

TEST(WebRequestHandlerLifetime, DestructionWaitsForTheRequestUnderWay)
{
    FakeConfigManager config;
    RecordingBus bus;
    Autopilot autopilot(&config, &bus);
    HeldBus held;
    auto routes = std::make_unique<WebRequestHandler>(nullptr, &autopilot, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, &held, nullptr, nullptr, nullptr);
    std::string reply;
    bool found = false;
    std::thread web([&] { found = routes->HandleWebRequest("setdemand=5", reply); });
    held.WaitUntilHeld();

    std::atomic<bool> destroyed{false};
    std::atomic<pid_t> ownerThread{0};
    std::thread owner([&] {
        ownerThread = static_cast<pid_t>(syscall(SYS_gettid));
        routes.reset();
        destroyed = true;
    });
    // Judged once the owner sleeps in the destructor: after a pause alone, an
    // owner that had not run yet would pass for one that waits.
    EXPECT_TRUE(Shown::Within([&] { return ThreadState(ownerThread); }, "S", Shown::cLimit))
        << "the owner never waited";
    EXPECT_FALSE(destroyed);
    held.Release();
    owner.join();
    web.join();
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(found);
    EXPECT_EQ(reply, "");
    EXPECT_EQ(held.FloatValues(0x1A1D), std::vector<double>{5.0});
}

}  // namespace
