/*
 * Tests for an angle value type and its free reduction helpers, each case driving the code with
 * chosen degrees or sine and cosine parts and checking the result with GoogleTest. An angle built
 * from degrees shifts them by one turn at most, and the result need not land in [0, 360). An angle
 * built from parts works out and stores its degrees when they are asked for, and the same holds
 * for parts from degrees. An unset angle fails its getters without touching their outputs, and it
 * spreads through arithmetic.
 */
#include "core/Angle.h"

#include "core/DegreeRange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
// Used both as a non-finite input and as a starting value for outputs, so a passing check shows
// the getter wrote something.
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();

struct DegreesCase {
    double input;
    double expected;
};

TEST(Angle, DegreeConstructorWrapsOnce)
{
    // Only one turn is added or removed, so 720 gives 360 and -400 gives -40, while 360 and -360
    // both give 0.
    const DegreesCase cases[] = {
        {-90.0, 270.0}, {360.0, 0.0}, {360.5, 0.5}, {720.0, 360.0}, {-400.0, -40.0},
        {0.0, 0.0},     {359.9, 359.9}, {-360.0, 0.0}, {-0.5, 359.5},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(Angle(c.input).Degrees(), c.expected) << "input " << c.input;
    }
    EXPECT_TRUE(std::isnan(Angle(cNaN).Degrees()));
}

TEST(Angle, UnsetAngleHasNothingToGive)
{
    Angle unset;
    // The outputs start at marked values so the checks below show that a failed getter leaves them
    // unchanged.
    double degrees = 12.0;
    double sinePart = 1.0;
    double cosinePart = 2.0;
    EXPECT_FALSE(unset.GetAngle(degrees));
    EXPECT_FALSE(unset.GetCartesian(sinePart, cosinePart));
    EXPECT_EQ(degrees, 12.0);
    EXPECT_EQ(sinePart, 1.0);
    EXPECT_EQ(cosinePart, 2.0);
    EXPECT_FALSE(unset.IsSet());
    EXPECT_TRUE(std::isnan(unset.RoundAngle_360(eTwoDecimalPlaces)));
    EXPECT_TRUE(std::isnan(unset.RoundAngle_180(eTwoDecimalPlaces)));
    EXPECT_EQ(unset.to_string(), "nan");
}

TEST(Angle, GetAngleFromCartesianPartsIsNotWrapped)
{
    const struct {
        double sinePart;
        double cosinePart;
        double expected;
    } cases[] = {{1.0, 0.0, 90.0}, {-1.0, 0.0, -90.0}, {0.0, -1.0, 180.0}};
    for (const auto& c : cases) {
        Angle angle(c.sinePart, c.cosinePart);
        double degrees = cNaN;
        ASSERT_TRUE(angle.GetAngle(degrees));
        EXPECT_NEAR(degrees, c.expected, 1e-12);
        EXPECT_NEAR(angle.Degrees(), c.expected, 1e-12) << "the degrees are cached";
    }
}

TEST(Angle, GetCartesianFillsTheCacheFromDegrees)
{
    Angle angle(30.0);
    // An angle built from degrees has no parts until GetCartesian computes and stores them.
    EXPECT_TRUE(std::isnan(angle.SinePart()));
    double sinePart = cNaN;
    double cosinePart = cNaN;
    ASSERT_TRUE(angle.GetCartesian(sinePart, cosinePart));
    EXPECT_NEAR(sinePart, 0.5, 1e-12);
    EXPECT_NEAR(cosinePart, std::sqrt(3.0) / 2.0, 1e-12);
    EXPECT_NEAR(angle.SinePart(), 0.5, 1e-12);
}

TEST(Angle, ArithmeticWrapsOnceButPlusEqualsDoesNot)
{
    EXPECT_DOUBLE_EQ((Angle(350.0) + 20.0).Degrees(), 10.0);
    EXPECT_DOUBLE_EQ((Angle(10.0) - 20.0).Degrees(), 350.0);
    EXPECT_DOUBLE_EQ((Angle(350.0) + Angle(20.0)).Degrees(), 10.0);
    EXPECT_DOUBLE_EQ((Angle(10.0) - Angle(20.0)).Degrees(), 350.0);
    // 300 + 500 = 800 drops one turn to 440, the same single step the constructor takes.
    EXPECT_DOUBLE_EQ((Angle(300.0) + 500.0).Degrees(), 440.0);

    Angle sum(350.0);
    // Compound addition does not wrap: 350 + 20 stays 370, and adding another 10 gives 380.
    sum += 20.0;
    EXPECT_DOUBLE_EQ(sum.Degrees(), 370.0);
    sum += Angle(10.0);
    EXPECT_DOUBLE_EQ(sum.Degrees(), 380.0);

    // An unset operand on either side leaves the result unset.
    EXPECT_FALSE((Angle() + Angle(10.0)).IsSet());
    EXPECT_FALSE((Angle(10.0) - Angle()).IsSet());

    // A new angle from degrees carries no stale Cartesian parts.
    Angle withParts(0.0);
    double s = 0.0;
    double c = 0.0;
    withParts.GetCartesian(s, c);
    EXPECT_TRUE(std::isnan((withParts + 90.0).SinePart()));
}

