/*
 * Tests ShipModel's fit of a boat's steering model: reading the stored model at construction, the
 * cost that compares a simulated rate of turn with a recorded one, the Newton search on the lift
 * factor, and the whole fit that stores four settings and publishes the trial speed. PlantSamples
 * makes the records of a boat with a known F and lift factor, so each fitted value can be checked
 * against the one that produced it. The fixture holds one rig and one Rudder. Make builds a fresh
 * model on an emptied bus, so the bus holds only what that model published.
 */
#include "control/ShipModel.h"

#include "ControlRig.h"
#include "control/Rudder.h"
#include "control/SeaTrial.h"
#include "support/CapturedLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Passed as the step width h to OptimiseLiftFactor, so the Newton step worked out by hand below
// uses the same h as the search.
constexpr double cStep = 0.01 * 6.055454452393343e-06;  // the fit's difference step

// Paired by index: rudder[k] and rateOfTurn[k] belong to the same sample.
struct Samples {
    std::vector<double> rudder;
    std::vector<double> rateOfTurn;
};

// `count` ticks of a boat with dr/dt = rlf x (rudder - f x r): rudder still
// for a tenth, over to 10 degrees at 5 deg/s, back to the centre past half
// way; the recorded rate carries a small ripple.
Samples PlantSamples(std::size_t count, double f, double rlf)
{
    Samples s;
    double rudder = 0.0;
    double rate = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double progress = static_cast<double>(k) / static_cast<double>(count);
        // With count 6000 the target is 0 for samples 0 to 599, 10 for 600 to 3299, then 0 again.
        const double target = progress < 0.1 ? 0.0 : progress < 0.55 ? 10.0 : 0.0;
        // At most 0.05 degrees per sample, which at 0.01 s per sample is 5 deg/s, so the 10 degree
        // swing takes 200 samples.
        rudder += std::clamp(target - rudder, -0.05, 0.05);
        // One Euler step of 0.01 s. The rate settles at rudder / f, for example 10 / 2 = 5 deg/s.
        rate += 0.01 * rlf * (rudder - f * rate);
        s.rudder.push_back(rudder);
        // The ripple is added only to the recorded value, never to the state carried into the next
        // step, so the fit sees noise around an exact plant.
        s.rateOfTurn.push_back(rate + 0.02 * std::sin(static_cast<double>(k) * 0.05));
    }
    return s;
}

class ShipModelTest : public ::testing::Test {
protected:
    ShipModelTest()
    {
        // Calibration is set before the Rudder is built from the rig.
        rig.SetValidCalibration();
        rudder = std::make_unique<Rudder>(&rig.config, &rig.store, &rig.errors, &rig.bus);
    }
    ShipModel& Make()
    {
        // Cleared first, so Items() holds only the publish made by this construction.
        rig.bus.Clear();
        model = std::make_unique<ShipModel>(&rig.autopilot, &rig.config, &rig.store, &rig.errors, &rig.bus,
                                            rudder.get());
        return *model;
    }
    // Every write in order, as section/key=value.
    std::vector<std::string> WrittenSettings()
    {
        std::vector<std::string> written;
        for (const auto& write : rig.config.Writes()) {
            written.push_back(write.section + "/" + write.key + "=" + write.value);
        }
        return written;
    }

    ControlRig rig;
    std::unique_ptr<Rudder> rudder;
    std::unique_ptr<ShipModel> model;
};

// ---------------------------------------------------------------- construction

TEST_F(ShipModelTest, Construction_WithoutSettingsStartsFromDefaultsAndPublishesSpeedZero)
{
    ShipModel& m = Make();
    // With nothing stored: F 0, lift factor 0.01, Tau 0 and trial speed 0.
    EXPECT_EQ(m.GetF(), 0.0);
    EXPECT_EQ(m.GetRlf(), 0.01);
    EXPECT_EQ(m.GetTau(), 0.0);
    EXPECT_EQ(m.GetSeaTrialSpeed(), 0.0);
    ASSERT_NE(m.GetSeaTrial(), nullptr);
    // Construction publishes exactly one item, holding one float element: the trial speed.
    const std::vector<DataItem> items = rig.bus.Items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].SenderAddress(), cPilotSenderAddress);
    EXPECT_EQ(items[0].m_linkId, eLinkPilot);
    EXPECT_EQ(items[0].m_configId, eConfigNone);
    ASSERT_EQ(items[0].m_elements.size(), 1u);
    EXPECT_EQ(items[0].m_elements[0]->m_fieldId, F(0x1A49));
    EXPECT_EQ(items[0].m_elements[0]->GetFloatData(), 0.0);
}

