#include "control/SeaTrial.h"

#include "ControlRig.h"
#include "SimulatedBoat.h"
#include "control/BangBangDrive.h"
#include "control/Rudder.h"
#include "control/ShipModel.h"
#include "support/CapturedLog.h"
#include "support/StubDrive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using std::chrono::milliseconds;

constexpr int cMaxTrialTicks = 60000;  // ten minutes

// Each text found after the one before.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts)
{
    std::size_t at = 0;
    for (const std::string& text : texts) {
        const std::size_t found = log.find(text, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << text;
        at = found + text.size();
    }
}

// Consecutive repeats folded into one.
std::vector<int> Folded(const std::vector<int>& values)
{
    std::vector<int> folded;
    for (int value : values) {
        if (folded.empty() || folded.back() != value) {
            folded.push_back(value);
        }
    }
    return folded;
}

class SeaTrialTest : public ::testing::Test {
protected:
    SeaTrialTest()
    {
        rig.SetValidCalibration();
        rig.config.Set(Section::cRudder, Key::cPilotRudderLimit, "25");
        rig.SetCommissioned(1, 2.0, 6.0);
        rudder = std::make_unique<Rudder>(&rig.config, &rig.store, &rig.errors, &rig.bus);
        bangBang = std::make_unique<BangBangDrive>(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus,
                                                   rudder.get());
        stub = std::make_unique<StubDrive>(&rig.autopilot, &rig.config, &rig.errors, &rig.bus, rudder.get());
        drive = bangBang.get();
    }
    ~SeaTrialTest() override
    {
        model.reset();
        stub.reset();
        bangBang.reset();
        rudder.reset();
    }

    SeaTrial& Make()
    {
        model = std::make_unique<ShipModel>(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus,
                                            rudder.get());
        trial = model->GetSeaTrial();
        lastState = trial->GetState();
        stateEntry = rig.clock.SteadyNow();
        return *trial;
    }

    // A case of a table from the start: no alarm, Compass, a boat at rest and
    // a new model and trial.
    void StartAfresh()
    {
        rig.errors.AcknowledgeAlarms(false);
        rig.autopilot.ChangeMode(ePilotModeCompass);
        boat = SimulatedBoat();
        Make();
    }

    // What the web interface does to start a trial.
    void StartTrial(double turnRudder)
    {
        trial->Reset(turnRudder);
        rig.autopilot.ChangeMode(ePilotModeSeaTrial);
        rig.autopilot.Engage(true);
    }

    // One 10 ms pass of the pilot task: the rate of turn arrives; in mode -1
    // the trial gives the demand, which is limited and turned into drive; the
    // boat answers (the drive unit moves the rudder only while engaged).
    double Tick()
    {
        rig.Advance(milliseconds(10));
        if (feedRate) {
            const double seconds = std::chrono::duration<double>(rig.clock.SteadyNow() - stateEntry).count();
            const double rate = rateOfTurn ? rateOfTurn(lastState, seconds) : boat.MeasuredRateOfTurn();
            rig.StorePilotFloat(Control::cFieldRateOfTurn, rate);
        }
        const ePilotMode mode = probe.PilotMode();
        double demand = boat.rudder;
        if (mode == ePilotModeSeaTrial) {
            demand = trial->RunSeaTrial(boat.rudder, drive);
        }
        double output = 0.0;
        if (std::isfinite(demand)) {
            output = drive->CalculateDrive(boat.rudder, rudder->LimitDemandRudder(demand, mode));
        }
        boat.Step(probe.PilotEngaged() ? output : 0.0);
        const eSeaTrialState state = trial->GetState();
        if (state != lastState) {
            lastState = state;
            stateEntry = rig.clock.SteadyNow();
        }
        return demand;
    }
    void Ticks(int count)
    {
        for (int i = 0; i < count; ++i) {
            Tick();
        }
    }
    // Ticks until the condition holds; false if it never did.
    bool TickUntil(const std::function<bool()>& condition, int maxTicks = cMaxTrialTicks)
    {
        for (int i = 0; i < maxTicks; ++i) {
            if (condition()) {
                return true;
            }
            Tick();
        }
        return condition();
    }
    bool TickUntilState(eSeaTrialState state) { return TickUntil([&] { return trial->GetState() == state; }); }
    // Ticks while the pilot task would call the trial.
    void TickWhileInSeaTrialMode()
    {
        ASSERT_TRUE(TickUntil([&] { return probe.PilotMode() != ePilotModeSeaTrial; }));
    }
    std::chrono::nanoseconds SinceStateEntry() const { return rig.clock.SteadyNow() - stateEntry; }
    // Ticks until the state has lasted `elapsed`, the last tick landing on it.
    void TickToElapsed(std::chrono::milliseconds elapsed)
    {
        rig.clock.Advance(elapsed - SinceStateEntry() - milliseconds(10));
        Tick();
        ASSERT_EQ(SinceStateEntry(), elapsed);
    }
    // The writes of the model (the pilot state and the alarm history write too).
    std::vector<std::string> ModelWrites()
    {
        std::vector<std::string> written;
        for (const auto& write : rig.config.Writes()) {
            if (write.section == Section::cModel || write.section == Section::cCommissioning) {
                written.push_back(write.section + "/" + write.key + "=" + write.value);
            }
        }
        return written;
    }
    std::vector<int> Progress() const { return rig.bus.IntegerValues(0x1A45); }

    ControlRig rig;
    IPilotStateObserver probe{&rig.autopilot};
    std::unique_ptr<Rudder> rudder;
    std::unique_ptr<BangBangDrive> bangBang;
    std::unique_ptr<StubDrive> stub;
    Drive* drive = nullptr;
    std::unique_ptr<ShipModel> model;
    SeaTrial* trial = nullptr;

    SimulatedBoat boat;
    bool feedRate = true;
    // Replaces the boat's rate of turn: from the trial's state and the seconds spent in it.
    std::function<double(eSeaTrialState, double)> rateOfTurn;
    eSeaTrialState lastState = eSeaTrialIdle;
    Clock::SteadyTime stateEntry{};
};

// ---------------------------------------------------------------- a whole trial

TEST_F(SeaTrialTest, WholeTrial_FitsTheBoatStoresTheModelAndReturnsToCompass)
{
    Make();
    rig.StorePilotFloat(Control::cFieldBoatSpeed, 6.5, false);
    rig.bus.Clear();
    rig.config.TakeWrites();
    CapturedLog capture;
    StartTrial(10.0);
    // Ticks that end in a running state record a sample.
    int runningTicks = 0;
    for (int i = 0; i < cMaxTrialTicks && probe.PilotMode() == ePilotModeSeaTrial; ++i) {
        Tick();
        runningTicks += trial->IsRunning() ? 1 : 0;
    }
    const std::string log = capture.Take();

    // Progress in order: reset, turn, stabilise, hold (35 to 50), centre, centre hold (85 to 100), done.
    std::vector<int> expected{0, 10, 25};
    for (int p = 35; p <= 50; ++p) {
        expected.push_back(p);
    }
    expected.push_back(60);
    expected.push_back(70);
    for (int p = 85; p <= 100; ++p) {
        expected.push_back(p);
    }
    expected.push_back(101);
    const std::vector<int> progress = Progress();
    EXPECT_EQ(Folded(progress), expected);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 50), 2);  // at 15.00 s and on leaving the hold
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 100), 2);
    EXPECT_THAT(progress, Not(Contains(102)));

    ExpectInOrder(log, {"Initialised Sea Trial 10.00 degrees", "Sea Trial: Begin turn",
                        "Sea Trial: Wait for turn to stabilise", "Sea Trial: Turn stabilised at",
                        "Holding turn for 15 seconds", "Sea Trial: Begin turn to centre",
                        "Sea Trial: Waiting for turn to stabilise", "Sea Trial: Turn stabilised at",
                        "Holding for 15 seconds", "Sea Trial: Completed Successfully", "Sea Trial: Stable Rudder",
                        "Ship Model: F = 2.0", "Pilot mode changed to Compass"});
    // The disengage of the completion is no failure.
    EXPECT_THAT(log, Not(HasSubstr("Error: Pilot disengaged during Sea Trial")));
    EXPECT_THAT(log, Not(HasSubstr("Sea Trial Error")));

    const std::vector<std::string> writes = ModelWrites();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0], "commissioning/seatrialspeed=6.500000");
    EXPECT_THAT(writes[1], ::testing::MatchesRegex("model/modelf=[0-9]+\\.[0-9]{6}"));
    EXPECT_THAT(writes[2], ::testing::MatchesRegex("model/modelrlf=[0-9]+\\.[0-9]{6}"));
    EXPECT_THAT(writes[3], ::testing::MatchesRegex("model/modeltau=[0-9]+\\.[0-9]{6}"));
    EXPECT_NEAR(model->GetF(), SimulatedBoat::cF, 0.05);
    EXPECT_NEAR(model->GetRlf(), SimulatedBoat::cRlf, 0.05);
    EXPECT_DOUBLE_EQ(model->GetTau(), model->GetF() * model->GetRlf());
    EXPECT_EQ(model->GetSeaTrialSpeed(), 6.5);
    EXPECT_THAT(rig.bus.FloatValues(0x1A49), ElementsAre(6.5));

    EXPECT_EQ(probe.PilotMode(), ePilotModeCompass);
    EXPECT_FALSE(probe.PilotEngaged());
    EXPECT_EQ(trial->GetState(), eSeaTrialComplete);
    for (int code : {64, 66, 67, 72}) {
        EXPECT_THAT(rig.Alarms(), Not(Contains(code)));
    }
    // One sample and one yaw acceleration per running tick.
    EXPECT_EQ(trial->GetSampleCount(), static_cast<std::size_t>(runningTicks));
    EXPECT_EQ(rig.bus.FloatValues(0x1A44).size(), static_cast<std::size_t>(runningTicks));
}

