/*
 * Tests BangBangDrive and VariableDrive against ControlRig fakes: their drive laws, the zero
 * output during dwells and alarms, how settings are checked and reloaded, the rate monitor alarms,
 * and bus subscriptions. The fixture builds a calibrated Rudder that each drive shares.
 * MakeBangBang and MakeVariable replace any earlier drive and then move the fake clock past the
 * construction dwell, so tests start with a drive ready to output. Step moves the clock one 10 ms
 * tick and runs CalculateDrive, the way each pilot cycle would. Settings are placed in rig.config
 * before a drive is built, or before a config notice is delivered.
 */
#include "control/BangBangDrive.h"
#include "control/DocksideCommissioning.h"
#include "control/Rudder.h"
#include "control/VariableDrive.h"

#include "ControlRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using std::chrono::milliseconds;

// Used to feed not-a-number angles and demands, which every law must answer with zero.
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
// Tick length in milliseconds; ramp increments and dwell counts below are in steps of this.
constexpr int cTick = 10;

class DriveTest : public ::testing::Test {
protected:
    // The rudder is built after the calibration is set, so it reads a valid one.
    explicit DriveTest(FakeConfigManager::QueuedWrites writes = FakeConfigManager::QueuedWrites::Visible)
        : rig(writes)
    {
        rig.SetValidCalibration();
        rudder = std::make_unique<Rudder>(&rig.config, &rig.store, &rig.errors, &rig.bus);
    }
    // The drive holds a pointer to the rudder, so it goes first.
    ~DriveTest() override
    {
        drive.reset();
        rudder.reset();
    }

    BangBangDrive& MakeBangBang()
    {
        // The old drive is destroyed before the new one subscribes, so subscription counts never
        // include both.
        drive.reset();
        auto made = std::make_unique<BangBangDrive>(&rig.autopilot, &rig.config, &rig.store, &rig.errors,
                                                    &rig.bus, rudder.get());
        BangBangDrive& result = *made;
        drive = std::move(made);
        PassConstructionDwell();
        return result;
    }
    VariableDrive& MakeVariable(eDriveType type = eDriveTypeVariable)
    {
        drive.reset();
        auto made = std::make_unique<VariableDrive>(&rig.autopilot, &rig.config, &rig.store, &rig.errors,
                                                    &rig.bus, rudder.get(), type);
        VariableDrive& result = *made;
        drive = std::move(made);
        PassConstructionDwell();
        return result;
    }
    // A new drive outputs nothing for one dwell time.
    void PassConstructionDwell() { rig.Advance(std::chrono::seconds(1)); }
    // One 10 ms step of the drive law, as the pilot task calls it.
    double Step(double actual, double demand)
    {
        rig.Advance(milliseconds(cTick));
        return drive->CalculateDrive(actual, demand);
    }
    // Whether the rudder's rate history restarted: after a reset one angle is
    // not enough for a rate.
    bool RatesRestarted()
    {
        double rate = 0.0;
        double acceleration = 0.0;
        // Feeding Angle(1.0) also records a sample, so this check itself changes the history it
        // inspects.
        return !rudder->CalculateRudderRates(Angle(1.0), rate, acceleration);
    }
    void FillRates()
    {
        double rate = 0.0;
        double acceleration = 0.0;
        // Two samples, so that a later rate call succeeds unless something resets the history.
        rudder->CalculateRudderRates(Angle(1.0), rate, acceleration);
        rudder->CalculateRudderRates(Angle(1.0), rate, acceleration);
    }

    ControlRig rig;
    std::unique_ptr<Rudder> rudder;
    std::unique_ptr<Drive> drive;
};

class DriveHiddenWritesTest : public DriveTest {
protected:
    DriveHiddenWritesTest() : DriveTest(FakeConfigManager::QueuedWrites::Hidden) {}
};

// ---------------------------------------------------------------- laws

