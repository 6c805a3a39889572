/*
 * Tests how RateOfTurn picks a rate: the configured source's stored value on field 0x0520 while it
 * is fresh, otherwise an estimate from recent headings, raising alarm 27 on that fallback and
 * clearing it when the source value returns, except when the pilot is the source. The fixture is
 * itself the SensorRig, so settings, store, alarms, bus and fake clock are members. Build must run
 * before Step: it writes the rotsource0 section and replaces the RateOfTurn, which starts an empty
 * heading history. Step feeds one heading and then moves the clock, so headings are spaced by the
 * step.
 */
#include "sensors/RateOfTurn.h"

#include "core/ConfigNames.h"
#include "support/FakeN2KDevices.h"
#include "support/SensorRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr unsigned cRateOfTurn = 0x0520;
constexpr int cRateEstimated = 27;

static_assert(std::has_virtual_destructor<RateOfTurnSource>::value,
              "sources are owned and destroyed through the base");

class RateOfTurnTest : public ::testing::Test, protected SensorRig {
protected:
    RateOfTurn& Build(const std::string& source, const std::string& key = "", const std::string& value = "")
    {
        config.Set("rotsource0", Key::cSource, source);
        if (!key.empty()) {
            config.Set("rotsource0", key, value);
        }
        rate = std::make_unique<RateOfTurn>(&config, &store, &alarms, &bus);
        return *rate;
    }
    // One heading task: the heading, then the clock moves on by `step`.
    double Step(double heading, std::chrono::microseconds step = 100ms)
    {
        // Preset to -999 so a call that sets nothing fails the check that found matches a finite
        // value.
        double value = -999.0;
        const bool found = rate->GetRateOfTurn(Angle(heading), value);
        EXPECT_EQ(found, std::isfinite(value));
        // The clock moves after the read, so the next call sees its heading one step later.
        clock.Advance(step);
        return value;
    }
    double Missing(std::chrono::milliseconds step = 100ms)
    {
        double value = -999.0;
        // A default Angle is an unset heading; the return value is not checked.
        rate->GetRateOfTurn(Angle(), value);
        clock.Advance(step);
        return value;
    }
    // The rate after a series of headings 100 ms apart.
    double RateAfter(const std::vector<double>& headings)
    {
        double value = std::nan("");
        for (const double heading : headings) {
            value = Step(heading);
        }
        return value;
    }

    std::unique_ptr<RateOfTurn> rate;
};

TEST_F(RateOfTurnTest, EstimateFollowsTheHeadingThroughNorthAndSouth)
{
    // Worked example: 350 to 10 through north is 20 degrees in four 100 ms steps, 50 deg/s; the
    // last case turns 420 degrees in 0.7 s, 600 deg/s, although its first and last headings differ
    // by only 60.
    const struct {
        std::vector<double> headings;
        double rate;
    } cases[] = {
        {{350, 355, 0, 5, 10}, 50.0},
        {{10, 5, 0, 355, 350}, -50.0},
        {{179.8, 179.9, 180.0, 180.1, 180.2}, 1.0},
        {{180.2, 180.1, 180.0, 179.9, 179.8}, -1.0},
        {{90, 90, 90}, 0.0},
        // More than half a turn within the window.
        {{0, 60, 120, 180, 240, 300, 0, 60}, 600.0},
    };
    for (const auto& c : cases) {
        Build("Autopilot");  // the pilot as source: always the estimate
        EXPECT_NEAR(RateAfter(c.headings), c.rate, 1e-9) << c.headings.front() << "..." << c.headings.back();
    }
}

TEST_F(RateOfTurnTest, SteadyNoisyHeadingNearSouthGivesASmallRate)
{
    Build("Autopilot");
    // A fixed seed keeps the noise sequence identical on every run.
    std::mt19937 random(20);
    std::uniform_real_distribution<double> noise(-0.3, 0.3);
    for (int task = 0; task < 100; ++task) {
        const double value = Step(180.0 + noise(random));
        if (task >= 9) {  // a second of samples
            EXPECT_LT(std::fabs(value), 1.0) << "task " << task;
        }
    }
}

