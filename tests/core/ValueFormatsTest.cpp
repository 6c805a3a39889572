#include "app/OVPilot.h"
#include "core/Angle.h"
#include "core/Clock.h"
#include "core/DataElement.h"
#include "core/ValueTextHooks.h"
#include "fastnet/FastnetMenus.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double cInf = std::numeric_limits<double>::infinity();

eFieldId Field(unsigned id)
{
    return static_cast<eFieldId>(id);
}

std::string FloatText(unsigned field, double value)
{
    return FloatDataElement(Field(field), value, Clock::Steady(), true).ToString();
}

std::string IntText(unsigned field, int value)
{
    return IntegerDataElement(Field(field), value, Clock::Steady(), true).ToString();
}

struct FloatCase {
    unsigned field;
    double value;
    const char* text;
};

TEST(ValueFormats, NumberFormats_Table)
{
    const FloatCase cases[] = {
        // Default: clamp 0.0001, width 10, 4 decimals; also a Fastnet channel without its sender.
        {0x0106, 1.5, "    1.5000"},
        {0x0106, -0.00004, "    0.0000"},
        {0x7041, 1.5, "    1.5000"},
        {0x1B10, -2.25, "   -2.2500"},
        // Speeds.
        {0x0202, -0.004, "   0.00 kt"},
        {0x0202, 5.5, "   5.50 kt"},
        {0x2742, -12.5, " -12.50 kt"},
        {0x1315, -0.004, "0.00 kt"},
        {0x1232, 1.26, "  1.3 kt"},
        {0x1232, -0.05, "  0.0 kt"},
        {0x0304, 3.0, "   3.00 m/s"},
        {0x1316, 3.0, "3.00 m/s"},
        {0x0205, 12.5, "  12.50 kph"},
        {0x0204, 0.04, "0.0 Hz"},
        {0x2642, 12.34, "12.3 Hz"},
        // Bearings: zero fill to 6.
        {0x0500, 359.996, "360.00&deg;T"},
        {0x0500, 0.0, "000.00&deg;T"},
        {0x0500, 5.3, "005.30&deg;T"},
        {0x0500, -0.004, "000.00&deg;T"},
        {0x2541, 123.456, "123.46&deg;T"},
        {0x0501, 5.3, "005.30&deg;M"},
        {0x2542, 270.0, "270.00&deg;M"},
        // Angles.
        {0x1302, -0.004, "0.00&deg;"},
        {0x1302, -45.5, "-45.50&deg;"},
        {0x0307, 12.5, "12.50&deg;"},
        {0x0711, -0.05, "0.0&deg;"},
        {0x0711, 3.26, "3.3&deg;"},
        {0x1A10, -12.34, "-12.3&deg;"},
        {0x0502, -3.5, "03.50&deg;W"},
        {0x0502, 12.25, "12.25&deg;E"},
        {0x1502, 0.0, "00.00&deg;E"},
        {0x0520, 1.5, "1.50&deg;/s"},
        {0x1A48, -0.009, "0.00&deg;/s"},
        {0x0765, 1.54, "1.5&deg;/s"},
        // Temperatures: Celsius and Fahrenheit pad after the sign.
        {0x0700, 5.3, "05.3&deg;C"},
        {0x0700, -5.3, "-5.3&deg;C"},
        {0x0700, -0.05, "00.0&deg;C"},
        {0x1705, 21.5, "21.5&deg;C"},
        {0x0701, -5.3, "-05.3&deg;F"},
        {0x0701, 41.5, "041.5&deg;F"},
        {0x0730, 45.66, "45.7&deg;C"},
        {0x1B22, 5.0, "5.0&deg;C"},
        // Barometer in bar on 0x0720, millibars elsewhere.
        {0x0720, 1.0132, "1013.2 mb"},
        {0x1720, 998.5, " 998.5 mb"},
        {0x1722, -0.05, "   0.0 mb"},
        // Electrical.
        {0x0751, 0.05, "0.00g"},
        {0x0751, 1.234, "1.23g"},
        {0x1836, -12.34, "12.3V"},
        {0x0322, 3.3, "3.3V"},
        {0x1811, 2.5, "   2.50V"},
        {0x1834, -0.001, "   0.00V"},
        {0x1835, 4.5, "   4.50mA"},
        {0x1837, -1.54, "1.5A"},
        {0x1838, -10.26, "10.3W"},
        // Plain, percent, datum.
        {0x1A00, 1.5, "   1.50"},
        {0x0985, -0.004, "   0.00"},
        {0x1555, 1.5, "1.50"},
        {0x1553, -0.004, "0.00%"},
        {0x0404, 0.5, "   0.50 m"},
        // Depth: no-depth marker and non-numbers show dashes.
        {0x0402, -1000000000.0, "----"},
        {0x0402, cNaN, "----"},
        {0x1402, -cInf, "----"},
        {0x0402, 5.0, "5.00Ft"},
        {0x0403, cInf, "----"},
        {0x1403, 2.5, "2.50Fthm"},
        // Distances: metres up to 2 nautical miles.
        {0x0122, 3704.0, "3704.00 m"},
        {0x0122, 3705.0, "2.00 nm"},
        {0x1173, -0.004, "0.00 m"},
        {0x1212, 0.0005, "0.00 nm"},
        {0x1223, 12.5, "12.50 nm"},
        // Cross-track error in nautical miles, steer letter by sign.
        {0x0120, -1852.0, "   1.00R"},
        {0x0120, 1852.0, "   1.00L"},
        {0x0120, cNaN, "n/a"},
        // Time differences.
        {0x1148, 60.0, "60.000 secs"},
        {0x1148, 61.0, "1.017 mins"},
        {0x1149, 3600.0, "60.000 mins"},
        {0x1150, 7200.0, "2.000 hours"},
        {0x1176, -3660.0, "-1.017 hours"},
        {0x1176, -0.0004, "0.000 secs"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FloatText(c.field, c.value), c.text) << "field 0x" << std::hex << c.field << " value " << c.value;
    }
}

