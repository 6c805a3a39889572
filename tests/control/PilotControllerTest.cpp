/*
 * Tests PilotController: the steering law that turns heading and demand into a rudder output, and
 * the loading and form conversion of its three gains. It also covers the demand captured on
 * engaging in each mode, the bus adjustments of that demand, and what the controller leaves behind
 * when destroyed. The fixture builds one Rudder and, through Make, a ShipModel and PilotController
 * that read the configuration set before the call; table tests needing their own store build a
 * ControllerOn per row. Time only moves through rig.Advance, and results are read from returned
 * outputs, getters and the values published on the rig's bus.
 */
#include "control/PilotController.h"
#include "control/Rudder.h"
#include "control/ShipModel.h"
#include "core/DampingManagerImplementation.h"

#include "ControlRig.h"
#include "support/FinishWithin.h"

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

// Non-finite inputs for the law, the speed factor and the adjustments.
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double cInf = std::numeric_limits<double>::infinity();
// The first three are published by each step of the law; cAdjustDemand and cDemandSetPoint move
// the demand when delivered; cSteerToTwa is the field of a damping filter used below.
constexpr eFieldId cHeadingError = F(0x1A17);
constexpr eFieldId cDerivativeTerm = F(0x1A18);
constexpr eFieldId cIntegralTerm = F(0x1A19);
constexpr eFieldId cAdjustDemand = F(0x1A1C);
constexpr eFieldId cDemandSetPoint = F(0x1A1D);
constexpr eFieldId cSteerToTwa = F(0x1327);

// The rudder, ship model and controller on a rig of their own, built from
// what the rig holds at that moment (one row of a table).
struct ControllerOn {
    // Members are built in declaration order, the rudder before the model that uses it and both
    // before the controller, and they read the rig's configuration and store as they are at this
    // point.
    ControllerOn(ControlRig& rig, DampingManager& damping)
        : rudder(&rig.config, &rig.store, &rig.errors, &rig.bus),
          model(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus, &rudder),
          controller(&rig.autopilot, &rig.config, &damping, &rig.store, &rig.errors, &rig.bus, &rudder, &model)
    {
    }
    Rudder rudder;
    ShipModel model;
    PilotController controller;
};

class PilotControllerTest : public ::testing::Test {
protected:
    PilotControllerTest()
    {
        rig.SetValidCalibration();  // pilot limit 29.75
        // Built once, so every controller Make creates steers the same rudder.
        rudder = std::make_unique<Rudder>(&rig.config, &rig.store, &rig.errors, &rig.bus);
    }
    ~PilotControllerTest() override
    {
        // Controller first, then the model it points to; the rudder and rig go afterwards with the
        // other members.
        controller.reset();
        shipModel.reset();
    }

    // Gains already in ideal form, so nothing is converted.
    void SetIdealGains(double alpha, double beta, double gamma)
    {
        // std::to_string writes six decimals, so 0.1 is stored as "0.100000".
        rig.config.Set(Section::cAdvanced, Key::cRudderDemandAlpha, std::to_string(alpha));
        rig.config.Set(Section::cAdvanced, Key::cRudderDemandBeta, std::to_string(beta));
        rig.config.Set(Section::cAdvanced, Key::cRudderDemandGamma, std::to_string(gamma));
        rig.config.Set(Section::cAdvanced, Key::cPIDForm, "ideal");
    }
    PilotController& Make()
    {
        // The old controller goes before its model is replaced, so no controller outlives the
        // model it points to, and its subscriptions leave the bus before the new ones are made.
        controller.reset();
        shipModel = std::make_unique<ShipModel>(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus,
                                                rudder.get());
        controller = std::make_unique<PilotController>(&rig.autopilot, &rig.config, &damping, &rig.store,
                                                       &rig.errors, &rig.bus, rudder.get(), shipModel.get());
        return *controller;
    }
    // One 10 ms step of the law.
    double Step(double heading, double demand)
    {
        // With 10 ms between steps, each step integrates e × 0.01.
        rig.Advance(milliseconds(10));
        return controller->CalculateControllerOutput(SignedAngle(heading), SignedAngle(demand));
    }
    // Captures a demand by engaging in `mode` with `value` as the mode's
    // heading or wind angle, then disengages.
    void CaptureDemand(ePilotMode mode, double value)
    {
        // The field each mode captures its demand from, as in Engage_CapturesTheDemandOfTheMode.
        const eFieldId field = mode == ePilotModeTrueWind       ? Control::cFieldTrueWindAngle
                               : mode == ePilotModeApparentWind ? Control::cFieldApparentWindAngle
                                                                : Control::cFieldHeadingTrue;
        rig.StorePilotFloat(field, value);
        rig.SetPilot(mode, true);
        // Disengaging keeps the captured demand, which the Adjust tests then move while
        // disengaged.
        rig.autopilot.Engage(false);
    }
    void DeliverElement(std::shared_ptr<DataElement> element)
    {
        // Sent as the pilot head, instance 0, on the general link; the controller takes its
        // adjustments from items like this.
        DataItem item(eSenderPilotHead, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNone);
        item.m_elements.push_back(std::move(element));
        rig.bus.Deliver(item);
    }
    void DeliverFloat(eFieldId field, double value)
    {
        // Stamped with the steady clock's current time.
        DeliverElement(std::make_shared<FloatDataElement>(field, value, Clock::Steady(), true));
    }
    void DeliverInteger(eFieldId field, int value)
    {
        DeliverElement(std::make_shared<IntegerDataElement>(field, value, Clock::Steady(), true));
    }
    double Demand() { return controller->GetDemand().Degrees(); }

