/*
 * Exercises the rudder module through a test rig that supplies its configuration, data store,
 * error handler and message bus. Each fixture test builds a Rudder with Make after setting any
 * calibration. It then drives the rudder by changing settings and delivering a config notice, or
 * by delivering drive-unit feedback items. Checks cover the returned angles and limits and the
 * items and alarms that appear on the bus. Together the tests pin down feedback interpolation,
 * validation boundaries, demand limiting per pilot mode, staleness of stored feedback, and the
 * rate and acceleration estimates.
 */
#include "control/Rudder.h"

#include "ControlRig.h"
#include "config/ConfigManagerImplementation.h"
#include "core/DampingManagerImplementation.h"
#include "core/MessageQueueImplementation.h"
#include "support/TestHome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// Used to check that a non-number passes through demand limiting, fails the endstop tests and
// comes back from GetRudder when no angle is found.
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();

class RudderTest : public ::testing::Test {
protected:
    // Construction loads the settings at once, so calibration must be in the rig's config before
    // this call; later changes reach the rudder only through a config notice. Each call replaces
    // the rudder the fixture owns.
    Rudder& Make()
    {
        rudder = std::make_unique<Rudder>(&rig.config, &rig.store, &rig.errors, &rig.bus);
        return *rudder;
    }
    // A feedback item from the drive unit with one element per value.
    void DeliverFeedback(const std::vector<std::shared_ptr<DataElement>>& elements)
    {
        // Instance 0 of the drive unit on the general link with no originator is the source whose
        // raw counts the rudder turns into angles.
        DataItem item(eSenderDriveUnit, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNone);
        item.m_elements = elements;
        rig.bus.Deliver(item);
    }
    void DeliverCount(int count)
    {
        // The count goes on the raw analogue field, stamped now and marked as ageing, so the store
        // can later judge how old it is.
        DeliverFeedback({std::make_shared<IntegerDataElement>(Control::cFieldRawAnalogue1, count,
                                                              Clock::Steady(), true)});
    }

    ControlRig rig;
    // Tests that keep the reference from Make and tests that use this pointer see the same object.
    std::unique_ptr<Rudder> rudder;
};

TEST_F(RudderTest, Interpolation_TwoSegmentsThroughTheCalibrationExtendedBeyondTheEndstops)
{
    struct Case {
        int adc;
        double ascending;
        double descending;
    } cases[] = {
        {2000, 0.0, 0.0},   {1200, -17.5, 17.5}, {3600, 35.0, -35.0}, {4000, 43.75, -43.75},
        {400, -35.0, 35.0}, {0, -43.75, 43.75},  {2800, 17.5, -17.5},
    };
    // The cases show the calibration mapping counts 400, 2000 and 3600 to -35, 0 and 35. So 1200
    // is 800 counts below centre over a 1600-count span, giving -35 × 800 / 1600 = -17.5. 4000
    // lies beyond the stbd count and is extrapolated to 35 × 2000 / 1600 = 43.75.
    rig.SetValidCalibration();
    Rudder& ascending = Make();
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ascending.InterpolateRudderFeedback(c.adc), c.ascending) << c.adc;
    }
    // Swapping the port and stbd counts makes them descend from port to starboard, so every case
    // must give the negated angle while the calibration still counts as valid.
    rig.config.Set(Section::cRudder, Key::cADCPort, "3600");
    rig.config.Set(Section::cRudder, Key::cADCStbd, "400");
    rig.bus.DeliverConfigNotice(25);
    EXPECT_TRUE(ascending.IsConfigurationValid());
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ascending.InterpolateRudderFeedback(c.adc), c.descending) << c.adc;
    }
}

