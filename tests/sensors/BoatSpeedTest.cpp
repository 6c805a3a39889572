// Boat speed: the one configured input, its kinds of source, and the paddle
// wheel's pulse-rate estimator.
#include "sensors/BoatSpeed.h"

#include "core/ConfigNames.h"
#include "support/FakeN2KDevices.h"
#include "support/SensorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t cMidday = 43200000;
constexpr int64_t cDayMs = 86400000;
constexpr double cNoValue = -12345.0;

class BoatSpeedTest : public ::testing::Test {
protected:
    BoatSpeedTest()
    {
        rig.SetTimeOfDay(cMidday);
        rig.StoreFloat(0x0F00, 0x0202, 1.5);   // processor unit
        rig.StoreFloat(0x0B05, 0x0202, -2.5);  // Fastnet node 5
        rig.StoreFloat(0x0C02, 0x0202, 3.5);   // NMEA 0183 port 2
        rig.StoreFloat(0x0D17, 0x0202, 5.0);   // NMEA 2000 device at address 0x17
        rig.StoreFloat(0x0D00, 0x0202, 9.9);   // whatever holds address 0
        rig.StoreFloat(cPilotSenderAddress, 0x0103, 6.5);
        devices.Place(0x1234, 0x17);
    }

    void Set(const std::string& key, const std::string& value) { rig.config.Set("speedsource0", key, value); }
    BoatSpeed& Module()
    {
        if (!module) {
            module = std::make_unique<BoatSpeed>(&rig.config, &rig.store, &rig.bus);
        }
        return *module;
    }
    // The module's answer; cNoValue when it gave false.
    double Speed()
    {
        double knots = 0.0;
        return Module().GetBoatSpeed(knots) ? knots : cNoValue;
    }

    // One report of the paddle wheel's board (sender 1), our clock set to
    // the board's time of day plus `ourLeadMs`.
    void Pulse(int64_t boardTimeMs, int count, int instance = 1, int64_t ourLeadMs = 0)
    {
        Module();
        rig.SetTimeOfDay(boardTimeMs + ourLeadMs);
        DataItem item(static_cast<eSenderId>(1), static_cast<eSenderInstance>(instance), eLinkGeneral, nullptr,
                      eConfigNone);
        item.AddIntegerDataElement(F(0x0200), static_cast<int>(boardTimeMs % cDayMs), true);
        item.AddIntegerDataElement(F(0x0201), count, true);
        rig.bus.Deliver(item);
    }
    // `pulses` reports `stepMs` apart from `start`, one new pulse each.
    void EvenPulses(int64_t start, int pulses, int stepMs)
    {
        for (int i = 0; i < pulses; ++i) {
            Pulse(start + i * stepMs, 500 + i);
        }
    }
    double SpeedAt(int64_t timeOfDayMs)
    {
        rig.SetTimeOfDay(timeOfDayMs);
        return Speed();
    }
    void UsePaddleWheel(const char* window = "1000", const char* calibration = "1.04")
    {
        Set(Key::cSource, "Speed:1");
        Set(Key::cPulseEstimatorInterval, window);
        Set(Key::cPulseCalibrationFactor, calibration);
    }

    SensorRig rig;
    FakeN2KDevices devices;
    std::unique_ptr<BoatSpeed> module;
};

TEST_F(BoatSpeedTest, SourceTextChoosesTheSource)
{
    struct Case {
        const char* source;
        const char* node;
        const char* instance;
        double speed;                   // cNoValue: no source
        unsigned short publishedFrom;   // paddle wheels publish under their address; 0 none
    };
    const Case cases[] = {
        {"Processor", "", "", 1.5, 0},
        {"Pilot", "", "", 0.0, 0},  // fixed speed, none configured
        {"Pilot Interface", "", "", cNoValue, 0},
        {"Speed:2", "", "", 0.0, 0x0102},
        {"Depth", "", "", 0.0, 0x0200},
        {"Wind", "", "", cNoValue, 0},
        {"", "", "", cNoValue, 0},
        {"Fastnet", "5", "", 2.5, 0},  // magnitude of -2.5
        {"nmea0183", "", "2", 3.5, 0},
        {"NMEA0183", "", "258", 3.5, 0},  // low 8 bits
    };
    for (const Case& c : cases) {
        Set(Key::cSource, c.source);
        Set(Key::cFastnetNode, c.node);
        Set(Key::cInstance, c.instance);
        module.reset();
        rig.bus.Clear();
        EXPECT_EQ(Speed(), c.speed) << c.source;
        const std::vector<DataItem> items = rig.bus.Items();
        if (c.publishedFrom == 0) {
            EXPECT_TRUE(items.empty()) << c.source;
        } else {
            ASSERT_EQ(items.size(), 1u) << c.source;
            EXPECT_EQ(items[0].SenderAddress(), c.publishedFrom) << c.source;
            EXPECT_EQ(items[0].m_linkId, eLinkPilot);
        }
    }
}

