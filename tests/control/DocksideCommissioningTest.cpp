/*
 * Tests the dockside commissioning state machine through a subclass whose per-state steps a test
 * can replace with lambdas. Time moves only through the rig's fake clock, in ticks of 10 ms. The
 * fixture stores a valid calibration and builds a rudder and a stub drive. Make() builds the frame
 * afterwards, so any stored commissioning has to be set before Make(), since construction reads
 * it. Before the action under test, most tests clear the queued settings writes and the recorded
 * bus items, so that only that action's effects are compared.
 */
#include "control/DocksideCommissioning.h"

#include "ControlRig.h"
#include "control/BangBangDocksideCommissioning.h"
#include "control/BangBangDrive.h"
#include "control/Rudder.h"
#include "control/VariableDocksideCommissioning.h"
#include "control/VariableDrive.h"
#include "support/StubDrive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using std::chrono::milliseconds;

// The frame with steps a test writes: each state runs its script, or else the
// handler the frame bound (which holds the state, or completes, or fails).
class ScriptedCommissioning final : public DocksideCommissioning {
public:
    using Script = std::function<eCommissioningState(double rudder, double& demand, double& drive)>;

    // Wraps every bound step in m_steps. Each call then appends its state to visited and runs the
    // test's script for that state if there is one, or else the handler that was bound before.
    // Observing the pilot starts only after every step is wrapped.
    ScriptedCommissioning(ControlRig& rig, Drive* drive, Rudder* rudder)
        : DocksideCommissioning(&rig.autopilot, &rig.config, &rig.store, drive, &rig.errors, &rig.bus, rudder)
    {
        for (auto& [state, bound] : m_steps) {
            // The structured binding is copied into an init-capture because C++17 lambdas cannot
            // capture structured bindings directly.
            bound = [this, state = state, original = bound](double r, double& demand, double& out) {
                visited.push_back(state);
                const auto scripted = script.find(state);
                return scripted != script.end() ? scripted->second(r, demand, out) : original(r, demand, out);
            };
        }
        StartObserving();
    }
    // Stops observing before destruction, so a pilot callback cannot reach a frame that is already
    // destroyed.
    ~ScriptedCommissioning() override { StopObserving(); }

    // Each drive-specific state step is routed to WithoutDrive with its own state and the drive
    // output, so these tests do not depend on either drive kind's handlers.
    eCommissioningState DocksideCommissioningCentreInitial(double, double&, double& d) override
    {
        return WithoutDrive(eCommissioningCentreInitial, d);
    }
    eCommissioningState DocksideCommissioningMinRateStbd(double, double&, double& d) override
    {
        return WithoutDrive(eCommissioningMinRateStbd, d);
    }
    eCommissioningState DocksideCommissioningCentreSecond(double, double&, double& d) override
    {
        return WithoutDrive(eCommissioningCentreSecond, d);
    }
    eCommissioningState DocksideCommissioningMinRatePort(double, double&, double& d) override
    {
        return WithoutDrive(eCommissioningMinRatePort, d);
    }
    eCommissioningState DocksideCommissioningStbdEndstop(double, double&, double& d) override
    {
        return WithoutDrive(eCommissioningStbdEndstop, d);
    }
    eCommissioningState DocksideCommissioningStbdPortMinRate(double, double&, double& d) override
    {
        return WithoutDrive(eCommissioningStbdPortMinRate, d);
    }
    eCommissioningState DocksideCommissioningStbdPortMaxRate(double, double&, double& d) override
    {
        return WithoutDrive(eCommissioningStbdPortMaxRate, d);
    }
    eCommissioningState DocksideCommissioningPortEndstop(double, double&, double& d) override
    {
        return WithoutDrive(eCommissioningPortEndstop, d);
    }
    eCommissioningState DocksideCommissioningPortStbdMinRate(double, double&, double& d) override
    {
        return WithoutDrive(eCommissioningPortStbdMinRate, d);
    }
    eCommissioningState DocksideCommissioningPortStbdMaxRate(double, double&, double& d) override
    {
        return WithoutDrive(eCommissioningPortStbdMaxRate, d);
    }
    // A fixed starting level, so the centring test can check that DriveCentre copies it into the
    // drive level (42).
    double InitialDriveRate() override { return 42.0; }

    // Reads protected members, so tests can see what a change of state or a centring left behind.
    double ReferenceRudder() const { return m_referenceRudder; }
    double DriveLevel() const { return m_driveLevel; }
    Clock::SteadyTime LevelTime() const { return m_levelTime; }