TEST_F(RudderTest, Interpolation_EqualCountsGiveNoDivisionByZero)
{
    Rudder& r = Make();  // every count 0, angles unset
    // Every count equal means both segments have zero span; interpolation must give 0 rather than
    // divide by zero.
    EXPECT_EQ(r.InterpolateRudderFeedback(1000), 0.0);
    rig.config.Set(Section::cRudder, Key::cStbdEndstop, "30");
    rig.config.Set(Section::cRudder, Key::cADCPort, "3000");
    rig.config.Set(Section::cRudder, Key::cADCCentre, "2000");
    rig.config.Set(Section::cRudder, Key::cADCStbd, "2000");
    rig.bus.DeliverConfigNotice(31);
    // Port 3000 above centre 2000 makes the counts descend, so 1000 falls on the starboard side,
    // whose span is zero; the result is the stbd endstop angle itself, 30.
    EXPECT_EQ(r.InterpolateRudderFeedback(1000), 30.0);
}

TEST_F(RudderTest, Feedback_EachNumericCountPublishesTheAngleUnderTheDriveUnitAddress)
{
    rig.SetValidCalibration();
    Make();
    // Clear drops what construction published, such as the drive limits, so only feedback results
    // remain.
    rig.bus.Clear();
    const auto now = Clock::Steady();
    // An integer and a float count on the raw field each publish; the element on another field is
    // ignored, hence two items.
    DeliverFeedback({
        std::make_shared<IntegerDataElement>(Control::cFieldRawAnalogue1, 1200, now, true),
        std::make_shared<FloatDataElement>(Control::cFieldRawAnalogue1, 2800.0, now, true),
        std::make_shared<FloatDataElement>(F(0x0802), 2800.0, now, true),
    });
    const std::vector<DataItem> items = rig.bus.Items();
    ASSERT_EQ(items.size(), 2u);
    for (const DataItem& item : items) {
        // Each angle goes out under the drive unit's address on the pilot link, with an originator
        // set and the ageing flag kept.
        EXPECT_EQ(item.SenderAddress(), 0x1800);
        EXPECT_EQ(item.m_linkId, eLinkPilot);
        EXPECT_NE(item.m_originator, nullptr);
        ASSERT_EQ(item.m_elements.size(), 1u);
        EXPECT_EQ(item.m_elements[0]->m_fieldId, F(0x0711));
        EXPECT_TRUE(item.m_elements[0]->m_ages);
    }
    // Order follows the elements: 1200 gives -17.5 and 2800 gives 17.5.
    EXPECT_THAT(rig.bus.FloatValues(0x0711), ElementsAre(-17.5, 17.5));
}

TEST_F(RudderTest, Feedback_OnlyAFiniteNumberIsACount)
{
    rig.SetValidCalibration();
    Make();
    rig.bus.Clear();
    const auto now = Clock::Steady();
    // Text and raw read as count 0 and NaN as INT32_MIN: each would give a
    // far-out angle that looks real.
    DeliverFeedback({
        std::make_shared<MetaDataElement>(Control::cFieldRawAnalogue1, "1200", now, true),
        std::make_shared<FloatDataElement>(Control::cFieldRawAnalogue1, cNaN, now, true),
        std::make_shared<FloatDataElement>(Control::cFieldRawAnalogue1, INFINITY, now, true),
        std::make_shared<FloatDataElement>(Control::cFieldRawAnalogue1, 1e12, now, true),
    });
    // A raw byte element given the count field id is also rejected, so none of the five elements
    // publishes.
    DataItem raw(eSenderDriveUnit, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNone);
    raw.AddRawDataElement({1, 2, 3}, true);
    raw.m_elements.back()->m_fieldId = Control::cFieldRawAnalogue1;
    rig.bus.Deliver(raw);
    EXPECT_THAT(rig.bus.Items(), IsEmpty());
}

TEST_F(RudderTest, Feedback_NoAngleWithoutEndstopAngles)
{
    // Counts alone give no endstop angles to scale by, so valid-looking counts still publish
    // nothing.
    rig.config.Set(Section::cRudder, Key::cADCPort, "400");
    rig.config.Set(Section::cRudder, Key::cADCCentre, "2000");
    rig.config.Set(Section::cRudder, Key::cADCStbd, "3600");
    Make();
    rig.bus.Clear();
    DeliverCount(1200);
    DeliverCount(2800);
    EXPECT_THAT(rig.bus.Items(), IsEmpty());
}

