// The wind module: choosing the active input, reading it, and turning a
// wind-angle demand into a heading demand.
#include "sensors/WindData.h"

#include "core/ConfigNames.h"
#include "sensors/CalculatedWindData.h"
#include "support/FakeN2KDevices.h"
#include "support/SensorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// The helpers below return this value when a getter fails, so tests can compare against it with
// EXPECT_EQ.
constexpr double cNoValue = -12345.0;

class WindDataTest : public ::testing::Test {
protected:
    // Builds the module once and keeps it. Resetting the pointer forces a rebuild from the current
    // settings, which some tests use instead of a config notice.
    WindData& Module()
    {
        if (!module) {
            module = std::make_unique<WindData>(&rig.config, &rig.store, &rig.alarms, &rig.bus);
        }
        return *module;
    }
    void Set(int input, const std::string& key, const std::string& value)
    {
        rig.config.Set("windsource" + std::to_string(input), key, value);
    }
    double ApparentAngle()
    {
        Angle angle;
        return Module().GetApparentWindAngle(angle) ? angle.Degrees() : cNoValue;
    }
    double TrueAngle()
    {
        Angle angle;
        return Module().GetTrueWindAngle(angle) ? angle.Degrees() : cNoValue;
    }
    // Delivers the four fixed values of a masthead reading for one instance. The tests read the
    // published items right after this call.
    void MastheadPhases(int instance)
    {
        DataItem item(static_cast<eSenderId>(5), static_cast<eSenderInstance>(instance), eLinkGeneral, nullptr,
                      eConfigNone);
        item.AddIntegerDataElement(F(0x0330), 1000, true);
        item.AddIntegerDataElement(F(0x0331), 1000, true);
        item.AddIntegerDataElement(F(0x0332), 2000, true);
        item.AddIntegerDataElement(F(0x0333), 1100, true);
        rig.bus.Deliver(item);
    }
    // Packed addresses the published items came from.
    std::vector<int> PublishedFrom()
    {
        std::vector<int> senders;
        for (const DataItem& item : rig.bus.Items()) {
            senders.push_back(item.SenderAddress());
        }
        return senders;
    }

    SensorRig rig;
    FakeN2KDevices devices;
    std::unique_ptr<WindData> module;
};

// "Wind:2" gives 2, and a text with no number after the colon gives 0. "Wind: 3 cups" gives 3, so
// a leading space and trailing text are accepted. The overflowing number gives 0, and "Wind
// Board:1:2" gives 1, the number after the first colon. All four instances are delivered, and only
// the configured one may publish, under 0x0500 | instance.
TEST_F(WindDataTest, MastheadInstanceComesFromTheSourceText)
{
    struct Case {
        const char* source;
        int instance;
    };
    const Case cases[] = {{"Wind:2", 2}, {"wind", 0}, {"Wind:x", 0}, {"Wind: 3 cups", 3},
                          {"Wind:99999999999", 0}, {"Wind Board:1:2", 1}};
    for (const Case& c : cases) {
        Set(0, Key::cSource, c.source);
        module.reset();
        Module();
        rig.bus.Clear();
        for (int instance : {0, 1, 2, 3}) {
            MastheadPhases(instance);
        }
        const std::vector<int> senders = PublishedFrom();
        // Guards against the loop below passing on an empty list.
        ASSERT_FALSE(senders.empty()) << c.source;
        for (int sender : senders) {
            EXPECT_EQ(sender, 0x0500 | c.instance) << c.source;
        }
    }
}

