/*
 * Drives MaintenancePass against recording doubles: every hook, board, bus and queue call appends
 * a line to one shared log, so a test checks both which steps a pass ran and their order. Waiting
 * is replaced by a function that notes each deadline and moves the fake clock straight to it, so
 * simulated seconds cost nothing and deadlines compare exactly. Tests change hook results, the
 * clock or the time base offset between RunPass calls, or hand Run a stop flag, then read the
 * cadence back from the log and the published items.
 */
#include "core/BoardManager.h"
#include "core/DataItem.h"
#include "core/MaintenancePass.h"
#include "core/SystemUtility.h"
#include "support/FakeClock.h"
#include "support/FixedOffsetTimeSync.h"
#include "support/RecordingBus.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Seconds since the epoch; the first status reports it in field 0x1145.
constexpr double cStartSeconds = 1796083200.0;  // the fake clock's start, 2026-12-01 00:00:00 UT

// Every call the pass makes, in order, as one line each.
using CallLog = std::vector<std::string>;

// Each override logs a fixed line and returns the counts a test set beforehand; onFastnet runs
// inside the pass, so a test can spend fake time or raise a stop request partway through.
class RecordingHooks final : public MaintenanceHooks {
public:
    explicit RecordingHooks(CallLog& log) : m_log(log) {}

    int TakeSentMessageCount() override
    {
        m_log.push_back("sent count");
        return sentCount;
    }
    int PacketsReceivedLastMinute() override
    {
        m_log.push_back("received count");
        return receivedLastMinute;
    }
    void FastnetMaintenance() override
    {
        m_log.push_back("fastnet");
        if (onFastnet) {
            onFastnet();
        }
    }
    void FirmwareMaintenance() override { m_log.push_back("firmware"); }
    void PersistN2KDevices() override { m_log.push_back("n2k devices"); }
    void ProtocolMaintenance() override { m_log.push_back("protocol"); }
    void SendTimestamp(TimeSync* timeSync) override
    {
        m_log.push_back(timeSync ? "timestamp" : "timestamp without time base");
    }
    void SendStatus(int uptimeSeconds) override
    {
        m_log.push_back("status " + std::to_string(uptimeSeconds));
    }

    int sentCount = 0;
    int receivedLastMinute = 0;
    std::function<void()> onFastnet;

private:
    // Held by reference: the fixture declares log before the hooks and boards, so it is built
    // before them and outlives them.
    CallLog& m_log;
};

class RecordingBoards final : public BoardManager {
public:
    explicit RecordingBoards(CallLog& log) : m_log(log) {}
    void PersistBoards() override { m_log.push_back("persist boards"); }

private:
    CallLog& m_log;
};

// Keeps, in order, the lines that begin with prefix; compare clamps the length to the line, so a
// line shorter than prefix never matches.
std::vector<std::string> Matching(const CallLog& log, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& line : log) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

class MaintenanceTest : public testing::Test {
protected:
    MaintenanceTest()
    {
        const std::filesystem::path temperatureFile = TestRoot() + "/sys/class/hwmon/hwmon1/temp1_input";
        std::filesystem::create_directories(temperatureFile.parent_path());
        // The 45000 written here comes back as 45.0 in field 0x0730 of the first status, a reading
        // in thousandths.
        std::ofstream(temperatureFile) << "45000\n";
        SystemUtility::ForgetTemperatureFile();

        bus.onPublish = [this](const DataItem&) { log.push_back("publish"); };
        collaborators.bus = &bus;
        collaborators.timeSync = &timeSync;
        collaborators.boards = &boards;
        collaborators.hooks = &hooks;
        // Its result reports whether the queue emptied, which decides when Run's exit drain stops
        // retrying.
        collaborators.processQueue = [this] {
            log.push_back("process queue");
            return queueEmpties;
        };
        collaborators.checkSystemTimeSync = [this] { log.push_back("check clock"); };
    }

    // Waiting moves the fake clock to the deadline at once.
    MaintenancePass::WaitUntil Waiter()
    {
        return [this](Clock::SteadyTime deadline) {
            log.push_back("wait");
            waits.push_back(deadline);
            // Advancing by the difference lands SteadyNow exactly on the deadline, so later
            // deadlines compare equal to start plus whole seconds.
            clock.Advance(deadline - clock.SteadyNow());
        };
    }

    FakeClock clock;
    ScopedFakeClock installed{clock};
    CallLog log;
    RecordingHooks hooks{log};
    RecordingBoards boards{log};
    RecordingBus bus;
    FixedOffsetTimeSync timeSync;
    MaintenanceCollaborators collaborators;
    bool queueEmpties = true;
    std::vector<Clock::SteadyTime> waits;
};

}  // namespace

