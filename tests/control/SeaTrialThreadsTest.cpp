// ctest-labels: concurrency
// The sea trial while the calculation thread ticks it: resets, mode changes,
// engages and disengages on a web thread, some of them in the middle of a
// tick, some letting a trial run to its end.
#include "ControlRig.h"
#include "SimulatedBoat.h"
#include "control/BangBangDrive.h"
#include "control/Rudder.h"
#include "control/SeaTrial.h"
#include "control/ShipModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

TEST(SeaTrialThreadsTest, ResetAndPilotChangesWhileTicking)
{
    ControlRig rig;
    rig.SetValidCalibration();
    rig.SetCommissioned(1, 2.0, 6.0);
    rig.StorePilotFloat(Control::cFieldBoatSpeed, 5.0, false);
    IPilotStateObserver probe(&rig.autopilot);
    Rudder rudder(&rig.config, &rig.store, &rig.errors, &rig.bus);
    BangBangDrive drive(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus, &rudder);

    std::set<int> validProgress{0, 10, 25, 60, 70, 101, 102};
    for (int p = 35; p <= 50; ++p) {
        validProgress.insert(p);
    }
    for (int p = 85; p <= 100; ++p) {
        validProgress.insert(p);
    }
    std::atomic<int> invalidProgress{0};
    std::atomic<int> completions{0};
    // Set before anything publishes; runs on the publishing thread.
    rig.bus.onPublish = [&](const DataItem& item) {
        for (const auto& element : item.m_elements) {
            if (element->m_fieldId != Control::cFieldSeaTrialProgress) {
                continue;
            }
            const int progress = element->GetIntegerData();
            invalidProgress += validProgress.count(progress) == 0 ? 1 : 0;
            completions += progress == 101 ? 1 : 0;
        }
    };
    ShipModel model(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus, &rudder);
    SeaTrial* trial = model.GetSeaTrial();

    std::atomic<bool> done{false};
    std::atomic<long> ticks{0};
    std::thread engine([&] {
        SimulatedBoat boat;
        while (!done) {
            rig.clock.Advance(std::chrono::milliseconds(10));
            rig.StorePilotFloat(Control::cFieldRateOfTurn, boat.MeasuredRateOfTurn());
            const ePilotMode mode = probe.PilotMode();
            double demand = boat.rudder;
            if (mode == ePilotModeSeaTrial) {
                demand = trial->RunSeaTrial(boat.rudder, &drive);
            }
            double output = 0.0;
            if (std::isfinite(demand)) {
                output = drive.CalculateDrive(boat.rudder, rudder.LimitDemandRudder(demand, mode));
            }
            boat.Step(probe.PilotEngaged() ? output : 0.0);
            EXPECT_GE(trial->GetState(), eSeaTrialIdle);
            EXPECT_LE(trial->GetState(), eSeaTrialError);
            if (++ticks % 1000 == 0) {
                rig.bus.Clear();
            }
        }
    });

    const auto waitTicks = [&](long count) {
        const long target = ticks + count;
        while (ticks < target) {
            std::this_thread::yield();
        }
    };
    std::atomic<int> ranToTheirEnd{0};
    std::thread web([&] {
        for (int cycle = 0; cycle < 60; ++cycle) {
            trial->Reset(5.0 + cycle % 7);
            rig.autopilot.ChangeMode(ePilotModeSeaTrial);
            rig.autopilot.Engage(true);
            // What the controller's engage callback reads.
            EXPECT_FALSE(std::isnan(model.GetF()));
            (void)model.GetSeaTrialSpeed();
            if (cycle % 20 == 19) {
                // Let this one run to its end.
                const long limit = ticks + 100000;
                while (probe.PilotMode() == ePilotModeSeaTrial && ticks < limit) {
                    std::this_thread::yield();
                }
                ranToTheirEnd += probe.PilotMode() == ePilotModeSeaTrial ? 0 : 1;
                continue;
            }
            waitTicks(cycle % 5);
            if (cycle % 3 == 0) {
                // A new request in the middle of a trial.
                trial->Reset(-6.0);
                waitTicks(cycle % 4);
            }
            (void)trial->GetSampleCount();
            rig.autopilot.Engage(false);
            rig.autopilot.ChangeMode(ePilotModeCompass);
            if (cycle % 2 == 0) {
                // Mode -1 without an engage.
                rig.autopilot.ChangeMode(ePilotModeSeaTrial);
                waitTicks(3);
                rig.autopilot.ChangeMode(ePilotModeCompass);
            }
        }
        done = true;
    });
    web.join();
    engine.join();

    EXPECT_EQ(invalidProgress.load(), 0);
    // The three let run end on their own: completed, or failed when the boat
    // was still turning from the trial before as it began, which fits no lift
    // factor above 0. The engine may finish others while the web thread waits
    // for the processor.
    EXPECT_EQ(ranToTheirEnd.load(), 3);
    EXPECT_GE(completions.load(), 1);
    for (const auto& write : rig.config.Writes(Key::cModelRLF)) {
        EXPECT_GT(std::stod(write.value), 0.0) << "a lift factor of 0 or below was stored";
    }
    EXPECT_FALSE(trial->IsRunning());
    EXPECT_NEAR(model.GetF(), SimulatedBoat::cF, 0.1);
    EXPECT_EQ(model.GetSeaTrialSpeed(), 5.0);
}
}  // namespace