TEST_F(RudderTest, ConfigNotice_OnlyRudderAndAllAreasReload)
{
    Rudder& r = Make();
    struct Case {
        int area;
        int sender;
        bool reloads;
    } cases[] = {{25, 151, true}, {31, 151, true}, {27, 151, false}, {1, 151, false}, {25, 150, false}};
    // Each case raises the stbd endstop by one before the notice, so a reload shows as the drive
    // limit moving to 85% of the new angle, e.g. 21 × 0.85 = 17.85.
    int endstop = 20;
    for (const Case& c : cases) {
        ++endstop;
        rig.config.Set(Section::cRudder, Key::cStbdEndstop, std::to_string(endstop));
        const double before = r.GetStbdDriveLimit();
        rig.bus.DeliverConfigNotice(c.area, static_cast<eSenderId>(c.sender));
        if (c.reloads) {
            EXPECT_DOUBLE_EQ(r.GetStbdDriveLimit(), endstop * 0.85) << c.area;
        } else {
            // Before a valid calibration the limit may be NaN, which never equals itself, so an
            // unchanged NaN is checked with isnan instead.
            EXPECT_TRUE(std::isnan(before) ? std::isnan(r.GetStbdDriveLimit()) : r.GetStbdDriveLimit() == before)
                << c.area << " from " << c.sender;
        }
    }
}

TEST_F(RudderTest, EmptySettings_LogTheLoadAndRaiseTheCalibrationAlarmsInOrder)
{
    testing::internal::CaptureStdout();
    Rudder& r = Make();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("Loading configuration for Rudder module"));
    // The alarm codes raised during construction are read from the captured log, in the order they
    // were raised.
    EXPECT_THAT(RaisedAlarmCodes(log), ElementsAre(44, 35, 45, 37, 38));
    EXPECT_FALSE(r.IsConfigurationValid());
    // The on-demand check agrees with the flag kept from loading.
    EXPECT_FALSE(r.ValidateConfiguration());
}

// The collaborators the application object builds before the rudder, on a
// database that does not exist yet.
TEST(RudderAssembly, BuildsFromTheApplicationsCollaboratorsOnAnEmptyDatabase)
{
    // Removing the database makes the config manager start with no settings, so the rudder meets
    // the same empty case as the fixture test.
    std::filesystem::remove(TestHome() + "/autopilot/config/config.db");
    // Each collaborator receives pointers to the ones built before it, so this order follows their
    // dependencies.
    MessageQueueImplementation<DataItem> bus;
    ConfigManagerImplementation config(&bus);
    DampingManagerImplementation damping(&config, &bus);
    DataStoreImplementation store(nullptr, &damping, nullptr, &bus);
    Autopilot autopilot(&config, &bus);
    ErrorHandler errors(&autopilot, &config, &bus);
    testing::internal::CaptureStdout();
    Rudder rudder(&config, &store, &errors, &bus);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_THAT(log, HasSubstr("Loading configuration for Rudder module"));
    EXPECT_THAT(RaisedAlarmCodes(log), ElementsAre(44, 35, 45, 37, 38));
    EXPECT_FALSE(rudder.IsConfigurationValid());
}