    ControlRig rig;
    DampingManagerImplementation damping{&rig.config, &rig.bus};
    std::unique_ptr<Rudder> rudder;
    std::unique_ptr<ShipModel> shipModel;
    std::unique_ptr<PilotController> controller;
};

// ---------------------------------------------------------------- the law

TEST_F(PilotControllerTest, Law_HeadingErrorIsHeadingMinusDemandWithinPlusMinus180)
{
    // Error = heading − demand, reduced into (−180, 180]. For example, 10 − 640 = −630, and adding
    // 720 gives 90. Likewise 725 − 5 = 720 gives 0, and −370 gives −10.
    struct Case {
        double heading;
        double demand;
        double error;
    } cases[] = {
        {10.0, 350.0, 20.0},   // heading to starboard of the demand: port rudder
        {350.0, 10.0, -20.0},  // to port: starboard rudder
        {180.0, 0.0, 180.0},   // opposite
        {0.0, 180.0, 180.0},   // opposite the other way: -180 is 180
        {90.0, 90.0, 0.0},
        // Beyond a turn: reduced fully, not once (once would give -270).
        {10.0, 640.0, 90.0},
        {725.0, 5.0, 0.0},
        {-370.0, 0.0, -10.0},
    };
    // Alpha 1 with no derivative or integral gain and no boat speed, so k is 1 and the output is
    // exactly −e.
    SetIdealGains(1.0, 0.0, 0.0);
    Make();
    for (const Case& c : cases) {
        // Emptied per row so the published heading error is only this step's.
        rig.bus.Clear();
        const double output = Step(c.heading, c.demand);
        EXPECT_DOUBLE_EQ(output, -c.error) << c.heading << " - " << c.demand;
        EXPECT_THAT(rig.bus.FloatValues(cHeadingError), ElementsAre(c.error)) << c.heading << " - " << c.demand;
    }
}

TEST_F(PilotControllerTest, Law_OutputIsMinusAlphaTimesErrorRateAndIntegralTimesTheSpeedFactor)
{
    // Worked through: e = 14 − 10 = 4, rate 1.5, integral 4 × 0.01 = 0.04 and k = 6 / 3 = 2. So u
    // = −0.5 × (4 + 2 × 1.5 + 0.1 × 0.04) × 2 = −7.004.
    SetIdealGains(0.5, 2.0, 0.1);
    rig.config.Set(Section::cCommissioning, Key::cSeaTrialSpeed, "6");
    Make();
    rig.StorePilotFloat(Control::cFieldBoatSpeed, 3.0);  // k = 2
    rig.StorePilotFloat(Control::cFieldRateOfTurn, 1.5);
    const double output = Step(14.0, 10.0);  // e = 4, dt = 0.01, integral 0.04
    EXPECT_NEAR(output, -0.5 * (4.0 + 2.0 * 1.5 + 0.1 * 0.04) * 2.0, 1e-12);
    // The published terms carry alpha but not k: heading error 0.5 × 4 = 2, integral term 0.5 ×
    // 0.1 × 0.04 = 0.002.
    EXPECT_THAT(rig.bus.FloatValues(cHeadingError), ElementsAre(2.0));
    EXPECT_THAT(rig.bus.FloatValues(cDerivativeTerm), ElementsAre(1.5 * 0.5 * 2.0));
    EXPECT_NEAR(rig.bus.FloatValues(cIntegralTerm).at(0), 0.04 * 0.5 * 0.1, 1e-15);
    // The integral is kept as the raw sum of e × dt, without any gain.
    EXPECT_NEAR(controller->GetIntegral(), 0.04, 1e-15);
}