// Each kind of source reads a differently packed address. The value 99 at 0x0D00 is set so that a
// source wrongly reading address 0 would be seen.
TEST_F(WindDataTest, SourceKindsReadTheirDevices)
{
    rig.StoreAngle(0x0F00, 0x1302, 11.0);   // processor unit
    rig.StoreAngle(0x0B07, 0x1302, 22.0);   // Fastnet node 7
    rig.StoreAngle(0x0C03, 0x1302, 33.0);   // NMEA 0183 port 3
    rig.StoreAngle(0x0D2A, 0x1302, 44.0);   // NMEA 2000 device at 0x2A
    rig.StoreAngle(0x0D00, 0x1302, 99.0);   // whatever holds address 0
    // Puts unique id 777, the one set for input 0, at bus address 0x2A.
    devices.Place(777, 0x2A);
    struct Case {
        const char* source;
        const char* node;
        double angle;
    };
    // A Fastnet node of 0 reads node 7, while node 8 reads nothing. NMEA0183 takes its port from
    // the instance, 3. NMEA2000 finds its address through the unique id.
    const Case cases[] = {
        {"Processor", "", 11.0}, {"Fastnet", "7", 22.0}, {"Fastnet", "0", 22.0},  // any node
        {"Fastnet", "8", cNoValue}, {"NMEA0183", "", 33.0}, {"NMEA2000", "", 44.0},
        {"Pilot", "", cNoValue}, {"", "", cNoValue},
    };
    Set(0, Key::cInstance, "3");
    Set(0, Key::cUniqueId, "777");
    for (const Case& c : cases) {
        Set(0, Key::cSource, c.source);
        Set(0, Key::cFastnetNode, c.node);
        module.reset();
        EXPECT_EQ(ApparentAngle(), c.angle) << c.source << " " << c.node;
    }
}

// Address 0 holds every value, but id 777 is not on the bus, so all getters fail and write NaN.
// That differs from a missing source, which leaves the arguments as they were. Once the device is
// placed, the same module reads address 0 without a rebuild.
TEST_F(WindDataTest, Nmea2000DeviceNotOnTheBusReadsNothing)
{
    rig.StoreAngle(0x0D00, 0x1302, 99.0);
    rig.StoreFloat(0x0D00, 0x1300, 9.0);
    rig.StoreAngle(0x0D00, 0x1322, 98.0);
    rig.StoreFloat(0x0D00, 0x1320, 8.0);
    Set(0, Key::cSource, "N2K");
    Set(0, Key::cUniqueId, "777");
    Angle angle(5.0);
    double knots = 5.0;
    EXPECT_FALSE(Module().GetApparentWindAngle(angle));
    EXPECT_TRUE(std::isnan(angle.Degrees()));
    EXPECT_FALSE(Module().GetApparentWindSpeed(knots));
    EXPECT_TRUE(std::isnan(knots));
    EXPECT_FALSE(Module().GetTrueWindAngle(angle));
    EXPECT_FALSE(Module().GetTrueWindSpeed(knots));
    EXPECT_TRUE(std::isnan(knots));

    devices.Place(777, 0);  // now it really is at address 0
    EXPECT_EQ(ApparentAngle(), 99.0);
    EXPECT_TRUE(Module().GetTrueWindSpeed(knots));
    EXPECT_EQ(knots, 8.0);
}

// The true angle is the direction minus the pilot heading: 20 − 50 = −30, wrapped to 330. A
// heading 4000 ms old is still used, but a direction 1501 ms old is not, and neither case raises
// an alarm.
TEST_F(WindDataTest, FastnetTrueWindAngleFromDirectionAndHeading)
{
    Set(0, Key::cSource, "Fastnet");
    Set(0, Key::cFastnetNode, "7");
    rig.StoreAngle(0x0B07, 0x1322, 150.0);  // not used for Fastnet
    rig.StoreAngle(0x0B07, 0x1325, 20.0);
    EXPECT_EQ(TrueAngle(), cNoValue);  // no heading yet
    rig.StoreAngle(cPilotSenderAddress, 0x1500, 50.0, 4000);
    EXPECT_EQ(TrueAngle(), 330.0);
    rig.StoreAngle(0x0B07, 0x1325, 20.0, 1501);
    EXPECT_EQ(TrueAngle(), cNoValue);
    EXPECT_TRUE(rig.ActiveAlarms().empty());
}