TEST_F(ShipModelTest, Construction_ReadsTheStoredModel)
{
    rig.config.Set(Section::cCommissioning, Key::cSeaTrialSpeed, "6.250000");
    rig.config.Set(Section::cModel, Key::cModelF, "2.100000");
    rig.config.Set(Section::cModel, Key::cModelRLF, "0.450000");
    rig.config.Set(Section::cModel, Key::cModelTau, "0.945000");
    ShipModel& m = Make();
    EXPECT_EQ(m.GetF(), 2.1);
    EXPECT_EQ(m.GetRlf(), 0.45);
    EXPECT_EQ(m.GetTau(), 0.945);
    EXPECT_EQ(m.GetSeaTrialSpeed(), 6.25);
    EXPECT_THAT(rig.bus.FloatValues(0x1A49), ElementsAre(6.25));
}

// A trial that ended without a boat speed stored "nan"; it reads back as NaN
// and the controller then leaves its output unscaled.
TEST_F(ShipModelTest, Construction_StoredNanSpeedReadsAsNan)
{
    rig.config.Set(Section::cCommissioning, Key::cSeaTrialSpeed, "nan");
    // The text "nan" is read back as NaN rather than rejected.
    EXPECT_TRUE(std::isnan(Make().GetSeaTrialSpeed()));
}

// ---------------------------------------------------------------- cost

TEST(ShipModelCost, SimulatesFromTheFirstRateAndDividesByTheCount)
{
    const std::vector<double> rudder{10.0, 4.0, 0.0};
    const std::vector<double> rate{1.0, 2.0, 1.5};
    // s1 = 1 + 0.01 (0.5 x 10 - 1 x 1) = 1.04; s2 = 1.04 + 0.01 (0.5 x 4 - 1.04) = 1.0496.
    const double twoSamples = (0.96 * 0.96) / 2.0;
    // Sample 1 differs by 2.0 - 1.04 = 0.96 and sample 2 by 1.5 - 1.0496 = 0.4504. The divisor is
    // the count, and it includes the first sample, which only seeds the simulation.
    const double threeSamples = (0.96 * 0.96 + 0.4504 * 0.4504) / 3.0;
    struct Case {
        const char* name;
        int count;
        double cost;
    };
    const Case cases[] = {
        {"no sample", 0, 0.0},
        {"negative count", -3, 0.0},
        {"one sample adds no square", 1, 0.0},
        {"two samples", 2, twoSamples},
        {"three samples", 3, threeSamples},
        {"a count beyond the samples uses what there is", 50, threeSamples},
    };
    // The fourth argument multiplies the rudder and the fifth multiplies the rate, as in the
    // worked s1 and s2 above.
    for (const Case& c : cases) {
        EXPECT_NEAR(ShipModel::CalculateSquareDifferenceOfRateOfTurn(c.count, rudder, rate, 0.5, 1.0), c.cost, 1e-12)
            << c.name;
    }
    // Vectors of different lengths: never beyond the shorter.
    const std::vector<double> shortRate{1.0, 2.0};
    // The 2-element rate vector caps the 3 pairs asked for at 2, so the cost equals the two-sample
    // case.
    EXPECT_NEAR(ShipModel::CalculateSquareDifferenceOfRateOfTurn(3, rudder, shortRate, 0.5, 1.0), twoSamples, 1e-12);
}

TEST(ShipModelCost, IsSmallestNearThePlantsLiftFactor)
{
    // For f 2 and rlf 0.5 the plant's coefficients are 0.5 and 1.0. The two other pairs keep the
    // ratio of 2, so only the lift factor differs.
    const Samples s = PlantSamples(6000, 2.0, 0.5);
    const int n = static_cast<int>(s.rudder.size());
    const double atPlant = ShipModel::CalculateSquareDifferenceOfRateOfTurn(n, s.rudder, s.rateOfTurn, 0.5, 1.0);
    EXPECT_LT(atPlant, ShipModel::CalculateSquareDifferenceOfRateOfTurn(n, s.rudder, s.rateOfTurn, 0.3, 0.6));
    EXPECT_LT(atPlant, ShipModel::CalculateSquareDifferenceOfRateOfTurn(n, s.rudder, s.rateOfTurn, 0.7, 1.4));
}

