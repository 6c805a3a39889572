// The engine's 10 ms work: one control step (Compass, engaged, every input
// fresh in a real data store, real rudder, drive law and controller, a bus
// that keeps nothing), and one whole 10 ms cycle (rudder, pilot and tiller
// tasks). The period is 10 ms; a cycle should take well under 100 us.
#include "control/CalcEngine.h"
#include "control/ControlIds.h"
#include "control/DriveManager.h"
#include "control/DriveUnit.h"
#include "control/PilotController.h"
#include "control/Rudder.h"
#include "control/ShipModel.h"
#include "control/TillerManager.h"
#include "core/Autopilot.h"
#include "core/ConfigNames.h"
#include "core/DampingManagerImplementation.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/ErrorHandler.h"
#include "tests/support/BenchmarkHome.h"
#include "tests/support/ControlSettings.h"
#include "tests/support/FakeConfigManager.h"
#include "tests/support/FixedOffsetTimeSync.h"
#include "tests/support/RecordingBus.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {
// Sender address of the drive unit's item in the store; the item under cPilotSenderAddress carries
// the pilot's inputs.
constexpr unsigned short cDriveUnitAddress = 0x1800;

// Builds a complete engine over a real data store. The plain members are initialised in
// declaration order, and each takes pointers only to members declared above it, so that order must
// be kept when one is added.
struct Boat {
    Boat()
    {
        SetValidRudderCalibration(config);
        SetCommissionedDrive(config, 1, 2.0, 6.0);
        config.Set(Section::cCommissioning, Key::cRudderType, "0");

        // Inputs that never age, so that they stay fresh however long the run.
        DataItem unit(cDriveUnitAddress, eLinkPilot, nullptr, eConfigNone);
        unit.AddIntegerDataElement(static_cast<eFieldId>(0x1B00), 1, false);
        unit.AddFloatDataElement(Control::cFieldRudderAngle, 2.0, false);
        store.Update(unit);
        DataItem pilot(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
        pilot.AddFloatDataElement(Control::cFieldHeadingTrue, 100.0, false);
        pilot.AddFloatDataElement(Control::cFieldRateOfTurn, 0.5, false);
        pilot.AddFloatDataElement(Control::cFieldBoatSpeed, 5.0, false);
        pilot.AddFloatDataElement(Control::cFieldRudderAngle, 2.0, false);
        store.Update(pilot);

        // The control objects go in dependency order: driveUnit and rudder first, since the
        // manager, model, controller and tiller keep their raw pointers, and the engine last,
        // taking all of them.
        driveUnit = std::make_unique<DriveUnit>(&config, &bus);
        rudder = std::make_unique<Rudder>(&config, &store, &errors, &bus);
        driveManager = std::make_unique<DriveManager>(&autopilot, &config, &store, driveUnit.get(), &errors, &bus,
                                                      rudder.get());
        shipModel = std::make_unique<ShipModel>(&autopilot, &config, &store, &errors, &bus, rudder.get());
        controller = std::make_unique<PilotController>(&autopilot, &config, &damping, &store, &errors, &bus,
                                                       rudder.get(), shipModel.get());
        tiller = std::make_unique<TillerManager>(&autopilot, &config, &store, &bus, rudder.get());
        engine = std::make_unique<CalcEngine>(&autopilot, &config, &store, driveManager.get(), driveUnit.get(),
                                              &errors, &bus, controller.get(), rudder.get(), shipModel.get(),
                                              tiller.get(), &timeSync);
        // Mode is set before Engage, so the engine is engaged in Compass before PilotTask first
        // runs.
        autopilot.ChangeMode(ePilotModeCompass);
        autopilot.Engage(true);
        // Off the demand, so that the law computes a drive.
        DataItem turn(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
        // Stored after Engage, when the stored heading was 100, so the heading moves from 100 to
        // 90 only once the pilot is engaged.
        turn.AddFloatDataElement(Control::cFieldHeadingTrue, 90.0, false);
        store.Update(turn);
    }
    // Releases the control objects in the reverse of the order they were built, engine first and
    // driveUnit last, all before the store, bus and config they point to.
    ~Boat()
    {
        engine.reset();
        tiller.reset();
        controller.reset();
        shipModel.reset();
        driveManager.reset();
        rudder.reset();
        driveUnit.reset();
    }

    FakeConfigManager config;
    // Keeps nothing, so the items published over millions of iterations do not pile up in memory.
    RecordingBus bus{RecordingBus::Keep::Nothing};
    Autopilot autopilot{&config, &bus};
    ErrorHandler errors{&autopilot, &config, &bus};
    DampingManagerImplementation damping{&config, &bus};
    // Declared after damping and bus, whose addresses it is given.
    DataStoreImplementation store{nullptr, &damping, nullptr, &bus};
    FixedOffsetTimeSync timeSync;
    std::unique_ptr<DriveUnit> driveUnit;
    std::unique_ptr<Rudder> rudder;
    std::unique_ptr<DriveManager> driveManager;
    std::unique_ptr<ShipModel> shipModel;
    std::unique_ptr<PilotController> controller;
    std::unique_ptr<TillerManager> tiller;
    std::unique_ptr<CalcEngine> engine;
};

void BM_CalcEngine_ControlStep(benchmark::State& state)
{
    // Switched before Boat is built, so its objects are constructed with the temporary home
    // already set.
    UseTemporaryHome();
    Boat boat;
    for (auto _ : state) {
        // The inputs never age, so each iteration steers from the same fresh values.
        boat.engine->PilotTask();
    }
}
BENCHMARK(BM_CalcEngine_ControlStep);

void BM_CalcEngine_TenMillisecondCycle(benchmark::State& state)
{
    UseTemporaryHome();
    Boat boat;
    for (auto _ : state) {
        // Runs the three tasks of one cycle in sequence within a single iteration, rudder first,
        // then pilot, then tiller.
        boat.engine->RudderTask();
        boat.engine->PilotTask();
        boat.engine->TillerTask();
    }
}
BENCHMARK(BM_CalcEngine_TenMillisecondCycle);

}  // namespace