    // Replacement steps keyed by state. Any state missing here runs the frame's own bound handler.
    std::map<eCommissioningState, Script> script;
    // The states whose steps ran, stored as integers in call order.
    std::vector<int> visited;
};

// A step that sets the drive and the demand and moves on.
ScriptedCommissioning::Script To(eCommissioningState next, double drive = 0.0, double demand = NAN)
{
    // A NaN demand leaves the caller's demand untouched. The drive output is always overwritten.
    return [=](double, double& d, double& out) {
        if (!std::isnan(demand)) {
            d = demand;
        }
        out = drive;
        return next;
    };
}

// The calibration is stored before the rudder is built so the rudder reads it. The stub drive is
// built on that rudder, and the frame stays empty until Make().
class DocksideCommissioningTest : public ::testing::Test {
protected:
    DocksideCommissioningTest()
    {
        rig.SetValidCalibration();
        rudder = std::make_unique<Rudder>(&rig.config, &rig.store, &rig.errors, &rig.bus);
        drive = std::make_unique<StubDrive>(&rig.autopilot, &rig.config, &rig.errors, &rig.bus, rudder.get());
    }
    // Destroys in dependency order: the frame uses the drive and the rudder, and the drive uses
    // the rudder.
    ~DocksideCommissioningTest() override
    {
        frame.reset();
        drive.reset();
        rudder.reset();
    }
    // Replaces any earlier frame. Destroying the old frame stops its observation of the pilot.
    ScriptedCommissioning& Make()
    {
        frame = std::make_unique<ScriptedCommissioning>(rig, drive.get(), rudder.get());
        return *frame;
    }
    // One 10 ms tick of the pilot task in mode -2.
    double Tick(double rudderAngle = 0.0)
    {
        // Time advances first, so each tick sees 10 ms more than the last. The demand starts equal
        // to the rudder angle.
        rig.Advance(milliseconds(10));
        double demand = rudderAngle;
        return frame->RunDocksideCommissioning(rudderAngle, demand);
    }
    // Engaging in rudder timing mode is what starts a run.
    void StartRun() { rig.SetPilot(ePilotModeRudderTiming, true); }
    // Formats each queued write as key=value in write order, for matching with ElementsAre.
    std::vector<std::string> WrittenKeys()
    {
        std::vector<std::string> keys;
        for (const auto& write : rig.config.Writes()) {
            keys.push_back(write.key + "=" + write.value);
        }
        return keys;
    }

    ControlRig rig;
    std::unique_ptr<Rudder> rudder;
    std::unique_ptr<StubDrive> drive;
    std::unique_ptr<ScriptedCommissioning> frame;
};

// ---------------------------------------------------------------- construction

TEST_F(DocksideCommissioningTest, Construction_StoredCommissioningStartsCompleteWithItsRates)
{
    // Stored before Make() because construction reads it. Clearing the bus leaves only what
    // construction publishes.
    rig.SetCommissioned(1, 2.5, 6.5);
    rig.bus.Clear();
    ScriptedCommissioning& f = Make();
    EXPECT_EQ(f.GetState(), eCommissioningComplete);
    double high = 0.0;
    double low = 0.0;
    f.GetDriveRates(high, low);
    EXPECT_EQ(high, 6.5);
    EXPECT_EQ(low, 2.5);
    // Construction publishes exactly one item, from the pilot's address on the pilot link.
    const std::vector<DataItem> items = rig.bus.Items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].SenderAddress(), cPilotSenderAddress);
    EXPECT_EQ(items[0].m_linkId, eLinkPilot);
    EXPECT_THAT(rig.bus.IntegerValues(0x1A40), ElementsAre(1));
    EXPECT_THAT(rig.bus.FloatValues(0x1A48), ElementsAre(2.5));
    EXPECT_THAT(rig.bus.FloatValues(0x1A47), ElementsAre(6.5));
}

TEST_F(DocksideCommissioningTest, Construction_WithoutStoredCommissioningIsIdle)
{
    rig.bus.Clear();
    // With nothing stored, both rates default to 1.0. One item is still published, but without a
    // high-rate value.
    ScriptedCommissioning& f = Make();
    EXPECT_EQ(f.GetState(), eCommissioningIdle);
    EXPECT_EQ(f.GetMaximumDriveRate(), 1.0);
    EXPECT_EQ(f.GetMinimumDriveRate(), 1.0);
    ASSERT_EQ(rig.bus.Items().size(), 1u);
    EXPECT_THAT(rig.bus.IntegerValues(0x1A40), ElementsAre(0));
    EXPECT_THAT(rig.bus.FloatValues(0x1A47), IsEmpty());
}

// ---------------------------------------------------------------- the tick

