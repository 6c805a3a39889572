// ctest-labels: concurrency
// The steering controller and the drive manager as the threads of the service
// use them at once: the bus thread (adjustments, reloads), a web thread
// (engage, disengage, mode changes) and the calculation thread (the law, the
// drive step), with alarms that disengage the pilot from inside callbacks.
#include "control/DocksideCommissioning.h"
#include "control/Drive.h"
#include "control/DriveManager.h"
#include "control/DriveUnit.h"
#include "control/PilotController.h"
#include "control/Rudder.h"
#include "control/ShipModel.h"
#include "core/DampingManagerImplementation.h"

#include "ControlRig.h"
#include "support/FinishWithin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;

// Runs the bodies on their own threads at once, all within a minute.
void RunTogether(const char* what, const std::vector<std::function<void()>>& bodies)
{
    // Both starting and joining sit inside the time limit, so the limit covers a body that blocks
    // as well as one that is slow.
    FinishWithin(std::chrono::seconds(60), what, [&] {
        std::vector<std::thread> threads;
        for (const auto& body : bodies) {
            // The bodies capture their test's locals by reference, which is sound only because
            // this function joins every thread before it returns.
            threads.emplace_back(body);
        }
        for (std::thread& t : threads) {
            t.join();
        }
    });
}

// Each test gets one rig with a valid calibration, commissioning, disengage-on-alarm and a
// sea-trial speed, plus a Rudder and a ShipModel built over that rig.
class SteeringConcurrencyTest : public ::testing::Test {
protected:
    SteeringConcurrencyTest()
    {
        rig.SetValidCalibration();
        rig.SetCommissioned(1, 2.0, 6.0);
        rig.config.Set(Section::cAlarms, Key::cDisengage, "true");
        rig.config.Set(Section::cCommissioning, Key::cSeaTrialSpeed, "6");
        // LoadConfig runs after the keys above are written, so it reads the alarm setting just
        // set.
        rig.errors.LoadConfig();
        rudder = std::make_unique<Rudder>(&rig.config, &rig.store, &rig.errors, &rig.bus);
        shipModel = std::make_unique<ShipModel>(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus,
                                                rudder.get());
    }

    // Members are built in declaration order, so rig exists before damping's initializer takes its
    // config and bus. Rudder and ShipModel are held by pointer so that they can be built in the
    // constructor body after the config is written.
    ControlRig rig;
    DampingManagerImplementation damping{&rig.config, &rig.bus};
    std::unique_ptr<Rudder> rudder;
    std::unique_ptr<ShipModel> shipModel;
};

TEST_F(SteeringConcurrencyTest, AdjustmentsEngageAndTheLawFromThreeThreads)
{
    PilotController controller(&rig.autopilot, &rig.config, &damping, &rig.store, &rig.errors, &rig.bus,
                               rudder.get(), shipModel.get());
    // Heading, both wind angles, rudder, boat speed and wind speed are all stored, so each of the
    // four modes has data at the first engage.
    rig.StorePilotFloat(Control::cFieldHeadingTrue, 100.0);
    rig.StorePilotFloat(Control::cFieldTrueWindAngle, 40.0);
    rig.StorePilotFloat(Control::cFieldApparentWindAngle, -35.0);
    rig.StorePilotFloat(Control::cFieldRudderAngle, 4.0);
    rig.StorePilotFloat(Control::cFieldBoatSpeed, 4.0);
    rig.StorePilotFloat(Control::cFieldTrueWindSpeed, 8.0);

    // Only the web thread counts to cEngages; the other two loop on `engaging`, so the web thread
    // alone decides when all three stop.
    constexpr int cEngages = 400;
    std::atomic<bool> engaging{true};
    std::atomic<int> nonFiniteIntegrals{0};

    // Each item carries an integer on F(0x1A1C) that alternates -5 and 7. Every fifth item also
    // carries the float i*37 on F(0x1A1D), and every fiftieth is followed by config notice 26. For
    // example, i=0 gives -5, float 0 and a notice; i=5 gives 7 and float 185.
    const auto bus = [&] {
        for (int i = 0; engaging; ++i) {
            DataItem item(eSenderPilotHead, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNone);
            item.AddIntegerDataElement(F(0x1A1C), i % 2 ? 7 : -5, true);
            if (i % 5 == 0) {
                item.AddFloatDataElement(F(0x1A1D), i * 37.0, true);
            }
            rig.bus.Deliver(item);
            if (i % 50 == 0) {
                rig.bus.DeliverConfigNotice(26);
            }
        }
    };
    const auto web = [&] {
        const ePilotMode modes[] = {ePilotModeCompass, ePilotModeTrueWind, ePilotModeApparentWind,
                                    ePilotModePowerSteer};
        for (int i = 0; i < cEngages; ++i) {
            // Of every eight rounds, the first four refresh the data and the next four age it by 6
            // s. For example, i=4..7 engage on stale data.
            if (i % 8 < 4) {
                rig.StorePilotFloat(Control::cFieldHeadingTrue, 100.0 + i % 360);
                rig.StorePilotFloat(Control::cFieldTrueWindAngle, 40.0);
                rig.StorePilotFloat(Control::cFieldApparentWindAngle, -35.0);
            } else {
                // Everything ages out: the engage raises a severe alarm, which
                // disengages from inside the engage callback.
                rig.Advance(std::chrono::seconds(6));
            }
            // modes[i % 4] over the 8-round pattern engages each mode once on fresh data and once
            // on aged data in every eight rounds.
            rig.autopilot.ChangeMode(modes[i % 4]);
            rig.autopilot.Engage(true);
            rig.autopilot.Engage(false);
            // A latched alarm is raised again only after an acknowledge.
            rig.errors.AcknowledgeAlarms(false);
        }
        // The flag is cleared only after the last engage and acknowledge, so the bus and
        // calculation threads overlap every one of them.
        engaging = false;
    };
    const auto engine = [&] {
        while (engaging) {
            rig.Advance(milliseconds(10));
            // The law runs on whatever demand the controller reports at that moment, while the bus
            // thread is changing it.
            controller.CalculateControllerOutput(Angle(103.0), controller.GetDemand());
            // A non-finite integral on any step is counted here and checked once after all threads
            // are joined.
            nonFiniteIntegrals += std::isfinite(controller.GetIntegral()) ? 0 : 1;
        }
    };
    RunTogether("adjustments, engage and the law", {bus, web, engine});
    EXPECT_EQ(nonFiniteIntegrals.load(), 0);
    // Still steering afterwards.
    DataItem demand(eSenderPilotHead, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNone);
    demand.AddFloatDataElement(F(0x1A1D), 100.0, true);
    rig.bus.Deliver(demand);
    rig.Advance(milliseconds(10));
    EXPECT_TRUE(std::isfinite(controller.CalculateControllerOutput(Angle(103.0), controller.GetDemand())));
}

