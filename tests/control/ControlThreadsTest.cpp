// ctest-labels: concurrency
// The rudder, the drives and their commissioning while the calculation thread
// steps: settings notices (and drive replacement, as the drive manager does
// it) on a bus thread, engage, disengage and mode changes on a web thread.
#include "ControlRig.h"
#include "control/BangBangDrive.h"
#include "control/DocksideCommissioning.h"
#include "control/Rudder.h"
#include "control/VariableDrive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Parameterised on the drive kind: true builds a VariableDrive, false a BangBangDrive.
class ControlThreadsTest : public ::testing::TestWithParam<bool> {
protected:
    // Builds on the rig's shared pilot, settings, store, alarms and bus and on the current rudder,
    // so rudder must already exist.
    std::unique_ptr<Drive> MakeDrive(bool variable)
    {
        if (variable) {
            return std::make_unique<VariableDrive>(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus,
                                                   rudder.get(), eDriveTypeVariable);
        }
        return std::make_unique<BangBangDrive>(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus,
                                               rudder.get());
    }

    ControlRig rig;
    // Created in the test body after the calibration is stored, and destroyed after the drive,
    // which keeps its raw pointer.
    std::unique_ptr<Rudder> rudder;
};

TEST_P(ControlThreadsTest, NoticesAndPilotChangesWhileStepping)
{
    rig.SetValidCalibration();
    rig.SetCommissioned(1, 2.0, 6.0);
    rudder = std::make_unique<Rudder>(&rig.config, &rig.store, &rig.errors, &rig.bus);
    // Stands for the drive manager's mutex: held by the step and by a replacement.
    std::mutex managerMutex;
    std::unique_ptr<Drive> drive = MakeDrive(GetParam());
    std::atomic<bool> done{false};
    std::atomic<int> steps{0};
    std::atomic<int> notices{0};
    std::atomic<int> pilotChanges{0};

    // The calculation thread. Each pass runs the whole rudder, drive and commissioning chain under
    // managerMutex, so the bus thread cannot swap the drive mid-step. Then it advances the fake
    // clock by 100 ms.
    std::thread engine([&] {
        for (int i = 0; !done; ++i) {
            // Sweeps -20 to +20 degrees in steps of 0.7, wrapping every 40: for i = 30, fmod(21,
            // 40) - 20 = 1.
            const double angle = std::fmod(i * 0.7, 40.0) - 20.0;
            {
                std::lock_guard<std::mutex> lock(managerMutex);
                double rate = 0.0;
                double acceleration = 0.0;
                Angle measured;
                rudder->GetRudder(measured);
                rudder->CalculateRudderRates(Angle(0.0) + angle, rate, acceleration);
                const double demand = rudder->LimitDemandRudder(-angle, ePilotModePowerSteer);
                rudder->RudderWithinEndstops(angle);
                const Rudder::Calibration c = rudder->GetCalibration();
                // A reload is seen whole.
                EXPECT_DOUBLE_EQ(c.stbdDriveLimit, c.stbdEndstop * 0.85);
                // Both limits come from the endstops, so a half-applied reload would break these
                // equalities. For example, a starboard endstop of 40 gives a drive limit of 34.
                EXPECT_DOUBLE_EQ(c.pilotLimit, std::fmin(std::fabs(c.portDriveLimit), c.stbdDriveLimit));
                drive->PreviewDrive(angle, demand);
                const double output = drive->CalculateDrive(angle, demand);
                drive->MonitorDriveRate(&rig.store, output);
                double commissioningDemand = demand;
                drive->GetDocksideCommissioning()->RunDocksideCommissioning(angle, commissioningDemand);
                drive->IsCommissioned();
            }
            rig.clock.Advance(std::chrono::milliseconds(100));
            ++steps;
        }
    });

    // The bus thread. It alternates two complete sets of endstops, drive limits and deadband, then
    // delivers a notice, then feeds a drive-unit reading through the bus into the store.
    std::thread bus([&] {
        for (int i = 0; !done; ++i) {
            const bool wide = i % 2 == 0;
            rig.config.Set(Section::cRudder, Key::cPortEndstop, wide ? "-40" : "-35");
            rig.config.Set(Section::cRudder, Key::cStbdEndstop, wide ? "40" : "35");
            rig.config.Set(Section::cCommissioning, Key::cMinDrive, wide ? "30" : "45");
            rig.config.Set(Section::cCommissioning, Key::cMaxDrive, wide ? "90" : "100");
            rig.config.Set(Section::cRudder, Key::cDeadband, wide ? "1.5" : "0.5");
            rig.bus.DeliverConfigNotice(i % 3 == 0 ? 25 : i % 3 == 1 ? 27 : 31);
            DataItem feedback(eSenderDriveUnit, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr,
                              eConfigNone);
            // (i * 37) % 2000 keeps the raw reading within 1000 to 2999.
            feedback.AddIntegerDataElement(Control::cFieldRawAnalogue1, 1000 + (i * 37) % 2000, true);
            rig.bus.Deliver(feedback);
            for (const DataItem& item : rig.bus.Items()) {
                rig.store.Update(item);
            }
            rig.bus.Clear();
            // Every 40th pass replaces the drive, holding the same mutex as the step. The kind
            // alternates: i = 39 builds a variable drive, i = 79 a bang-bang drive.
            if (i % 40 == 39) {
                std::lock_guard<std::mutex> lock(managerMutex);
                // The old drive is destroyed before its replacement is built.
                drive.reset();
                drive = MakeDrive(i % 80 == 39);
                drive->Reset();
            }
            ++notices;
        }
    });

    // The web thread. It switches between compass (every 4th pass) and rudder timing and toggles
    // engagement, yielding so the engine can step while engaged.
    std::thread web([&] {
        for (int i = 0; !done; ++i) {
            rig.autopilot.ChangeMode(i % 4 == 0 ? ePilotModeCompass : ePilotModeRudderTiming);
            rig.autopilot.Engage(true);
            std::this_thread::yield();
            rig.autopilot.Engage(false);
            ++pilotChanges;
        }
    });

    // Every thread has done enough of its part (each step of time is a tenth of a second).
    while (steps < 3000 || notices < 400 || pilotChanges < 400) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Ends every loop. All threads are joined before drive and rudder go, because the lambdas
    // reference both.
    done = true;
    engine.join();
    bus.join();
    web.join();
    // The drive goes before the rudder, since it was built with the rudder's pointer.
    drive.reset();
    rudder.reset();
}

// Runs the test once per drive kind, naming each run Variable or BangBang.
INSTANTIATE_TEST_SUITE_P(BothDrives, ControlThreadsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Variable" : "BangBang");
                         });

}  // namespace