TEST_F(DocksideCommissioningTest, Tick_RunsTheStepOfTheStateAndKeepsWhatItReturns)
{
    rig.SetCommissioned(1, 2.0, 6.0);
    ScriptedCommissioning& f = Make();
    StartRun();
    // Every engagement in -2 starts from the beginning, also when commissioned.
    EXPECT_EQ(f.GetState(), eCommissioningStart);
    // Start sets the demand to 1.5 and moves to Direction. Direction holds itself while outputting
    // 35.
    f.script[eCommissioningStart] = To(eCommissioningDirection, 0.0, 1.5);
    f.script[eCommissioningDirection] = To(eCommissioningDirection, 35.0, 2.5);

    // This first tick is written out so the demand can be checked: the Start script overwrote -8
    // with 1.5 and output 0.
    rig.Advance(milliseconds(10));
    double demand = -8.0;
    EXPECT_EQ(f.RunDocksideCommissioning(3.0, demand), 0.0);
    EXPECT_EQ(demand, 1.5);
    EXPECT_EQ(f.GetState(), eCommissioningDirection);
    // The reference rudder takes the angle from the tick on which the state changed (3.0), not
    // from later ticks (4.0).
    EXPECT_EQ(f.ReferenceRudder(), 3.0);
    EXPECT_EQ(Tick(4.0), 35.0);
    EXPECT_EQ(f.GetState(), eCommissioningDirection);
    // The reference marks a change of state only.
    EXPECT_EQ(f.ReferenceRudder(), 3.0);
    // One step runs per tick: Start first, then Direction.
    EXPECT_THAT(f.visited, ElementsAre(1, 2));
}

TEST_F(DocksideCommissioningTest, Tick_AStateLastingOverTwentySecondsTimesOut)
{
    ScriptedCommissioning& f = Make();
    StartRun();
    f.script[eCommissioningStart] = To(eCommissioningDirection);
    // The state changes on this tick, and that change restarts the 20 s count.
    Tick();
    // The time-out counts from the change of state.
    testing::internal::CaptureStdout();
    // 19990 ms plus the tick's own 10 ms is exactly 20 s after the change, which must not time out
    // yet. The next tick, at 20.01 s, does.
    rig.Advance(milliseconds(20000 - 10));
    Tick();
    EXPECT_EQ(f.GetState(), eCommissioningDirection);
    Tick();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("Error: Dockside Commissioning timed out"));
    EXPECT_THAT(RaisedAlarmCodes(log), ElementsAre(52));
    EXPECT_EQ(f.GetState(), eCommissioningError);
    EXPECT_EQ(rig.autopilot.ChangeMode(ePilotModeRudderTiming), false);  // still -2
    testing::internal::CaptureStdout();
    // The error state's step runs on the tick after the time-out: it outputs 0, logs, and leaves
    // the pilot in power steer, disengaged.
    EXPECT_EQ(Tick(), 0.0);
    log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("Dockside Commissioning Error"));
    EXPECT_THAT(log, HasSubstr("Pilot mode changed to Power Steer"));
    EXPECT_FALSE(f.PilotEngaged());
    EXPECT_EQ(f.PilotMode(), ePilotModePowerSteer);
    EXPECT_THAT(rig.bus.IntegerValues(0x1A46), ::testing::Contains(102));
}

TEST_F(DocksideCommissioningTest, Tick_BoatSpeedOfHalfAKnotEndsTheRunInTheSameTick)
{
    struct Case {
        double speedKn;
        bool stored;
        bool aborts;
    } cases[] = {{0.6, true, true}, {0.5, true, true}, {0.49, true, false}, {0.0, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speedKn);
        // A fresh rig for each case, so a stored speed or pilot state cannot carry over. This
        // frame has no rudder.
        ControlRig local;
        StubDrive stub(&local.autopilot, &local.config, &local.errors, &local.bus, nullptr);
        ScriptedCommissioning f(local, &stub, nullptr);
        if (c.stored) {
            local.StorePilotFloat(Control::cFieldBoatSpeed, c.speedKn);
        }
        local.SetPilot(ePilotModeRudderTiming, true);
        local.bus.Clear();
        testing::internal::CaptureStdout();
        double demand = 0.0;
        // A single tick. On abort, only the error step runs in that same tick; otherwise only the
        // start step runs.
        f.RunDocksideCommissioning(0.0, demand);
        const std::string log = testing::internal::GetCapturedStdout();
        if (c.aborts) {
            EXPECT_THAT(RaisedAlarmCodes(log), ::testing::Contains(51));
            EXPECT_THAT(log, HasSubstr("Dockside Commissioning Error"));
            EXPECT_THAT(f.visited, ElementsAre(18));
            EXPECT_EQ(f.PilotMode(), ePilotModePowerSteer);
            EXPECT_FALSE(f.PilotEngaged());
            EXPECT_THAT(local.bus.IntegerValues(0x1A46), ::testing::Contains(102));
        } else {
            EXPECT_THAT(f.visited, ElementsAre(1));
            EXPECT_TRUE(f.PilotEngaged());
        }
    }
}