TEST_F(BoatSpeedTest, UseSogOverridesTheSource)
{
    Set(Key::cSource, "Fastnet");
    Set(Key::cFastnetNode, "5");
    Set(Key::cUseSoG, "true");
    EXPECT_EQ(Speed(), 6.5);
    rig.clock.Advance(std::chrono::milliseconds(5001));
    EXPECT_EQ(Speed(), cNoValue);
}

TEST_F(BoatSpeedTest, OnlySpeedsourceZeroIsBuiltAndActive)
{
    rig.config.Set(Section::cSettings, Key::cSpeedInputs, "3");
    rig.config.Set(Section::cSpeed, Key::cDefault, "speedsource2");
    Set(Key::cSource, "Processor");
    rig.config.Set("speedsource1", Key::cSource, "Fastnet");
    rig.config.Set("speedsource2", Key::cSource, "Fastnet");
    EXPECT_EQ(Speed(), 1.5);
}

TEST_F(BoatSpeedTest, FixedSpeed)
{
    struct Case {
        const char* setting;  // nullptr: absent
        double speed;
    };
    const Case cases[] = {{nullptr, 0.0}, {"-3.5", 3.5}, {"7", 7.0}, {"nan", cNoValue}, {"inf", cNoValue}};
    Set(Key::cSource, "Pilot");
    for (const Case& c : cases) {
        if (c.setting) {
            Set(Key::cFixedBoatSpeed, c.setting);
        }
        module.reset();
        EXPECT_EQ(Speed(), c.speed) << (c.setting ? c.setting : "absent");
    }
}

TEST_F(BoatSpeedTest, CalibratedLogs)
{
    struct Case {
        const char* source;
        const char* factor;
        double speed;
    };
    const Case cases[] = {
        {"N2K", "1.1", 5.5}, {"N2K", "nan", 5.0}, {"N2K", "", 5.0},
        {"NMEA0183", "2", 7.0}, {"NMEA0183", "-inf", 3.5},
    };
    Set(Key::cUniqueId, "4660");  // 0x1234
    Set(Key::cInstance, "2");
    for (const Case& c : cases) {
        Set(Key::cSource, c.source);
        Set(Key::cCalibrationFactor, c.factor);
        module.reset();
        EXPECT_NEAR(Speed(), c.speed, 1e-12) << c.source << " x " << c.factor;
    }
}

TEST_F(BoatSpeedTest, Nmea2000DeviceNotOnTheBusReadsNothing)
{
    Set(Key::cSource, "N2K");
    Set(Key::cUniqueId, "4660");
    EXPECT_NEAR(Speed(), 5.0, 1e-12);
    devices.Remove(0x1234);
    double knots = 0.0;
    EXPECT_FALSE(Module().GetBoatSpeed(knots));  // not the 9.9 at address 0
    EXPECT_TRUE(std::isnan(knots));
    devices.Place(0x1234, 0x17);
    EXPECT_NEAR(Speed(), 5.0, 1e-12);
}

TEST_F(BoatSpeedTest, StaleOrBadLogValuesGiveFalseAndNaN)
{
    Set(Key::cSource, "Processor");
    rig.StoreFloat(0x0F00, 0x0202, 1.5, 1501);
    double knots = 0.0;
    EXPECT_FALSE(Module().GetBoatSpeed(knots));
    EXPECT_TRUE(std::isnan(knots));
    rig.StoreFloat(0x0F00, 0x0202, std::nan(""));
    EXPECT_FALSE(Module().GetBoatSpeed(knots));
    rig.StoreFloat(0x0F00, 0x0202, 1.5, 1500);
    EXPECT_TRUE(Module().GetBoatSpeed(knots));
}

TEST_F(BoatSpeedTest, ReloadsOnSpeedAndAllNoticesOnly)
{
    Set(Key::cSource, "Processor");
    EXPECT_EQ(Speed(), 1.5);
    Set(Key::cSource, "nmea0183");
    Set(Key::cInstance, "2");
    rig.bus.DeliverConfigNotice(30);
    EXPECT_EQ(Speed(), 1.5);
    rig.bus.DeliverConfigNotice(11);
    EXPECT_EQ(Speed(), 3.5);
    Set(Key::cSource, "Wind");
    rig.bus.DeliverConfigNotice(31);
    EXPECT_EQ(Speed(), cNoValue);
}