// ---------------------------------------------------------------- Newton search

TEST(ShipModelSearch, NoIterationLeavesTheLiftFactorAndCostsNothing)
{
    const Samples s = PlantSamples(500, 2.0, 0.5);
    for (int maxIterations : {0, -1}) {
        double x = 0.01;
        // Zero or negative iterations return a cost of 0 and do not touch x.
        EXPECT_EQ(ShipModel::OptimiseLiftFactor(x, 2.0, cStep, maxIterations, s.rudder, s.rateOfTurn, 500), 0.0);
        EXPECT_EQ(x, 0.01);
    }
}

// One step is the Newton step on the three costs, to the last bit, and the
// cost returned is the one at the point the step started from.
TEST(ShipModelSearch, OneStepIsTheNewtonStepOnThreeCosts)
{
    const Samples s = PlantSamples(3000, 2.0, 0.5);
    const int n = 3000;
    const double c = 2.0;
    const double x0 = 0.01;
    const double h = cStep;
    const auto cost = [&](double x) {
        return ShipModel::CalculateSquareDifferenceOfRateOfTurn(n, s.rudder, s.rateOfTurn, x, c * x);
    };
    const double f0 = cost(x0);
    const double fPlus = cost(x0 + h);
    const double fMinus = cost(x0 - h);
    // Newton step x0 - f'/f'', both derivatives taken by central differences of width h.
    const double expected = x0 - ((fPlus - fMinus) / (2.0 * h)) / ((fPlus - 2.0 * f0 + fMinus) / (h * h));

    double x = x0;
    // The returned cost is f0, taken at x0 before the step.
    EXPECT_EQ(ShipModel::OptimiseLiftFactor(x, c, h, 1, s.rudder, s.rateOfTurn, n), f0);
    EXPECT_EQ(x, expected);
}

TEST(ShipModelSearch, StopsAfterFortyStepsWithTheValueOfTheFortieth)
{
    const Samples s = PlantSamples(3000, 2.0, 0.5);
    double stepped = 0.01;
    for (int i = 0; i < 40; ++i) {
        // Forty single-step calls, each starting where the previous one left x.
        ShipModel::OptimiseLiftFactor(stepped, 2.0, cStep, 1, s.rudder, s.rateOfTurn, 3000);
    }
    double x = 0.01;
    ShipModel::OptimiseLiftFactor(x, 2.0, cStep, 40, s.rudder, s.rateOfTurn, 3000);
    // Equal to the bit, so each iteration is exactly one such step, and no state is carried
    // between iterations except x.
    EXPECT_EQ(x, stepped);
    // The tolerance did not end it: a 41st step still moves.
    double further = x;
    ShipModel::OptimiseLiftFactor(further, 2.0, cStep, 1, s.rudder, s.rateOfTurn, 3000);
    EXPECT_NE(further, x);
    // After forty steps from 0.01 the search is within 0.02 of the plant's 0.5.
    EXPECT_NEAR(x, 0.5, 0.02);
}

TEST(ShipModelSearch, StopsAtOnceOnAFlatCostOrANonFiniteOne)
{
    const std::vector<double> zeros(200, 0.0);
    std::vector<double> withNan(200, 1.0);
    withNan[100] = NAN;
    const Samples plant = PlantSamples(3000, 2.0, 0.5);
    struct Case {
        const char* name;
        std::vector<double> rudder;
        std::vector<double> rate;
        double ratio;
        double step;
        bool finiteCost;
    };
    const Case cases[] = {
        {"zero second difference", zeros, zeros, 2.0, cStep, true},
        {"zero step width", plant.rudder, plant.rateOfTurn, 2.0, 0.0, true},
        {"rate not a number", zeros, withNan, 2.0, cStep, false},
        {"rudder not a number", withNan, zeros, 2.0, cStep, false},
        // b x 0.01 far beyond 2: the Euler steps overflow.
        {"simulation overflows", plant.rudder, plant.rateOfTurn, 1e6, cStep, false},
    };
    for (const Case& c : cases) {
        double x = 0.01;
        const double cost = ShipModel::OptimiseLiftFactor(x, c.ratio, c.step, 40, c.rudder, c.rate,
                                                          static_cast<int>(c.rudder.size()));
        // In every case the search leaves x at its start of 0.01. Only the returned cost tells a
        // flat case from a non-finite one.
        EXPECT_EQ(x, 0.01) << c.name;
        EXPECT_EQ(std::isfinite(cost), c.finiteCost) << c.name;
    }
}