TEST_F(MaintenanceTest, FirstPassPublishesStatusAndRunsEveryStep)
{
    hooks.sentCount = 7;
    hooks.receivedLastMinute = 120;
    MaintenancePass pass(collaborators, Waiter());
    const Clock::SteadyTime start = clock.SteadyNow();
    pass.RunPass();

    // Worked numbers: 120 received over a minute is 2 per second in 0x5100, the 7 sent go to
    // 0x5101 as a value that does not age, and 0x5120 holds pass index 0.
    const CallLog expected{"sent count",  "received count", "process queue",  "fastnet",
                           "firmware",    "n2k devices",    "protocol",       "timestamp",
                           "status 0",    "persist boards", "check clock",    "publish",
                           "wait"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(waits, std::vector<Clock::SteadyTime>{start + 1s});
    EXPECT_EQ(pass.PassCount(), 1);

    ASSERT_EQ(bus.items.size(), 1u);
    const DataItem& status = bus.items[0];
    EXPECT_EQ(status.SenderAddress(), 0x1F00);
    EXPECT_EQ(status.m_linkId, eLinkPilot);
    EXPECT_EQ(status.m_configId, eConfigNone);
    EXPECT_EQ(status.m_originator, nullptr);
    struct Element {
        int field;
        double value;
        bool ages;
    };
    const Element elements[] = {
        {0x1145, cStartSeconds, true}, {0x0730, 45.0, true}, {0x5101, 7, false}, {0x5100, 2, true}, {0x5120, 0, true},
    };
    ASSERT_EQ(status.m_elements.size(), std::size(elements));
    for (size_t i = 0; i < std::size(elements); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(status.m_elements[i]->m_fieldId, elements[i].field);
        EXPECT_DOUBLE_EQ(status.m_elements[i]->GetFloatData(), elements[i].value);
        EXPECT_EQ(status.m_elements[i]->m_ages, elements[i].ages);
    }
}

TEST_F(MaintenanceTest, ReceivedCountIsPerSecondOverTheLastMinute)
{
    MaintenancePass pass(collaborators, Waiter());
    // Integer division by 60: 59 gives 0 and 179 gives 2, since 2.98 is cut down.
    for (int received : {0, 59, 120, 179}) {
        hooks.receivedLastMinute = received;
        pass.RunPass();
    }
    EXPECT_EQ(bus.IntegerValues(0x5100), (std::vector<int>{0, 0, 2, 2}));
}

TEST_F(MaintenanceTest, StatusEveryTwoSecondsBoardsEveryThirty)
{
    MaintenancePass pass(collaborators, Waiter());
    // 61 passes, one a second, cover uptimes 0 to 60: a status line on each even second gives 31
    // lines, and boards persist at 0, 30 and 60.
    for (int i = 0; i <= 60; ++i) {
        pass.RunPass();
    }

    std::vector<std::string> expectedStatus;
    for (int uptime = 0; uptime <= 60; uptime += 2) {
        expectedStatus.push_back("status " + std::to_string(uptime));
    }
    EXPECT_EQ(Matching(log, "status"), expectedStatus);
    // The board list follows the status text of its own pass.
    std::vector<std::string> persistedAfter;
    for (size_t i = 1; i < log.size(); ++i) {
        if (log[i] == "persist boards") {
            persistedAfter.push_back(log[i - 1]);
        }
    }
    EXPECT_EQ(persistedAfter, (std::vector<std::string>{"status 0", "status 30", "status 60"}));
}

TEST_F(MaintenanceTest, OverrunningPassIsFollowedAtOnceAndDeadlinesStayAbsolute)
{
    int passIndex = 0;
    hooks.onFastnet = [&] {
        // The first pass takes 1.5 s, the others 0.3 s.
        clock.Advance(passIndex++ == 0 ? 1500ms : 300ms);
    };
    MaintenancePass pass(collaborators, Waiter());
    const Clock::SteadyTime start = clock.SteadyNow();
    // Trace: pass 1 runs 0 to 1.5 s, past its 1 s deadline, so no wait; pass 2 runs 1.5 to 1.8 s
    // and waits to 2.5 s; pass 3 runs 2.5 to 2.8 s and waits to 3.5 s.
    pass.RunPass();
    pass.RunPass();
    pass.RunPass();

    // No wait after the overrun; the next pass ran from 1.5 s with its
    // deadline 1 s after its own start, not after its work.
    EXPECT_EQ(waits, (std::vector<Clock::SteadyTime>{start + 2500ms, start + 3500ms}));
    EXPECT_EQ(bus.IntegerValues(0x5120), (std::vector<int>{0, 1, 2}));
    // Uptime is taken at pass start in whole seconds, 0, 1 and 2, so only the first and third
    // passes send the status text, though all three publish.
    EXPECT_EQ(Matching(log, "status"), (std::vector<std::string>{"status 0", "status 2"}));
}

TEST_F(MaintenanceTest, ClockCheckOnFirstPassAndOnEachNewUtDay)
{
    MaintenancePass pass(collaborators, Waiter());
    pass.RunPass();  // 00:00:00, day 1
    clock.Advance(3h);
    pass.RunPass();  // 03:00:01
    clock.Advance(20h + 59min + 56s);
    pass.RunPass();  // 23:59:58
    EXPECT_EQ(Matching(log, "check clock").size(), 1u);

    // The day is taken with the time base's offset: at 23:59:59 one second
    // ahead is already the next day, and the real midnight then brings no
    // second check.
    timeSync.offsetMs = 1000;
    pass.RunPass();  // 23:59:59
    EXPECT_EQ(Matching(log, "check clock").size(), 2u);
    pass.RunPass();  // 00:00:00
    EXPECT_EQ(Matching(log, "check clock").size(), 2u);

    // The system clock moved a day on.
    clock.SetSystem(clock.SystemNow() + 24h);
    pass.RunPass();
    EXPECT_EQ(Matching(log, "check clock").size(), 3u);
}

TEST_F(MaintenanceTest, StopFinishesThePassThenDrainsTheQueue)
{
    std::atomic<bool> running{true};
    int passes = 0;
    hooks.onFastnet = [&] {
        if (++passes == 2) {
            running = false;  // a stop request arriving during the second pass
        }
    };
    int drainAttempts = 0;
    collaborators.processQueue = [&] {
        log.push_back("process queue");
        // Count trace: attempts 1 and 2 belong to the two passes, 3 fails after the stop, and 4
        // succeeds, ending the drain.
        return ++drainAttempts >= 4;  // two passes, then empty on the second drain attempt
    };
    MaintenancePass pass(collaborators, Waiter());

    testing::internal::CaptureStdout();
    // Run returns only once the stop is seen and the drain has ended, so the captured output holds
    // the shutdown notice.
    pass.Run(running);
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(pass.PassCount(), 2);
    EXPECT_EQ(bus.items.size(), 2u);
    EXPECT_NE(output.find("Shutting down Orvane Pilot"), std::string::npos);
    // The second pass published and slept before the exit drain began.
    const CallLog tail(log.end() - 5, log.end());
    // The drain waits between attempts but not after the one that empties the queue.
    EXPECT_EQ(tail, (CallLog{"publish", "wait", "process queue", "wait", "process queue"}));
}

TEST_F(MaintenanceTest, AlreadyStoppedRunsNoPass)
{
    std::atomic<bool> running{false};
    MaintenancePass pass(collaborators, Waiter());
    testing::internal::CaptureStdout();
    pass.Run(running);
    const std::string output = testing::internal::GetCapturedStdout();

    // A stop already raised skips every pass, yet the drain still runs once; the queue empties at
    // the first try, so no wait follows.
    EXPECT_EQ(log, CallLog{"process queue"});
    EXPECT_NE(output.find("Shutting down Orvane Pilot"), std::string::npos);
}

TEST_F(MaintenanceTest, ExitDrainIsBounded)
{
    queueEmpties = false;
    std::atomic<bool> running{false};
    MaintenancePass pass(collaborators, Waiter());
    testing::internal::CaptureStdout();
    pass.Run(running);
    const std::string output = testing::internal::GetCapturedStdout();

    // The drain gives up after exactly cExitDrainAttempts tries and prints the loss warning
    // instead of waiting for an empty queue.
    EXPECT_EQ(Matching(log, "process queue").size(), static_cast<size_t>(MaintenancePass::cExitDrainAttempts));
    EXPECT_NE(output.find("Configuration changes still queued at shutdown are lost"), std::string::npos);
}

TEST_F(MaintenanceTest, RunsWithNothingBuiltYet)
{
    // Default collaborators leave every pointer null and every function empty; the pass still
    // counts and waits, and Finish logs nothing.
    MaintenancePass pass(MaintenanceCollaborators{}, Waiter());
    testing::internal::CaptureStdout();
    pass.RunPass();
    pass.Finish();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pass.PassCount(), 1);
    EXPECT_EQ(log, CallLog{"wait"});
}