TEST_F(PilotControllerTest, SpeedFactor_SeaTrialSpeedOverBoatSpeedWithinHalfAndDouble)
{
    // Rows give k = trial speed / boat speed clamped to [0.5, 2]: 6/4 = 1.5, 6/1 = 6 becomes 2,
    // and 6/20 = 0.3 becomes 0.5. k is 1 when boat speed is missing, zero or negative, or when
    // trial speed is zero, negative or NaN.
    struct Case {
        const char* trialSpeed;
        double boatSpeed;  // NaN: none stored
        double k;
    } cases[] = {
        {"6", 3.0, 2.0},  {"6", 20.0, 0.5},  // 0.3 clamped
        {"6", 4.0, 1.5},  {"6", 1.0, 2.0},   {"6", cNaN, 1.0},   {"6", 0.0, 1.0},
        {"6", -2.0, 1.0}, {"0", 3.0, 1.0},   {"nan", 3.0, 1.0},  {"-6", 3.0, 1.0},
    };
    for (const Case& c : cases) {
        ControlRig local;
        local.config.Set(Section::cCommissioning, Key::cSeaTrialSpeed, c.trialSpeed);
        if (!std::isnan(c.boatSpeed)) {
            local.StorePilotFloat(Control::cFieldBoatSpeed, c.boatSpeed);
        }
        // Built on this row's rig; only the damping manager is the fixture's.
        ControllerOn own(local, damping);
        PilotController& pc = own.controller;
        EXPECT_DOUBLE_EQ(pc.CalculateSpeedAdjust(), c.k) << c.trialSpeed << " / " << c.boatSpeed;
    }
}

// With alpha and gamma 1, e = 10 gives |u| = 10.1, within 29.75, and the integral keeps 0.1. e =
// 40 gives 40.4, beyond the limit, so this step's 0.4 is taken back.
TEST_F(PilotControllerTest, Law_IntegralDoesNotGrowWhileTheOutputIsBeyondThePilotLimit)
{
    struct Case {
        double error;
        double integralAfter;
    } cases[] = {
        {10.0, 0.1},   // |u| 10 within 29.75: grows by e x dt
        {-10.0, -0.1},
        {40.0, 0.0},  // |u| 40 beyond: this step taken back
        {-40.0, 0.0},
    };
    SetIdealGains(1.0, 0.0, 1.0);
    for (const Case& c : cases) {
        // A new controller per row, so each starts from integral 0.
        Make();
        const double output = Step(100.0 + c.error, 100.0);
        // The output below still contains the step's e × 0.01, since it is computed before the
        // step is taken back.
        EXPECT_NEAR(controller->GetIntegral(), c.integralAfter, 1e-12) << c.error;
        // The output itself is not limited here.
        EXPECT_NEAR(output, -(c.error + c.error * 0.01), 1e-9) << c.error;
    }
}

TEST_F(PilotControllerTest, Law_AGapIntegratesAtMostOneTenthOfASecond)
{
    SetIdealGains(1.0, 0.0, 1.0);
    Make();
    // A 5 s gap before the only call of the law.
    rig.Advance(std::chrono::seconds(5));
    controller->CalculateControllerOutput(Angle(110.0), Angle(100.0));
    EXPECT_NEAR(controller->GetIntegral(), 1.0, 1e-12);  // 10 x 0.1, not 10 x 5
}

TEST_F(PilotControllerTest, Law_NotANumberInputsGiveNaNAndLeaveTheStateAlone)
{
    SetIdealGains(1.0, 0.0, 1.0);
    Make();
    // One good step first, so the integral (5 × 0.01 = 0.05) is not zero and a change would show.
    Step(105.0, 100.0);
    const double integral = controller->GetIntegral();
    // Emptied so the check below sees whether the non-finite calls published anything.
    rig.bus.Clear();
    for (const auto& [heading, demand] : {std::pair<double, double>{cNaN, 100.0}, {100.0, cNaN},
                                         {cInf, 100.0}, {100.0, -cInf}}) {
        rig.Advance(milliseconds(10));
        EXPECT_TRUE(std::isnan(controller->CalculateControllerOutput(SignedAngle(heading), SignedAngle(demand))))
            << heading << " " << demand;
        // Exact equality: the integral is untouched, not just close.
        EXPECT_EQ(controller->GetIntegral(), integral);
    }
    EXPECT_THAT(rig.bus.Items(), IsEmpty());
}