// The module is built once, and later cases rely on notice 30 to rebuild it. Matching ignores
// case. A leading space, a missing number or a number beyond the configured inputs falls back to
// input 0. Nine inputs allow windsource2.
TEST_F(WindDataTest, ActiveInputFromDefault)
{
    rig.StoreAngle(0x0F00, 0x1302, 10.0);
    struct Case {
        const char* inputs;   // nullptr: absent
        const char* defaultText;
        int input;
    };
    const Case cases[] = {
        {nullptr, "windsource0", 0}, {"0", "WINDSOURCE0", 0}, {"2", "WindSource1", 1},
        {"2", "windsource3", 0},  // not configured: back to the first input
        {"4", "windsource3", 3}, {"4", "windsource", 0}, {"4", "", 0}, {"4", " windsource2", 0},
        {"9", "windsource2", 2},
    };
    for (const Case& c : cases) {
        if (c.inputs) {
            rig.config.Set(Section::cSettings, Key::cWindInputs, c.inputs);
        }
        rig.config.Set(Section::cWind, Key::cDefault, c.defaultText);
        // Only the expected input reads a device that has a value.
        for (int input = 0; input < 4; ++input) {
            // The other inputs read a Fastnet node that has no stored values, so only the expected
            // input can give 10.
            Set(input, Key::cSource, input == c.input ? "Processor" : "Fastnet");
        }
        rig.bus.DeliverConfigNotice(30);
        Module();
        EXPECT_EQ(ApparentAngle(), 10.0) << (c.inputs ? c.inputs : "absent") << " " << c.defaultText;
    }
}

// Notice 31 also rebuilds the inputs. An unmatched default goes back to input 0 rather than
// keeping input 1, which reads NMEA 0183 port 0 at 0x0C00.
TEST_F(WindDataTest, UnmatchedDefaultSelectsTheFirstInputAgain)
{
    rig.config.Set(Section::cSettings, Key::cWindInputs, "2");
    Set(0, Key::cSource, "Processor");
    Set(1, Key::cSource, "NMEA0183");
    rig.StoreAngle(0x0F00, 0x1302, 10.0);
    rig.StoreAngle(0x0C00, 0x1302, 20.0);
    rig.config.Set(Section::cWind, Key::cDefault, "windsource1");
    EXPECT_EQ(ApparentAngle(), 20.0);
    rig.config.Set(Section::cWind, Key::cDefault, "windsource7");
    rig.bus.DeliverConfigNotice(31);
    EXPECT_EQ(ApparentAngle(), 10.0);
}

// Notice 11 keeps the old source. Notice 30 rebuilds the inputs with "Depth", which reads nothing.
TEST_F(WindDataTest, ReloadsOnWindAndAllNoticesOnly)
{
    Set(0, Key::cSource, "Processor");
    rig.StoreAngle(0x0F00, 0x1302, 10.0);
    EXPECT_EQ(ApparentAngle(), 10.0);
    Set(0, Key::cSource, "Depth");
    rig.bus.DeliverConfigNotice(11);
    EXPECT_EQ(ApparentAngle(), 10.0);
    rig.bus.DeliverConfigNotice(30);
    EXPECT_EQ(ApparentAngle(), cNoValue);
}

// A source that is not a wind source fails every read without writing to the arguments.
TEST_F(WindDataTest, NoSourceLeavesArgumentsUntouched)
{
    Set(0, Key::cSource, "Wind Speed");  // a speed board: no wind source
    Angle angle(42.0);
    double knots = 4.2;
    CalculatedWindData record;
    EXPECT_FALSE(Module().GetApparentWindAngle(angle));
    EXPECT_FALSE(Module().GetTrueWindAngle(angle));
    EXPECT_FALSE(Module().GetApparentWindSpeed(knots));
    EXPECT_FALSE(Module().GetTrueWindSpeed(knots));
    EXPECT_FALSE(Module().CalculateWindData(record));
    EXPECT_EQ(angle.Degrees(), 42.0);
    EXPECT_EQ(knots, 4.2);
}