TEST_F(DriveTest, BangBang_FullDriveOutsideTheDeadbandTimesTheDirection)
{
    struct Case {
        int direction;
        ePilotMode mode;
        double actual;
        double demand;
        double output;
    } cases[] = {
        {1, ePilotModeCompass, 0.0, 10.0, 100.0},     {-1, ePilotModeCompass, 0.0, 10.0, -100.0},
        {1, ePilotModeCompass, 9.5, 10.0, 0.0},       {1, ePilotModeCompass, 9.0, 10.0, 0.0},
        {1, ePilotModeCompass, 11.01, 10.0, -100.0},  {1, ePilotModePowerSteer, 8.0, 10.0, 0.0},
        {1, ePilotModePowerSteer, 6.9, 10.0, 100.0},  {1, ePilotModeCompass, cNaN, 10.0, 0.0},
        {1, ePilotModeCompass, 0.0, cNaN, 0.0},       {1, ePilotModeCompass, 0.0, INFINITY, 0.0},
    };
    rig.config.Set(Section::cRudder, Key::cPowerSteerDeadband, "3");
    for (const Case& c : cases) {
        rig.SetCommissioned(c.direction, 2.0, 6.0);
        // Each case builds a new drive, because the direction is read at construction.
        MakeBangBang();
        rig.SetPilot(c.mode, true);
        EXPECT_EQ(Step(c.actual, c.demand), c.output)
            << c.direction << " mode " << c.mode << " " << c.actual << " -> " << c.demand;
        // Disengages so the pilot state of one case does not carry into the next.
        rig.autopilot.Engage(false);
    }
}

// The ramp starts at the minimum 40 and rises by (100 − 40) × 10 ms / 1000 ms of default run-up =
// 0.6 per step.
TEST_F(DriveTest, Variable_RampsFromTheMinimumAndStopsInsideTheDeadband)
{
    rig.SetCommissioned(1, 2.0, 6.0);
    rig.config.Set(Section::cCommissioning, Key::cMinDrive, "40");
    rig.config.Set(Section::cCommissioning, Key::cMaxDrive, "100");
    VariableDrive& v = MakeVariable();
    EXPECT_NEAR(Step(0.0, 20.0), 40.0, 1e-9);
    EXPECT_NEAR(Step(0.0, 20.0), 40.6, 1e-9);
    EXPECT_NEAR(Step(0.0, 20.0), 41.2, 1e-9);
    // An error of 0.5 lies inside the deadband of 1, so the drive stops at once instead of
    // ramping.
    EXPECT_EQ(Step(19.5, 20.0), 0.0);
    // Exactly the deadband away: the bang-bang law would not drive, this one does.
    EXPECT_EQ(v.CalculateDirectDrive(9.0, 10.0), 40.0);
    // Towards port.
    EXPECT_NEAR(v.CalculateDirectDrive(20.0, 0.0), -40.0, 1e-9);
}

TEST_F(DriveTest, BothLaws_GiveNothingForARudderOrDemandThatIsNotANumber)
{
    rig.SetCommissioned(1, 2.0, 6.0);
    for (int variable = 0; variable < 2; ++variable) {
        // The same checks run on both laws through the Drive base.
        Drive& d = variable ? static_cast<Drive&>(MakeVariable()) : static_cast<Drive&>(MakeBangBang());
        // The limit passes a NaN demand on unchanged.
        const double demand = rudder->LimitDemandRudder(cNaN, ePilotModeCompass);
        for (const auto& [actual, wanted] : {std::pair<double, double>{0.0, demand}, {cNaN, 10.0},
                                            {-INFINITY, 10.0}, {0.0, INFINITY}}) {
            EXPECT_EQ(d.CalculateDirectDrive(actual, wanted), 0.0) << variable << " " << actual << " " << wanted;
            EXPECT_EQ(d.PreviewDrive(actual, wanted), 0.0);
            EXPECT_EQ(Step(actual, wanted), 0.0);
        }
        // A finite step right after still drives, so the refused inputs left nothing that holds
        // the output at zero.
        EXPECT_NE(Step(0.0, 10.0), 0.0);
    }
}

TEST_F(DriveTest, Variable_EqualMinimumAndMaximumActLikeBangBang)
{
    rig.SetCommissioned(1, 2.0, 6.0);
    rig.config.Set(Section::cCommissioning, Key::cMinDrive, "70");
    rig.config.Set(Section::cCommissioning, Key::cMaxDrive, "70");
    MakeVariable();
    for (int i = 0; i < 5; ++i) {
        // With no range between minimum and maximum, every step outputs 70 and nothing ramps.
        EXPECT_EQ(Step(0.0, 20.0), 70.0);
    }
    EXPECT_EQ(Step(19.5, 20.0), 0.0);
}

