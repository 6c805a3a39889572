// ctest-labels: concurrency
// The calculation engine: its task bodies driven directly with the fake clock
// for data ages, on a real data store, alarm handler, pilot state, rudder,
// drive manager and steering controller; and its schedule on the real thread.
#include "control/CalcEngine.h"
#include "control/DriveManager.h"
#include "control/DriveUnit.h"
#include "control/PilotController.h"
#include "control/Rudder.h"
#include "control/ShipModel.h"
#include "control/TillerManager.h"
#include "core/DampingManagerImplementation.h"
#include "ControlRig.h"
#include "support/CapturedLog.h"
#include "support/EventLogWatch.h"
#include "support/FixedOffsetTimeSync.h"
#include "support/HookedDataStore.h"
#include "support/StubDrive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

namespace {
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr unsigned cDrive = 0x1A11;
constexpr unsigned cDemand = 0x1A10;
constexpr unsigned cRawDemand = 0x1A12;
constexpr unsigned cDemandHeadingTrue = 0x1A16;
constexpr unsigned cDemandHeadingMagnetic = 0x1A15;
constexpr unsigned cSetAwa = 0x1A60;
constexpr unsigned short cDriveUnitAddress = 0x1800;

// A commissioned bang-bang boat whose rudder, drive unit and heading are
// fed into the store as the bus would deliver them.
enum class Boat { Commissioned, NotCommissioned, NoDrive };

// The settings, written before any steering component reads them.
struct Settings {
    Settings(ControlRig& rig, Boat boat)
    {
        rig.SetValidCalibration();
        rig.SetCommissioned(1, 2, 6);
        rig.config.Set(Section::cCommissioning, Key::cRudderType, boat == Boat::NoDrive ? "9" : "0");
        if (boat == Boat::NotCommissioned) {
            rig.config.Set(Section::cCommissioning, Key::cIsCommissioned, "false");
        }
    }
};

enum class Law { Real, Stub };

struct EngineRig {
    explicit EngineRig(Boat boat = Boat::Commissioned, Law law = Law::Real) : settings(rig, boat), law(law) {}

    // Feedback at `rudder` degrees and a configured drive unit, now; then one
    // rudder task, whose angle reaches the store.
    void FreshRudder(double rudder)
    {
        DataItem unit(cDriveUnitAddress, eLinkPilot, nullptr, eConfigNone);
        unit.AddIntegerDataElement(F(0x1B00), 1, true);
        unit.AddFloatDataElement(Control::cFieldRudderAngle, rudder, true);
        rig.store.Update(unit);
        engine.RudderTask();
        rig.FeedPublishedToStore();
    }
    void StoreHeading(double heading) { rig.StorePilotFloat(Control::cFieldHeadingTrue, heading); }
    // Engaged in `mode` with no alarm pending, past the drive's dwell.
    void Engage(ePilotMode mode)
    {
        rig.SetPilot(mode, true);
        rig.Advance(300ms);
        rig.errors.AcknowledgeAlarms(false);
    }
    // One control step; what it published.
    std::vector<DataItem> Step()
    {
        rig.bus.Clear();
        engine.PilotTask();
        return rig.bus.Items();
    }
    int PublishedDrive()
    {
        const std::vector<int> drives = rig.bus.IntegerValues(cDrive);
        return drives.empty() ? -999 : drives.back();
    }
    std::vector<double> Floats(unsigned field) { return rig.bus.FloatValues(field); }
    std::unique_ptr<Drive> MakeStub(int type)
    {
        auto drive = std::make_unique<StubDrive>(&rig.autopilot, &rig.config, &rig.errors, &rig.bus, &rudder,
                                                 static_cast<eDriveType>(type));
        stub = drive.get();
        return drive;
    }

