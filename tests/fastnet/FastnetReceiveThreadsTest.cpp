// ctest-labels: concurrency
// The Fastnet receive handler and output on their real threads: the output
// thread's four tasks and their spacing, and the wind-mode preference written
// by the bus thread while another thread engages and disengages.
#include "fastnet/FastnetDistribution.h"
#include "fastnet/FastnetHandler.h"

#include "fastnet/FastnetMenus.h"
#include "fastnet/FastnetUtils.h"
#include "support/FakeDataStore.h"
#include "support/FinishWithin.h"
#include "support/RecordingFastnetLogger.h"
#include "support/RecordingFastnetSender.h"
#include "support/SensorRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

TEST(FastnetReceiveThreadsTest, OutputRunsFourTasksEveryQuarterSecondAtLeastTwentyMillisecondsApart)
{
    SensorRig rig;
    FakeDataStore store;
    RecordingFastnetSender sender;
    std::vector<std::string> calls;
    std::vector<SteadyClock::time_point> times;
    {
        FastnetDistribution output(&rig.autopilot, &store, &sender);
        ASSERT_TRUE(output.StartThread());
        // Waiting only: the checks below use the times the calls came.
        const auto deadline = SteadyClock::now() + 10s;
        // Waits for 16 calls, four full rounds of the four tasks; leaving the block destroys the
        // output, so the calls and times are read only after it has stopped.
        while (sender.Calls().size() < 16 && SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
    }
    calls = sender.Calls();
    times = sender.CallTimes();
    ASSERT_GE(calls.size(), 16u);

    const std::vector<std::string> cycle = {"Heading", "WindData", "SensorData", "PilotData"};
    std::map<std::string, std::vector<SteadyClock::time_point>> byTask;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // The tasks run in this fixed order and wrap every four calls.
        EXPECT_EQ(calls[i], cycle[i % 4]) << i;
        byTask[calls[i]].push_back(times[i]);
        if (i > 0) {
            // 19 ms gives the 20 ms spacing between consecutive calls a millisecond of slack.
            EXPECT_GE(times[i] - times[i - 1], 19ms) << "between runs " << i - 1 << " and " << i;
        }
    }
    for (const auto& task : byTask) {
        for (std::size_t i = 1; i < task.second.size(); ++i) {
            const auto period = task.second[i] - task.second[i - 1];
            // Each task comes back after at least 240 ms, a quarter second less 10 ms, and at most
            // one second.
            EXPECT_GE(period, 240ms) << task.first;
            EXPECT_LE(period, 1000ms) << task.first;
        }
    }
}

TEST(FastnetReceiveThreadsTest, WindModeCommandsWhileAnotherThreadEngages)
{
    SensorRig rig;
    // The pilot starts in Compass, so any mode change caused by the commands would show in the
    // published values.
    rig.autopilot.ChangeMode(ePilotModeCompass);
    RecordingFastnetSender sender;
    RecordingFastnetLogger log;
    FastnetMenus menus(&rig.config);
    FastnetHandler handler(&rig.autopilot, &rig.store, &rig.alarms, &log, &menus, &sender, &rig.bus);
    constexpr int cCommands = 2000;

    // The whole exchange must finish within 60 s, so a deadlock between the bus and the engaging
    // thread fails the test instead of hanging it.
    FinishWithin(std::chrono::seconds(60), "wind-mode commands while engaging", [&] {
        std::atomic<bool> done{false};
        std::thread engaging([&] {
            // Toggles engage repeatedly until every command is delivered, so it races the bus
            // thread's handling of each command.
            for (bool engage = true; !done; engage = !engage) {
                rig.autopilot.Engage(engage);
            }
        });
        for (int i = 0; i < cCommands; ++i) {
            // Byte 5 carries i as the sequence; it wraps at 256 but always differs from the
            // previous frame's. The last byte alternates between 1 and 2.
            std::vector<unsigned char> frame = {0x12, 0x20, 0x05, 0xD6, 0, static_cast<unsigned char>(i), 0xAF, 0,
                                                0, static_cast<unsigned char>(1 + i % 2)};
            // Byte 4 is filled last, with the header checksum over the frame as built.
            frame[4] = FastnetUtils::CalculateHeaderChecksum(frame);
            DataItem item(eSenderInterfaceBoard, static_cast<eSenderInstance>(0), eLinkFastnet, nullptr, eConfigNone);
            item.AddRawDataElement(frame, true);
            rig.bus.Deliver(item);
        }
        done = true;
        engaging.join();
    });

    // Every command had a new sequence: each was acknowledged, none changed the mode.
    EXPECT_EQ(sender.Calls().size(), static_cast<std::size_t>(cCommands));
    // Every mode value published to 0x1A50 during the run must still be Compass.
    for (int mode : rig.bus.IntegerValues(0x1A50)) {
        EXPECT_EQ(mode, ePilotModeCompass);
    }
}
}  // namespace
