// The wind sources' readings and the correction chain of measured wind
// (angle offset, heel correction), and the vector helper under it.
#include "sensors/MeasuredWindData.h"
#include "sensors/OVMaths.h"
#include "sensors/WindSource.h"

#include "core/ConfigNames.h"
#include "support/SensorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// The packed address of sender 15 with instance 0, the one Source() builds. The sender is in the
// high byte and the instance in the low byte.
constexpr unsigned short cProcessor = 0x0F00;
// The factor the tests expect between a speed given in m/s and its published value, so 5 m/s gives
// 9.71892.
constexpr double cKnots = 1.943784;

// Azimuth is measured from +dy toward +dx: (2,0) gives 90, (0,−2) gives 180 and (3,4) gives
// atan(3/4) = 36.87. The mode only picks the range: (−1,−1) is 225 or −135. A zero vector gives
// 270 or −90 rather than 0.
TEST(AzDis, BearingAndLengthOfVectors)
{
    struct Case {
        double dx, dy;
        eAngleNormalise mode;
        double azimuth, distance;
    };
    const Case cases[] = {
        {0, 0, eAngleNormalise360, 270, 0},
        {0, 0, eAngleNormalise180, -90, 0},
        {1, -1, eAngleNormalise180, 135, std::sqrt(2.0)},
        {-1, -1, eAngleNormalise180, -135, std::sqrt(2.0)},
        {-1, -1, eAngleNormalise360, 225, std::sqrt(2.0)},
        {3, 4, eAngleNormalise360, 36.869897645844021, 5},
        {-1, 1, eAngleNormalise360, 315, std::sqrt(2.0)},
        {-1, 1, eAngleNormalise180, -45, std::sqrt(2.0)},
        {2, 0, eAngleNormalise180, 90, 2},
        {0, -2, eAngleNormalise180, 180, 2},
    };
    for (const Case& c : cases) {
        // Both start at −1, so an output that AzDis never writes fails the check.
        double distance = -1;
        double azimuth = -1;
        OVMaths<double>::AzDis(c.dx, c.dy, distance, azimuth, c.mode);
        EXPECT_NEAR(azimuth, c.azimuth, 1e-9) << c.dx << "," << c.dy << " mode " << c.mode;
        EXPECT_NEAR(distance, c.distance, 1e-12) << c.dx << "," << c.dy;
    }
}

class WindCorrectionTest : public ::testing::Test {
protected:
    // A processor-unit source on input 0, built from the settings as they are now.
    WindSource Source()
    {
        // A source reads its settings when built, so Set calls affect only sources built after
        // them.
        return WindSource(&rig.config, &rig.store, &rig.alarms, &rig.bus, 0, static_cast<eSenderId>(15),
                          static_cast<eSenderInstance>(0));
    }
    void Set(const std::string& key, const std::string& value) { rig.config.Set("windsource0", key, value); }

    // Runs the chain on one measured wind and returns the last value of a field.
    double Corrected(double angle, double speedMps, unsigned field)
    {
        // A fresh source per call makes the keys set just before take effect.
        WindSource source = Source();
        MeasuredWindData data;
        data.measuredAngle = SignedAngle(angle);
        data.measuredSpeed = speedMps;
        source.CalculateMeasuredWindData(data);
        const std::vector<double> values = rig.bus.FloatValues(field);
        // NaN when the field was never published, so any EXPECT on it fails.
        return values.empty() ? std::numeric_limits<double>::quiet_NaN() : values.back();
    }

    SensorRig rig;
};

// 170 + 20 = 190 wraps to −170, and 340 + 20 = 360 becomes 0. An offset of 200 is limited to 180,
// so 10 + 180 = 190 wraps to −170. An offset of −500 is limited to −180, giving 10 − 180 = −170.
// Non-finite offsets are ignored.
TEST_F(WindCorrectionTest, AngleOffset_IsAddedAndLimited)
{
    struct Case {
        const char* offset;
        double measured;
        double published;
    };
    const Case cases[] = {
        {"20", 170, -170},
        {"20", 340, 0},
        {"0", -90, -90},
        {"200", 10, -170},   // limited to +180
        {"-500", 10, -170},  // limited to -180
        {"nan", 10, 10},     // not a number: no offset
        {"inf", 10, 10},
        {"-inf", 10, 10},
    };
    for (const Case& c : cases) {
        Set(Key::cWindMHUOffset, c.offset);
        // Clearing keeps each case's published values separate from the previous case's.
        rig.bus.Clear();
        EXPECT_DOUBLE_EQ(Corrected(c.measured, 5.0, 0x0307), c.published) << c.offset << " on " << c.measured;
    }
}