TEST_F(RudderTest, Validation_BoundariesOfEachCheck)
{
    // Counts 49 to 4047 pass while 48 and 4048 raise 35. A 256-count port span raises 37 while 257
    // passes. Port -10, port -60.01 and stbd 60 raise 38, while stbd 10 and port -60 pass.
    struct Case {
        const char* name;
        int port, centre, stbd;
        const char* portEndstop;
        const char* stbdEndstop;
        std::vector<int> alarms;
    } cases[] = {
        {"valid", 400, 2000, 3600, "-35", "35", {}},
        {"port count 48", 48, 2000, 3600, "-35", "35", {35}},
        {"stbd count 4048", 400, 2000, 4048, "-35", "35", {35}},
        {"counts 49 and 4047", 49, 2048, 4047, "-35", "35", {}},
        {"port count 0", 0, 2000, 3600, "-35", "35", {44, 35}},
        {"no port angle", 400, 2000, 3600, "", "35", {44, 38}},
        {"infinite stbd angle", 400, 2000, 3600, "-35", "inf", {44, 38}},
        {"not monotonic", 400, 3800, 3600, "-35", "35", {45, 37}},
        {"descending", 3600, 2000, 400, "-35", "35", {}},
        {"span 256", 1744, 2000, 3600, "-35", "35", {37}},
        {"span 257", 1743, 2000, 2257, "-35", "35", {}},
        {"port -10", 400, 2000, 3600, "-10", "35", {38}},
        {"stbd 10", 400, 2000, 3600, "-35", "10", {}},
        {"port -60", 400, 2000, 3600, "-60", "35", {}},
        {"stbd 60", 400, 2000, 3600, "-35", "60", {38}},
        {"port -60.01", 400, 2000, 3600, "-60.01", "35", {38}},
    };
    Rudder& r = Make();
    // One rudder reloaded for every case: each load also clears what no longer fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.config.Set(Section::cRudder, Key::cADCPort, std::to_string(c.port));
        rig.config.Set(Section::cRudder, Key::cADCCentre, std::to_string(c.centre));
        rig.config.Set(Section::cRudder, Key::cADCStbd, std::to_string(c.stbd));
        rig.config.Set(Section::cRudder, Key::cPortEndstop, c.portEndstop);
        rig.config.Set(Section::cRudder, Key::cStbdEndstop, c.stbdEndstop);
        rig.bus.DeliverConfigNotice(25);
        // Alarms are compared unordered; an empty list means the case is valid, and both validity
        // queries must agree with that.
        EXPECT_THAT(rig.Alarms(), UnorderedElementsAreArray(c.alarms));
        EXPECT_EQ(r.IsConfigurationValid(), c.alarms.empty());
        EXPECT_EQ(r.ValidateConfiguration(), c.alarms.empty());
    }
}