// Two controllers share one rig, rudder and damping manager, each with its own model; only sawNaN
// is fed the second of NaN headings.
TEST_F(PilotControllerTest, Law_ASecondOfNaNHeadingThenGoodDataSteersAsIfTheNaNNeverCame)
{
    SetIdealGains(0.9, 2.2, 0.06);
    rig.StorePilotFloat(Control::cFieldHeadingTrue, 100.0);
    Make();
    PilotController& sawNaN = *controller;
    ShipModel model(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus, rudder.get());
    PilotController never(&rig.autopilot, &rig.config, &damping, &rig.store, &rig.errors, &rig.bus, rudder.get(),
                          &model);
    // Engages both, each capturing demand 100 from the stored heading.
    rig.SetPilot(ePilotModeCompass, true);
    for (int i = 0; i < 20; ++i) {
        rig.Advance(milliseconds(10));
        EXPECT_EQ(sawNaN.CalculateControllerOutput(Angle(103.0), sawNaN.GetDemand()),
                  never.CalculateControllerOutput(Angle(103.0), never.GetDemand()));
    }
    for (int i = 0; i < 100; ++i) {
        rig.Advance(milliseconds(10));
        // 100 calls 10 ms apart make one second of NaN heading, while `never` is not called at
        // all.
        EXPECT_TRUE(std::isnan(sawNaN.CalculateControllerOutput(Angle(cNaN), sawNaN.GetDemand())));
    }
    // Equal outputs mean the NaN calls changed nothing the law keeps, the time of its last step
    // included, since `never` sees the same gap since its last good step.
    for (int i = 0; i < 20; ++i) {
        rig.Advance(milliseconds(10));
        const double output = sawNaN.CalculateControllerOutput(Angle(98.0), sawNaN.GetDemand());
        EXPECT_TRUE(std::isfinite(output));
        EXPECT_EQ(output, never.CalculateControllerOutput(Angle(98.0), never.GetDemand())) << i;
    }
}

TEST_F(PilotControllerTest, Law_ARateOfTurnThatIsNotANumberCountsAsNone)
{
    // Rate gain 2 and no integral gain, so only the error and the rate count.
    SetIdealGains(1.0, 2.0, 0.0);
    Make();
    // No rate stored yet, so the derivative term is 0.
    const double without = Step(105.0, 100.0);
    rig.StorePilotFloat(Control::cFieldRateOfTurn, cNaN);
    // A NaN rate gives exactly the output without one.
    EXPECT_EQ(Step(105.0, 100.0), without);
    rig.StorePilotFloat(Control::cFieldRateOfTurn, 1.0);
    // Rate 1 adds −alpha × 2 × 1 = −2 to the output.
    EXPECT_EQ(Step(105.0, 100.0), without - 2.0);
}

// ---------------------------------------------------------------- gains

TEST_F(PilotControllerTest, Gains_FirstLoadConvertsParallelFormOnceAndStoresIt)
{
    // Drops writes made while the rig was set up, so only the controller's show below.
    rig.config.TakeWrites();
    testing::internal::CaptureStdout();
    // No gains set, so the defaults are loaded; they are in parallel form.
    Make();
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Loading configuration for Pilot Controller"));
    const PilotController::Gains gains = controller->GetGains();
    // Conversion divides beta and gamma by alpha: 2.0 / 0.9 and 0.05 / 0.9.
    EXPECT_DOUBLE_EQ(gains.alpha, 0.9);
    EXPECT_DOUBLE_EQ(gains.beta, 2.0 / 0.9);
    EXPECT_DOUBLE_EQ(gains.gamma, 0.05 / 0.9);
    using W = FakeConfigManager::Write;
    // Beta and gamma are written back with six decimals, then the form as ideal; alpha is not
    // written, as conversion leaves it unchanged.
    EXPECT_THAT(rig.config.TakeWrites(), ElementsAre(W{"advanced", "RudderDemandBeta", "2.222222", eConfigNone},
                                                     W{"advanced", "RudderDemandGamma", "0.055556", eConfigNone},
                                                     W{"advanced", "pidform", "ideal", eConfigNone}));
    // Areas 26 and 31 reload. The stored form is now ideal, so nothing is written and beta is the
    // six-decimal value read back, not 2 / 0.9.
    for (const int area : {26, 31}) {
        testing::internal::CaptureStdout();
        rig.bus.DeliverConfigNotice(area);
        EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("Loading configuration for Pilot Controller"));
        EXPECT_THAT(rig.config.TakeWrites(), IsEmpty()) << area;
        EXPECT_NEAR(controller->GetGains().beta, 2.222222, 1e-12) << area;
    }
    testing::internal::CaptureStdout();
    // Area 25 does not reload the gains.
    rig.bus.DeliverConfigNotice(25);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), Not(HasSubstr("Pilot Controller")));
}

