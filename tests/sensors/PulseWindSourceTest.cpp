// The masthead unit on a board's phase and pulse inputs.
#include "sensors/PulseWindSource.h"

#include "core/ConfigNames.h"
#include "sensors/MeasuredWindData.h"
#include "support/SensorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

constexpr eSenderId cWindBoard = static_cast<eSenderId>(5);
// Packed sender address that every item published by the source must carry.
constexpr unsigned short cOwnAddress = 0x0502;
constexpr double cKnots = 1.943784;
// Knots to metres per second; its product with cKnots is about 0.99998, not 1, so expected values
// apply both factors rather than cancel them.
constexpr double cMps = 0.51445;
// Midday in milliseconds after midnight: 12 × 3600 × 1000.
constexpr int64_t cMidday = 43200000;

class PulseWindSourceTest : public ::testing::Test {
protected:
    // Every test starts at midday, so EvenPulses can stamp board times equal to the rig clock.
    PulseWindSourceTest() { rig.SetTimeOfDay(cMidday); }

    // Builds the source lazily so a test can change settings first; after source.reset() the next
    // call builds a fresh source.
    PulseWindSource& Source()
    {
        if (!source) {
            source = std::make_unique<PulseWindSource>(&rig.config, &rig.store, &rig.alarms, &rig.bus, 1, cWindBoard,
                                                       static_cast<eSenderInstance>(2));
        }
        return *source;
    }
    // Items look external to the source: general link and no originator.
    DataItem FromBoard(int instance = 2)
    {
        return DataItem(cWindBoard, static_cast<eSenderInstance>(instance), eLinkGeneral, nullptr, eConfigNone);
    }
    // Calls Source() first so the source is subscribed before delivery; otherwise the item reaches
    // nobody. The source acts only on a complete set of the four counts from instance 2, as
    // OtherInstancesAndIncompleteSetsAreIgnored checks.
    void Phases(int red, int green, int blue, int supply, int instance = 2)
    {
        Source();
        DataItem item = FromBoard(instance);
        item.AddIntegerDataElement(F(0x0330), red, true);
        item.AddIntegerDataElement(F(0x0331), green, true);
        item.AddIntegerDataElement(F(0x0332), blue, true);
        item.AddIntegerDataElement(F(0x0333), supply, true);
        rig.bus.Deliver(item);
    }
    // Board timestamp in ms and the running pulse count.
    void Pulses(int boardTimeMs, int count)
    {
        Source();
        DataItem item = FromBoard();
        item.AddIntegerDataElement(F(0x0300), boardTimeMs, true);
        item.AddIntegerDataElement(F(0x0301), count, true);
        rig.bus.Deliver(item);
    }
    // Pulses every `stepMs` up to now, board clock equal to ours.
    void EvenPulses(int count, int stepMs)
    {
        // Message i is stamped cMidday + i × stepMs with count 100 + i, so count messages span
        // count − 1 intervals: 21 messages 40 ms apart cover 20 pulses in 800 ms.
        for (int i = 0; i < count; ++i) {
            rig.SetTimeOfDay(cMidday + i * stepMs);
            Pulses(static_cast<int>(cMidday) + i * stepMs, 100 + i);
        }
    }
    // NaN when nothing was published, so EXPECT_NEAR fails instead of matching a default.
    double Last(unsigned field)
    {
        const std::vector<double> values = rig.bus.FloatValues(field);
        return values.empty() ? std::nan("") : values.back();
    }
    // -1 means no flag was published, distinct from both 0 and 1.
    int LastFlag()
    {
        const std::vector<int> values = rig.bus.IntegerValues(0x0336);
        return values.empty() ? -1 : values.back();
    }

    SensorRig rig;
    std::unique_ptr<PulseWindSource> source;
};