// ---------------------------------------------------------------- the fit

TEST_F(ShipModelTest, Fit_StoresFourSettingsWithSixDecimalsInOrderAndPublishesTheSpeed)
{
    ShipModel& m = Make();
    // The boat speed stored here becomes the trial speed at the fit.
    rig.StorePilotFloat(Control::cFieldBoatSpeed, 6.5);
    rig.bus.Clear();
    rig.config.TakeWrites();
    const Samples s = PlantSamples(6000, 2.0, 0.5);
    CapturedLog capture;
    // The first argument becomes F as given. Only the lift factor is searched.
    m.CalculateShipModel(2.0, s.rudder, s.rateOfTurn);
    const std::string log = capture.Take();

    EXPECT_EQ(m.GetF(), 2.0);
    EXPECT_NEAR(m.GetRlf(), 0.5, 0.02);
    // Tau is the product F x Rlf.
    EXPECT_EQ(m.GetTau(), m.GetF() * m.GetRlf());
    EXPECT_EQ(m.GetSeaTrialSpeed(), 6.5);
    const auto writes = rig.config.Writes();
    // Speed first, then F, RLF and Tau, all written with six decimals.
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].section, Section::cCommissioning);
    EXPECT_EQ(writes[0].key, Key::cSeaTrialSpeed);
    EXPECT_EQ(writes[0].value, "6.500000");
    EXPECT_EQ(writes[1].key, Key::cModelF);
    EXPECT_EQ(writes[1].value, "2.000000");
    EXPECT_EQ(writes[2].key, Key::cModelRLF);
    EXPECT_EQ(writes[3].key, Key::cModelTau);
    for (const auto& write : writes) {
        EXPECT_EQ(write.area, eConfigNone);
        EXPECT_THAT(write.value, MatchesRegex("-?[0-9]+\\.[0-9]{6}")) << write.key;
    }
    EXPECT_EQ(writes[1].section, Section::cModel);
    EXPECT_EQ(writes[2].section, Section::cModel);
    EXPECT_EQ(writes[3].section, Section::cModel);
    EXPECT_NEAR(std::stod(writes[2].value), 0.5, 0.02);
    EXPECT_THAT(rig.bus.FloatValues(0x1A49), ElementsAre(6.5));
    // F is logged with two decimals. The lift factor is matched only to its first decimal, since
    // the fitted value is near 0.5 but not exact.
    EXPECT_THAT(log, HasSubstr("Ship Model: F = 2.00, Rlf = 0.5"));
}

TEST_F(ShipModelTest, Fit_FlatCostKeepsTheStartingLiftFactor)
{
    ShipModel& m = Make();
    const std::vector<double> zeros(300, 0.0);
    // Flat cost: the search never moves, so the fit stores its starting 0.01.
    m.CalculateShipModel(1.5, zeros, zeros);
    EXPECT_EQ(m.GetRlf(), 0.01);
    EXPECT_EQ(rig.config.Writes(Key::cModelRLF).at(0).value, "0.010000");
    // 1.5 x 0.01 = 0.015, written as "0.015000".
    EXPECT_EQ(rig.config.Writes(Key::cModelTau).at(0).value, "0.015000");
}

// Always from 0.01, whatever was stored.
TEST_F(ShipModelTest, Fit_StartsFromTheFixedLiftFactor)
{
    rig.config.Set(Section::cModel, Key::cModelRLF, "0.7");
    // The stored 0.7 is read at construction, but the fit ignores it as its starting point.
    ShipModel& m = Make();
    const std::vector<double> zeros(300, 0.0);
    m.CalculateShipModel(1.5, zeros, zeros);
    EXPECT_EQ(m.GetRlf(), 0.01);
}