TEST_F(PilotControllerTest, Gains_StoredValuesAreCheckedAndConvertedUnlessIdeal)
{
    // The form matches "ideal" in any letter case but only exactly, so "ideal " and "" are
    // converted. A gain the rows mark invalid is replaced by its default (alpha 0.9, beta 2.0,
    // gamma 0.05) with an error line. Conversion then applies as usual, so beta becomes 2.0 / 0.5
    // = 4.0. Zero beta and gamma are valid.
    struct Case {
        const char* alpha;
        const char* beta;
        const char* gamma;
        const char* form;
        double wantAlpha, wantBeta, wantGamma;
        bool errorLine;
    } cases[] = {
        {"0.5", "1.0", "0.1", "IDEAL", 0.5, 1.0, 0.1, false},    // any letter case
        {"0.5", "1.0", "0.1", "ideal ", 0.5, 2.0, 0.2, false},   // six characters: converted
        {"0.5", "1.0", "0.1", "parallel", 0.5, 2.0, 0.2, false},
        {"0", "1.0", "0.1", "ideal", 0.9, 1.0, 0.1, true},       // alpha 0 would divide by zero
        {"-0.5", "1.0", "0.1", "ideal", 0.9, 1.0, 0.1, true},    // would steer the wrong way
        {"nan", "1.0", "0.1", "ideal", 0.9, 1.0, 0.1, true},
        {"0.5", "-1", "0.1", "ideal", 0.5, 2.0, 0.1, true},
        {"0.5", "inf", "0.1", "", 0.5, 4.0, 0.2, true},         // default, converted as usual
        {"0.5", "1.0", "nan", "ideal", 0.5, 1.0, 0.05, true},
        {"0.5", "1.0", "-0.1", "", 0.5, 2.0, 0.1, true},
        {"0.5", "0", "0", "ideal", 0.5, 0.0, 0.0, false},
    };
    for (const Case& c : cases) {
        // All four keys are set on every row, so values a conversion wrote back in an earlier row
        // are overwritten.
        rig.config.Set(Section::cAdvanced, Key::cRudderDemandAlpha, c.alpha);
        rig.config.Set(Section::cAdvanced, Key::cRudderDemandBeta, c.beta);
        rig.config.Set(Section::cAdvanced, Key::cRudderDemandGamma, c.gamma);
        rig.config.Set(Section::cAdvanced, Key::cPIDForm, c.form);
        testing::internal::CaptureStdout();
        Make();
        const std::string log = testing::internal::GetCapturedStdout();
        const PilotController::Gains gains = controller->GetGains();
        const std::string label = std::string(c.alpha) + " " + c.beta + " " + c.gamma + " '" + c.form + "'";
        EXPECT_DOUBLE_EQ(gains.alpha, c.wantAlpha) << label;
        EXPECT_DOUBLE_EQ(gains.beta, c.wantBeta) << label;
        EXPECT_DOUBLE_EQ(gains.gamma, c.wantGamma) << label;
        // The error line is looked for in the captured standard output of the load.
        EXPECT_EQ(log.find(" Error: Invalid RudderDemand") != std::string::npos, c.errorLine) << label << log;
        rig.config.TakeWrites();
    }
}

TEST_F(PilotControllerTest, Gains_ZeroIntegralGainPreloadsNothing)
{
    // Integral gain 0 with a rudder angle of 10 stored: engaging leaves the integral at 0, and the
    // step at zero error gives 0.
    SetIdealGains(1.0, 0.0, 0.0);
    rig.StorePilotFloat(Control::cFieldHeadingTrue, 100.0);
    rig.StorePilotFloat(Control::cFieldRudderAngle, 10.0);
    Make();
    // Engaging captures demand 100 from the stored heading, which the step then steers at.
    rig.SetPilot(ePilotModeCompass, true);
    EXPECT_EQ(controller->GetIntegral(), 0.0);
    EXPECT_EQ(Step(100.0, Demand()), 0.0);
}