// After three rebuilds the subscription count is unchanged, so each rebuild drops the old masthead
// subscription. The masthead unit still answers afterwards.
TEST_F(WindDataTest, RebuildReplacesTheMastheadSubscription)
{
    Set(0, Key::cSource, "Wind:1");
    Module();
    const std::size_t subscriptions = rig.bus.SubscriptionCount();
    for (int i = 0; i < 3; ++i) {
        rig.bus.DeliverConfigNotice(30);
    }
    EXPECT_EQ(rig.bus.SubscriptionCount(), subscriptions);
    rig.bus.Clear();
    MastheadPhases(1);
    EXPECT_FALSE(rig.bus.Items().empty());
}

// Heading demand -----------------------------------------------------------

struct Inputs {
    double direction = 200;                                    // 0x1327, the true wind direction; NaN: absent
    double trueSpeed = std::numeric_limits<double>::quiet_NaN();  // 0x1320
    double boatSpeed = std::numeric_limits<double>::quiet_NaN();  // 0x1202
    double trueAngle = std::numeric_limits<double>::quiet_NaN();  // 0x1322
    // Lets each test choose between a missing field and a stored NaN, which give the same alarms.
    bool storeNaN = false;   // store the NaNs instead of leaving the fields out
};

struct Outcome {
    double heading;
    // The alarms are compared as an ordered list, so both their order and their count matter.
    std::vector<int> alarms;
};

// One fresh module and store per case: alarms latch.
Outcome Demand(const Inputs& in, double demand, ePilotMode mode, double heading = 100)
{
    // A new rig per call keeps alarms latched by one case out of the next. The heading defaults to
    // 100.
    SensorRig rig;
    const auto store = [&](unsigned field, double value, bool angle) {
        if (std::isnan(value) && !in.storeNaN) {
            return;
        }
        if (angle) {
            rig.StoreAngle(cPilotSenderAddress, field, value);
        } else {
            rig.StoreFloat(cPilotSenderAddress, field, value);
        }
    };
    store(0x1327, in.direction, true);
    store(0x1320, in.trueSpeed, false);
    store(0x1202, in.boatSpeed, false);
    store(0x1322, in.trueAngle, true);
    WindData wind(&rig.config, &rig.store, &rig.alarms, &rig.bus);
    const Angle result = wind.CalculateHeadingDemand(Angle(heading), SignedAngle(demand), mode);
    return {result.Degrees(), rig.ActiveAlarms()};
}