TEST_F(BoatSpeedTest, PaddleWheel_EstimatesThePulseRate)
{
    struct Case {
        const char* name;
        const char* window;
        // Reports as (board time after the start, running count).
        std::vector<std::pair<int, int>> reports;
        int askedAt;  // ms after the start
        double speed;
        double frequency;
    };
    const Case cases[] = {
        // 21 pulses evenly over the last 800 ms: 20 / 0.8 / 1.04.
        {"even", "1000", {}, 800, 20 / 0.8 / 1.04, 25.0},
        // 3 pulses over 0.4 s, the oldest 1.2 s old: they have slowed, b wins.
        {"slowed", "1500", {{0, 10}, {200, 11}, {400, 12}}, 1200, 3 / 1.2 / 1.04, 3 / 1.2},
        // One pulse in the window, the last interval 0.25 s: w wins.
        {"one pulse", "1000", {{0, 10}, {250, 11}}, 1150, 1 / 1.04, 1.0},
        // The running count wraps: 65530 to 4 is 10 new pulses, 11 in all.
        {"count wraps", "1000", {{0, 65530}, {500, 4}}, 500, 10 / 0.5 / 1.04, 10 / 0.5},
    };
    for (const Case& c : cases) {
        UsePaddleWheel(c.window);
        module.reset();
        if (c.reports.empty()) {
            EvenPulses(cMidday, 21, 40);
        }
        for (const auto& report : c.reports) {
            Pulse(cMidday + report.first, report.second);
        }
        rig.bus.Clear();
        EXPECT_NEAR(SpeedAt(cMidday + c.askedAt), c.speed, 1e-9) << c.name;
        const std::vector<double> frequencies = rig.bus.FloatValues(0x0204);
        ASSERT_EQ(frequencies.size(), 1u) << c.name;
        EXPECT_NEAR(frequencies[0], c.frequency, 1e-9) << c.name;
        EXPECT_NEAR(rig.bus.FloatValues(0x0202).at(0), c.speed, 1e-9) << c.name;
    }
}

TEST_F(BoatSpeedTest, PaddleWheel_SpeedIsLimitedTo100KnotsButNotTheFrequency)
{
    UsePaddleWheel("1000", "1.0");
    Pulse(cMidday, 100);
    Pulse(cMidday + 100, 113);  // 14 pulses, 13 intervals in 0.1 s
    EXPECT_NEAR(Speed(), 100.0, 1e-12);
    EXPECT_NEAR(rig.bus.FloatValues(0x0204).back(), 130.0, 1e-9);
    EXPECT_NEAR(rig.bus.FloatValues(0x0202).back(), 100.0, 1e-12);
}

TEST_F(BoatSpeedTest, PaddleWheel_HoldsThenTimesOut)
{
    struct Case {
        int stepMs;
        int pulses;
        // (ms after the last pulse, expected speed; -1 for the moving speed)
        std::vector<std::pair<int, double>> asks;
    };
    const double slow = 1 / 0.8 / 1.04;  // two pulses 800 ms apart
    const Case cases[] = {
        // Timeout 1600 ms: the speed is held while no pulse lies in the window.
        {800, 3, {{0, slow}, {1000, slow}, {1300, slow}, {1600, slow}, {1601, 0.0}, {3000, 0.0}}},
        // Timeout 200 ms: 0 as soon as the last pulse leaves the window.
        {100, 11, {{0, -1}, {999, 1 / 1.04}, {1000, 0.0}}},
    };
    for (const Case& c : cases) {
        UsePaddleWheel();
        module.reset();
        EvenPulses(cMidday, c.pulses, c.stepMs);
        const int64_t last = cMidday + (c.pulses - 1) * c.stepMs;
        for (const auto& ask : c.asks) {
            const double speed = SpeedAt(last + ask.first);
            if (ask.second >= 0) {
                EXPECT_NEAR(speed, ask.second, 1e-9) << c.stepMs << " ms apart, asked " << ask.first;
            }
        }
    }
}

TEST_F(BoatSpeedTest, PaddleWheel_MidnightChangesNothing)
{
    // The same reports around midday and around midnight, board and our clock alike.
    const int offsets[] = {0, 100, 400, 900, 1000, 1100, 1300, 1500};
    std::vector<double> speeds[2];
    const int64_t starts[2] = {cMidday - 100, cDayMs - 100};
    for (int run = 0; run < 2; ++run) {
        UsePaddleWheel();
        module.reset();
        Pulse(starts[run], 7);
        Pulse(starts[run] + 200, 8);  // 86,399,900 then 100 the next day
        for (int offset : offsets) {
            speeds[run].push_back(SpeedAt(starts[run] + 200 + offset));
        }
    }
    EXPECT_EQ(speeds[0], speeds[1]);
    EXPECT_GT(speeds[1][0], 0.0);
    EXPECT_GT(speeds[1][3], 0.0);  // one pulse in the window, the interval across midnight
}