TEST_F(SteeringConcurrencyTest, DriveReplacementWhileTheStepDisengagesThePilot)
{
    DriveUnit driveUnit(&rig.config, &rig.bus);
    DriveManager manager(&rig.autopilot, &rig.config, &rig.store, &driveUnit, &rig.errors, &rig.bus,
                         rudder.get());
    constexpr int cTypeChanges = 300;
    std::atomic<bool> changing{true};
    std::atomic<int> stepsWithDrive{0};

    // The rudder type cycles through "0", "2" and "5", with config notice 27 after each change,
    // 300 times, while the other two threads run.
    const auto bus = [&] {
        const char* types[] = {"0", "2", "5"};
        for (int i = 0; i < cTypeChanges; ++i) {
            rig.config.Set(Section::cCommissioning, Key::cRudderType, types[i % 3]);
            rig.bus.DeliverConfigNotice(27);
        }
        // Ends with a drive, so that the last steps have one.
        rig.config.Set(Section::cCommissioning, Key::cRudderType, "1");
        rig.bus.DeliverConfigNotice(27);
        // Cleared only after the final type "1" and its notice, so the engine's extra step after
        // its loop sees that configuration.
        changing = false;
    };
    // This thread alternates the mode and engages again and again but never disengages.
    // Disengaging comes from the severe alarm raised in each step.
    const auto web = [&] {
        for (int i = 0; changing; ++i) {
            rig.autopilot.ChangeMode(i % 2 ? ePilotModeCompass : ePilotModeRudderTiming);
            rig.autopilot.Engage(true);
        }
    };
    const auto step = [&](int i) {
        rig.Advance(milliseconds(10));
        manager.WithDrive([&](Drive* drive) {
            // With no drive, the step raises the drive-type error and does nothing more.
            if (drive == nullptr) {
                rig.errors.Error(eErrorDriveTypeNotSet, true);
                return;
            }
            ++stepsWithDrive;
            double demand = 10.0;
            // On every fourth step, a drive that has dockside commissioning runs it before the
            // drive is calculated.
            if (drive->GetDocksideCommissioning() != nullptr && i % 4 == 0) {
                drive->GetDocksideCommissioning()->RunDocksideCommissioning(0.0, demand);
            }
            const double output = drive->CalculateDrive(0.0, demand);
            drive->MonitorDriveRate(&rig.store, output);
            // A severe alarm in the step disengages the pilot on this thread.
            rig.errors.Error(eErrorTest, true, eSeveritySevere);
        });
    };
    const auto engine = [&] {
        int i = 0;
        // The loop stops once the bus thread has finished, and then one more step runs. That last
        // step is why the test can expect at least one step with a drive.
        while (changing) {
            step(i++);
        }
        step(i);
    };
    RunTogether("drive replacement, engage and the step", {bus, web, engine});
    EXPECT_GT(stepsWithDrive.load(), 0);
}

}  // namespace