    ControlRig rig;
    Settings settings;
    DampingManagerImplementation damping{&rig.config, &rig.bus};
    HookedDataStore store{rig.store};
    DriveUnit driveUnit{&rig.config, &rig.bus};
    Rudder rudder{&rig.config, &store, &rig.errors, &rig.bus};
    Law law;
    StubDrive* stub = nullptr;  // with Law::Stub, the drive whose law the test sets
    DriveManager driveManager{&rig.autopilot,
                              &rig.config,
                              &store,
                              &driveUnit,
                              &rig.errors,
                              &rig.bus,
                              &rudder,
                              law == Law::Stub ? DriveManager::DriveFactory([this](int type) { return MakeStub(type); })
                                               : nullptr};
    ShipModel shipModel{&rig.autopilot, &rig.config, &store, &rig.errors, &rig.bus, &rudder};
    PilotController controller{&rig.autopilot, &rig.config, &damping, &store, &rig.errors,
                               &rig.bus,        &rudder,     &shipModel};
    TillerManager tiller{&rig.autopilot, &rig.config, &store, &rig.bus, &rudder};
    FixedOffsetTimeSync timeSync;
    CalcEngine engine{&rig.autopilot, &rig.config, &store,    &driveManager, &driveUnit,  &rig.errors,
                      &rig.bus,       &controller, &rudder,   &shipModel,    &tiller,     &timeSync};
};

// Rigs live on the heap: freed memory makes the race detector forget the
// mutexes in it, while a rig on the stack, rebuilt at the same address by the
// next test, would pass for the same locks taken in another order.
std::unique_ptr<EngineRig> NewRig(Boat boat = Boat::Commissioned)
{
    return std::make_unique<EngineRig>(boat);
}

TEST(CalcEngine, DriveOutput_RoundsHalfAwayAndStaysAnInteger)
{
    struct Case {
        double drive;
        int published;
    };
    const Case cases[] = {{2.5, 3},     {-2.5, -3},  {2.4, 2},   {cNaN, 0}, {std::numeric_limits<double>::infinity(), 0},
                          {-1e300, -100}, {100.4, 100}, {-99.6, -100}};
    for (const Case& c : cases) {
        EXPECT_EQ(CalcEngine::DriveOutput(c.drive), c.published) << c.drive;
    }
}

// The drive unit takes a whole percentage: what the law gives reaches 0x1A11
// through the pilot task's own conversion, never a plain cast.
TEST(CalcEngine, PilotTask_PublishesTheDriveAsAWholePercentage)
{
    struct Case {
        double law;
        int published;
    };
    const Case cases[] = {{2.5, 3}, {-2.5, -3}, {1e9, 100}, {-1e9, -100}, {cNaN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.law);
        EngineRig e(Boat::Commissioned, Law::Stub);
        ASSERT_NE(e.stub, nullptr);
        e.stub->directDrive = c.law;
        e.Engage(ePilotModePowerSteer);
        e.FreshRudder(0.0);
        e.Step();
        EXPECT_EQ(e.stub->lawSteps.load(), 1);
        EXPECT_EQ(e.PublishedDrive(), c.published);
    }
}

// The edge cases of the step: each a boat state, the alarms it must raise and
// what it must publish.
TEST(CalcEngine, PilotTask_EdgeCases)
{
    struct Case {
        const char* name;
        Boat boat;
        std::function<void(EngineRig&)> arrange;
        std::vector<int> alarms;
        int drives;      // 0 none, 1 some, -1 either
        bool demand;     // 0x1A10 published
        double demandIs; // its value when finite is expected
        bool headingDemand = false;  // 0x1A16 published
    };
    const std::vector<Case> cases = {
        {"no drive", Boat::NoDrive,
         [](EngineRig& e) {
             e.Engage(ePilotModePowerSteer);
             e.FreshRudder(0.0);
         },
         {33}, 0, false, cNaN},
        {"rudder 150 ms old", Boat::Commissioned,
         [](EngineRig& e) {
             e.Engage(ePilotModePowerSteer);
             e.FreshRudder(0.0);
             e.rig.Advance(150ms);
             DataItem unit(cDriveUnitAddress, eLinkPilot, nullptr, eConfigNone);
             unit.AddIntegerDataElement(F(0x1B00), 1, true);
             e.rig.store.Update(unit);
         },
         {2}, 0, false, cNaN},
        {"rudder found but not a number", Boat::Commissioned,
         [](EngineRig& e) {
             e.Engage(ePilotModePowerSteer);
             e.FreshRudder(0.0);
             e.rig.StorePilotFloat(Control::cFieldRudderAngle, cNaN);
         },
         {2}, 0, false, cNaN},
        {"rudder beyond the starboard endstop", Boat::Commissioned,
         [](EngineRig& e) {
             e.Engage(ePilotModePowerSteer);
             e.FreshRudder(36.0);
         },
         {32, 34}, 0, false, cNaN},
        {"rudder out of range but within the endstops steers on", Boat::Commissioned,
         [](EngineRig& e) {
             e.StoreHeading(100.0);
             e.rig.StorePilotFloat(Control::cFieldRudderAngle, 0.0);
             e.Engage(ePilotModeCompass);
             e.FreshRudder(33.0);
             e.StoreHeading(90.0);
         },
         {34}, -1, true, cNaN, true},
        {"not commissioned in Compass", Boat::NotCommissioned,
         [](EngineRig& e) {
             e.StoreHeading(100.0);
             e.Engage(ePilotModeCompass);
             e.FreshRudder(4.0);
             e.StoreHeading(100.0);
         },
         {41}, 0, true, 4.0},
        {"Compass with no captured demand holds the rudder", Boat::Commissioned,
         [](EngineRig& e) {
             e.Engage(ePilotModeCompass);
             e.FreshRudder(4.0);
             e.StoreHeading(100.0);
         },
         {}, 0, true, 4.0},
        {"Power Steer without a tiller demand holds the rudder", Boat::Commissioned,
         [](EngineRig& e) {
             e.Engage(ePilotModePowerSteer);
             e.FreshRudder(-3.0);
         },
         {}, 0, true, -3.0},
        {"heading 400 ms old holds the rudder", Boat::Commissioned,
         [](EngineRig& e) {
             e.StoreHeading(100.0);
             e.rig.StorePilotFloat(Control::cFieldRudderAngle, 0.0);
             e.Engage(ePilotModeCompass);
             e.StoreHeading(100.0);
             e.rig.Advance(400ms);
             e.FreshRudder(4.0);
         },
         {3}, 0, true, 4.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rig = NewRig(c.boat);
        EngineRig& e = *rig;
        c.arrange(e);
        e.Step();
        const std::set<int> active = e.rig.Alarms();
        for (int code : c.alarms) {
            EXPECT_TRUE(active.count(code)) << "alarm " << code;
        }
        if (c.drives == 1) {
            EXPECT_NE(e.PublishedDrive(), 0);
        } else if (c.drives == 0) {
            EXPECT_EQ(e.PublishedDrive(), 0);
        }
        const std::vector<double> demands = e.Floats(cDemand);
        EXPECT_EQ(!demands.empty(), c.demand);
        if (!demands.empty() && std::isfinite(c.demandIs)) {
            EXPECT_DOUBLE_EQ(demands.back(), c.demandIs);
        }
        EXPECT_EQ(!e.Floats(cDemandHeadingTrue).empty(), c.headingDemand);
    }
}

TEST(CalcEngine, PilotTask_CompassSteersToTheCapturedHeading)
{
    const auto rig = NewRig();
    EngineRig& e = *rig;
    e.StoreHeading(100.0);
    e.rig.StorePilotFloat(Control::cFieldRudderAngle, 0.0);
    e.Engage(ePilotModeCompass);
    e.FreshRudder(0.0);
    e.StoreHeading(80.0);  // 20 degrees to port of the demand: steer to starboard
    e.Step();
    EXPECT_GT(e.PublishedDrive(), 0);
    ASSERT_EQ(e.Floats(cDemandHeadingTrue).size(), 1u);
    EXPECT_NEAR(e.Floats(cDemandHeadingTrue).back(), 100.0, 1e-9);
    EXPECT_EQ(e.Floats(cDemandHeadingMagnetic).size(), 1u);
    ASSERT_EQ(e.Floats(cRawDemand).size(), 1u);
    EXPECT_GT(e.Floats(cRawDemand).back(), 0.0);
}

TEST(CalcEngine, PilotTask_NaNHeadingThenGoodOnesSteersAgainWithoutReengaging)
{
    const auto rig = NewRig();
    EngineRig& e = *rig;
    e.StoreHeading(100.0);
    e.rig.StorePilotFloat(Control::cFieldRudderAngle, 0.0);
    e.Engage(ePilotModeCompass);

    e.FreshRudder(2.0);
    e.StoreHeading(cNaN);
    e.Step();
    EXPECT_TRUE(e.rig.Alarms().count(3));
    EXPECT_EQ(e.PublishedDrive(), 0);
    ASSERT_FALSE(e.Floats(cDemand).empty());
    EXPECT_DOUBLE_EQ(e.Floats(cDemand).back(), 2.0);
    EXPECT_TRUE(std::isfinite(e.controller.GetIntegral()));

    // Not acknowledged: that would disengage on the severe alarm.
    for (int pass = 0; pass < 3; ++pass) {
        e.rig.Advance(10ms);
        e.FreshRudder(2.0);
        e.StoreHeading(90.0);
        e.Step();
    }
    EXPECT_TRUE(e.tiller.IsPilotEngaged()) << "still engaged from the first engage";
    EXPECT_NEAR(e.controller.GetDemand().Degrees(), 100.0, 1e-9) << "no new capture";
    ASSERT_FALSE(e.Floats(cDemand).empty());
    EXPECT_TRUE(std::isfinite(e.Floats(cDemand).back()));
    EXPECT_GT(e.Floats(cDemand).back(), 2.0);
    EXPECT_TRUE(std::isfinite(e.controller.GetIntegral()));
}

TEST(CalcEngine, PilotTask_WindModeWithoutADemandHolds)
{
    for (ePilotMode mode : {ePilotModeTrueWind, ePilotModeApparentWind}) {
        const auto rig = NewRig();
        EngineRig& e = *rig;
        e.Engage(mode);  // no wind angle in the store: nothing captured
        ASSERT_FALSE(std::isfinite(e.controller.GetDemand().Degrees()));
        e.FreshRudder(5.0);
        e.StoreHeading(100.0);
        e.Step();
        EXPECT_EQ(e.PublishedDrive(), 0);
        ASSERT_FALSE(e.Floats(cDemand).empty());
        EXPECT_DOUBLE_EQ(e.Floats(cDemand).back(), 5.0);
        EXPECT_TRUE(e.Floats(cSetAwa).empty());
        EXPECT_TRUE(e.Floats(cDemandHeadingTrue).empty());
    }
}

// Engaged before the mode's input was ever seen, its alarm acknowledged
// while the pilot was off, then the input comes and its task clears the
// alarm. At no step may the pilot be engaged, holding the rudder with no
// demand, and nothing raised: the alarm stays severe and unacknowledged, a
// demand adjustment is refused with a line, the acknowledgement disengages,
// and engaged again the pilot captures the input and steers.
TEST(CalcEngine, EngagedBeforeItsInputCameShowsTheAlarmUntilAcknowledgedThenSteersOnceEngagedAgain)
{
    // The inputs' sources: the processor unit, the interface board for the rate.
    constexpr unsigned short cProcessorUnit = 0x0F00;
    constexpr unsigned short cInterfaceBoard = 0x1E00;
    struct Case {
        ePilotMode mode;
        int alarm;
        unsigned inputField;  // an angle from the processor unit
        double input;
    };
    const Case cases[] = {
        {ePilotModeCompass, eErrorHeadingMissing, 0x1500, 100.0},
        {ePilotModeTrueWind, eErrorTwaMissing, 0x1322, 40.0},
        {ePilotModeApparentWind, eErrorAwaMissing, 0x1302, 30.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        const auto rig = NewRig();
        EngineRig& e = *rig;
        e.rig.config.Set(Section::cHeading, Key::cDefault, "headingsource0");
        e.rig.config.Set("headingsource0", Key::cSource, "Processor");
        e.rig.config.Set("windsource0", Key::cSource, "Processor");
        e.rig.bus.DeliverConfigNotice(eConfigAll);
        const auto store = [&](unsigned short address, unsigned field, double value, bool angle) {
            DataItem item(address, eLinkGeneral, nullptr, eConfigNone);
            if (angle) {
                item.AddAngleDataElement(F(field), Angle(value), true);
            } else {
                item.AddFloatDataElement(F(field), value, true);
            }
            e.rig.store.Update(item);
        };
        // Every input but the mode's own, fresh.
        const auto otherInputs = [&] {
            store(cInterfaceBoard, 0x520, 0.0, false);
            store(cProcessorUnit, 0x1320, 10.0, false);
            e.rig.StorePilotFloat(Control::cFieldBoatSpeed, 5.0);
            const std::pair<unsigned, double> angles[] = {{0x1500, 100.0}, {0x1322, 40.0}, {0x1302, 30.0}};
            for (const auto& [field, value] : angles) {
                if (field != c.inputField) {
                    store(cProcessorUnit, field, value, true);
                }
            }
        };
        // The heading and wind tasks, as the engine runs them, then the step.
        const auto step = [&] {
            e.engine.HeadingTask();
            e.engine.WindTask();
            e.rig.FeedPublishedToStore();
            e.FreshRudder(0.0);
            e.Step();
        };
        const std::string adjustRefused = "Demand Adjust (20) refused: no demand captured";
        DataItem adjust(static_cast<unsigned short>(0x2000), eLinkGeneral, nullptr, eConfigNone);
        adjust.AddIntegerDataElement(F(0x1A1C), 20, true);

        e.rig.SetPilot(c.mode, false);
        otherInputs();
        step();
        ASSERT_EQ(e.rig.Alarms(), std::set<int>{c.alarm});
        e.rig.errors.AcknowledgeAlarms(true);

        e.rig.SetPilot(c.mode, true);
        ASSERT_FALSE(std::isfinite(e.controller.GetDemand().Degrees()));
        e.rig.Advance(300ms);
        otherInputs();
        store(cProcessorUnit, c.inputField, c.input, true);
        step();
        Angle published;
        ASSERT_TRUE(e.rig.store.RetrieveAngleData(F(c.inputField), cPilotSenderAddress, published, 0))
            << "the input did not come";
        EXPECT_TRUE(e.rig.autopilot.GetEngaged());
        EXPECT_EQ(e.PublishedDrive(), 0);
        EXPECT_EQ(SevereUnacknowledgedCodes(e.rig.errors.GetErrorJSON()), std::set<int>{c.alarm})
            << e.rig.errors.GetErrorJSON();
        EXPECT_TRUE(e.rig.errors.SevereAlarmPending());

        EventLogWatch log;
        e.rig.bus.Deliver(adjust);
        EXPECT_TRUE(log.WaitFor(adjustRefused)) << log.Text();
        EXPECT_FALSE(std::isfinite(e.controller.GetDemand().Degrees()));

        // Acknowledged, it disengages, as for an input lost while steering.
        e.rig.errors.AcknowledgeAlarms(true);
        EXPECT_FALSE(e.rig.autopilot.GetEngaged());

        // Engaged again: the input is captured and a change of demand steers.
        e.Engage(c.mode);
        ASSERT_TRUE(std::isfinite(e.controller.GetDemand().Degrees()));
        e.rig.bus.Deliver(adjust);
        otherInputs();
        store(cProcessorUnit, c.inputField, c.input, true);
        step();
        EXPECT_NE(e.PublishedDrive(), 0) << e.rig.errors.GetErrorJSON();
        EXPECT_TRUE(SevereUnacknowledgedCodes(e.rig.errors.GetErrorJSON()).empty()) << e.rig.errors.GetErrorJSON();
        EXPECT_EQ(log.Count(adjustRefused), 1) << log.Text();
    }
}

TEST(CalcEngine, PilotTask_ThrowingCollaboratorIsLoggedDrivesZeroAndTheEngineRunsOn)
{
    const auto rig = NewRig();
    EngineRig& e = *rig;
    e.StoreHeading(100.0);
    e.rig.StorePilotFloat(Control::cFieldRudderAngle, 0.0);
    e.Engage(ePilotModeCompass);
    e.FreshRudder(0.0);
    e.StoreHeading(80.0);
    e.Step();
    ASSERT_GT(e.PublishedDrive(), 0);

    // The throw comes from the rudder read, inside the drive manager's mutex.
    e.rig.bus.onPublish = [&](const DataItem& item) {
        for (const auto& element : item.m_elements) {
            if (element->m_fieldId == F(0x1A1A)) {
                e.store.RunAtNextRead([] { throw std::runtime_error("store gone"); });
            }
        }
    };
    EventLogWatch log;
    e.Step();
    e.rig.bus.onPublish = nullptr;
    EXPECT_EQ(e.PublishedDrive(), 0);
    EXPECT_EQ(log.Count("PilotTask failed: store gone"), 1) << log.Text();

    // The next pass takes the mutex again and steers.
    e.Step();
    EXPECT_GT(e.PublishedDrive(), 0);
}

TEST(CalcEngine, SensorTasks_MissingValuesRaiseTheirAlarmsAndPublishNothing)
{
    const auto rig = NewRig();
    EngineRig& e = *rig;
    e.rig.bus.Clear();
    e.engine.RudderTask();
    e.engine.HeadingTask();
    e.engine.WindTask();
    e.engine.SpeedTask();
    e.engine.TillerTask();
    for (unsigned field : {0x711u, 0x1500u, 0x1501u, 0x1302u, 0x1322u, 0x1327u, 0x1320u, 0x1202u, 0x1A00u}) {
        EXPECT_TRUE(e.Floats(field).empty()) << std::hex << field;
    }
    // Alarm 2 for the missing rudder comes from the control step.
    const std::set<int> active = e.rig.Alarms();
    for (int code : {3, 6, 8, 9, 10}) {
        EXPECT_TRUE(active.count(code)) << "alarm " << code;
    }
}

TEST(CalcEngine, RudderTask_PublishesTheSignedAngleFromThePilot)
{
    const auto rig = NewRig();
    EngineRig& e = *rig;
    e.FreshRudder(-5.0);
    double read = cNaN;
    ASSERT_TRUE(e.rig.store.RetrieveFloatData(Control::cFieldRudderAngle, cPilotSenderAddress, read, 100));
    EXPECT_DOUBLE_EQ(read, -5.0);
    EXPECT_FALSE(e.rig.Alarms().count(2));
}

// Alarm 2 follows one rule: the angle the rudder task republishes, as the
// step reads it. Feedback that stops or starts raises or clears it once, with
// no toggling while the feedback's own window and the step's disagree.
TEST(CalcEngine, RudderAlarm_RaisedOnceWhenFeedbackStopsAndClearedOnceWhenItReturns)
{
    const auto count = [](const std::string& text, const std::string& what) {
        int found = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++found;
        }
        return found;
    };
    const auto rig = NewRig();
    EngineRig& e = *rig;
    e.FreshRudder(0.0);
    e.Step();
    CapturedLog log;
    for (int step = 0; step < 150; ++step) {
        e.rig.Advance(10ms);
        e.engine.RudderTask();
        e.rig.FeedPublishedToStore();
        e.Step();
    }
    const std::string stopped = log.Take();
    EXPECT_EQ(count(stopped, "Alarm 2 raised"), 1) << stopped;
    EXPECT_EQ(count(stopped, "Alarm 2 cleared"), 0) << stopped;
    EXPECT_TRUE(e.rig.Alarms().count(2));

    CapturedLog again;
    for (int step = 0; step < 50; ++step) {
        e.rig.Advance(10ms);
        e.FreshRudder(0.0);
        e.Step();
    }
    const std::string returned = again.Take();
    EXPECT_EQ(count(returned, "Alarm 2 raised"), 0) << returned;
    EXPECT_EQ(count(returned, "Alarm 2 cleared"), 1) << returned;
    EXPECT_FALSE(e.rig.Alarms().count(2));
}

TEST(CalcEngine, PositionTask_WithoutAFixStillPublishesTheVariation)
{
    const auto rig = NewRig();
    EngineRig& e = *rig;
    e.rig.bus.Clear();
    e.engine.PositionTask();
    EXPECT_EQ(e.Floats(0x1502).size(), 1u);
    EXPECT_TRUE(e.Floats(0x1100).empty());
    EXPECT_TRUE(e.Floats(0x1101).empty());
}

TEST(CalcEngine, TimeTask_PublishesOncePerSecond)
{
    const auto rig = NewRig();
    EngineRig& e = *rig;
    e.rig.bus.Clear();
    e.engine.TimeTask();
    e.engine.TimeTask();
    EXPECT_EQ(e.Floats(0x1143).size(), 1u);
    e.rig.Advance(1s);
    e.engine.TimeTask();
    EXPECT_EQ(e.Floats(0x1143).size(), 2u);
}

TEST(CalcEngine, DisengageClearsAlarm81AndEngageLeavesIt)
{
    const auto rig = NewRig();
    EngineRig& e = *rig;
    e.rig.SetPilot(ePilotModeCompass, false);
    e.rig.errors.Error(eErrorCannotSteerAwa, true);
    EventLogWatch log;
    e.rig.autopilot.Engage(true);
    EXPECT_EQ(log.Count("Alarm 81 cleared"), 0);
    e.rig.autopilot.Engage(false);
    EXPECT_EQ(log.Count("Alarm 81 cleared"), 1) << log.Text();
}

// The only test on the real thread: a second start registers nothing, so
// the pilot task runs at most about 100 times between two position runs
// (twice as often when registered twice).
TEST(CalcEngine, StartThread_TwiceRegistersOnceAndStartsDisengaged)
{
    // Declared before the rig, so the engine thread has stopped before they go.
    int pilotPasses = 0;
    int positionRuns = 0;
    int passesBetween = -1;
    std::mutex mutex;
    std::condition_variable done;
    const auto rig = NewRig();
    EngineRig& e = *rig;
    // Set before the thread starts: the engine thread publishes through it.
    e.rig.bus.onPublish = [&](const DataItem& item) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& element : item.m_elements) {
            if (element->m_fieldId == F(cDrive)) {
                ++pilotPasses;
            } else if (element->m_fieldId == F(0x1502)) {
                if (++positionRuns == 1) {
                    pilotPasses = 0;
                } else if (positionRuns == 2) {
                    passesBetween = pilotPasses;
                    done.notify_all();
                }
            }
        }
    };
    e.rig.SetPilot(ePilotModeCompass, true);
    EXPECT_TRUE(e.engine.StartThread());
    EXPECT_FALSE(e.rig.autopilot.Engage(false)) << "already disengaged";
    e.rig.autopilot.Engage(true);
    EXPECT_TRUE(e.engine.StartThread());
    EXPECT_FALSE(e.rig.autopilot.Engage(true)) << "a second start must not disengage";

    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, 10s, [&] { return passesBetween >= 0; }));
    }
    e.engine.StopThread();
    EXPECT_GT(passesBetween, 10);
    EXPECT_LT(passesBetween, 150);
}

}  // namespace