// ---------------------------------------------------------------- ticks that must not act

// The pilot task ticks in mode -1 whether engaged or not. Chosen without an
// engage, two minutes of ticks change nothing, whatever the trial's state.
TEST_F(SeaTrialTest, ModeChosenNotEngaged_TwoMinutesOfTicksChangeNothing)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"never run", [] {}},
        {"after a reset", [&] { trial->Reset(10.0); }},
        {"after a completed trial",
         [&] {
             StartTrial(10.0);
             TickWhileInSeaTrialMode();
             ASSERT_EQ(trial->GetState(), eSeaTrialComplete);
         }},
        {"after a failed trial",
         [&] {
             StartTrial(10.0);
             ASSERT_TRUE(TickUntilState(eSeaTrialTurn));
             rig.autopilot.Engage(false);
             ASSERT_EQ(trial->GetState(), eSeaTrialError);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boat = SimulatedBoat();
        Make();
        c.prepare();
        rig.autopilot.ChangeMode(ePilotModeCompass);
        rig.autopilot.ChangeMode(ePilotModeSeaTrial);
        rig.bus.Clear();
        rig.config.TakeWrites();
        const eSeaTrialState state = trial->GetState();
        const std::size_t samples = trial->GetSampleCount();
        const double f = model->GetF();
        CapturedLog capture;
        for (int i = 0; i < 12000; ++i) {
            const double measured = boat.rudder;
            ASSERT_EQ(Tick(), measured);
        }
        const std::string log = capture.Take();
        EXPECT_THAT(Progress(), IsEmpty());
        EXPECT_THAT(rig.bus.FloatValues(0x1A44), IsEmpty());
        EXPECT_EQ(trial->GetSampleCount(), samples);
        EXPECT_EQ(trial->GetState(), state);
        EXPECT_EQ(probe.PilotMode(), ePilotModeSeaTrial);
        EXPECT_FALSE(probe.PilotEngaged());
        EXPECT_THAT(rig.config.Writes(), IsEmpty());
        EXPECT_EQ(model->GetF(), f);
        EXPECT_THAT(RaisedAlarmCodes(log), IsEmpty());
        EXPECT_THAT(log, Not(HasSubstr("Sea Trial")));
    }
}