// With L = 2 and H = 6 from the fixture, a run-up of 1 s gives 1 × (12 + 2) / 3 ≈ 4.67. An error
// of 4 beyond the deadband therefore ramps down and 5 does not. For 2 s the estimate is ≈ 9.33, so
// 7 ramps down; for 0.5 s it is ≈ 2.33, so 4 does not.
TEST_F(DriveTest, Variable_ExpectedRateAtFullDriveIsTheHighRateForAnyRunUpTime)
{
    // At full drive the run-on estimate is T x (2H + L) / 3. The error left
    // is chosen between that estimate and the one a rate of L + a(H - L) / T^2
    // would give, so the two disagree on ramping down.
    struct Case {
        const char* runUp;
        double errorBeyondDeadband;
        bool rampsDown;
    } cases[] = {{"2", 7.0, true}, {"0.5", 4.0, false}, {"1", 4.0, true}, {"1", 5.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runUp);
        rig.SetCommissioned(1, 2.0, 6.0);
        rig.config.Set(Section::cCommissioning, Key::cMinDrive, "40");
        rig.config.Set(Section::cCommissioning, Key::cRunUpTime, c.runUp);
        VariableDrive& v = MakeVariable();
        double output = 0.0;
        // 400 steps are 4 s, enough to reach full drive with the longest run-up of 2 s.
        for (int i = 0; i < 400 && output < 100.0; ++i) {
            output = Step(0.0, 60.0);
        }
        ASSERT_EQ(output, 100.0);
        // The ramp increment: a range of 60 (100 minus the minimum 40) spread over the run-up,
        // taken per 10 ms tick.
        const double step = 60.0 / std::stod(c.runUp) * 0.01;
        // A preview changes nothing: asked twice, the same answer.
        const double demand = 1.0 + c.errorBeyondDeadband;
        const double preview = v.PreviewDirectDrive(0.0, demand);
        EXPECT_EQ(v.PreviewDirectDrive(0.0, demand), preview);
        const double direct = v.CalculateDirectDrive(0.0, demand);
        EXPECT_EQ(direct, preview);
        EXPECT_NEAR(direct, c.rampsDown ? 100.0 - step : 100.0, 1e-9);
    }
}

TEST_F(DriveTest, Variable_RampDownHoldsSixStepsOnceBegun)
{
    rig.SetCommissioned(1, 2.0, 6.0);
    rig.config.Set(Section::cCommissioning, Key::cMinDrive, "0");
    // Minimum 0 with the default maximum 100 and 1 s run-up makes each ramp step 1.0.
    VariableDrive& v = MakeVariable(eDriveTypeVariable2);
    double output = 0.0;
    for (int i = 0; i < 60; ++i) {
        output = Step(0.0, 60.0);
    }
    ASSERT_NEAR(output, 60.0, 1e-9);
    // Ramp-down forced by a small error, then a large error again: five more
    // ramp-down steps before the ramp may climb.
    std::vector<double> outputs;
    outputs.push_back(Step(0.0, 2.0));
    for (int i = 0; i < 6; ++i) {
        outputs.push_back(Step(0.0, 60.0));
    }
    // The small-error step and the five large-error steps after it all descend by 1.0. Only the
    // seventh output climbs again.
    EXPECT_THAT(outputs, ElementsAre(::testing::DoubleNear(59.0, 1e-9), ::testing::DoubleNear(58.0, 1e-9),
                                     ::testing::DoubleNear(57.0, 1e-9), ::testing::DoubleNear(56.0, 1e-9),
                                     ::testing::DoubleNear(55.0, 1e-9), ::testing::DoubleNear(54.0, 1e-9),
                                     ::testing::DoubleNear(55.0, 1e-9)));
    (void)v;
}

TEST_F(DriveTest, Preview_AnswersWhatTheStepWouldWithoutChangingState)
{
    // Direction −1: PreviewDrive gives the signed output, while PreviewDirectDrive gives the law's
    // value before the direction is applied.
    rig.SetCommissioned(-1, 2.0, 6.0);
    rig.config.Set(Section::cCommissioning, Key::cMinDrive, "40");
    VariableDrive& v = MakeVariable();
    rig.Advance(milliseconds(cTick));
    // Repeated previews give the same first-step value, so previewing does not advance the ramp.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(v.PreviewDrive(0.0, 20.0), -40.0, 1e-9);
        EXPECT_NEAR(v.PreviewDirectDrive(0.0, 20.0), 40.0, 1e-9);
    }
    // The real step matches the preview, and the next preview shows the next increment of 0.6.
    EXPECT_NEAR(v.CalculateDrive(0.0, 20.0), -40.0, 1e-9);
    rig.Advance(milliseconds(cTick));
    EXPECT_NEAR(v.PreviewDrive(0.0, 20.0), -40.6, 1e-9);
    // A reversal: the preview gives the dwell's 0 but leaves the rates alone.
    FillRates();
    EXPECT_EQ(v.PreviewDrive(20.0, 0.0), 0.0);
    EXPECT_FALSE(RatesRestarted());
    // After the reversal preview the real step still ramps, so the preview started no dwell.
    EXPECT_NEAR(v.CalculateDrive(0.0, 20.0), -40.6, 1e-9);
}

// ---------------------------------------------------------------- raw drive