TEST_F(DocksideCommissioningTest, Tick_AnObjectBuiltWhileEngagedInAStateWithoutAStepAborts)
{
    // The drive was replaced mid-run: the new object starts idle and engaged.
    StartRun();
    ScriptedCommissioning& f = Make();
    testing::internal::CaptureStdout();
    // The idle state has no step, so the first tick aborts without visiting any step. The error
    // step runs on the following tick.
    EXPECT_EQ(Tick(), 0.0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("Error: Dockside Commissioning invalid state - Aborting"));
    EXPECT_THAT(RaisedAlarmCodes(log), ElementsAre(56));
    EXPECT_EQ(f.GetState(), eCommissioningError);
    EXPECT_THAT(f.visited, IsEmpty());
    Tick();
    EXPECT_THAT(f.visited, ElementsAre(18));
    EXPECT_FALSE(f.PilotEngaged());
    EXPECT_EQ(f.PilotMode(), ePilotModePowerSteer);

    // A reset mid-run does the same.
    StartRun();
    f.script[eCommissioningStart] = To(eCommissioningStbdEndstop);
    Tick();
    // Reset returns the frame to idle while the pilot stays engaged, so the next tick hits the
    // same invalid-state abort.
    f.Reset();
    Tick();
    EXPECT_EQ(f.GetState(), eCommissioningError);
}

TEST_F(DocksideCommissioningTest, Tick_OutsideAnEngagementInRudderTimingNothingHappensForThirtySeconds)
{
    struct Case {
        bool commissioned;
        ePilotMode mode;
        bool engaged;
    } cases[] = {{false, ePilotModeRudderTiming, false},
                 {true, ePilotModeRudderTiming, false},
                 {true, ePilotModeCompass, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.commissioned) + " mode " + std::to_string(c.mode));
        if (c.commissioned) {
            rig.SetCommissioned(1, 2.0, 6.0);
        }
        ScriptedCommissioning& f = Make();
        rig.SetPilot(c.mode, c.engaged);
        const eCommissioningState before = f.GetState();
        rig.bus.Clear();
        // Writes, bus items and active alarms are captured after setup, so any effect of the ticks
        // would show in the comparison.
        rig.config.TakeWrites();
        const std::set<int> alarms = rig.Alarms();
        // 3000 ticks of 10 ms is 30 s, past the 20 s time-out, so a running timer would have
        // fired.
        for (int i = 0; i < 3000; ++i) {
            rig.Advance(milliseconds(10));
            double demand = 7.0;
            EXPECT_EQ(f.RunDocksideCommissioning(0.0, demand), 0.0);
            // ASSERT stops the loop at the first tick that touches the demand, instead of
            // reporting 3000 failures.
            ASSERT_EQ(demand, 7.0);
        }
        EXPECT_EQ(f.GetState(), before);
        EXPECT_THAT(f.visited, IsEmpty());
        EXPECT_THAT(rig.bus.Items(), IsEmpty());
        EXPECT_THAT(rig.config.Writes(), IsEmpty());
        EXPECT_EQ(rig.Alarms(), alarms);
        EXPECT_EQ(f.PilotMode(), c.mode);
        EXPECT_EQ(f.PilotEngaged(), c.engaged);
        // Returns to compass, disengaged, so the next case starts from the same pilot state.
        // Stored commissioning stays in place for later cases.
        rig.autopilot.Engage(false);
        rig.autopilot.ChangeMode(ePilotModeCompass);
    }
}

// Ticks the commissioning from its own engage callback: whichever of the two
// callbacks comes first, the tick sees a state that matches the flag.
class TickingObserver : public IPilotStateObserver {
public:
    // Registered after the frame's own observer, so the two engage callbacks may run in either
    // order.
    TickingObserver(Autopilot* autopilot, DocksideCommissioning* frame)
        : IPilotStateObserver(autopilot), m_frame(frame)
    {
    }
    ~TickingObserver() override { UnregisterPilotStateObserver(); }
    void PilotEngageCallback() override
    {
        double demand = 0.0;
        // Keeps each tick's output, for a test that wants to inspect what the engage-time tick
        // returned.
        outputs.push_back(m_frame->RunDocksideCommissioning(0.0, demand));
    }
    std::vector<double> outputs;

private:
    DocksideCommissioning* m_frame;
};