// ---------------------------------------------------------------- engage

TEST_F(PilotControllerTest, Engage_FirstOutputIsTheLimitedRudderAngle)
{
    // The first output after engaging at zero error equals the stored rudder angle limited to
    // ±29.75. It is the same at 3 kn (k 2), at 20 kn (k 0.5) and with no speed, so the integral
    // preloaded at engage already allows for k.
    struct Case {
        double rudder;  // NaN: none stored
        double boatSpeed;
        double firstOutput;
    } cases[] = {
        {10.0, cNaN, 10.0}, {-7.5, 3.0, -7.5},     {10.0, 20.0, 10.0},
        {33.0, cNaN, 29.75},  // beyond the pilot limit
        {cNaN, cNaN, 0.0},  // no rudder: integral 0
    };
    for (const Case& c : cases) {
        ControlRig local;
        // The 29.75 limit comes from this calibration.
        local.SetValidCalibration();
        local.config.Set(Section::cCommissioning, Key::cSeaTrialSpeed, "6");
        // Captured as the demand on engage; the step then steers 123, so the error is 0.
        local.StorePilotFloat(Control::cFieldHeadingTrue, 123.0);
        if (!std::isnan(c.rudder)) {
            local.StorePilotFloat(Control::cFieldRudderAngle, c.rudder);
        }
        if (!std::isnan(c.boatSpeed)) {
            local.StorePilotFloat(Control::cFieldBoatSpeed, c.boatSpeed);
        }
        ControllerOn own(local, damping);
        PilotController& pc = own.controller;
        local.SetPilot(ePilotModeCompass, true);
        local.Advance(milliseconds(10));
        EXPECT_NEAR(pc.CalculateControllerOutput(Angle(123.0), pc.GetDemand()), c.firstOutput, 1e-9)
            << c.rudder << " at " << c.boatSpeed << " kn";
    }
}

TEST_F(PilotControllerTest, Engage_CapturesTheDemandOfTheMode)
{
    // Compass wraps 725 to 5, while the wind modes keep the demand signed in (−180, 180], so 190
    // gives −170 and 180 stays. Nothing stored gives a NaN demand and the mode's alarm: 3 for
    // compass, 10 for true wind, 8 for apparent wind.
    struct Case {
        ePilotMode mode;
        double stored;  // NaN: nothing stored
        double demand;  // NaN: none
        int alarm;
    } cases[] = {
        {ePilotModeCompass, 100.0, 100.0, 3},
        {ePilotModeCompass, 725.0, 5.0, 3},
        {ePilotModePowerSteer, 200.0, 200.0, 3},
        {ePilotModeTrueWind, 330.0, -30.0, 10},  // kept signed, not wrapped to 330
        {ePilotModeTrueWind, -45.0, -45.0, 10},
        {ePilotModeApparentWind, 180.0, 180.0, 8},
        {ePilotModeApparentWind, 190.0, -170.0, 8},
        {ePilotModeCompass, cNaN, cNaN, 3},
        {ePilotModeTrueWind, cNaN, cNaN, 10},
        {ePilotModeApparentWind, cNaN, cNaN, 8},
    };
    for (const Case& c : cases) {
        ControlRig local;
        const eFieldId field = c.mode == ePilotModeTrueWind       ? Control::cFieldTrueWindAngle
                               : c.mode == ePilotModeApparentWind ? Control::cFieldApparentWindAngle
                                                                  : Control::cFieldHeadingTrue;
        if (!std::isnan(c.stored)) {
            local.StorePilotFloat(field, c.stored);
        }
        ControllerOn own(local, damping);
        PilotController& pc = own.controller;
        local.SetPilot(c.mode, true);
        const double demand = pc.GetDemand().Degrees();
        if (std::isnan(c.demand)) {
            EXPECT_TRUE(std::isnan(demand)) << c.mode << " " << c.stored;
        } else {
            EXPECT_EQ(demand, c.demand) << c.mode << " " << c.stored;
        }
        // The mode's alarm stands exactly when no demand was captured.
        EXPECT_EQ(local.Alarms().count(c.alarm), std::isnan(c.demand) ? 1u : 0u) << c.mode << " " << c.stored;
    }
}