TEST_F(DriveTest, Reversal_GivesZeroForTheDwellAndRestartsTheRatesOnce)
{
    rig.SetCommissioned(1, 2.0, 6.0);
    MakeBangBang();
    EXPECT_EQ(Step(0.0, 10.0), 100.0);
    FillRates();
    // Actual 20 past demand 10 asks for the opposite direction: the reversal step outputs 0 and
    // clears the rate history once.
    EXPECT_EQ(Step(20.0, 10.0), 0.0);
    EXPECT_TRUE(RatesRestarted());
    FillRates();
    // 200 ms of dwell from the reversal step, then the opposite drive.
    for (int elapsed = cTick; elapsed < 200; elapsed += cTick) {
        EXPECT_EQ(Step(20.0, 10.0), 0.0) << elapsed;
    }
    EXPECT_FALSE(RatesRestarted());
    EXPECT_EQ(Step(20.0, 10.0), -100.0);
    EXPECT_FALSE(RatesRestarted());
}

TEST_F(DriveTest, Disengage_ZeroForOneDwellAlsoAcrossAReengagement)
{
    rig.SetCommissioned(1, 2.0, 6.0);
    // Dwell of 300 ms: the disengage starts it and the immediate re-engage does not cut it short.
    rig.config.Set(Section::cRudderSettings, Key::cDwellTime, "300");
    MakeBangBang();
    rig.SetPilot(ePilotModeCompass, true);
    EXPECT_EQ(Step(0.0, 10.0), 100.0);
    rig.autopilot.Engage(false);
    rig.autopilot.Engage(true);
    // Ticks 10 to 290 give 0; the tick at 300 ms drives again.
    for (int elapsed = cTick; elapsed < 300; elapsed += cTick) {
        EXPECT_EQ(Step(0.0, 10.0), 0.0) << elapsed;
    }
    EXPECT_EQ(Step(0.0, 10.0), 100.0);
    // Engaging alone starts no dwell.
    rig.autopilot.Engage(false);
    // Waiting out the whole dwell before engaging leaves nothing to hold the next step at zero.
    rig.Advance(milliseconds(300));
    rig.autopilot.Engage(true);
    EXPECT_EQ(Step(0.0, 10.0), 100.0);
}

TEST_F(DriveTest, RawDrive_SevereAlarmAndNonFiniteValuesGiveZero)
{
    rig.SetCommissioned(1, 2.0, 6.0);
    MakeBangBang();
    rig.SetPilot(ePilotModeCompass, true);
    EXPECT_EQ(drive->ProcessRawDrive(cNaN), 0.0);
    EXPECT_EQ(drive->ProcessRawDrive(-INFINITY), 0.0);
    EXPECT_EQ(Step(0.0, 10.0), 100.0);
    rig.errors.Error(eErrorRudderMissing, true);  // graded severe while engaged
    ASSERT_TRUE(rig.errors.SevereAlarmPending());
    // While a severe alarm is pending, step, preview and raw drive all give zero.
    EXPECT_EQ(Step(0.0, 10.0), 0.0);
    EXPECT_EQ(drive->PreviewDrive(0.0, 10.0), 0.0);
    EXPECT_EQ(drive->ProcessRawDrive(55.0), 0.0);
}

TEST_F(DriveTest, RawDrive_ScaledOnlyByAUnitDirection)
{
    struct Case {
        const char* direction;
        bool commissioned;
        double output;
    } cases[] = {{"1", true, 50.0}, {"-1", true, -50.0}, {"5", false, 0.0}, {"0", false, 0.0}, {"-2", false, 0.0}};
    for (const Case& c : cases) {
        // The store says commissioned in every case, so only the direction text decides. Only 1
        // and −1 are accepted; other values leave the drive uncommissioned with an error line and
        // a zero raw drive.
        rig.config.Set(Section::cCommissioning, Key::cIsCommissioned, "true");
        rig.config.Set(Section::cCommissioning, Key::cDriveDirection, c.direction);
        testing::internal::CaptureStdout();
        MakeBangBang();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(drive->IsCommissioned(), c.commissioned) << c.direction;
        EXPECT_EQ(drive->ProcessRawDrive(50.0), c.output) << c.direction;
        EXPECT_EQ(log.find(" Error: ") != std::string::npos, !c.commissioned) << log;
    }
}

// ---------------------------------------------------------------- settings