TEST_F(RudderTest, Limits_DriveLimitsAndPilotLimitFollowTheEndstops)
{
    rig.SetValidCalibration();
    Rudder& r = Make();
    // Drive limits are 85% of the ±35 endstops, ±29.75; construction publishes them on 0x1A30 and
    // 0x1A31, and the pilot limit starts at the drive limit.
    EXPECT_DOUBLE_EQ(r.GetPortDriveLimit(), -29.75);
    EXPECT_DOUBLE_EQ(r.GetStbdDriveLimit(), 29.75);
    EXPECT_DOUBLE_EQ(r.GetPilotLimit(), 29.75);
    EXPECT_THAT(rig.bus.FloatValues(0x1A30), ElementsAre(-29.75));
    EXPECT_THAT(rig.bus.FloatValues(0x1A31), ElementsAre(29.75));

    // A pilot limit of 25 clamps compass, true wind and sea trial demands. Power steer and rudder
    // timing clamp only at the drive limits of ±29.75, and demands inside the limit pass
    // unchanged.
    rig.config.Set(Section::cRudder, Key::cPilotRudderLimit, "25");
    rig.bus.DeliverConfigNotice(25);
    struct Case {
        ePilotMode mode;
        double demand;
        double limited;
    } cases[] = {
        {ePilotModeCompass, 28.0, 25.0},           {ePilotModeCompass, -40.0, -25.0},
        {ePilotModeCompass, 10.0, 10.0},           {ePilotModeTrueWind, 26.0, 25.0},
        {ePilotModeSeaTrial, -26.0, -25.0},        {ePilotModePowerSteer, 31.0, 29.75},
        {ePilotModePowerSteer, -31.0, -29.75},     {ePilotModeRudderTiming, 29.0, 29.0},
        {ePilotModeRudderTiming, -30.0, -29.75},   {ePilotModeApparentWind, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(r.LimitDemandRudder(c.demand, c.mode), c.limited) << c.mode << " " << c.demand;
    }
    // A NaN demand is not clamped but comes back as NaN.
    EXPECT_TRUE(std::isnan(r.LimitDemandRudder(cNaN, ePilotModeCompass)));
}

TEST_F(RudderTest, Limits_AnUnusablePilotLimitFallsBackToTheDriveLimits)
{
    rig.SetValidCalibration();
    Rudder& r = Make();
    struct Case {
        const char* stored;
        double limit;
    } cases[] = {{"nan", 29.75}, {"-5", 29.75}, {"40", 29.75}, {"0", 29.75}, {"inf", 29.75},
                 {"abc", 29.75}, {"", 29.75},   {"25", 25.0},  {"29.75", 29.75}};
    for (const Case& c : cases) {
        rig.config.Set(Section::cRudder, Key::cPilotRudderLimit, c.stored);
        rig.bus.DeliverConfigNotice(25);
        EXPECT_DOUBLE_EQ(r.GetPilotLimit(), c.limit) << c.stored;
        // Never inverted nor open: a large demand ends at the limit on both sides.
        EXPECT_DOUBLE_EQ(r.LimitDemandRudder(90.0, ePilotModeCompass), c.limit) << c.stored;
        EXPECT_DOUBLE_EQ(r.LimitDemandRudder(-90.0, ePilotModeCompass), -c.limit) << c.stored;
    }
}

TEST_F(RudderTest, Limits_WithoutEndstopsDemandsPassAndAMissingAngleKeepsItsLimit)
{
    Rudder& r = Make();
    // With no calibration there are no limits, so demands pass unchanged and no port limit is
    // published.
    EXPECT_EQ(r.LimitDemandRudder(50.0, ePilotModeCompass), 50.0);
    EXPECT_EQ(r.LimitDemandRudder(-50.0, ePilotModePowerSteer), -50.0);
    EXPECT_THAT(rig.bus.FloatValues(0x1A30), IsEmpty());

    rig.SetValidCalibration();
    rig.bus.DeliverConfigNotice(25);
    rig.bus.Clear();
    // Dropping the port angle makes the calibration invalid, but the port limit keeps -29.75 and
    // only the starboard limit is published again.
    rig.config.Set(Section::cRudder, Key::cPortEndstop, "");
    rig.bus.DeliverConfigNotice(25);
    EXPECT_DOUBLE_EQ(r.GetPortDriveLimit(), -29.75);
    EXPECT_THAT(rig.bus.FloatValues(0x1A30), IsEmpty());
    EXPECT_THAT(rig.bus.FloatValues(0x1A31), ElementsAre(29.75));
    EXPECT_FALSE(r.IsConfigurationValid());
}

TEST_F(RudderTest, EndstopTests_InclusiveBoundsAndNinetyPercentRange)
{
    Rudder& uncalibrated = Make();
    // With no calibration both tests fail, even at zero.
    EXPECT_FALSE(uncalibrated.RudderWithinEndstops(0.0));
    EXPECT_FALSE(uncalibrated.RudderInRange(0.0));

    rig.SetValidCalibration();
    rig.bus.DeliverConfigNotice(25);
    // Within is inclusive at ±35. In range is inclusive at 90% of the endstop, 31.5. NaN fails
    // both.
    struct Case {
        double angle;
        bool within;
        bool inRange;
    } cases[] = {{0.0, true, true},     {35.0, true, false},   {-35.0, true, false}, {35.01, false, false},
                 {31.5, true, true},    {31.51, true, false},  {-31.5, true, true},  {-36.0, false, false},
                 {cNaN, false, false}};
    for (const Case& c : cases) {
        // The pointer holds the same object as uncalibrated; the notice recalibrated it in place.
        EXPECT_EQ(rudder->RudderWithinEndstops(c.angle), c.within) << c.angle;
        EXPECT_EQ(rudder->RudderInRange(c.angle), c.inRange) << c.angle;
    }
}

TEST_F(RudderTest, GetRudder_FreshSlowAndMissingFeedback)
{
    rig.SetValidCalibration();
    Rudder& r = Make();
    Angle angle;
    // No feedback has been stored yet, so there is nothing to return.
    EXPECT_FALSE(r.GetRudder(angle));

    DeliverCount(1200);
    // The published angle is passed on to the store before GetRudder is asked for it.
    rig.FeedPublishedToStore();
    struct Case {
        int ageMs;
        bool found;
        bool slowAlarm;
    } cases[] = {{0, true, false}, {200, true, false}, {201, true, true}, {500, true, true}, {501, false, true}};
    int age = 0;
    for (const Case& c : cases) {
        // The rig clock moves by the difference from the previous case, so ages accumulate across
        // cases.
        rig.Advance(std::chrono::milliseconds(c.ageMs - age));
        age = c.ageMs;
        Angle out;
        EXPECT_EQ(r.GetRudder(out), c.found) << c.ageMs;
        if (c.found) {
            // The port angle keeps its sign.
            EXPECT_DOUBLE_EQ(out.Degrees(), -17.5);
        } else {
            EXPECT_TRUE(std::isnan(out.Degrees()));
        }
        EXPECT_EQ(rig.Alarms().count(18) == 1, c.slowAlarm) << c.ageMs;
    }
    // A fresh count is found again and clears alarm 18.
    DeliverCount(2000);
    rig.FeedPublishedToStore();
    EXPECT_TRUE(r.GetRudder(angle));
    EXPECT_EQ(rig.Alarms().count(18), 0u);
}

TEST_F(RudderTest, Rates_SlopeOfTheHistoryAndTwentyFivePointAcceleration)
{
    Rudder& r = Make();
    double rate = -1.0;
    double acceleration = -1.0;
    // A first sample gives no history to take a slope from, so the call fails and the outputs stay
    // untouched.
    EXPECT_FALSE(r.CalculateRudderRates(Angle(5.0), rate, acceleration));
    EXPECT_EQ(rate, -1.0);
    // A steady rudder.
    EXPECT_TRUE(r.CalculateRudderRates(Angle(5.0), rate, acceleration));
    EXPECT_DOUBLE_EQ(rate, 0.0);
    // The rate is known, but acceleration is not yet reported, so its output keeps -1.
    EXPECT_EQ(acceleration, -1.0);

    // 1 degree every 10 ms (+= keeps negative degrees unwrapped).
    r.ResetRudderRates();
    // One degree per sample comes out as 100 degrees per second, so samples count as 10 ms apart.
    for (int i = 0; i < 26; ++i) {
        Angle a(0.0);
        a += -20.0 + i;
        const bool known = r.CalculateRudderRates(a, rate, acceleration);
        EXPECT_EQ(known, i >= 1);
        if (i >= 1) {
            EXPECT_NEAR(rate, 100.0, 1e-9) << i;
        }
        // Rates are known from the second sample. Acceleration first appears at i == 25, once 25
        // rates exist, and is 0 for a constant rate.
        if (i < 25) {
            EXPECT_EQ(acceleration, -1.0) << i;
        }
    }
    EXPECT_NEAR(acceleration, 0.0, 1e-9);

    // A non-finite angle is not stored but the rest still runs.
    EXPECT_TRUE(r.CalculateRudderRates(Angle(), rate, acceleration));
    EXPECT_NEAR(rate, 100.0, 1e-9);
    r.ResetRudderRates();
    // After a reset a non-finite sample leaves the history empty, so nothing can be reported.
    EXPECT_FALSE(r.CalculateRudderRates(Angle(), rate, acceleration));
}

TEST_F(RudderTest, Rates_ConstantAngularAccelerationOnceTheWindowsAreFull)
{
    Rudder& r = Make();
    double rate = 0.0;
    double acceleration = 0.0;
    const double degreesPerSecond2 = 50.0;
    // 130 samples of ½ × 50 × t² at 10 ms steps fill both windows.
    for (int i = 0; i < 130; ++i) {
        const double t = i * 0.01;
        Angle a(0.0);
        a += 0.5 * degreesPerSecond2 * t * t;
        r.CalculateRudderRates(a, rate, acceleration);
    }
    // The last sample is at t = 1.29 s, so the 100-sample window spans 0.30 to 1.29 s with
    // midpoint 0.795 = 1.29 - 0.495. The expected rate is 50 × 0.795 = 39.75.
    EXPECT_NEAR(acceleration, degreesPerSecond2, 1e-6);
    // The slope over the last 100 samples is the speed half a window back.
    EXPECT_NEAR(rate, degreesPerSecond2 * (1.29 - 0.495), 1e-6);
}

}  // namespace