TEST_F(DocksideCommissioningTest, Tick_BetweenTheFlagChangeAndTheCallbackSeesNoStaleState)
{
    for (const bool commissioned : {false, true}) {
        SCOPED_TRACE(commissioned);
        if (commissioned) {
            rig.SetCommissioned(1, 2.0, 6.0);
        }
        ScriptedCommissioning& f = Make();
        // The start step holds its own state, so a run that starts correctly stays at Start.
        f.script[eCommissioningStart] = To(eCommissioningStart);
        TickingObserver ticker(&rig.autopilot, &f);
        // Earlier writes are discarded, so a completion during the engage would show up as an
        // iscommissioned write.
        rig.config.TakeWrites();
        testing::internal::CaptureStdout();
        StartRun();
        const std::string log = testing::internal::GetCapturedStdout();
        // Neither the idle state's abort nor a second completion.
        EXPECT_THAT(RaisedAlarmCodes(log), Not(::testing::Contains(56)));
        EXPECT_THAT(f.visited, Not(::testing::Contains(17)));
        EXPECT_THAT(rig.config.Writes(Key::cIsCommissioned), IsEmpty());
        EXPECT_TRUE(f.PilotEngaged());
        EXPECT_EQ(f.GetState(), eCommissioningStart);
        rig.autopilot.Engage(false);
        rig.autopilot.ChangeMode(ePilotModeCompass);
    }
}

TEST_F(DocksideCommissioningTest, Tick_AStartOrAbortDuringTheStepWins)
{
    ScriptedCommissioning& f = Make();
    StartRun();
    // An abort from inside the step (an alarm that disengages would do this).
    f.script[eCommissioningStart] = [&](double, double&, double& out) {
        rig.autopilot.Engage(false);
        out = 50.0;
        return eCommissioningDirection;
    };
    EXPECT_EQ(Tick(), 0.0);
    EXPECT_EQ(f.GetState(), eCommissioningError);
    EXPECT_EQ(f.PilotMode(), ePilotModePowerSteer);

    // A restart from inside the step.
    StartRun();
    f.script[eCommissioningStart] = To(eCommissioningDirection);
    // Re-engaging inside the step restarts the run: the tick returns 0 and the state is Start
    // rather than the step's CentreInitial.
    f.script[eCommissioningDirection] = [&](double, double&, double& out) {
        rig.autopilot.Engage(false);
        rig.autopilot.ChangeMode(ePilotModeRudderTiming);
        rig.autopilot.Engage(true);
        out = 50.0;
        return eCommissioningCentreInitial;
    };
    // This first tick moves Start to Direction, so the second tick runs the restarting step.
    Tick();
    EXPECT_EQ(Tick(), 0.0);
    EXPECT_EQ(f.GetState(), eCommissioningStart);
    EXPECT_TRUE(f.PilotEngaged());
}

// ---------------------------------------------------------------- start and abort

TEST_F(DocksideCommissioningTest, Disengage_MidRunAbortsToPowerSteer)
{
    ScriptedCommissioning& f = Make();
    StartRun();
    f.script[eCommissioningStart] = To(eCommissioningStbdEndstop);
    Tick();
    ASSERT_EQ(f.GetState(), eCommissioningStbdEndstop);
    rig.bus.Clear();
    testing::internal::CaptureStdout();
    // No tick follows; the disengage callback alone moves the frame to error and switches to power
    // steer.
    rig.autopilot.Engage(false);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("Error: Pilot disengaged during Dockside Commissioning"));
    EXPECT_THAT(log, HasSubstr("Dockside Commissioning Error"));
    EXPECT_EQ(f.GetState(), eCommissioningError);
    EXPECT_EQ(f.PilotMode(), ePilotModePowerSteer);
    EXPECT_THAT(rig.bus.IntegerValues(0x1A46), ::testing::Contains(102));
}