TEST_F(RateOfTurnTest, TooFewSamplesGiveFalseAndNaN)
{
    Build("Autopilot");
    double value = 0.0;
    // Before any heading the estimate returns false and sets NaN.
    EXPECT_FALSE(rate->GetEstimatedRateOfTurn(value));
    EXPECT_TRUE(std::isnan(value));
    EXPECT_TRUE(std::isnan(Step(10.0)));
    EXPECT_TRUE(std::isnan(Missing()));  // an unset heading adds nothing

    // Two samples within the same millisecond.
    Build("Autopilot");
    // The second heading comes 500 µs after the first, inside the same millisecond, so no interval
    // can be measured.
    EXPECT_TRUE(std::isnan(Step(10.0, 500us)));
    EXPECT_TRUE(std::isnan(Step(20.0)));
    EXPECT_FALSE(rate->GetEstimatedRateOfTurn(value));
}

TEST_F(RateOfTurnTest, HistoryKeepsFiveSecondsAndEmptiesWithoutHeadings)
{
    Build("Autopilot");
    Step(10.0);
    // Headings at t and t + 100 ms, then the clock moves on to t + 5000 ms.
    Step(11.0, 4900ms);
    EXPECT_NEAR(Missing(100ms), 10.0, 1e-9);  // the first sample is exactly 5 s old
    EXPECT_TRUE(std::isnan(Missing(5s)));     // now it has gone
    EXPECT_TRUE(std::isnan(Missing()));
    Step(20.0);
    // The history refills from new headings: 1 degree in 100 ms is 10 deg/s.
    EXPECT_NEAR(Step(21.0), 10.0, 1e-9);
}

TEST_F(RateOfTurnTest, SourceValueUpTo1500MsOldElseTheEstimateWithAlarm27)
{
    // Instance 2 of NMEA0183 reads address 0x0C02; the alarm is raised beforehand so that its
    // clearing can be seen.
    Build("NMEA0183", Key::cInstance, "2");
    alarms.Error(eErrorYawRateEstimated, true);
    StoreFloat(0x0C02, cRateOfTurn, 3.5);
    // Twelve headings 100 ms apart, one degree each; the clock ends 1200 ms after the store.
    for (int task = 0; task < 12; ++task) {
        Step(100.0 + task);
    }
    // 1.2 s old.
    EXPECT_EQ(Step(112.0, 400ms), 3.5);
    EXPECT_FALSE(AlarmActive(cRateEstimated));
    // 1.6 s old: the estimate of the 1 deg per 100 ms line.
    EXPECT_NEAR(Step(116.0), 10.0, 1e-9);
    EXPECT_TRUE(AlarmActive(cRateEstimated));

    // A NaN stored value is not used even while fresh.
    StoreFloat(0x0C02, cRateOfTurn, std::nan(""));
    EXPECT_NEAR(Step(117.0), 10.0, 1e-9);
    EXPECT_TRUE(AlarmActive(cRateEstimated));
    StoreFloat(0x0C02, cRateOfTurn, -2.0);
    // A fresh finite value takes over again and clears the alarm.
    EXPECT_EQ(Step(118.0), -2.0);
    EXPECT_FALSE(AlarmActive(cRateEstimated));
}

TEST_F(RateOfTurnTest, StoredWithoutAgeingTheSourceValueStillAges)
{
    Build("NMEA0183", Key::cInstance, "2");
    // Stored with ages false, yet 1600 ms later it is not used; with one heading there is no
    // estimate, so the result is NaN while the alarm still rises.
    StoreFloatNotAgeing(0x0C02, cRateOfTurn, 3.5);
    clock.Advance(1600ms);
    EXPECT_TRUE(std::isnan(Step(10.0)));
    EXPECT_TRUE(AlarmActive(cRateEstimated));
}