struct RoundCase {
    double degrees;
    eDecimalPlaces places;
    double expected;
};

TEST(Angle, RoundAngle360)
{
    // Rounding happens before the reduction, so 359.996 becomes 360.00 and then 0. The static form
    // also reduces more than one turn (720 gives 0).
    const RoundCase cases[] = {
        {359.996, eTwoDecimalPlaces, 0.0},
        {-0.4, eOneDecimalPlace, 359.6},
        {359.5, eZeroDecimalPlaces, 0.0},
        {12.345, eTwoDecimalPlaces, 12.35},
        {370.0, eZeroDecimalPlaces, 10.0},
        {720.0, eZeroDecimalPlaces, 0.0},
    };
    for (const auto& c : cases) {
        double value = c.degrees;
        Angle::RoundAngle_360(value, c.places);
        EXPECT_NEAR(value, c.expected, 1e-9) << c.degrees;
    }
    // The member form on degrees the constructor has wrapped once.
    EXPECT_NEAR(Angle(-0.4).RoundAngle_360(eOneDecimalPlace), 359.6, 1e-9);
    EXPECT_NEAR(Angle(359.996).RoundAngle_360(eTwoDecimalPlaces), 0.0, 1e-9);
}

TEST(Angle, RoundAngle180)
{
    // The half turn stays at +180: -180 and -540 give 180, 180.004 rounds to 180.00 and stays
    // there, and 180.5 crosses over to -179.5.
    const RoundCase cases[] = {
        {270.0, eZeroDecimalPlaces, -90.0},
        {-180.0, eZeroDecimalPlaces, 180.0},
        {180.004, eTwoDecimalPlaces, 180.0},
        {190.0, eZeroDecimalPlaces, -170.0},
        {-540.0, eZeroDecimalPlaces, 180.0},
        {360.0, eZeroDecimalPlaces, 0.0},
        {-0.04, eOneDecimalPlace, 0.0},
        {180.5, eOneDecimalPlace, -179.5},
        {539.0, eZeroDecimalPlaces, 179.0},
    };
    for (const auto& c : cases) {
        double value = c.degrees;
        Angle::RoundAngle_180(value, c.places);
        EXPECT_NEAR(value, c.expected, 1e-9) << c.degrees;
    }
    EXPECT_DOUBLE_EQ(Angle(-180.0).RoundAngle_180(eZeroDecimalPlaces), 180.0);
    EXPECT_DOUBLE_EQ(Angle(270.0).RoundAngle_180(eZeroDecimalPlaces), -90.0);
}

TEST(Angle, RoundingLeavesNonFiniteValuesAlone)
{
    // NaN and infinity pass through all three rounding calls still non-finite.
    for (double value : {cNaN, std::numeric_limits<double>::infinity()}) {
        double a = value;
        double b = value;
        double c = value;
        Angle::Round(a, eOneDecimalPlace);
        Angle::RoundAngle_360(b, eOneDecimalPlace);
        Angle::RoundAngle_180(c, eOneDecimalPlace);
        EXPECT_EQ(std::isnan(a), std::isnan(value));
        EXPECT_EQ(std::isinf(b), std::isinf(value));
        EXPECT_EQ(std::isinf(c), std::isinf(value));
    }
}

TEST(Angle, RoundIsHalfAwayFromZero)
{
    // Ties move away from zero in both signs: 2.25 gives 2.3 and -2.5 gives -3. The value 0.125 is
    // exact in binary, so it rounds up to 0.13.
    const RoundCase cases[] = {
        {2.25, eOneDecimalPlace, 2.3}, {-2.25, eOneDecimalPlace, -2.3}, {2.5, eZeroDecimalPlaces, 3.0},
        {-2.5, eZeroDecimalPlaces, -3.0}, {1.005, eTwoDecimalPlaces, 1.0},  // 100.49999... in binary
        {0.125, eTwoDecimalPlaces, 0.13},
    };
    for (const auto& c : cases) {
        double value = c.degrees;
        Angle::Round(value, c.places);
        EXPECT_NEAR(value, c.expected, 1e-12) << c.degrees;
    }
    EXPECT_EQ(Angle::GetMultiplier(eOneDecimalPlace), 10);
    EXPECT_EQ(Angle::GetMultiplier(eTwoDecimalPlaces), 100);
    EXPECT_EQ(Angle::GetMultiplier(eZeroDecimalPlaces), 1);
    // A decimal-places value outside the named ones gets multiplier 1, the same as zero places.
    EXPECT_EQ(Angle::GetMultiplier(static_cast<eDecimalPlaces>(7)), 1);
}