TEST_F(DocksideCommissioningTest, Disengage_IdleOrCompleteOnlyClearsTheRunAlarms)
{
    // All four run alarms are raised by hand first. Disengaging with no run in progress has to
    // clear them without taking the error path.
    const eErrorType runAlarms[] = {eErrorCommissioningBoatSpeed, eErrorCommissioningTimedOut,
                                    eErrorCommissioningRateRead, eErrorCommissioningUnexpected};
    struct Case {
        ePilotMode mode;
        eCommissioningState reached;
    } cases[] = {{ePilotModeRudderTiming, eCommissioningComplete},
                 {ePilotModeRudderTiming, eCommissioningIdle},
                 {ePilotModeCompass, eCommissioningStart}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reached);
        ScriptedCommissioning& f = Make();
        rig.SetPilot(c.mode, true);
        // Only the rudder-timing cases tick, and the start script takes them straight to the
        // case's state. The compass case is never ticked.
        if (c.mode == ePilotModeRudderTiming) {
            f.script[eCommissioningStart] = To(c.reached);
            Tick();
        }
        for (const eErrorType code : runAlarms) {
            rig.errors.Error(code, true, eSeverityNone);
        }
        testing::internal::CaptureStdout();
        rig.autopilot.Engage(false);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_THAT(log, Not(HasSubstr("Dockside Commissioning Error")));
        EXPECT_EQ(f.PilotMode(), c.mode);
        for (const eErrorType code : runAlarms) {
            EXPECT_EQ(rig.Alarms().count(code), 0u) << code;
        }
        // Returns to compass before the next case re-engages.
        rig.autopilot.ChangeMode(ePilotModeCompass);
    }
}

// ---------------------------------------------------------------- completion and reset

TEST_F(DocksideCommissioningTest, Completion_StoresTheResultsMarksTheDriveAndSwitchesToPowerSteer)
{
    ScriptedCommissioning& f = Make();
    // The rates and the drive direction are set before the run, so completion has known values to
    // write and publish.
    f.SetMaximumDriveRate(6.0);
    f.SetMinimumDriveRate(2.0);
    drive->SetDriveDirection(-1);
    StartRun();
    // Two scripted ticks reach Complete, and the third tick runs the frame's real completion step.
    f.script[eCommissioningStart] = To(eCommissioningCentreFinal);
    f.script[eCommissioningCentreFinal] = To(eCommissioningComplete);
    Tick();
    Tick();
    // Cleared here so that only the completion's writes and bus items are compared.
    rig.config.TakeWrites();
    rig.bus.Clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Tick(), 0.0);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("Dockside Commissioning Completed Succesfully"));
    EXPECT_THAT(log, Not(HasSubstr("Dockside Commissioning Error")));
    EXPECT_TRUE(drive->IsCommissioned());
    EXPECT_THAT(WrittenKeys(), ElementsAre("iscommissioned=true", "lowdriverate=2.000000",
                                           "highdriverate=6.000000", "drivedirection=-1", "pilotmode=2"));
    for (const auto& write : rig.config.Writes()) {
        EXPECT_EQ(write.area, eConfigNone);
    }
    const std::vector<DataItem> items = rig.bus.Items();
    ASSERT_FALSE(items.empty());
    // The first published item carries five values: the result code, the flag, the direction and
    // both rates.
    ASSERT_EQ(items[0].m_elements.size(), 5u);
    EXPECT_THAT(rig.bus.IntegerValues(0x1A46), ElementsAre(101));
    EXPECT_THAT(rig.bus.IntegerValues(0x1A40), ElementsAre(1));
    EXPECT_THAT(rig.bus.IntegerValues(0x1A41), ElementsAre(-1));
    EXPECT_THAT(rig.bus.FloatValues(0x1A48), ElementsAre(2.0));
    EXPECT_THAT(rig.bus.FloatValues(0x1A47), ElementsAre(6.0));
    EXPECT_EQ(f.PilotMode(), ePilotModePowerSteer);
    EXPECT_FALSE(f.PilotEngaged());
    EXPECT_EQ(f.GetState(), eCommissioningComplete);
}

TEST_F(DocksideCommissioningTest, Completion_VariableDriveStoresMinimumDriveAndRunOnFirst)
{
    VariableDrive variable(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus, rudder.get(),
                           eDriveTypeVariable);
    variable.SetMinimumDrive(44.0);
    variable.SetRunOn(9.0);
    rig.config.TakeWrites();
    double demand = 0.0;
    double out = 0.0;
    // Calls the completion step directly, without a run, to see what a variable drive writes
    // first.
    variable.GetDocksideCommissioning()->DocksideCommissioningComplete(0.0, demand, out);
    const std::vector<std::string> keys = WrittenKeys();
    ASSERT_GE(keys.size(), 6u);
    EXPECT_EQ(keys[0], "mindrive=44.000000");
    // The run-on is written as 0 even though 9 was set above, and the drive's own run-on becomes 0
    // as well.
    EXPECT_EQ(keys[1], "runon=0.000000");
    EXPECT_EQ(keys[2], "iscommissioned=true");
    // The measured run-on goes to the drive.
    EXPECT_EQ(variable.GetRunOn(), 0.0);
    EXPECT_TRUE(variable.IsCommissioned());
}

