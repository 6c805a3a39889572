// One control computation of the 10 ms step: the steering law (with its
// data-store reads and its published item), the rudder limit, the rudder
// rates on a full 100-angle history, the drive law and the drive-rate
// monitor, for each kind of drive, on a data store of about 500 fields.
// The period is 10 ms; a computation should take well under 50 us.
#include "control/BangBangDrive.h"
#include "control/ControlIds.h"
#include "control/PilotController.h"
#include "control/Rudder.h"
#include "control/ShipModel.h"
#include "control/VariableDrive.h"
#include "core/Autopilot.h"
#include "core/ConfigNames.h"
#include "core/DampingManagerImplementation.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/ErrorHandler.h"
#include "tests/support/FakeConfigManager.h"
#include "tests/support/RecordingBus.h"
#include "tests/support/BenchmarkHome.h"
#include "tests/support/ControlSettings.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {
// Number of filler items stored; together with the steering item they give the store its size of
// about 500 fields.
constexpr int cFields = 500;

struct Boat {
    Boat()
    {
        SetValidRudderCalibration(config);
        SetCommissionedDrive(config, 1, 2.0, 6.0);
        config.Set(Section::cCommissioning, Key::cSeaTrialSpeed, "6");
        // The monitor reads the rudder's rate from the first step on.
        config.Set(Section::cRudderSettings, Key::cRudderMonitorTimeout, "0");

        // About 500 fields from a few senders, the steering ones among them.
        for (int f = 0; f < cFields; ++f) {
            // Odd f are stored under the pilot's sender and even f under 0x0C00 or 0x0C02 (f = 2
            // gives 0x0C02, f = 4 gives 0x0C00), so three senders in all.
            DataItem item(static_cast<unsigned short>(f % 2 ? cPilotSenderAddress : 0x0C00 | (f % 4)), eLinkGeneral,
                          nullptr, eConfigNone);
            // Groups of 32 field ids from 0x0100 upward, each id used once: f = 33 gives 0x0201,
            // and f = 499 gives 0x1013.
            item.AddFloatDataElement(static_cast<eFieldId>(((1 + f / 32) << 8) | (f % 32)), f, false);
            store.Update(item);
        }
        // Stored after the filler, with the inputs of the control step.
        DataItem steering(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
        steering.AddFloatDataElement(Control::cFieldHeadingTrue, 100.0, false);
        steering.AddFloatDataElement(Control::cFieldRateOfTurn, 0.5, false);
        steering.AddFloatDataElement(Control::cFieldBoatSpeed, 5.0, false);
        steering.AddFloatDataElement(Control::cFieldRudderAngle, 2.0, false);
        steering.AddFloatDataElement(Control::cFieldRudderDriveRate, -4.0, false);
        store.Update(steering);

        // Built once the store is full, in dependency order: the model and controller keep the
        // rudder's pointer, and the controller also keeps the model's.
        rudder = std::make_unique<Rudder>(&config, &store, &errors, &bus);
        shipModel = std::make_unique<ShipModel>(&autopilot, &config, &store, &errors, &bus, rudder.get());
        controller = std::make_unique<PilotController>(&autopilot, &config, &damping, &store, &errors, &bus,
                                                       rudder.get(), shipModel.get());
        autopilot.ChangeMode(ePilotModeCompass);
        autopilot.Engage(true);
        double rate = 0.0;
        double acceleration = 0.0;
        // Fills the rudder's history with the 100 angles 2.00 to 2.99, so every timed step runs on
        // a full history.
        for (int i = 0; i < 100; ++i) {
            rudder->CalculateRudderRates(Angle(2.0 + 0.01 * i), rate, acceleration);
        }
    }
    // Controller first and rudder last, so none outlives an object it points to.
    ~Boat()
    {
        controller.reset();
        shipModel.reset();
        rudder.reset();
    }

    FakeConfigManager config;
    RecordingBus bus{RecordingBus::Keep::Nothing};
    Autopilot autopilot{&config, &bus};
    ErrorHandler errors{&autopilot, &config, &bus};
    DampingManagerImplementation damping{&config, &bus};
    DataStoreImplementation store{nullptr, &damping, nullptr, &bus};
    std::unique_ptr<Rudder> rudder;
    std::unique_ptr<ShipModel> shipModel;
    std::unique_ptr<PilotController> controller;
};

// Shared by both drive kinds; the caller builds the drive over the boat's own objects.
void RunControlStep(benchmark::State& state, Boat& boat, Drive& drive)
{
    // A fixed heading, 3 degrees from the 100 in the store.
    const Angle heading(103.0);
    double rudderAngle = 2.0;
    double rate = 0.0;
    double acceleration = 0.0;
    for (auto _ : state) {
        const double demand = boat.controller->CalculateControllerOutput(heading, boat.controller->GetDemand());
        const double limited = boat.rudder->LimitDemandRudder(demand, ePilotModeCompass);
        boat.rudder->CalculateRudderRates(Angle(rudderAngle), rate, acceleration);
        const double output = drive.CalculateDrive(rudderAngle, limited);
        drive.MonitorDriveRate(&boat.store, output);
        benchmark::DoNotOptimize(output);
        // Sweeps the rudder angle up by 0.01 from 2.0 and back to 2.0 once it reaches 3.0, about
        // 100 steps per sweep, so the rate calculation sees a moving rudder.
        rudderAngle = rudderAngle < 3.0 ? rudderAngle + 0.01 : 2.0;
    }
}

void BM_ControlStep_BangBang(benchmark::State& state)
{
    UseTemporaryHome();
    Boat boat;
    // Declared after boat, so it is destroyed first, while the store and rudder it uses still
    // exist.
    BangBangDrive drive(&boat.autopilot, &boat.config, &boat.store, &boat.errors, &boat.bus, boat.rudder.get());
    RunControlStep(state, boat, drive);
}
BENCHMARK(BM_ControlStep_BangBang);

void BM_ControlStep_Variable(benchmark::State& state)
{
    UseTemporaryHome();
    Boat boat;
    VariableDrive drive(&boat.autopilot, &boat.config, &boat.store, &boat.errors, &boat.bus, boat.rudder.get(),
                        eDriveTypeVariable);
    RunControlStep(state, boat, drive);
}
BENCHMARK(BM_ControlStep_Variable);

}  // namespace