TEST_F(WindCorrectionTest, Chain_PublishesMeasuredAndCorrectedUnderOwnAddress)
{
    // One measurement must give exactly one item, sent from the processor address over the pilot
    // link.
    Corrected(45, 5.0, 0x0307);
    const std::vector<DataItem> items = rig.bus.Items();
    ASSERT_EQ(items.size(), 1u);
    const DataItem& item = items.front();
    EXPECT_EQ(item.SenderAddress(), cProcessor);
    EXPECT_EQ(item.m_linkId, eLinkPilot);
    std::vector<int> fields;
    for (const auto& element : item.m_elements) {
        fields.push_back(element->m_fieldId);
    }
    // Both the order of the elements and their count are checked, not just their presence.
    EXPECT_EQ(fields, (std::vector<int>{0x0307, 0x0302, 0x1352, 0x1351, 0x1350, 0x1354, 0x1353}));
    // The measured speed is published in knots, while the corrected speed below stays in m/s.
    EXPECT_DOUBLE_EQ(rig.bus.FloatValues(0x0302).back(), 5.0 * cKnots);
    // No heel known: the corrected wind is the measured wind.
    EXPECT_DOUBLE_EQ(rig.bus.FloatValues(0x1352).back(), 45);
    EXPECT_DOUBLE_EQ(rig.bus.FloatValues(0x1351).back(), 5.0);
    // The speed correction is published as 0 when there is nothing to correct.
    EXPECT_DOUBLE_EQ(rig.bus.FloatValues(0x1353).back(), 0.0);
}

// Each measurement leaves one member at its default value, and neither call may publish anything.
TEST_F(WindCorrectionTest, Chain_DoesNothingWithoutAFiniteMeasurement)
{
    WindSource source = Source();
    MeasuredWindData noSpeed;
    noSpeed.measuredAngle = Angle(10.0);
    source.CalculateMeasuredWindData(noSpeed);
    MeasuredWindData noAngle;
    noAngle.measuredSpeed = 3.0;
    source.CalculateMeasuredWindData(noAngle);
    EXPECT_TRUE(rig.bus.Items().empty());
}

// Measured 45 degrees at 10 m/s gives 7.071 across and 7.071 along. At heel 60 the cosine is 0.5,
// so the cross part becomes 14.142. The distance is then √(200+50) = 15.811 and the angle atan(2)
// = 63.435. The corrections are 18.435 degrees and (15.811 − 10)·cKnots. They are published even
// when disabled; the enables only decide whether the corrected angle and speed take the new
// values. A negative heel gives the same result.
TEST_F(WindCorrectionTest, HeelCorrection_ScalesTheCrossWind)
{
    struct Case {
        double heel;
        bool angleEnabled, speedEnabled;
        double angle, speed;  // corrected
        double angleCorrection, speedCorrectionKnots;
    };
    // Measured 45 degrees at 10 m/s: 7.07 across and 7.07 along.
    const double doubledDistance = std::sqrt(200.0 + 50.0);
    const double doubledAngle = std::atan(2.0) * 57.29577951308232;
    const Case cases[] = {
        // Heel 60: the cross component is doubled.
        {60, false, false, 45, 10, doubledAngle - 45, (doubledDistance - 10) * cKnots},
        {60, true, true, doubledAngle, doubledDistance, doubledAngle - 45, (doubledDistance - 10) * cKnots},
        {-60, true, false, doubledAngle, 10, doubledAngle - 45, (doubledDistance - 10) * cKnots},
        // Heel 85: cosine 0.087 is not above 0.1, so nothing is scaled.
        {85, true, true, 45, 10, 0, 0},
        {0, true, true, 45, 10, 0, 0},
    };
    for (const Case& c : cases) {
        Set(Key::cWindHeelAngCorEnb, c.angleEnabled ? "true" : "false");
        Set(Key::cWindHeelSpdCorEnb, c.speedEnabled ? "true" : "false");
        // The heel is stored fresh under the pilot address in every case.
        rig.StoreAngle(cPilotSenderAddress, 0x0710, c.heel);
        rig.bus.Clear();
        EXPECT_NEAR(Corrected(45, 10, 0x1352), c.angle, 1e-9) << "heel " << c.heel;
        EXPECT_NEAR(rig.bus.FloatValues(0x1351).back(), c.speed, 1e-9) << "heel " << c.heel;
        EXPECT_NEAR(rig.bus.FloatValues(0x1354).back(), c.angleCorrection, 1e-9) << "heel " << c.heel;
        EXPECT_NEAR(rig.bus.FloatValues(0x1353).back(), c.speedCorrectionKnots, 1e-9) << "heel " << c.heel;
    }
}