TEST_F(DocksideCommissioningTest, Reset_WithdrawsTheCommissioningButKeepsTheRates)
{
    rig.SetCommissioned(1, 2.5, 6.5);
    ScriptedCommissioning& f = Make();
    rig.config.TakeWrites();
    rig.bus.Clear();
    testing::internal::CaptureStdout();
    f.Reset();
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Dockside commissioning reset"));
    EXPECT_EQ(f.GetState(), eCommissioningIdle);
    // Reset queues only the flag write, yet publishes zeros for the flag, direction and both
    // rates. The frame's own rates stay as they were.
    EXPECT_THAT(WrittenKeys(), ElementsAre("iscommissioned=false"));
    const std::vector<DataItem> items = rig.bus.Items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_THAT(rig.bus.IntegerValues(0x1A40), ElementsAre(0));
    EXPECT_THAT(rig.bus.IntegerValues(0x1A41), ElementsAre(0));
    EXPECT_THAT(rig.bus.FloatValues(0x1A48), ElementsAre(0.0));
    EXPECT_THAT(rig.bus.FloatValues(0x1A47), ElementsAre(0.0));
    EXPECT_EQ(f.GetMaximumDriveRate(), 6.5);
    EXPECT_EQ(f.GetMinimumDriveRate(), 2.5);

    // Through the drive: the flag goes too.
    rig.config.Set(Section::cCommissioning, Key::cIsCommissioned, "true");
    BangBangDrive bangBang(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus, rudder.get());
    ASSERT_TRUE(bangBang.IsCommissioned());
    bangBang.Reset();
    EXPECT_FALSE(bangBang.IsCommissioned());
    EXPECT_EQ(bangBang.GetDocksideCommissioning()->GetState(), eCommissioningIdle);
}

TEST_F(DocksideCommissioningTest, Rates_StoredQueuedAndPublished)
{
    ScriptedCommissioning& f = Make();
    rig.config.TakeWrites();
    rig.bus.Clear();
    // Each setter both queues a settings write and publishes the value on the bus.
    f.SetMaximumDriveRate(5.25);
    f.SetMinimumDriveRate(1.5);
    EXPECT_THAT(WrittenKeys(), ElementsAre("highdriverate=5.250000", "lowdriverate=1.500000"));
    EXPECT_THAT(rig.bus.FloatValues(0x1A47), ElementsAre(5.25));
    EXPECT_THAT(rig.bus.FloatValues(0x1A48), ElementsAre(1.5));
    EXPECT_EQ(f.GetMaximumDriveRate(), 5.25);
    EXPECT_EQ(f.GetMinimumDriveRate(), 1.5);
}

TEST_F(DocksideCommissioningTest, DriveCentre_NoDriveAndWithinFiveDegrees)
{
    ScriptedCommissioning& f = Make();
    struct Case {
        double rudder;
        double drive;
        bool centred;
    } cases[] = {{4.9, 0.0, true}, {-4.9, 0.0, true}, {5.0, 0.0, false}, {-5.0, 0.0, false}, {0.0, 10.0, false}};
    for (const Case& c : cases) {
        // Time advances for every case, so LevelTime can be matched against the clock at that
        // call.
        rig.Advance(milliseconds(10));
        testing::internal::CaptureStdout();
        const eCommissioningState next =
            f.DriveCentre(c.rudder, c.drive, eCommissioningCentreInitial, eCommissioningMinRateStbd);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(next, c.centred ? eCommissioningMinRateStbd : eCommissioningCentreInitial) << c.rudder;
        EXPECT_EQ(log.find("Rudder returned to Centre") != std::string::npos, c.centred);
        if (c.centred) {
            EXPECT_EQ(f.ReferenceRudder(), c.rudder);
            // On centring, the reference becomes the rudder angle, the drive level becomes
            // InitialDriveRate (42), and the level time becomes now.
            EXPECT_EQ(f.DriveLevel(), 42.0);
            EXPECT_EQ(f.LevelTime(), Clock::Steady());
        }
    }
}

// ---------------------------------------------------------------- the two kinds

TEST_F(DocksideCommissioningTest, Kinds_InitialDriveRate)
{
    BangBangDrive bangBang(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus, rudder.get());
    EXPECT_EQ(bangBang.GetDocksideCommissioning()->InitialDriveRate(), 100.0);
    struct Case {
        eDriveType type;
        double initial;
    } cases[] = {{eDriveTypeVariable, 20.0},
                 {eDriveTypeVariable2, 0.0},
                 {eDriveTypeVariable3, 0.0},
                 {eDriveTypeVariable4, 0.0}};
    for (const Case& c : cases) {
        VariableDrive variable(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus, rudder.get(),
                               c.type);
        auto* commissioning = static_cast<VariableDocksideCommissioning*>(variable.GetDocksideCommissioning());
        EXPECT_EQ(commissioning->InitialDriveRate(), c.initial) << c.type;
        EXPECT_EQ(commissioning->GetMinimumCommissioningDrive(), c.initial) << c.type;
    }
}