TEST_F(RateOfTurnTest, PilotAsSourceNeverTouchesAlarm27)
{
    Build("Autopilot");
    // A value at 0x1F00 is not read when the pilot is the source.
    StoreFloat(0x1F00, cRateOfTurn, 4.0);
    EXPECT_TRUE(std::isnan(Step(10.0)));
    EXPECT_FALSE(AlarmActive(cRateEstimated));
    // With the pilot as source an alarm raised by hand stays raised.
    alarms.Error(eErrorYawRateEstimated, true);
    EXPECT_NEAR(Step(11.0), 10.0, 1e-9);
    EXPECT_TRUE(AlarmActive(cRateEstimated));
}

TEST_F(RateOfTurnTest, SourceTextChoosesTheAddressRead)
{
    // NMEA0183 instance 3 reads 0x0C03 and Processor reads 0x0F00 whatever its instance; every
    // other source text reads 0x1E00.
    const struct {
        const char* source;
        const char* key;
        const char* value;
        unsigned short address;
    } cases[] = {
        {"NMEA0183", Key::cInstance.c_str(), "3", 0x0C03},
        {"Processor", Key::cInstance.c_str(), "3", 0x0F00},
        {"Pilot Interface", "", "", 0x1E00},
        // Anything else is the pilot interface board's rate.
        {"Fastnet", Key::cFastnetNode.c_str(), "5", 0x1E00},
        {"Wind", "", "", 0x1E00},
        {"gyro compass", "", "", 0x1E00},
        {"", "", "", 0x1E00},
    };
    // Each decoy holds 99, so reading any address but the expected one fails the check; the
    // expected address is then overwritten with 1.5.
    const unsigned short decoys[] = {0x0C03, 0x0F00, 0x1E00, 0x0B05, 0x0BFF, 0x0500};
    for (const auto& c : cases) {
        for (const unsigned short decoy : decoys) {
            StoreFloat(decoy, cRateOfTurn, 99.0);
        }
        StoreFloat(c.address, cRateOfTurn, 1.5);
        // Values were stored before Build, so they are still fresh at the first Step.
        Build(c.source, c.key, c.value);
        EXPECT_EQ(Step(10.0), 1.5) << '"' << c.source << '"';
    }
}

TEST_F(RateOfTurnTest, Nmea2000SourceFollowsTheDeviceAndReadsNothingWhenItIsGone)
{
    FakeN2KDevices devices;
    StoreFloat(0x0D00, cRateOfTurn, 9.0);  // some other device at address 0
    StoreFloat(0x0D07, cRateOfTurn, 7.0);
    Build("N2K", Key::cUniqueId, "4711");
    // Device 4711 placed at address 7 maps to 0x0D07.
    devices.Place(4711, 7);
    EXPECT_EQ(Step(10.0), 7.0);
    devices.Remove(4711);
    // With the device gone neither 0x0D07 nor 0x0D00 is read, leaving the estimate: 10 to 11 in
    // 100 ms, 10 deg/s.
    EXPECT_NEAR(Step(11.0), 10.0, 1e-9);  // the estimate
    EXPECT_TRUE(AlarmActive(cRateEstimated));
}

TEST_F(RateOfTurnTest, ReloadOnRateAndAllNoticesRebuildsAndClearsAlarm27)
{
    StoreFloat(0x0C01, cRateOfTurn, 1.0);
    StoreFloat(0x0C02, cRateOfTurn, 2.0);
    Build("NMEA0183", Key::cInstance, "1");
    EXPECT_EQ(Step(10.0), 1.0);

    config.Set("rotsource0", Key::cInstance, "2");
    alarms.Error(eErrorYawRateEstimated, true);
    // Notice 1 does not rebuild: the alarm stays and instance 1 is still read.
    bus.DeliverConfigNotice(1);
    EXPECT_TRUE(AlarmActive(cRateEstimated));
    EXPECT_EQ(Step(11.0), 1.0);
    // Notice 24 rebuilds with instance 2 and clears the alarm.
    bus.DeliverConfigNotice(24);
    EXPECT_FALSE(AlarmActive(cRateEstimated));
    EXPECT_EQ(Step(12.0), 2.0);

    config.Set("rotsource0", Key::cInstance, "1");
    // Notice 31 rebuilds as well, back to instance 1.
    bus.DeliverConfigNotice(31);
    EXPECT_EQ(Step(13.0), 1.0);
}

}  // namespace