TEST_F(PilotControllerTest, Engage_InTheWindModesClearsTheSteerToTwaFilter)
{
    // A 10 s filter on cSteerToTwa for the pilot sender, so there are samples to clear.
    damping.AddFloatDampingFilter(cSteerToTwa, cPilotSenderAddress, std::chrono::seconds(10));
    const auto samples = [&] {
        std::size_t count = 0;
        // at throws if the filter is missing, failing the test.
        damping.WithFilters([&](DampingManagerImplementation::FilterTable& filters) {
            count = filters.at({cSteerToTwa, cPilotSenderAddress})->GetSampleCount();
        });
        return count;
    };
    const auto feed = [&] {
        FloatDataElement element(cSteerToTwa, 12.0, Clock::Steady(), true);
        damping.DampData(cPilotSenderAddress, &element);
    };
    // Values to capture in compass and true wind; none is stored for apparent wind, and engaging
    // in it still clears the filter.
    rig.StorePilotFloat(Control::cFieldHeadingTrue, 100.0);
    rig.StorePilotFloat(Control::cFieldTrueWindAngle, 40.0);
    Make();
    for (const ePilotMode mode : {ePilotModeCompass, ePilotModeTrueWind, ePilotModeApparentWind}) {
        // A fresh sample before each engage, so a clear shows as zero.
        feed();
        ASSERT_GT(samples(), 0u);
        rig.SetPilot(mode, true);
        EXPECT_EQ(samples() == 0u, mode != ePilotModeCompass) << mode;
        // Disengaged before the next mode.
        rig.autopilot.Engage(false);
    }
}

TEST_F(PilotControllerTest, Engage_WithoutHeadingAndDisengageOnAlarmReturnsDisengaged)
{
    // Makes an alarm disengage the pilot; LoadConfig makes the errors read that setting.
    rig.config.Set(Section::cAlarms, Key::cDisengage, "true");
    rig.errors.LoadConfig();
    Make();
    // Compass mode with no heading stored, so engaging raises alarm 3.
    rig.autopilot.ChangeMode(ePilotModeCompass);
    // The alarm disengages from inside the engage callback, which then runs again.
    FinishWithin(std::chrono::seconds(10), "engage", [&] { rig.autopilot.Engage(true); });
    // Published after the nested disengage, then after the engage: both disengaged.
    EXPECT_THAT(rig.bus.IntegerValues(0x1A14), ElementsAre(0, 0));
    EXPECT_EQ(rig.Alarms().count(3), 1u);
    // No heading, so no demand was captured.
    EXPECT_TRUE(std::isnan(Demand()));
}

// ---------------------------------------------------------------- adjustments

TEST_F(PilotControllerTest, Adjust_MovesTheDemandWithinTheRangeOfTheMode)
{
    // An adjustment adds to the demand and rounds it to a whole degree, so 357.4 + 5 gives 2 and
    // 100.4 + 0 gives 100. A set point replaces the demand unrounded, so 359.5 stays. Both then
    // wrap to the mode's range: 1000 to 280, −1000 to 80, 10 − 190 = −180 to 180, and 330 in true
    // wind to −30.
    struct Case {
        ePilotMode mode;
        double start;
        eFieldId field;
        double value;
        double demand;
    } cases[] = {
        {ePilotModeCompass, 357.4, cAdjustDemand, 5, 2.0},
        {ePilotModeCompass, 10.0, cAdjustDemand, -15, 355.0},
        {ePilotModeCompass, 350.0, cAdjustDemand, 725, 355.0},  // several turns
        {ePilotModePowerSteer, 100.4, cAdjustDemand, 0, 100.0},
        {ePilotModeTrueWind, -175.0, cAdjustDemand, -10, 175.0},
        {ePilotModeTrueWind, 170.0, cAdjustDemand, 20, -170.0},
        {ePilotModeTrueWind, 10.0, cAdjustDemand, -190, 180.0},
        {ePilotModeCompass, 10.0, cDemandSetPoint, 1000, 280.0},
        {ePilotModeCompass, 10.0, cDemandSetPoint, -1000, 80.0},
        {ePilotModeCompass, 10.0, cDemandSetPoint, 359.5, 359.5},
        {ePilotModeTrueWind, 10.0, cDemandSetPoint, 330, -30.0},
    };
    // One controller for all rows; each row captures its own start, so rows do not depend on each
    // other.
    Make();
    for (const Case& c : cases) {
        CaptureDemand(c.mode, c.start);
        DeliverFloat(c.field, c.value);
        EXPECT_NEAR(Demand(), c.demand, 1e-9) << c.mode << " " << c.start << " field " << std::hex << c.field
                                              << std::dec << " " << c.value;
    }
}