// Kept: the speed is stored and published as NaN when the boat speed is missing.
TEST_F(ShipModelTest, Fit_MissingBoatSpeedStoresNan)
{
    // No boat speed is stored before this fit.
    ShipModel& m = Make();
    rig.bus.Clear();
    const Samples s = PlantSamples(2000, 2.0, 0.5);
    m.CalculateShipModel(2.0, s.rudder, s.rateOfTurn);
    EXPECT_TRUE(std::isnan(m.GetSeaTrialSpeed()));
    // The NaN is stored as the text "nan", which construction reads back as NaN.
    EXPECT_EQ(rig.config.Writes(Key::cSeaTrialSpeed).at(0).value, "nan");
    const std::vector<double> published = rig.bus.FloatValues(0x1A49);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(std::isnan(published[0]));
}

TEST_F(ShipModelTest, Fit_RefusedInputsLeaveTheModelAsItWas)
{
    const Samples s = PlantSamples(1000, 2.0, 0.5);
    // A plant whose lift factor is below 0: its fit comes out negative and is logged rounded to
    // "-0.02".
    const Samples away = PlantSamples(1000, 2.0, -0.024);
    struct Case {
        const char* name;
        double ratio;
        std::vector<double> rudder;
        std::vector<double> rate;
        const char* reason;
    };
    const Case cases[] = {
        {"no sample", 2.0, {}, {}, "0 samples"},
        {"one sample pair", 2.0, {1.0}, {0.5}, "1 samples"},
        {"one rate beside many rudder angles", 2.0, s.rudder, {0.5}, "1 samples"},
        {"ratio infinite (stable rate of turn 0)", std::numeric_limits<double>::infinity(), s.rudder, s.rateOfTurn,
         "ratio inf"},
        {"ratio not a number", NAN, s.rudder, s.rateOfTurn, "ratio nan"},
        {"lift factor below 0 (a boat turning away from its rudder)", 2.0, away.rudder, away.rateOfTurn,
         "Rlf = -0.02"},
    };
    for (const Case& c : cases) {
        // Set again before each Make, so every case starts from the same stored F 3, lift factor
        // 0.3 and Tau 0.9.
        rig.config.Set(Section::cModel, Key::cModelF, "3.0");
        rig.config.Set(Section::cModel, Key::cModelRLF, "0.3");
        rig.config.Set(Section::cModel, Key::cModelTau, "0.9");
        ShipModel& m = Make();
        // Drops the writes made by the setup above, so only the fit's own writes would show.
        rig.config.TakeWrites();
        CapturedLog capture;
        // A refused fit returns false, logs the reason and leaves the getters at the stored
        // values.
        EXPECT_FALSE(m.CalculateShipModel(c.ratio, c.rudder, c.rate)) << c.name;
        const std::string log = capture.Take();
        EXPECT_THAT(log, HasSubstr(c.reason)) << c.name;
        EXPECT_THAT(log, HasSubstr("model not changed")) << c.name;
        EXPECT_EQ(m.GetF(), 3.0) << c.name;
        EXPECT_EQ(m.GetRlf(), 0.3) << c.name;
        EXPECT_EQ(m.GetTau(), 0.9) << c.name;
        EXPECT_THAT(rig.config.Writes(), IsEmpty()) << c.name;
        // No speed was stored, so the one publish is construction's 0.0. A refused fit publishes
        // nothing.
        EXPECT_THAT(rig.bus.FloatValues(0x1A49), ElementsAre(0.0)) << c.name;  // only the start-up one
    }
}

// The fit uses as many pairs as the shorter vector holds.
TEST_F(ShipModelTest, Fit_UnequalSampleVectorsUseTheShorter)
{
    const Samples s = PlantSamples(3000, 2.0, 0.5);
    ShipModel& truncated = Make();
    // Rudder 3000 samples long, rate cut to 2000.
    truncated.CalculateShipModel(2.0, s.rudder, std::vector<double>(s.rateOfTurn.begin(), s.rateOfTurn.begin() + 2000));
    const double fromTruncated = truncated.GetRlf();
    ShipModel& exact = Make();
    exact.CalculateShipModel(2.0, std::vector<double>(s.rudder.begin(), s.rudder.begin() + 2000),
                             std::vector<double>(s.rateOfTurn.begin(), s.rateOfTurn.begin() + 2000));
    // Equal to the bit with both vectors cut to 2000, so the extra rudder angles take no part in
    // the fit.
    EXPECT_EQ(fromTruncated, exact.GetRlf());
}
}  // namespace