TEST_F(BoatSpeedTest, PaddleWheel_BoardAndOurClockPassMidnightApart)
{
    // 21 pulses from 100 ms before the board's midnight; our clock behind,
    // level with or ahead of the board's.
    for (const int ourLeadMs : {-400, 0, 400}) {
        UsePaddleWheel();
        module.reset();
        for (int i = 0; i < 21; ++i) {
            Pulse(cDayMs - 100 + i * 40, 600 + i, 1, ourLeadMs);
        }
        EXPECT_NEAR(Speed(), 20 / 0.8 / 1.04, 1e-9) << ourLeadMs;
    }
}

TEST_F(BoatSpeedTest, PaddleWheel_CorruptBoardTimesDoNotPoisonLaterReadings)
{
    UsePaddleWheel();
    Module();
    for (const int64_t corrupt : {int64_t(-5), int64_t(90000000), int64_t(-2147483647), int64_t(2147483647)}) {
        rig.SetTimeOfDay(cMidday);
        DataItem item(static_cast<eSenderId>(1), static_cast<eSenderInstance>(1), eLinkGeneral, nullptr,
                      eConfigNone);
        item.AddIntegerDataElement(F(0x0200), static_cast<int>(corrupt), true);
        item.AddIntegerDataElement(F(0x0201), 499, true);
        rig.bus.Deliver(item);
        const double speed = Speed();
        EXPECT_TRUE(std::isfinite(speed) && speed >= 0.0) << corrupt;
    }
    EvenPulses(cMidday + 5000, 21, 40);
    EXPECT_NEAR(Speed(), 20 / 0.8 / 1.04, 1e-9);
    // Held and timed out as after any pulses 40 ms apart (timeout 80 ms).
    EXPECT_NEAR(SpeedAt(cMidday + 5800 + 1000), 0.0, 1e-12);
}

TEST_F(BoatSpeedTest, PaddleWheel_AFirstPulseHasNoIntervalYet)
{
    // The record before the first one is empty: no interval, so no speed.
    UsePaddleWheel();
    Pulse(cMidday, 77);
    EXPECT_EQ(SpeedAt(cMidday + 100), 0.0);
    EXPECT_EQ(SpeedAt(cMidday + 999), 0.0);
}

TEST_F(BoatSpeedTest, PaddleWheel_BadSettingsUseTheDefaults)
{
    struct Case {
        const char* window;
        const char* calibration;
    };
    const Case cases[] = {{"0", "1.04"}, {"-200", "1.04"}, {"1000", "0"}, {"1000", "-1.04"}, {"1000", "nan"},
                          {"1000", "inf"}};
    for (const Case& c : cases) {
        UsePaddleWheel(c.window, c.calibration);
        module.reset();
        rig.bus.Clear();
        EvenPulses(cMidday, 21, 40);
        EXPECT_NEAR(Speed(), 20 / 0.8 / 1.04, 1e-9) << c.window << " " << c.calibration;
        EXPECT_NEAR(rig.bus.FloatValues(0x0204).back(), 25.0, 1e-9) << c.window << " " << c.calibration;
    }
}

TEST_F(BoatSpeedTest, PaddleWheel_IgnoresOtherInstancesAndIncompleteReports)
{
    UsePaddleWheel();
    for (int i = 0; i < 21; ++i) {
        Pulse(cMidday + i * 40, 500 + i, 2);
    }
    DataItem timeOnly(static_cast<eSenderId>(1), static_cast<eSenderInstance>(1), eLinkGeneral, nullptr, eConfigNone);
    timeOnly.AddIntegerDataElement(F(0x0200), static_cast<int>(cMidday + 800), true);
    rig.bus.Deliver(timeOnly);
    EXPECT_EQ(Speed(), 0.0);
}

TEST_F(BoatSpeedTest, PaddleWheel_ReloadStartsAgain)
{
    UsePaddleWheel();
    EvenPulses(cMidday, 21, 40);
    EXPECT_NEAR(Speed(), 20 / 0.8 / 1.04, 1e-9);
    const int unsubscribed = rig.bus.UnsubscribeCount();
    rig.bus.DeliverConfigNotice(11);
    EXPECT_GT(rig.bus.UnsubscribeCount(), unsubscribed);
    EXPECT_EQ(Speed(), 0.0);
    // The first report of the new source counts one pulse, whatever its count.
    Pulse(cMidday + 900, 9000);
    Pulse(cMidday + 1000, 9001);
    EXPECT_NEAR(Speed(), 1 / 0.1 / 1.04, 1e-9);
}

}  // namespace