TEST_F(DriveTest, Settings_RefusedValuesFallBackWithAnErrorLine)
{
    struct Case {
        const char* section;
        const char* key;
        const char* stored;
        bool refused;
    } cases[] = {
        {"rudder", "deadband", "nan", true},       {"rudder", "deadband", "-0.5", true},
        {"rudder", "deadband", "inf", true},       {"rudder", "deadband", "0", false},
        {"rudder", "powersteerdeadband", "-1", true}, {"ruddersettings", "dwelltime", "-5", true},
        {"ruddersettings", "dwelltime", "0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
        // A fresh store and bus for each case, so only the one key under test is set.
        FakeConfigManager settings;
        settings.Set(c.section, c.key, c.stored);
        RecordingBus bus;
        testing::internal::CaptureStdout();
        BangBangDrive d(&rig.autopilot, &settings, &rig.store, &rig.errors, &bus, rudder.get());
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(log.find(" Error: Invalid ") != std::string::npos, c.refused) << log;
        if (std::string(c.key) == "deadband") {
            // A refused deadband falls back to 1.0, while a stored 0 is kept.
            EXPECT_EQ(d.GetDeadband(), c.refused ? 1.0 : 0.0);
        } else if (std::string(c.key) == "powersteerdeadband") {
            EXPECT_EQ(d.GetPowerSteerDeadband(), 1.0);
        }
    }
}

TEST_F(DriveTest, Settings_RefusedDwellTimeUsesTheDefault)
{
    rig.SetCommissioned(1, 2.0, 6.0);
    // A refused dwell time takes the default.
    rig.config.Set(Section::cRudderSettings, Key::cDwellTime, "-5");
    MakeBangBang();
    EXPECT_EQ(Step(0.0, 10.0), 100.0);
    // Stopping starts a dwell: 190 ms later the output is still 0, and 200 ms after the stop it
    // drives again.
    EXPECT_EQ(Step(0.0, 0.0), 0.0);
    rig.Advance(milliseconds(190));
    EXPECT_EQ(drive->CalculateDrive(0.0, 10.0), 0.0);
    EXPECT_EQ(Step(0.0, 10.0), 100.0);
}

TEST_F(DriveTest, Settings_LogsTheDeadbands)
{
    rig.config.Set(Section::cRudder, Key::cDeadband, "1.5");
    rig.config.Set(Section::cRudder, Key::cPowerSteerDeadband, "2.25");
    testing::internal::CaptureStdout();
    MakeBangBang();
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("Found deadband 1.50 for Compass and 2.25 for Power Steer"));
    EXPECT_EQ(drive->GetDeadbandForMode(ePilotModeCompass), 1.5);
    EXPECT_EQ(drive->GetDeadbandForMode(ePilotModePowerSteer), 2.25);
}

TEST_F(DriveTest, Settings_MinimumAndMaximumDriveAreCheckedTogether)
{
    struct Case {
        const char* minimum;
        const char* maximum;
        double expectMinimum;
        double expectMaximum;
        bool refused;
    } cases[] = {
        {"30", "90", 30.0, 90.0, false},   {"nan", "90", 40.0, 90.0, true},  {"-1", "90", 40.0, 90.0, true},
        {"30", "101", 30.0, 100.0, true},  {"30", "inf", 30.0, 100.0, true}, {"95", "90", 40.0, 100.0, true},
        {"0", "0", 0.0, 0.0, false},       {"", "", 40.0, 100.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.minimum) + ".." + c.maximum);
        rig.config.Set(Section::cCommissioning, Key::cMinDrive, c.minimum);
        rig.config.Set(Section::cCommissioning, Key::cMaxDrive, c.maximum);
        testing::internal::CaptureStdout();
        VariableDrive& v = MakeVariable();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(v.GetMinimumDrive(), c.expectMinimum);
        EXPECT_EQ(v.GetMaximumDrive(), c.expectMaximum);
        EXPECT_EQ(log.find(" Error: ") != std::string::npos, c.refused) << log;
    }

    // On a reload a refused pair keeps the values in force.
    rig.config.Set(Section::cCommissioning, Key::cMinDrive, "30");
    rig.config.Set(Section::cCommissioning, Key::cMaxDrive, "90");
    VariableDrive& v = MakeVariable();
    rig.config.Set(Section::cCommissioning, Key::cMinDrive, "95");
    // Area 27 reloads the commissioning settings, and the refused pair 95..90 leaves 30 and 90 in
    // place.
    rig.bus.DeliverConfigNotice(27);
    EXPECT_EQ(v.GetMinimumDrive(), 30.0);
    EXPECT_EQ(v.GetMaximumDrive(), 90.0);
}