TEST_F(SeaTrialTest, NullDrive_ReturnsTheMeasuredRudderAndChangesNothing)
{
    Make();
    StartTrial(10.0);
    ASSERT_TRUE(TickUntilState(eSeaTrialTurn));
    const std::size_t samples = trial->GetSampleCount();
    rig.bus.Clear();
    for (int i = 0; i < 100; ++i) {
        rig.Advance(milliseconds(10));
        rig.StorePilotFloat(Control::cFieldRateOfTurn, 1.0);
        EXPECT_EQ(trial->RunSeaTrial(3.5, nullptr), 3.5);
    }
    EXPECT_EQ(trial->GetState(), eSeaTrialTurn);
    EXPECT_EQ(trial->GetSampleCount(), samples);
    EXPECT_THAT(rig.bus.Items(), IsEmpty());
}

// ---------------------------------------------------------------- failures

// An object built while engaged in -1 ticks in state 0, which has no handler.
TEST_F(SeaTrialTest, StateWithoutHandler_RaisesUnexpectedThenTheErrorTickReturnsToCompass)
{
    rig.SetPilot(ePilotModeSeaTrial, true);
    Make();
    rig.bus.Clear();
    boat.rudder = 3.0;
    CapturedLog firstTick;
    EXPECT_EQ(Tick(), 3.0);
    std::string log = firstTick.Take();
    EXPECT_THAT(RaisedAlarmCodes(log), ElementsAre(72));
    EXPECT_EQ(trial->GetState(), eSeaTrialError);
    EXPECT_THAT(Progress(), IsEmpty());
    EXPECT_TRUE(probe.PilotEngaged());

    CapturedLog errorTick;
    Tick();
    log = errorTick.Take();
    EXPECT_THAT(log, HasSubstr("Sea Trial Error"));
    EXPECT_THAT(log, HasSubstr("Pilot mode changed to Compass"));
    EXPECT_THAT(Progress(), Contains(102));
    EXPECT_EQ(probe.PilotMode(), ePilotModeCompass);
    EXPECT_FALSE(probe.PilotEngaged());
    EXPECT_THAT(rig.Alarms(), Contains(72));
    EXPECT_THAT(ModelWrites(), IsEmpty());
}