TEST(Angle, ToStringHasFourDecimals)
{
    EXPECT_EQ(Angle(90.0).to_string(), "90.0000");
    EXPECT_EQ(Angle(-0.5).to_string(), "359.5000");
    Angle negativeNaN;
    // The unset angle plus a negated NaN still prints as plain "nan", with no sign.
    negativeNaN += -cNaN;
    EXPECT_EQ(negativeNaN.to_string(), "nan");
}
// The handlers' reduction of a received angle: any number of turns, the sign
// kept (the degree constructor would give 190 for -170), the half turn at +180.
TEST(Angle, SignedAngleIn180ReducesAnyTurnAndKeepsTheSign)
{
    // Sample reductions: 725 gives 5, 359.5 gives -0.5, and 3600.25 loses ten turns to give 0.25.
    const DegreesCase cases[] = {
        {0.0, 0.0},      {-170.0, -170.0}, {190.0, -170.0}, {180.0, 180.0},  {-180.0, 180.0},
        {540.0, 180.0},  {-540.0, 180.0},  {725.0, 5.0},    {-725.0, -5.0},  {359.5, -0.5},
        {1e-13, 1e-13},  {-1e-13, -1e-13}, {3600.25, 0.25},
    };
    for (const auto& c : cases) {
        const Angle angle = SignedAngleIn180(c.input);
        EXPECT_NEAR(angle.Degrees(), c.expected, 1e-9) << c.input;
    }
    // A non-finite input gives an unset angle, not one holding NaN.
    const double notFinite[] = {cNaN, std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
    for (const double input : notFinite) {
        EXPECT_FALSE(SignedAngleIn180(input).IsSet()) << input;
    }
}

// The one reduction into (-180, 180] that every caller uses: the half turn
// at +180, any number of turns, exact (no pass through [0, 360), which would
// round a tiny negative value to 0 or move one near -180).
TEST(Angle, DegreesIn180ReducesExactly)
{
    // Exact equality is checked, so -1e-20 must come back unchanged, and -3599.75 + 3600 gives
    // 0.25.
    const DegreesCase cases[] = {
        {0.0, 0.0},       {180.0, 180.0},   {-180.0, 180.0}, {540.0, 180.0},     {-540.0, 180.0},
        {185.0, -175.0},  {-190.0, 170.0},  {725.0, 5.0},    {-725.0, -5.0},     {359.5, -0.5},
        {-1e-20, -1e-20}, {1e-20, 1e-20},   {-1e-13, -1e-13}, {-179.99999999999997, -179.99999999999997},
        {3600.25, 0.25},  {-3599.75, 0.25},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DegreesIn180(c.input), c.expected) << c.input;
    }
    // Negative zero keeps its sign bit and is not turned into +0.
    EXPECT_TRUE(std::signbit(DegreesIn180(-0.0)));
    for (const double input : {cNaN, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
        // Unlike SignedAngleIn180, this helper returns NaN for a non-finite input, because its
        // result is a plain double.
        EXPECT_TRUE(std::isnan(DegreesIn180(input))) << input;
    }
}

TEST(Angle, FiniteDegreesOnlyForAFiniteAngle)
{
    // This angle is built only from parts, so its stored degrees are NaN until they are worked
    // out.
    const Angle fromParts(1.0, 0.0);
    const struct {
        Angle angle;
        bool finite;
        double degrees;
    } cases[] = {
        {Angle(90.0), true, 90.0},
        {SignedAngle(-30.0), true, -30.0},
        {fromParts, true, 90.0},
        {Angle(), false, 0.0},
        {SignedAngle(std::numeric_limits<double>::infinity()), false, 0.0},
        {Angle(cNaN, 1.0), false, 0.0},
    };
    for (const auto& c : cases) {
        // The output starts at 7.0, and it is compared only in the finite cases. A false return is
        // checked by its result alone.
        double degrees = 7.0;
        EXPECT_EQ(FiniteDegrees(c.angle, degrees), c.finite) << c.degrees;
        if (c.finite) {
            EXPECT_NEAR(degrees, c.degrees, 1e-12);
        }
    }
    // FiniteDegrees got 90 from the parts but did not store it in the const angle passed in.
    EXPECT_TRUE(std::isnan(fromParts.Degrees())) << "the caller's angle is left as it was";
}
}  // namespace