TEST_F(DriveTest, Settings_RunUpTimeOutsideItsRangeIsIgnored)
{
    struct Case {
        const char* stored;
        int64_t runUpMs;
        bool errorLine;
    } cases[] = {{"2", 2000, false},     {"0.5", 500, false}, {"0.0005", 1000, true}, {"0", 1000, false},
                 {"5", 1000, false},     {"-1", 1000, false}, {"nan", 1000, false},   {"0.001", 1, false}};
    for (const Case& c : cases) {
        rig.config.Set(Section::cCommissioning, Key::cRunUpTime, c.stored);
        testing::internal::CaptureStdout();
        VariableDrive& v = MakeVariable();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(v.GetRunUpTimeMs(), c.runUpMs) << c.stored;
        EXPECT_EQ(log.find(" Error: Invalid runuptime") != std::string::npos, c.errorLine) << c.stored;
        // The law never divides by zero.
        EXPECT_TRUE(std::isfinite(v.CalculateDirectDrive(0.0, 30.0))) << c.stored;
    }
}

TEST_F(DriveTest, Settings_DefaultMinimumDependsOnTheDriveType)
{
    // The default minimum is 40 for the first variable type and 0 for types 2 to 4.
    EXPECT_EQ(MakeVariable(eDriveTypeVariable).GetMinimumDrive(), 40.0);
    for (eDriveType type : {eDriveTypeVariable2, eDriveTypeVariable3, eDriveTypeVariable4}) {
        VariableDrive& v = MakeVariable(type);
        EXPECT_EQ(v.GetMinimumDrive(), 0.0) << type;
        EXPECT_EQ(v.GetDriveType(), type);
    }
    EXPECT_EQ(MakeBangBang().GetDriveType(), eDriveTypeBangBang);
}

TEST_F(DriveTest, Rescale_BothRatesComeFromThePresentLine)
{
    struct Case {
        const char* minimum;
        const char* maximum;
        double high;
        double low;
        std::vector<std::string> writtenKeys;
    } cases[] = {
        {"0", "80", 5.2, 2.0, {"highdriverate"}},
        {"40", "80", 5.2, 3.6, {"highdriverate", "lowdriverate"}},
        {"40", "100", 6.0, 3.6, {"lowdriverate"}},
        {"0", "100", 6.0, 2.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.minimum) + ".." + c.maximum);
        rig.SetCommissioned(1, 2.0, 6.0);
        rig.config.Set(Section::cCommissioning, Key::cMinDrive, "0");
        rig.config.Set(Section::cCommissioning, Key::cMaxDrive, "100");
        VariableDrive& v = MakeVariable();
        // Discards the writes made while the drive was built, so only the rescale's writes are
        // counted.
        rig.config.TakeWrites();
        rig.config.Set(Section::cCommissioning, Key::cMinDrive, c.minimum);
        rig.config.Set(Section::cCommissioning, Key::cMaxDrive, c.maximum);
        rig.bus.Clear();
        rig.bus.DeliverConfigNotice(27);
        double high = 0.0;
        double low = 0.0;
        v.GetDocksideCommissioning()->GetDriveRates(high, low);
        EXPECT_NEAR(high, c.high, 1e-9);
        EXPECT_NEAR(low, c.low, 1e-9);
        std::vector<std::string> keys;
        for (const auto& write : rig.config.Writes()) {
            keys.push_back(write.key);
        }
        EXPECT_EQ(keys, c.writtenKeys);
    }
    // Equal old minimum and maximum: both rates become the low rate.
    rig.config.Set(Section::cCommissioning, Key::cMinDrive, "50");
    rig.config.Set(Section::cCommissioning, Key::cMaxDrive, "50");
    VariableDrive& v = MakeVariable();
    rig.config.Set(Section::cCommissioning, Key::cMaxDrive, "90");
    rig.bus.DeliverConfigNotice(31);
    EXPECT_EQ(v.GetDocksideCommissioning()->GetMaximumDriveRate(), 2.0);
}

TEST_F(DriveTest, ConfigNotice_RudderCommissioningAndAllReload)
{
    MakeBangBang();
    struct Case {
        int area;
        bool reloads;
    } cases[] = {{25, true}, {27, true}, {31, true}, {26, false}, {1, false}};
    double deadband = 1.0;
    for (const Case& c : cases) {
        deadband += 0.5;
        rig.config.Set(Section::cRudder, Key::cDeadband, std::to_string(deadband));
        const double before = drive->GetDeadband();
        rig.bus.DeliverConfigNotice(c.area);
        EXPECT_EQ(drive->GetDeadband(), c.reloads ? deadband : before) << c.area;
    }
}