// A rate of turn older than 150 ms, or one that is not a number, ends the
// trial; that tick returns the measured rudder, not the turn angle, and
// records nothing.
TEST_F(SeaTrialTest, MissingRateOfTurn_EndsTheTrialWithTheMeasuredRudder)
{
    struct Case {
        const char* name;
        bool stale;
    };
    for (const Case& c : {Case{"151 ms old", true}, Case{"not a number", false}}) {
        SCOPED_TRACE(c.name);
        StartAfresh();
        StartTrial(10.0);
        ASSERT_TRUE(TickUntilState(eSeaTrialStabilise));
        Tick();
        const std::size_t samples = trial->GetSampleCount();
        if (c.stale) {
            feedRate = false;
            rig.Advance(milliseconds(141));
        } else {
            rateOfTurn = [](eSeaTrialState, double) { return NAN; };
        }
        const double measured = boat.rudder;
        ASSERT_NE(measured, trial->GetTurnRudderAngle());
        CapturedLog capture;
        EXPECT_EQ(Tick(), measured);
        const std::string log = capture.Take();
        EXPECT_THAT(RaisedAlarmCodes(log), ElementsAre(66));
        EXPECT_EQ(trial->GetState(), eSeaTrialError);
        EXPECT_EQ(trial->GetSampleCount(), samples);
        feedRate = true;
        rateOfTurn = nullptr;
        Tick();
        EXPECT_EQ(probe.PilotMode(), ePilotModeCompass);
        EXPECT_THAT(Progress(), Contains(102));
    }
}

// Measured from the change of state: 60.00 s stays, 60.01 s times out.
TEST_F(SeaTrialTest, StateLastingOverSixtySeconds_TimesOut)
{
    drive = stub.get();
    stub->directDrive = 1.0;  // the drive never stops, so Turn never ends
    Make();
    StartTrial(10.0);
    ASSERT_TRUE(TickUntilState(eSeaTrialTurn));
    TickToElapsed(milliseconds(60000));
    EXPECT_EQ(trial->GetState(), eSeaTrialTurn);
    CapturedLog capture;
    EXPECT_EQ(Tick(), 10.0);  // the demand of the tick that timed out
    const std::string log = capture.Take();
    EXPECT_THAT(RaisedAlarmCodes(log), ElementsAre(67));
    EXPECT_EQ(trial->GetState(), eSeaTrialError);
    Tick();
    EXPECT_EQ(probe.PilotMode(), ePilotModeCompass);
    EXPECT_THAT(Progress(), Contains(102));
}