TEST_F(PilotControllerTest, Adjust_IgnoresValuesThatAreNoNumber)
{
    Make();
    CaptureDemand(ePilotModeCompass, 10.0);
    // Adjustments that are not finite or far out (1e12, −3e9) leave the demand as it is.
    for (const double value : {cNaN, cInf, -cInf, 1e12, -3e9}) {
        DeliverFloat(cAdjustDemand, value);
        EXPECT_EQ(Demand(), 10.0) << value;
    }
    for (const double value : {cNaN, cInf}) {
        DeliverFloat(cDemandSetPoint, value);
        EXPECT_EQ(Demand(), 10.0) << value;
    }
    // Text elements on either field are ignored too.
    DeliverElement(std::make_shared<MetaDataElement>(cAdjustDemand, "5", Clock::Steady(), true));
    DeliverElement(std::make_shared<MetaDataElement>(cDemandSetPoint, "5", Clock::Steady(), true));
    EXPECT_EQ(Demand(), 10.0);
    // Elements of an item are taken in order; the ignored ones do not stop the rest.
    DataItem item(eSenderPilotHead, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNone);
    item.AddFloatDataElement(cAdjustDemand, cNaN, true);
    item.AddIntegerDataElement(cAdjustDemand, 3, true);
    // Another field between the adjustments, not an adjustment itself.
    item.AddIntegerDataElement(F(0x1A1B), 50, true);
    item.AddIntegerDataElement(cAdjustDemand, 4, true);
    rig.bus.Deliver(item);
    // 10 + 3 + 4: only the NaN and the other field were dropped.
    EXPECT_EQ(Demand(), 17.0);
}

TEST_F(PilotControllerTest, Adjust_ApparentWindAcceptsOnlyAnglesTheBoatCanSteer)
{
    // With both speeds above 0 and the boat faster than the wind, only some new angles are taken,
    // as the row comments work out. A boat not faster takes any angle, and a missing or
    // non-positive speed refuses every adjustment.
    struct Case {
        double boatSpeed;  // NaN: none stored
        double windSpeed;
        int delta;
        bool accepted;
    } cases[] = {
        {6.0, 3.0, 20, true},    // 20 + 43.2 within 96
        {6.0, 3.0, 30, false},   // 30 + 90 beyond
        {6.0, 3.0, -30, true},   // -30 + 90
        {6.0, 3.0, 40, false},   // sin 40 above 0.5
        {3.0, 6.0, 40, true},    // boat not faster than the wind: anything
        {3.0, 3.0, 170, true},
        {cNaN, 3.0, 20, false},  // a speed missing
        {6.0, cNaN, 20, false},
        {0.0, 3.0, 20, false},   // a speed not above 0
        {6.0, 0.0, 20, false},
    };
    for (const Case& c : cases) {
        ControlRig local;
        if (!std::isnan(c.boatSpeed)) {
            local.StorePilotFloat(Control::cFieldBoatSpeed, c.boatSpeed);
        }
        if (!std::isnan(c.windSpeed)) {
            local.StorePilotFloat(Control::cFieldTrueWindSpeed, c.windSpeed);
        }
        // Angle 0 is captured as the demand, so an accepted delta is the demand itself and a
        // refused one leaves 0.
        local.StorePilotFloat(Control::cFieldApparentWindAngle, 0.0);
        ControllerOn own(local, damping);
        PilotController& pc = own.controller;
        local.SetPilot(ePilotModeApparentWind, true);
        DataItem item(eSenderPilotHead, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNone);
        item.AddIntegerDataElement(cAdjustDemand, c.delta, true);
        local.bus.Deliver(item);
        EXPECT_EQ(pc.GetDemand().Degrees(), c.accepted ? c.delta : 0.0)
            << c.boatSpeed << " kn boat, " << c.windSpeed << " kn wind, " << c.delta;
    }
}

TEST_F(PilotControllerTest, Destruction_LeavesTheBusAndThePilotState)
{
    Make();
    CaptureDemand(ePilotModeCompass, 10.0);
    DeliverInteger(cAdjustDemand, 1);  // also while disengaged
    EXPECT_EQ(Demand(), 11.0);
    const std::size_t subscriptions = rig.bus.SubscriptionCount();
    // Three subscriptions leave with the controller, while the model and rudder stay alive.
    controller.reset();
    EXPECT_EQ(rig.bus.SubscriptionCount(), subscriptions - 3);
    // No engage callback reaches the destroyed controller (the sanitizers would tell).
    rig.SetPilot(ePilotModeCompass, true);
}

}  // namespace