TEST_F(PulseWindSourceTest, Phases_GiveAngleAndHealth)
{
    struct Case {
        int red, green, blue, supply;
        double angle;
        int flag;
        bool corrected;  // the correction chain ran
    };
    // Phase counts convert to volts at 3.3 / 2047.5 per count: 2000 + 2000 + 500 = 4500 counts is
    // about 7.25 V, and 500 + 1000 + 1000 = 2500 is about 4.03 V, the figures in the notes below.
    const Case cases[] = {
        {1000, 500, 500, 700, 180, 1, true},      // sum outside both bands: flagged, angle still used
        {1000, 1000, 2000, 1100, 60, 0, true},    // within 1.5 x supply
        {100, 100, 100, 1100, 0, 1, false},       // 300 counts or less: vane unusable
        {2000, 2000, 500, 0, -120, 0, true},      // 7.25 V: inside the fixed band
        {500, 1000, 1000, 2000, 0, 1, true},     // 4.03 V against a band of 10.5 to 12.3 V
    };
    // Clearing the bus per case makes Last and the size check see only this case's publications.
    for (const Case& c : cases) {
        rig.bus.Clear();
        Phases(c.red, c.green, c.blue, c.supply);
        EXPECT_NEAR(Last(0x0303), c.angle, 1e-9) << c.red << "/" << c.green << "/" << c.blue;
        EXPECT_EQ(LastFlag(), c.flag) << c.red << "/" << c.green << "/" << c.blue;
        // A case counts as corrected when exactly one value appears on 0x0307.
        EXPECT_EQ(rig.bus.FloatValues(0x0307).size(), c.corrected ? 1u : 0u) << c.red;
        EXPECT_NEAR(Last(0x0320), c.red * 3.3 / 2047.5, 1e-12);
        // Supply counts use 3.3 / 845 per count, so 1100 counts read about 4.30 V.
        EXPECT_NEAR(Last(0x0323), c.supply * 3.3 / 845, 1e-12);
    }
}

TEST_F(PulseWindSourceTest, Publications_ComeFromTheSourceAndTheFlagNeverAges)
{
    Phases(1000, 1000, 2000, 1100);
    ASSERT_FALSE(rig.bus.Items().empty());
    for (const DataItem& item : rig.bus.Items()) {
        EXPECT_EQ(item.SenderAddress(), cOwnAddress);
        EXPECT_EQ(item.m_linkId, eLinkPilot);
        EXPECT_NE(item.m_originator, nullptr);  // the source, so it does not hear itself
        for (const auto& element : item.m_elements) {
            // Every element ages except the health flag 0x0336.
            EXPECT_EQ(element->m_ages, element->m_fieldId != 0x0336) << std::hex << element->m_fieldId;
        }
    }
}

TEST_F(PulseWindSourceTest, PhaseSumOfCorruptCountsDoesNotOverflow)
{
    // Summing three maximal counts would overflow an int; the flag must still report an unusable
    // vane.
    Phases(2147483647, 2147483647, 2147483647, 1100);
    EXPECT_EQ(LastFlag(), 1);
    Phases(-2147483647, -2147483647, 10, 1100);
    EXPECT_EQ(LastFlag(), 1);
    // As with the low-count case in the table, the published angle is 0.
    EXPECT_DOUBLE_EQ(Last(0x0303), 0.0);
}

TEST_F(PulseWindSourceTest, OtherInstancesAndIncompleteSetsAreIgnored)
{
    // Instance 3 is not the source's instance 2, and the next item lacks the supply field 0x0333;
    // neither may lead to any publication.
    Phases(1000, 1000, 2000, 1100, 3);
    Source();
    DataItem partial = FromBoard();
    partial.AddIntegerDataElement(F(0x0330), 1000, true);
    partial.AddIntegerDataElement(F(0x0331), 1000, true);
    partial.AddIntegerDataElement(F(0x0332), 2000, true);
    rig.bus.Deliver(partial);
    EXPECT_TRUE(rig.bus.Items().empty());
}

TEST_F(PulseWindSourceTest, Pulses_GiveWindSpeedAndFrequency)
{
    // 21 pulses evenly over 800 ms: 20 intervals in 0.8 s at 1.04 per knot.
    EvenPulses(21, 40);
    Phases(1000, 1000, 2000, 1100);
    // 20 intervals / 0.8 s = 25 pulses per second, divided by 1.04 per knot ≈ 24.04 knots.
    EXPECT_NEAR(Last(0x0306), 20 / 0.8 / 1.04, 1e-9);
    EXPECT_NEAR(Last(0x0305), 25.0, 1e-9);
    // 25 Hz: the cups' offset has faded by a sixth.
    const double offsetKnots = 1.04 * (1 - 5.0 / 30);
    EXPECT_NEAR(Last(0x0302), (20 / 0.8 / 1.04 * cMps + offsetKnots * cMps) * cKnots, 1e-9);
}