TEST_F(DriveTest, Commissioned_PublishesTheDirectionAndAStoredChangeIsApplied)
{
    rig.SetCommissioned(-1, 2.0, 6.0);
    MakeBangBang();
    EXPECT_THAT(rig.bus.IntegerValues(0x1A41), ElementsAre(-1));
    EXPECT_TRUE(drive->IsCommissioned());
    rig.config.Set(Section::cCommissioning, Key::cDriveDirection, "1");
    rig.bus.DeliverConfigNotice(27);
    EXPECT_EQ(drive->GetDriveDirection(), 1);

    // Not commissioned: the direction keeps its value and is not published.
    rig.config.Set(Section::cCommissioning, Key::cIsCommissioned, "false");
    // With the drive not commissioned, the stored direction −1 is not taken over.
    rig.config.Set(Section::cCommissioning, Key::cDriveDirection, "-1");
    rig.bus.Clear();
    rig.bus.DeliverConfigNotice(27);
    EXPECT_FALSE(drive->IsCommissioned());
    EXPECT_EQ(drive->GetDriveDirection(), 1);
    EXPECT_THAT(rig.bus.IntegerValues(0x1A41), IsEmpty());
    // Marked commissioned later with the direction already stored.
    rig.config.Set(Section::cCommissioning, Key::cIsCommissioned, "true");
    rig.bus.DeliverConfigNotice(27);
    // Once commissioned again, the direction already stored is applied on the same reload.
    EXPECT_TRUE(drive->IsCommissioned());
    EXPECT_EQ(drive->GetDriveDirection(), -1);
}

// ---------------------------------------------------------------- reload lag

TEST_F(DriveHiddenWritesTest, ReloadBeforeTheDrain_KeepsWhatResetAndCompletionSet)
{
    rig.SetCommissioned(1, 2.0, 6.0);
    rig.config.Set(Section::cCommissioning, Key::cMinDrive, "40");
    VariableDrive& v = MakeVariable();
    ASSERT_TRUE(v.IsCommissioned());

    // The reset is queued but hidden, so the store still reads commissioned; the area 31 reload
    // must not undo the reset.
    v.Reset();
    rig.bus.DeliverConfigNotice(31);
    EXPECT_FALSE(v.IsCommissioned());

    // What the commissioning steps and completion set in memory, with the
    // writes still queued.
    v.SetDriveDirection(-1);
    v.SetMinimumDrive(52.0);
    v.SetRunOn(3.0);
    v.SetCommissioned(true);
    // Drops the queued writes, so the reload below sees only the older stored values.
    rig.config.TakeWrites();
    rig.bus.DeliverConfigNotice(27);
    EXPECT_TRUE(v.IsCommissioned());
    EXPECT_EQ(v.GetDriveDirection(), -1);
    EXPECT_EQ(v.GetMinimumDrive(), 52.0);
    EXPECT_EQ(v.GetRunOn(), 3.0);
    // A reload that keeps the in-memory values queues no writes of its own.
    EXPECT_THAT(rig.config.Writes(), IsEmpty());

    // After the drain the stored texts are the ones just set: applied alike.
    rig.config.Set(Section::cCommissioning, Key::cDriveDirection, "-1");
    // Stored texts equal to the in-memory values are applied without a change.
    rig.config.Set(Section::cCommissioning, Key::cMinDrive, "52.000000");
    rig.bus.DeliverConfigNotice(27);
    EXPECT_TRUE(v.IsCommissioned());
    EXPECT_EQ(v.GetDriveDirection(), -1);
    EXPECT_EQ(v.GetMinimumDrive(), 52.0);
    EXPECT_THAT(rig.config.Writes(), IsEmpty());

    // An edit made in the database later is applied.
    rig.config.Set(Section::cCommissioning, Key::cIsCommissioned, "false");
    // A stored change that differs from memory still takes effect.
    rig.bus.DeliverConfigNotice(27);
    EXPECT_FALSE(v.IsCommissioned());
}

// ---------------------------------------------------------------- rate monitor