// Every state that waits may take up to 60 s; states that change every 59 s
// never time out and the trial completes.
TEST_F(SeaTrialTest, StatesChangingEveryFiftyNineSeconds_NeverTimeOut)
{
    drive = stub.get();
    stub->directDrive = 1.0;
    Make();
    rateOfTurn = [](eSeaTrialState state, double seconds) {
        if (state == eSeaTrialStabilise || state == eSeaTrialCentreStabilise) {
            // Growing until 59 s, then falling: the turn has settled.
            return seconds < 59.0 ? 1.0 + 0.01 * seconds : 0.5;
        }
        return 1.0;
    };
    CapturedLog capture;
    StartTrial(10.0);
    for (eSeaTrialState waiting : {eSeaTrialTurn, eSeaTrialStabilise, eSeaTrialCentreTurn, eSeaTrialCentreStabilise}) {
        ASSERT_TRUE(TickUntilState(waiting));
        TickToElapsed(milliseconds(59000 - 10));
        if (waiting == eSeaTrialTurn || waiting == eSeaTrialCentreTurn) {
            stub->directDrive = 0.0;
            boat.rudder = waiting == eSeaTrialTurn ? 10.0 : 0.0;
        }
        Tick();
        Tick();
        EXPECT_NE(trial->GetState(), waiting);
        stub->directDrive = 1.0;
    }
    TickWhileInSeaTrialMode();
    const std::string log = capture.Take();
    EXPECT_THAT(RaisedAlarmCodes(log), IsEmpty());
    EXPECT_EQ(trial->GetState(), eSeaTrialComplete);
    EXPECT_THAT(log, HasSubstr("Sea Trial: Completed Successfully"));
}