// A zero speed has no direction to rescale, so the angle stays at 120 and its correction is 0.
TEST_F(WindCorrectionTest, HeelCorrection_OfACalmKeepsTheAngle)
{
    Set(Key::cWindHeelAngCorEnb, "true");
    rig.StoreAngle(cPilotSenderAddress, 0x0710, 30);
    EXPECT_DOUBLE_EQ(Corrected(120, 0.0, 0x1352), 120);
    EXPECT_DOUBLE_EQ(rig.bus.FloatValues(0x1354).back(), 0.0);
}

// At 90 degrees all of the wind is across the boat, so a used heel of 60 would give 20 m/s. The
// stored heel is 5001 ms old, so the speed stays at 10.
TEST_F(WindCorrectionTest, HeelOlderThanFiveSecondsIsNotUsed)
{
    Set(Key::cWindHeelSpdCorEnb, "true");
    rig.StoreAngle(cPilotSenderAddress, 0x0710, 60, 5001);
    EXPECT_DOUBLE_EQ(Corrected(90, 10, 0x1351), 10);
}

// Values up to 700 ms old are read normally. From 701 to 1500 ms they are still read but alarms
// 24, 25 and 26 are raised. Above 1500 ms the getters fail and write NaN. The cases share one
// source and one alarm state, so their order matters: 1501 keeps the alarms that 1500 raised, and
// 100 clears them.
TEST_F(WindCorrectionTest, Getters_TestTheAgeOfTheSourceValues)
{
    WindSource source = Source();
    struct Case {
        int ageMs;
        bool found;
        bool slowAlarm;
    };
    const Case cases[] = {{0, true, false}, {700, true, false}, {701, true, true}, {1500, true, true},
                          {1501, false, true},  // too old: the alarm is left as it was
                          {100, true, false}};
    for (const Case& c : cases) {
        // All three values are stored with the same age, so they share one outcome.
        rig.StoreAngle(cProcessor, 0x1302, 33.0, c.ageMs);
        rig.StoreFloat(cProcessor, 0x1300, 12.5, c.ageMs);
        rig.StoreAngle(cProcessor, 0x1322, -40.0, c.ageMs);
        Angle apparent;
        double apparentSpeed = 0;
        Angle trueAngle;
        EXPECT_EQ(source.GetApparentWindAngle(apparent), c.found) << c.ageMs;
        EXPECT_EQ(source.GetApparentWindSpeed(apparentSpeed), c.found) << c.ageMs;
        EXPECT_EQ(source.GetTrueWindAngle(trueAngle), c.found) << c.ageMs;
        if (c.found) {
            EXPECT_DOUBLE_EQ(apparent.Degrees(), 33.0);
            EXPECT_DOUBLE_EQ(apparentSpeed, 12.5);
            EXPECT_DOUBLE_EQ(trueAngle.Degrees(), -40.0);  // as stored, not wrapped
        } else {
            EXPECT_TRUE(std::isnan(apparent.Degrees()));
            EXPECT_TRUE(std::isnan(apparentSpeed));
            EXPECT_TRUE(std::isnan(trueAngle.Degrees()));
        }
        for (int alarm : {24, 25, 26}) {
            EXPECT_EQ(rig.AlarmActive(alarm), c.slowAlarm) << "alarm " << alarm << " at " << c.ageMs;
        }
    }
}

// True wind speed has only the 1500 ms limit and raises no alarm at any age. A stored NaN or
// infinity also fails.
TEST_F(WindCorrectionTest, TrueWindSpeed_HasOneTierAndNoAlarm)
{
    WindSource source = Source();
    struct Case {
        int ageMs;
        double stored;
        bool result;
    };
    const Case cases[] = {{1000, 14.0, true}, {1501, 14.0, false}, {0, std::nan(""), false},
                          {0, std::numeric_limits<double>::infinity(), false}};
    for (const Case& c : cases) {
        rig.StoreFloat(cProcessor, 0x1320, c.stored, c.ageMs);
        double knots = 0;
        EXPECT_EQ(source.GetTrueWindSpeed(knots), c.result) << c.ageMs << " " << c.stored;
        // Only the case that is too old checks the NaN output; the non-finite stored cases leave
        // the output unchecked.
        if (c.ageMs > 1500) {
            EXPECT_TRUE(std::isnan(knots));
        }
    }
    EXPECT_TRUE(rig.ActiveAlarms().empty());
}

// A fresh but NaN value is rejected just like a missing one.
TEST_F(WindCorrectionTest, Getters_StoredNaNIsNotAValue)
{
    WindSource source = Source();
    rig.StoreAngle(cProcessor, 0x1302, std::nan(""));
    Angle angle;
    EXPECT_FALSE(source.GetApparentWindAngle(angle));
}

}  // namespace