// Apparent cases follow true angle = demand + asin(boat speed·sin(demand)/true wind speed), and
// heading = direction − true angle. For example, 3, 6 and 25 give asin(0.8452) = 57.697, so the
// heading is 200 − 82.697. A demand of 40 gives 1.2856, which is above 1, so the heading holds at
// 100 with alarm 81. A demand of −29.9 gives about −85.544, so the heading is about 315.443. A
// stopped boat or a calm wind steers the demand itself, 200 − 25 = 175. Missing inputs hold the
// heading and raise alarms 9, 6 or 10.
TEST(WindHeadingDemand, Cases)
{
    struct Case {
        const char* name;
        Inputs in;
        double demand;
        ePilotMode mode;
        double heading;
        std::vector<int> alarms;
    };
    const std::vector<int> none;
    const double nan = std::nan("");
    const Case cases[] = {
        {"true wind", {30}, 45, ePilotModeTrueWind, 345, none},
        {"true wind, no direction", {nan}, 45, ePilotModeTrueWind, 100, none},
        {"true wind, NaN direction", {nan, 3, 6, 60, true}, 45, ePilotModeTrueWind, 100, none},
        {"apparent, NaN direction", {nan, 3, 6, 60, true}, 25, ePilotModeApparentWind, 100, none},
        {"apparent, no direction", {nan, 10, 4, 30}, 45, ePilotModeApparentWind, 100, none},
        {"outside the reachable sector", {200, 4, 6, 110}, 30, ePilotModeApparentWind, 100, {81}},
        {"outside, to port", {200, 4, 6, -110}, -30, ePilotModeApparentWind, 100, {81}},
        {"slower than the wind", {200, 10, 4, 30}, 40, ePilotModeApparentWind, 200 - 54.899, none},
        {"faster, demand reachable", {200, 3, 6, 60}, 25, ePilotModeApparentWind, 200 - 82.697, none},
        {"faster, demand beyond the sine rule", {200, 3, 6, 60}, 40, ePilotModeApparentWind, 100, {81}},
        {"faster, demand on the other branch", {200, 3, 6, 60}, -160, ePilotModeApparentWind, 100, {81}},
        {"faster, demand just reachable", {200, 3, 6, 60}, -29.9, ePilotModeApparentWind, 315.443, none},
        {"no true wind speed", {200, nan, 6, 60}, 25, ePilotModeApparentWind, 100, {9}},
        {"no boat speed", {200, 3, nan, 60}, 25, ePilotModeApparentWind, 100, {6}},
        {"no true wind angle", {200, 3, 6, nan}, 25, ePilotModeApparentWind, 100, {10}},
        {"NaN true wind speed", {200, nan, 6, 60, true}, 25, ePilotModeApparentWind, 100, {9}},
        {"NaN boat speed", {200, 3, nan, 60, true}, 25, ePilotModeApparentWind, 100, {6}},
        {"NaN true wind angle", {200, 3, 6, nan, true}, 25, ePilotModeApparentWind, 100, {10}},
        {"boat stopped", {200, 3, 0, 60}, 25, ePilotModeApparentWind, 175, none},
        {"calm", {200, 0, 6, 60}, 25, ePilotModeApparentWind, 175, none},
        // A true wind angle of 300 is 60 to port, inside the sector.
        {"port wind angle stored 0..360", {200, 4, 6, 300}, -30, ePilotModeApparentWind, 278.590, none},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Demand(c.in, c.demand, c.mode);
        EXPECT_NEAR(outcome.heading, c.heading, 1e-3) << c.name;
        EXPECT_EQ(outcome.alarms, c.alarms) << c.name;
    }
}

TEST(WindHeadingDemand, NonFiniteDemandHoldsTheHeading)
{
    for (const ePilotMode mode : {ePilotModeTrueWind, ePilotModeApparentWind}) {
        const Outcome outcome = Demand({200, 3, 6, 60}, std::nan(""), mode);
        EXPECT_EQ(outcome.heading, 100) << mode;
        EXPECT_TRUE(outcome.alarms.empty());
    }
}

TEST(WindHeadingDemand, NeverNaNForAFiniteHeading)
{
    SensorRig rig;
    WindData wind(&rig.config, &rig.store, &rig.alarms, &rig.bus);
    int checked = 0;
    for (const double trueSpeed : {0.5, 3.0, 6.0, 6.000001, 20.0}) {
        for (const double boatSpeed : {0.5, 3.0, 6.0, 12.0}) {
            for (double trueAngle = -180; trueAngle <= 180; trueAngle += 15) {
                rig.StoreAngle(cPilotSenderAddress, 0x1327, 250);
                rig.StoreFloat(cPilotSenderAddress, 0x1320, trueSpeed);
                rig.StoreFloat(cPilotSenderAddress, 0x1202, boatSpeed);
                rig.StoreAngle(cPilotSenderAddress, 0x1322, trueAngle);
                for (double demand = -180; demand <= 180; demand += 0.5) {
                    const Angle result = wind.CalculateHeadingDemand(Angle(123.0), SignedAngle(demand),
                                                                     ePilotModeApparentWind);
                    ASSERT_TRUE(std::isfinite(result.Degrees()))
                        << "W " << trueSpeed << " V " << boatSpeed << " T " << trueAngle << " demand " << demand;
                    ++checked;
                }
            }
        }
    }
    // Guards against the loops running far fewer cases than intended.
    EXPECT_GT(checked, 100000);
}

}  // namespace