TEST_F(DriveTest, RateMonitor_SilentForTheTimeoutThenSlowRaisedAndLoggedOnce)
{
    rig.SetCommissioned(1, 2.0, 6.0);
    MakeBangBang();
    rig.SetPilot(ePilotModeCompass, true);
    // Output 0 starts the monitor from a stopped drive; for the next 2000 ms at full output no
    // slow alarm may appear.
    drive->MonitorDriveRate(&rig.store, 0.0);
    testing::internal::CaptureStdout();
    for (int elapsed = 0; elapsed <= 2000; elapsed += cTick) {
        drive->MonitorDriveRate(&rig.store, 100.0);
        EXPECT_EQ(rig.Alarms().count(40), 0u) << elapsed;
        rig.Advance(milliseconds(cTick));
    }
    // A rate of 0.4 below the expected 0.50 raises alarm 40; it is logged once over 50 further
    // ticks.
    rig.StorePilotFloat(Control::cFieldRudderDriveRate, 0.4);
    for (int i = 0; i < 50; ++i) {
        drive->MonitorDriveRate(&rig.store, 100.0);
        rig.Advance(milliseconds(cTick));
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rig.Alarms().count(40), 1u);
    const std::string line = "Drive rate error. Expect 0.50 after 2000ms. Actual 0.40";
    ASSERT_THAT(log, HasSubstr(line));
    EXPECT_EQ(log.find(line), log.rfind("Drive rate error"));

    // A stop of the drive ends the episode: the next one is logged again,
    // here with a read that fails (the rate is too old by then).
    drive->MonitorDriveRate(&rig.store, 0.0);
    rig.Advance(std::chrono::seconds(6));
    testing::internal::CaptureStdout();
    drive->MonitorDriveRate(&rig.store, 100.0);
    drive->MonitorDriveRate(&rig.store, 100.0);
    const std::string again = testing::internal::GetCapturedStdout();
    // The alarm raised earlier stays, and the new episode logs only one line.
    EXPECT_EQ(rig.Alarms().count(40), 1u);
    EXPECT_THAT(again, HasSubstr("Actual  nan"));
    EXPECT_EQ(again.find("Drive rate error"), again.rfind("Drive rate error"));

    // Disengaged, the alarm is regraded and cleared.
    rig.autopilot.Engage(false);
    drive->MonitorDriveRate(&rig.store, 100.0);
    EXPECT_EQ(rig.Alarms().count(40), 0u);
}

TEST_F(DriveTest, RateMonitor_DirectionAgainstTheRateAndClearingOnDisengage)
{
    struct Case {
        int direction;
        double output;
        double rate;
        // Alarm 39 is raised when the rate's sign disagrees with the direction times the output. A
        // rate of 0.5 with the right sign raises nothing.
        bool wrong;
    } cases[] = {{1, 100.0, 5.0, false},   {1, 100.0, -5.0, true},  {1, -100.0, -5.0, false},
                 {-1, -100.0, 5.0, false}, {-1, 100.0, 5.0, true},  {1, 100.0, 0.5, false}};
    for (const Case& c : cases) {
        rig.SetCommissioned(c.direction, 2.0, 6.0);
        MakeBangBang();
        rig.SetPilot(ePilotModeCompass, true);
        rig.StorePilotFloat(Control::cFieldRudderDriveRate, c.rate);
        drive->MonitorDriveRate(&rig.store, 0.0);
        // Just past the 2000 ms window in which the monitor stays silent.
        rig.Advance(milliseconds(2001));
        drive->MonitorDriveRate(&rig.store, c.output);
        EXPECT_EQ(rig.Alarms().count(39) == 1, c.wrong) << c.direction << " " << c.output << " " << c.rate;
        // The slow alarm stays off in every case, so only the direction check is tested.
        EXPECT_EQ(rig.Alarms().count(40), 0u);
        rig.autopilot.Engage(false);
        // Disengaging clears the direction alarm on the next monitor call.
        drive->MonitorDriveRate(&rig.store, c.output);
        EXPECT_EQ(rig.Alarms().count(39), 0u);
    }
}

// ---------------------------------------------------------------- lifetime

TEST_F(DriveTest, Lifetime_SubscribesOnlyOnceItsCommissioningExists)
{
    for (int variable = 0; variable < 2; ++variable) {
        drive.reset();
        const std::size_t before = rig.bus.SubscriptionCount();
        std::vector<std::size_t> seenWhileBuilding;
        // Records the subscription count at each publication made while the drive is built.
        rig.bus.onPublish = [&](const DataItem&) { seenWhileBuilding.push_back(rig.bus.SubscriptionCount()); };
        if (variable) {
            MakeVariable();
        } else {
            MakeBangBang();
        }
        rig.bus.onPublish = nullptr;
        ASSERT_FALSE(seenWhileBuilding.empty());
        // The commissioning object publishes its status while it is built.
        EXPECT_EQ(seenWhileBuilding.front(), before) << variable;
        // Each drive adds exactly one subscription and removes it when destroyed.
        EXPECT_EQ(rig.bus.SubscriptionCount(), before + 1) << variable;
        drive.reset();
        EXPECT_EQ(rig.bus.SubscriptionCount(), before);
        // Gone from the pilot state too (ASan would catch a call).
        rig.SetPilot(ePilotModeRudderTiming, true);
        rig.autopilot.Engage(false);
        rig.SetPilot(ePilotModeCompass, false);
    }
}

}  // namespace