struct IntCase {
    unsigned field;
    int value;
    const char* text;
};

TEST(ValueFormats, IntegerAndStateFormats_Table)
{
    const IntCase cases[] = {
        {0x5100, 42, "42"},
        {0x0412, -3, "-3"},
        {0x0805, -512, "512 (0-1023)"},
        {0x0330, INT_MIN, "2147483648"},
        {0x0811, -7, "7"},
        {0x0142, 15, "15 m"},
        {0x114A, 2, "2 hr"},
        {0x1147, 90061, "01:01:01"},
        {0x0127, 0, "00:00:00"},
        {0x0133, 1, "02/1/1970"},
        {0x0133, 20000, "04/10/2024"},
        {0x0133, 65536 + 1, "02/1/1970"},  // days are 16 bits
        {0x1160, 0x0A0B0C, "101112"},
        {static_cast<unsigned>(0x1160), static_cast<int>(0xFF0A0B0Cu), "101112"},
        {0x1160, 0x053B4A, "055914"},  // each byte on its own, modulo 60
        {0x5120, 90061, "1d 01:01:01"},
        {0x5120, 59, "0d 00:00:59"},
        {0x5132, 0x0105, "Ldr Ver: 1.05"},
        {0x5132, 0xFFFF, "No Ldr Info"},
        {0x5201, 0, "Log Closed"},
        {0x5203, 12, "Rows Logged: 12"},
        {0x1A14, 1, "AUTO"},
        {0x1A14, 0, "STBY"},
        {0x1A14, -1, "AUTO"},
        {0x1A1A, 2, "OK"},
        {0x1A1A, 1, "COMMISSION"},
        {0x1A1A, 0, "OFF"},
        {0x1A20, 3, "Logging"},
        {0x1A20, 4, "Logging to USB"},
        {0x1A20, 99, "Inactive"},
        {0x1A20, -1, "Inactive"},
        {0x1A40, 1, "OK"},
        {0x1A40, 0, "Not Done"},
        {0x1A50, 1, "True Wind"},
        {0x1A50, -2, "Rudder Timing"},
        {0x1A50, 3, "Apparent Wind"},
        {0x1A50, 4, "Unknown Mode"},
        {0x1A51, 0, "No Heartbeat"},
        {0x1A51, 1, "Heartbeat Detected"},
        {0x1B00, 1, "OK"},
        {0x1B00, 2, "Not Configured"},
        {0x14FF, 5, "5"},
        {0x14FF, 0, "No Alarm"},
        {0x0303, 32767, "n/a"},
        {0x0303, 45, "45.00&deg;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IntText(c.field, c.value), c.text) << "field 0x" << std::hex << c.field << " value " << std::dec
                                                      << c.value;
    }
}

TEST(ValueFormats, IntegerFormatsReadRoundedFloats)
{
    EXPECT_EQ(FloatText(0x5100, 2.5), "3");
    EXPECT_EQ(FloatText(0x1A14, 0.4), "STBY");
}

TEST(ValueFormats, DatesAndCoordinates)
{
    OVPilot::InstallValueTexts();
    const double instant = 1796083200.0 + 3661.7;  // 2026-12-01 01:01:01.7 UTC
    EXPECT_EQ(FloatText(0x1145, instant), "01:01:01  1 Dec 2026");
    EXPECT_EQ(FloatText(0x1142, instant), "01:01:01  1 Dec 2026");
    EXPECT_EQ(FloatText(0x1144, instant), "2026-12-01");
    // A value no time stamp can hold is not converted.
    EXPECT_EQ(FloatText(0x1145, cNaN), "n/a");
    EXPECT_EQ(FloatText(0x1144, 1e300), "n/a");

    EXPECT_EQ(FloatText(0x0100, 50.5), "50&deg;0030.000N");
    EXPECT_EQ(FloatText(0x2041, -33.8569), "33&deg;0051.414S");
    EXPECT_EQ(FloatText(0x0101, -1.25), "001&deg;0015.000W");
    EXPECT_EQ(FloatText(0x1121, 0.0), "000&deg;0000.000E");
    EXPECT_EQ(FloatText(0x0110, 5030.25), "50&deg;030.25N");
    EXPECT_EQ(FloatText(0x0111, 12030.5), "120&deg;030.50E");
}

TEST(ValueFormats, ElementKinds)
{
    const auto now = Clock::Steady();
    EXPECT_EQ(AngleDataElement(Field(0x0500), Angle(359.996), now, true).ToString(), "360.00&deg;T");
    // A text element keeps its text whatever its field's number format.
    EXPECT_EQ(MetaDataElement(Field(0x0500), "<b>text</b>", now, true).ToString(), "<b>text</b>");
    EXPECT_EQ(RawDataElement({1, 2}, now, true).ToString(), "n/a");
}

// An unset value (a NaN float, an unset angle) reads "n/a" in every format,
// never as a number or "nan", also through the integer formats; depths keep
// their own "----".
TEST(ValueFormats, UnsetValues_ReadNotAvailableInEveryFormat)
{
    OVPilot::InstallValueTexts();
    const FastnetMenus channels(nullptr);
    const auto now = Clock::Steady();
    const unsigned fields[] = {
        0x0106,  // default
        0x0103,  // knots
        0x0104,  // true bearing
        0x0105,  // magnetic bearing
        0x0303,  // raw wind angle
        0x0711,  // angle, one decimal
        0x0502,  // variation
        0x0520,  // rate of turn
        0x0702,  // temperature
        0x0720,  // barometer
        0x0120,  // cross-track error
        0x0122,  // waypoint distance
        0x0125,  // no format of its own
        0x0126,
        0x0127,  // time of day, an integer format
        0x0133,  // date from a day count
        0x0142,  // metres, an integer format
        0x0146,
        0x1146,  // date and time
        0x0100,  // latitude
        0x012E,  // longitude
        0x0110,  // NMEA latitude
        0x5120,  // uptime
        0x1A14,  // a state
    };
    for (const unsigned field : fields) {
        SCOPED_TRACE(field);
        EXPECT_EQ(FloatText(field, cNaN), "n/a");
        EXPECT_EQ(AngleDataElement(Field(field), Angle(), now, true).ToString(), "n/a");
        EXPECT_EQ(FloatDataElement(Field(field), cNaN, now, true).ToString(0x0D28), "n/a");
    }
    EXPECT_EQ(FloatText(0x0402, cNaN), "----");
    // A Fastnet channel value, whichever node sent it.
    EXPECT_EQ(FloatDataElement(Field(0x7041), cNaN, now, true).ToString(0x0B01), "n/a");
    EXPECT_EQ(FloatDataElement(Field(0x7041), cNaN, now, true).ToString(0x3001), "n/a");
    const MetaDataElement text(Field(0x7041), "text", now, true);
    EXPECT_EQ(static_cast<const DataElement&>(text).ToString(0x0B01), "text");
}

TEST(ValueFormats, SenderAwareText_FastnetChannels)
{
    OVPilot::InstallValueTexts();
    const FastnetMenus channels(nullptr);  // loads the built-in channel table
    const auto now = Clock::Steady();
    const IntegerDataElement depth(Field(0x7041), 7, now, true);
    EXPECT_EQ(depth.ToString(0x0B01), "7");    // node 1 sends channel 0x41 as a plain integer
    EXPECT_EQ(depth.ToString(0x0B05), "0.7");  // any other node: the default tenths
    const IntegerDataElement clock(Field(0x70DC), 0x01090507, now, true);
    EXPECT_EQ(clock.ToString(0x0B05), "09:05:07");
    // Sender 0x30 sends channels as plain numbers: 4 significant digits, width 10.
    EXPECT_EQ(FloatDataElement(Field(0x7041), 1.23456, now, true).ToString(0x3001), "     1.235");
    EXPECT_EQ(FloatDataElement(Field(0x7041), -0.00005, now, true).ToString(0x3001), "         0");
    EXPECT_EQ(FloatDataElement(Field(0x7041), 123456.0, now, true).ToString(0x3001), " 1.235e+05");
    // Outside the channel range the sender changes nothing.
    EXPECT_EQ(FloatDataElement(Field(0x0202), -0.004, now, true).ToString(0x0B01), "   0.00 kt");
    EXPECT_EQ(FloatDataElement(Field(0x6FFF), 1.5, now, true).ToString(0x0B01), "    1.5000");
    const MetaDataElement text(Field(0x0500), "text", now, true);
    EXPECT_EQ(static_cast<const DataElement&>(text).ToString(0x0B01), "text");
}
// Core alone knows no coordinate or Fastnet formatter: until the application
// installs them, such values read as plain numbers.
TEST(ValueFormats, WithoutInstalledFormatters_CoordinatesAndChannelsArePlainNumbers)
{
    ValueTextHooks::SetCoordinateTexts(nullptr, nullptr);
    ValueTextHooks::SetChannelText(nullptr);
    const auto now = Clock::Steady();
    EXPECT_EQ(FloatText(0x0100, 50.5), "   50.5000");
    EXPECT_EQ(FloatText(0x0101, -1.25), "   -1.2500");
    EXPECT_EQ(FloatText(0x0110, 5030.25), " 5030.2500");
    EXPECT_EQ(FloatText(0x0111, 12030.5), "12030.5000");
    EXPECT_EQ(IntegerDataElement(Field(0x7041), 7, now, true).ToString(0x0B05), "    7.0000");
    EXPECT_EQ(IntegerDataElement(Field(0x70DC), 0x01090507, now, true).ToString(0x0B05), "17368327.0000");

    OVPilot::InstallValueTexts();
    EXPECT_EQ(FloatText(0x0100, 50.5), "50&deg;0030.000N");
    EXPECT_EQ(FloatText(0x0111, 12030.5), "120&deg;030.50E");
}
}  // namespace
