/*
 * Checks the text GNSS produces for a coordinate. ToString takes decimal degrees, while
 * ToNMEAString takes packed degrees and minutes (5030.25 is 50 degrees 30.25 minutes). Both write
 * zero-padded degrees (two digits for latitude, three for longitude), the &deg; entity,
 * zero-padded minutes and a hemisphere letter taken from the sign.
 */
#include "sensors/GNSS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {
struct CoordinateCase {
    double value;
    bool latitude;
    const char* text;
};

TEST(GNSSFormat, ToString_DegreesAndMinutes)
{
    // For example, -33.8569 has 0.8569 x 60 = 51.414 minutes, and a negative latitude gives S.
    const CoordinateCase cases[] = {
        {50.5, true, "50&deg;0030.000N"},
        {-1.25, false, "001&deg;0015.000W"},
        {-0.5, false, "000&deg;0030.000W"},  // the sign survives a zero degree part
        {-33.8569, true, "33&deg;0051.414S"},
        {0.0, false, "000&deg;0000.000E"},
        {0.0, true, "00&deg;0000.000N"},
        {179.99, false, "179&deg;0059.400E"},
        {5.0 + 5.5 / 60.0, true, "05&deg;0005.500N"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GNSS::ToString(c.value, c.latitude), c.text) << c.value;
    }
}

TEST(GNSSFormat, ToNMEAString_DegreesAndMinutes)
{
    const CoordinateCase cases[] = {
        {5030.25, true, "50&deg;030.25N"},
        {12030.5, false, "120&deg;030.50E"},
        {-5030.25, true, "50&deg;030.25S"},
        {-30.5, false, "000&deg;030.50W"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GNSS::ToNMEAString(c.value, c.latitude), c.text) << c.value;
    }
}

TEST(GNSSFormat, MinutesThatRoundTo60CarryIntoTheDegrees)
{
    // Minutes are rounded before the degrees are fixed. 50.9999999 gives 59.999994 minutes, which
    // rounds to 60.000 and becomes 51 degrees 0 minutes.
    const CoordinateCase degreeCases[] = {
        {50.9999999, true, "51&deg;0000.000N"},
        {-50.9999999, true, "51&deg;0000.000S"},
        {0.99999999, false, "001&deg;0000.000E"},
        {-179.9999999, false, "180&deg;0000.000W"},
        {50.99998, true, "50&deg;0059.999N"},  // 59.9988 still prints as 59.999
    };
    for (const auto& c : degreeCases) {
        EXPECT_EQ(GNSS::ToString(c.value, c.latitude), c.text) << c.value;
    }
    const CoordinateCase nmeaCases[] = {
        {5059.999, true, "51&deg;000.00N"},
        {-1759.996, false, "018&deg;000.00W"},
        {5059.994, true, "50&deg;059.99N"},
    };
    for (const auto& c : nmeaCases) {
        EXPECT_EQ(GNSS::ToNMEAString(c.value, c.latitude), c.text) << c.value;
    }
}

TEST(GNSSFormat, NonFiniteValuesAreNotApplicable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(GNSS::ToString(nan, true), "n/a");
    EXPECT_EQ(GNSS::ToString(-inf, false), "n/a");
    EXPECT_EQ(GNSS::ToNMEAString(nan, false), "n/a");
    // Far outside any coordinate still writes digits, not an overflowed integer.
    EXPECT_EQ(GNSS::ToString(1e12, false), "1000000000000&deg;0000.000E");
}
}  // namespace