// Failures found at completion are reported before any success: alarm 72,
// progress 102, Compass, and the stored model stays.
TEST_F(SeaTrialTest, Completion_WithoutAFitThatSteersStoresNothing)
{
    struct Case {
        const char* name;
        std::function<double(eSeaTrialState, double)> rateOfTurn;
        const char* reason;
    };
    const Case cases[] = {
        // A turn that stops dead as the hold begins and stays at 0 through it:
        // no ratio.
        {"zero stable rate of turn",
         [](eSeaTrialState state, double seconds) {
             switch (state) {
             case eSeaTrialStabilise:
                 return seconds < 6.0 ? 1.0 : 0.0;
             case eSeaTrialCentreStabilise:
                 return seconds < 6.0 ? 0.5 : 0.0;
             case eSeaTrialHold:
             case eSeaTrialCentreTurn:
                 return 0.0;
             default:
                 return 1.0;
             }
         },
         "no usable turn hold"},
        // The rate sensor reads against the rudder: the fit's lift factor
        // comes out below 0, a model that would steer the wrong way.
        {"boat turning against its rudder",
         [this](eSeaTrialState, double) { return -boat.MeasuredRateOfTurn(); }, "Rlf = -0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAfresh();
        const double storedF = model->GetF();
        const double storedRlf = model->GetRlf();
        rateOfTurn = c.rateOfTurn;
        rig.config.TakeWrites();
        rig.bus.Clear();
        CapturedLog capture;
        StartTrial(10.0);
        TickWhileInSeaTrialMode();
        const std::string log = capture.Take();
        EXPECT_THAT(log, HasSubstr(c.reason));
        EXPECT_THAT(RaisedAlarmCodes(log), ElementsAre(72));
        EXPECT_THAT(log, HasSubstr("Sea Trial Error"));
        EXPECT_THAT(log, Not(HasSubstr("Completed Successfully")));
        EXPECT_THAT(Progress(), Contains(102));
        EXPECT_THAT(Progress(), Not(Contains(101)));
        EXPECT_THAT(ModelWrites(), IsEmpty());
        EXPECT_EQ(model->GetF(), storedF);
        EXPECT_EQ(model->GetRlf(), storedRlf);
        EXPECT_EQ(trial->GetState(), eSeaTrialError);
        EXPECT_EQ(probe.PilotMode(), ePilotModeCompass);
        EXPECT_FALSE(probe.PilotEngaged());
    }
}

TEST_F(SeaTrialTest, Completion_WithoutSamplesInTheTurnHoldFitsNothing)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"no turn hold recorded yet", [] {}},
        {"samples emptied by a reset after a trial",
         [&] {
             StartTrial(10.0);
             TickWhileInSeaTrialMode();
             ASSERT_EQ(trial->GetState(), eSeaTrialComplete);
             trial->Reset(10.0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartAfresh();
        c.prepare();
        rig.autopilot.ChangeMode(ePilotModeSeaTrial);
        rig.autopilot.Engage(true);
        const double storedRlf = model->GetRlf();
        rig.config.TakeWrites();
        rig.bus.Clear();
        CapturedLog capture;
        double demand = 2.0;
        EXPECT_EQ(trial->SeaTrialComplete(2.0, demand, drive), eSeaTrialError);
        const std::string log = capture.Take();
        EXPECT_THAT(RaisedAlarmCodes(log), ElementsAre(72));
        EXPECT_THAT(log, Not(HasSubstr("Completed Successfully")));
        EXPECT_THAT(Progress(), Contains(102));
        EXPECT_THAT(Progress(), Not(Contains(101)));
        EXPECT_THAT(ModelWrites(), IsEmpty());
        EXPECT_EQ(model->GetRlf(), storedRlf);
        EXPECT_EQ(probe.PilotMode(), ePilotModeCompass);
    }
}

TEST_F(SeaTrialTest, TurnAngleNotFinite_RaisesNoRudderLimitOnEveryTickAndHoldsTheRudder)
{
    Make();
    StartTrial(NAN);
    boat.rudder = 4.0;
    CapturedLog capture;
    for (int i = 0; i < 7000; ++i) {
        ASSERT_EQ(Tick(), 4.0);
    }
    const std::string log = capture.Take();
    EXPECT_THAT(RaisedAlarmCodes(log), ElementsAre(64));
    EXPECT_THAT(rig.Alarms(), Contains(64));
    EXPECT_EQ(trial->GetState(), eSeaTrialStart);
    EXPECT_EQ(trial->GetSampleCount(), 0u);
}

TEST_F(SeaTrialTest, DisengageMidTrial_EndsItWithProgress102)
{
    Make();
    StartTrial(10.0);
    ASSERT_TRUE(TickUntilState(eSeaTrialHold));
    rig.bus.Clear();
    CapturedLog capture;
    rig.autopilot.Engage(false);
    const std::string log = capture.Take();
    ExpectInOrder(log, {"Error: Pilot disengaged during Sea Trial", "Sea Trial Error",
                        "Pilot mode changed to Compass"});
    EXPECT_THAT(Progress(), ElementsAre(102));
    EXPECT_EQ(trial->GetState(), eSeaTrialError);
    EXPECT_EQ(probe.PilotMode(), ePilotModeCompass);
    // A late tick of the pilot task is not served.
    EXPECT_EQ(trial->RunSeaTrial(1.5, drive), 1.5);
    EXPECT_EQ(trial->GetState(), eSeaTrialError);
}

// ---------------------------------------------------------------- steps of the trial

TEST_F(SeaTrialTest, Hold_PublishesThirtyFivePlusWholeSecondsUpToFifty)
{
    Make();
    StartTrial(10.0);
    ASSERT_TRUE(TickUntilState(eSeaTrialHold));
    rig.bus.Clear();
    TickToElapsed(milliseconds(7600));
    EXPECT_EQ(Progress().back(), 42);
    TickToElapsed(milliseconds(15000));
    EXPECT_EQ(Progress().back(), 50);
    EXPECT_EQ(trial->GetState(), eSeaTrialHold);
    Tick();
    EXPECT_EQ(Progress().back(), 50);
    EXPECT_EQ(trial->GetState(), eSeaTrialCentreTurn);
}

// The drive is stepped once per tick, by the pilot task: the trial's own
// question to the drive changes nothing.
TEST_F(SeaTrialTest, TurnAndCentreTurn_LeaveTheDriveToThePilotTask)
{
    drive = stub.get();
    stub->directDrive = 1.0;
    Make();
    StartTrial(10.0);
    ASSERT_TRUE(TickUntilState(eSeaTrialTurn));
    int before = stub->lawSteps;
    Ticks(50);
    EXPECT_EQ(stub->lawSteps - before, 50);
    EXPECT_EQ(trial->GetState(), eSeaTrialTurn);

    stub->directDrive = 0.0;
    boat.rudder = 10.0;
    ASSERT_TRUE(TickUntilState(eSeaTrialCentreTurn));
    stub->directDrive = -1.0;
    before = stub->lawSteps;
    Ticks(50);
    EXPECT_EQ(stub->lawSteps - before, 50);
    EXPECT_EQ(trial->GetState(), eSeaTrialCentreTurn);
}

TEST_F(SeaTrialTest, Reset_CutsTheTurnAngleToThePilotLimitAndLogsIt)
{
    Make();
    rig.bus.Clear();
    struct Case {
        double requested;
        double limited;
        const char* logged;
    };
    const Case cases[] = {
        {40.0, 25.0, "Initialised Sea Trial 25.00 degrees"},
        {-40.0, -25.0, "Initialised Sea Trial -25.00 degrees"},
        {12.5, 12.5, "Initialised Sea Trial 12.50 degrees"},
    };
    for (const Case& c : cases) {
        CapturedLog capture;
        trial->Reset(c.requested);
        const std::string log = capture.Take();
        EXPECT_EQ(trial->GetTurnRudderAngle(), c.limited);
        EXPECT_THAT(log, HasSubstr(c.logged));
        EXPECT_EQ(trial->GetState(), eSeaTrialStart);
    }
    EXPECT_THAT(Progress(), ElementsAre(0, 0, 0));
}

// A reset during a trial starts it again, timed from the reset.
TEST_F(SeaTrialTest, Reset_MidTrialStartsAgainFromTheReset)
{
    Make();
    StartTrial(10.0);
    ASSERT_TRUE(TickUntilState(eSeaTrialHold));
    Ticks(600);
    trial->Reset(8.0);
    lastState = eSeaTrialStart;
    stateEntry = rig.clock.SteadyNow();
    EXPECT_EQ(trial->GetSampleCount(), 0u);
    Ticks(500);
    EXPECT_EQ(trial->GetState(), eSeaTrialStart);
    EXPECT_EQ(trial->GetSampleCount(), 500u);
    Tick();
    EXPECT_EQ(trial->GetState(), eSeaTrialTurn);
}

// Engaging in -1 without a reset starts at Start, timed from the engage, with
// the previous turn angle, and appends to the previous samples.
TEST_F(SeaTrialTest, EngageWithoutReset_AppendsToThePreviousSamples)
{
    Make();
    StartTrial(12.0);
    Ticks(100);
    rig.autopilot.Engage(false);
    ASSERT_EQ(trial->GetSampleCount(), 100u);
    rig.Advance(milliseconds(10000));
    rig.autopilot.ChangeMode(ePilotModeSeaTrial);
    rig.autopilot.Engage(true);
    EXPECT_EQ(trial->GetState(), eSeaTrialStart);
    EXPECT_EQ(trial->GetTurnRudderAngle(), 12.0);
    Ticks(500);
    EXPECT_EQ(trial->GetState(), eSeaTrialStart);
    EXPECT_EQ(trial->GetSampleCount(), 600u);
    Tick();
    EXPECT_EQ(trial->GetState(), eSeaTrialTurn);
}

// Kept: the least-squares slope of a single value is 0 / 0, and that first
// NaN fills the whole acceleration filter, so the yaw acceleration is NaN for
// the first 100 values of the object's life.
TEST_F(SeaTrialTest, YawAcceleration_IsTheSmoothedSlopeAndNanForTheFirstHundred)
{
    Make();
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(std::isnan(trial->CalculateYawAcceleration(0.01 * i))) << i;
    }
    // A rate growing 0.01 deg/s every 10 ms: 1 deg/s^2.
    EXPECT_NEAR(trial->CalculateYawAcceleration(1.0), 1.0, 1e-9);
    for (int i = 101; i < 400; ++i) {
        trial->CalculateYawAcceleration(0.01 * i);
    }
    EXPECT_NEAR(trial->CalculateYawAcceleration(4.0), 1.0, 1e-9);
    // The slope of the last 101 values, then the mean of the last 100 slopes.
    double last = 0.0;
    for (int i = 0; i < 300; ++i) {
        last = trial->CalculateYawAcceleration(4.0);
    }
    EXPECT_NEAR(last, 0.0, 1e-9);
}
}  // namespace