using Handler = eCommissioningState (DocksideCommissioning::*)(double, double&, double&);
struct PassOnCase {
    eCommissioningState state;
    Handler handler;
    eCommissioningState next;
};
// The states a kind of drive does not use pass on at once.
const PassOnCase cBangBangPassOn[] = {
    {eCommissioningCentreInitial, &DocksideCommissioning::DocksideCommissioningCentreInitial,
     eCommissioningStbdEndstop},
    {eCommissioningMinRateStbd, &DocksideCommissioning::DocksideCommissioningMinRateStbd, eCommissioningStbdEndstop},
    {eCommissioningCentreSecond, &DocksideCommissioning::DocksideCommissioningCentreSecond,
     eCommissioningStbdEndstop},
    {eCommissioningMinRatePort, &DocksideCommissioning::DocksideCommissioningMinRatePort, eCommissioningStbdEndstop},
    {eCommissioningStbdPortMinRate, &DocksideCommissioning::DocksideCommissioningStbdPortMinRate,
     eCommissioningPortEndstop},
    {eCommissioningPortStbdMinRate, &DocksideCommissioning::DocksideCommissioningPortStbdMinRate,
     eCommissioningStbdEndstopSecond},
    {eCommissioningStbdPortMaxRate, &DocksideCommissioning::DocksideCommissioningStbdPortMaxRate,
     eCommissioningPortEndstop},
    {eCommissioningPortStbdMaxRate, &DocksideCommissioning::DocksideCommissioningPortStbdMaxRate,
     eCommissioningStbdEndstopSecond},
};
// In this table, the variable drive skips only the port endstop, moving to the starboard-to-port
// minimum rate.
const PassOnCase cVariablePassOn[] = {
    {eCommissioningPortEndstop, &DocksideCommissioning::DocksideCommissioningPortEndstop,
     eCommissioningStbdPortMinRate},
};

TEST_F(DocksideCommissioningTest, Kinds_UnusedStatesPassOnWithoutDriveUnlessTheRudderIsUnknown)
{
    BangBangDrive bangBang(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus, rudder.get());
    VariableDrive variable(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus, rudder.get(),
                           eDriveTypeVariable2);
    rig.bus.Clear();
    rig.config.TakeWrites();
    // With a known rudder (1.0), each handler returns its next state, outputs drive 0 and leaves
    // the demand at 3. With NaN, it holds its own state, still outputting 0.
    const auto check = [&](DocksideCommissioning* commissioning, const PassOnCase& c) {
        double demand = 3.0;
        double out = 33.0;
        EXPECT_EQ((commissioning->*c.handler)(1.0, demand, out), c.next) << c.state;
        EXPECT_EQ(out, 0.0) << c.state;
        EXPECT_EQ(demand, 3.0) << c.state;
        // Passing on would make the next state's reference the unknown angle.
        out = 33.0;
        EXPECT_EQ((commissioning->*c.handler)(NAN, demand, out), c.state) << c.state;
        EXPECT_EQ(out, 0.0) << c.state;
    };
    for (const PassOnCase& c : cBangBangPassOn) {
        check(bangBang.GetDocksideCommissioning(), c);
    }
    for (const PassOnCase& c : cVariablePassOn) {
        check(variable.GetDocksideCommissioning(), c);
    }
    // Passing a state on neither publishes nor writes settings, for either drive kind.
    EXPECT_THAT(rig.bus.Items(), IsEmpty());
    EXPECT_THAT(rig.config.Writes(), IsEmpty());
}

TEST_F(DocksideCommissioningTest, ErrorStep_PublishesTheFailureAndSwitchesToPowerSteer)
{
    ScriptedCommissioning& f = Make();
    rig.SetPilot(ePilotModeRudderTiming, true);
    rig.bus.Clear();
    double demand = 0.0;
    double out = 0.0;
    // Called directly, the error step returns the error state itself, so a run that has failed
    // stays failed on every later tick.
    EXPECT_EQ(f.DocksideCommissioningError(0.0, demand, out), eCommissioningError);
    EXPECT_EQ(f.PilotMode(), ePilotModePowerSteer);
    EXPECT_FALSE(f.PilotEngaged());
    EXPECT_THAT(rig.bus.IntegerValues(0x1A46), ::testing::Contains(102));
}

}  // namespace