TEST_F(PulseWindSourceTest, PulseCalibrationThatIsNotPositiveUsesTheDefault)
{
    // Zero, negative and NaN settings must all fall back to 1.04 pulses per knot.
    for (const char* calibration : {"0", "-2", "nan"}) {
        rig.config.Set("windsource1", Key::cPulseCalibrationFactor, calibration);
        // Resetting makes Source() build a new source after the setting changed.
        source.reset();
        rig.bus.Clear();
        EvenPulses(21, 40);
        Phases(1000, 1000, 2000, 1100);
        EXPECT_NEAR(Last(0x0306), 20 / 0.8 / 1.04, 1e-9) << calibration;
        EXPECT_NEAR(Last(0x0305), 25.0, 1e-9) << calibration;
    }
}

TEST_F(PulseWindSourceTest, SpeedOffset_FadesAboveTwentyHertz)
{
    struct Case {
        double frequency;
        double offsetMps;
    };
    const double full = cMps * 1.04;
    // The offset is full up to 20 Hz, then falls linearly to zero at 50 Hz and goes on below it:
    // 35 Hz is (35 − 20)/30 = half faded, and 80 Hz is 60/30 = twice faded, giving −full.
    const Case cases[] = {{0, 0}, {10, full}, {19.9, full}, {20, full}, {35, full / 2}, {50, 0}, {80, -full}};
    for (const Case& c : cases) {
        rig.bus.Clear();
        MeasuredWindData data;
        data.measuredAngle = Angle(0.0);
        data.measuredSpeed = 5.0;
        data.pulseFrequency = c.frequency;
        // Calls the calculation directly, bypassing phase and pulse handling.
        Source().CalculateMeasuredWindData(data);
        EXPECT_NEAR(Last(0x0302), (5.0 + c.offsetMps) * cKnots, 1e-9) << c.frequency << " Hz";
    }
}

TEST_F(PulseWindSourceTest, Getters_ReadOwnValuesAndNeverTrueWind)
{
    EvenPulses(21, 40);
    Phases(1000, 1000, 2000, 1100);
    // The store follows what the source published.
    for (const DataItem& item : rig.bus.Items()) {
        // The getters read the store, not the bus, so the publications are fed into it.
        rig.store.Update(item);
    }
    Angle angle;
    double knots = 0;
    EXPECT_TRUE(Source().GetApparentWindAngle(angle));
    EXPECT_NEAR(angle.Degrees(), 60, 1e-9);
    EXPECT_TRUE(Source().GetApparentWindSpeed(knots));
    EXPECT_NEAR(knots, 20 / 0.8 / 1.04, 1e-9);

    Angle trueAngle(12.0);
    double trueSpeed = 7.0;
    // The true wind getters return false and leave their arguments untouched.
    EXPECT_FALSE(Source().GetTrueWindAngle(trueAngle));
    EXPECT_FALSE(Source().GetTrueWindSpeed(trueSpeed));
    EXPECT_DOUBLE_EQ(trueAngle.Degrees(), 12.0);
    EXPECT_DOUBLE_EQ(trueSpeed, 7.0);

    // After 1501 ms without new data both getters fail, the speed becomes NaN, and no alarm is
    // raised.
    rig.clock.Advance(std::chrono::milliseconds(1501));
    EXPECT_FALSE(Source().GetApparentWindAngle(angle));
    EXPECT_FALSE(Source().GetApparentWindSpeed(knots));
    EXPECT_TRUE(std::isnan(knots));
    EXPECT_TRUE(rig.ActiveAlarms().empty());
}

TEST_F(PulseWindSourceTest, DestroyedSourceLeavesTheBus)
{
    Source();
    EXPECT_EQ(rig.bus.SenderSubscriptions().back(), cWindBoard);
    const std::size_t subscribed = rig.bus.SubscriptionCount();
    // Destroying the source removes exactly its one subscription.
    source.reset();
    EXPECT_EQ(rig.bus.SubscriptionCount(), subscribed - 1);
}

}  // namespace
