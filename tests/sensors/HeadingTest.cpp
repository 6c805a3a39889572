/*
 * Tests Heading, which reads the active heading input's angle from the store, adds the input's
 * offset and wraps the result into 0 up to 360. It also raises or clears the slow-heading alarm by
 * the angle's age, reloads on config notices, and sets the shared bearing mode. The fixture is
 * also the SensorRig, so config, store, alarms, bus and clock are its own members. Build makes a
 * new Heading from them once the config is written, and Read wraps GetHeading and checks the
 * result range.
 */
#include "sensors/Heading.h"

#include "core/ConfigNames.h"
#include "fastnet/ISendSystemBearingMode.h"
#include "support/FakeN2KDevices.h"
#include "support/SensorRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr unsigned cHeading = 0x0500;
constexpr unsigned cPilotHeading = 0x1500;
constexpr int cSlowHeading = 19;

class HeadingTest : public ::testing::Test, protected SensorRig {
protected:
    // systemBearingMode is static, so it is reset here; otherwise one test's mode would carry into
    // the next.
    HeadingTest() { Heading::systemBearingMode = 0; }

    // Input 0 on the named device.
    void UseSource(const std::string& source, const std::string& key = "", const std::string& value = "")
    {
        config.Set("headingsource0", Key::cSource, source);
        if (!key.empty()) {
            config.Set("headingsource0", key, value);
        }
    }
    Heading& Build()
    {
        heading = std::make_unique<Heading>(&config, &store, &alarms, &bus);
        return *heading;
    }
    // NaN when GetHeading gives false. A source that fails leaves the result
    // unset; without a source for the active input it stays as it was.
    double Read(bool activeInputHasSource = true)
    {
        // 123 is a marker that survives only when GetHeading leaves the result alone.
        Angle result(123.0);
        if (!heading->GetHeading(result)) {
            EXPECT_EQ(std::isnan(result.Degrees()), activeInputHasSource);
            return std::nan("");
        }
        EXPECT_TRUE(result.Degrees() >= 0.0 && result.Degrees() < 360.0) << result.Degrees();
        return result.Degrees();
    }

    std::unique_ptr<Heading> heading;
};

// Offsets that are absent, NaN, infinite or not a number count as zero. The sum is wrapped into 0
// up to 360. For example, 10 - 1000 = -990, plus 3 x 360 gives 90. Likewise 180 + 1e6 = 1000180,
// and taking away 2778 x 360 leaves 100.
TEST_F(HeadingTest, OffsetIsAddedAndTheResultLiesIn0To360)
{
    const struct {
        double stored;
        const char* offset;  // nullptr: absent
        double expected;
    } cases[] = {
        {359.0, "2", 1.0},     {10.0, "-20", 350.0},   {725.0, nullptr, 5.0},  {-1000.0, nullptr, 80.0},
        {10.0, "725", 15.0},   {10.0, "-1000", 90.0},  {359.5, "0.5", 0.0},    {180.0, "1e6", 100.0},
        {10.0, "nan", 10.0},   {10.0, "inf", 10.0},    {10.0, "abc", 10.0},    {0.0, "-0.25", 359.75},
    };
    UseSource("NMEA0183", Key::cInstance, "2");
    for (const auto& c : cases) {
        if (c.offset) {
            config.Set("headingsource0", Key::cHeadingOffset, c.offset);
        } else {
            config.DeleteKey("headingsource0", Key::cHeadingOffset);
        }
        // Rebuilt for every case so the new offset is read.
        Build();
        StoreAngle(0x0C02, cHeading, c.stored);
        EXPECT_NEAR(Read(), c.expected, 1e-9) << c.stored << " + " << (c.offset ? c.offset : "absent");
    }
}

// Ages up to 500 ms are fresh and raise no alarm. From 501 to 1500 ms the heading is still
// returned but the slow-heading alarm is set, and beyond 1500 ms nothing is returned. The outer
// loop presets the alarm off and then on, so each tier is seen both setting and clearing it.
TEST_F(HeadingTest, FreshnessTiersAndTheSlowHeadingAlarm)
{
    const struct {
        std::chrono::milliseconds age;
        bool found;
        bool slow;  // alarm 19 after the read, when found
    } cases[] = {
        {0ms, true, false},    {500ms, true, false},  {501ms, true, true},
        {700ms, true, true},   {1500ms, true, true},  {1501ms, false, false},
        {2000ms, false, false},
    };
    UseSource("Fastnet");
    Build();
    for (const bool raisedBefore : {false, true}) {
        for (const auto& c : cases) {
            alarms.Error(eErrorHeadingSlow, raisedBefore);
            // Fastnet with no node reads any node (instance 0xFF), so the angle under node 5 at
            // 0x0B05 is found.
            StoreAngle(0x0B05, cHeading, 42.0);
            clock.Advance(c.age);
            const double degrees = Read();
            EXPECT_EQ(!std::isnan(degrees), c.found) << c.age.count() << " ms";
            // A missing heading leaves the alarm as it was.
            EXPECT_EQ(AlarmActive(cSlowHeading), c.found ? c.slow : raisedBefore) << c.age.count() << " ms";
        }
    }
}

TEST_F(HeadingTest, AHeadingStoredWithoutAgeingStillAges)
{
    UseSource("Fastnet");
    Build();
    // The age limits apply even to an angle stored without ageing. At 700 ms it is slow, and after
    // 2000 ms in total it is gone.
    StoreAngleNotAgeing(0x0B05, cHeading, 42.0);
    clock.Advance(700ms);
    EXPECT_EQ(Read(), 42.0);
    EXPECT_TRUE(AlarmActive(cSlowHeading));
    clock.Advance(1300ms);
    EXPECT_TRUE(std::isnan(Read()));
}

TEST_F(HeadingTest, AStoredNaNHeadingIsNoHeading)
{
    UseSource("Fastnet");
    Build();
    // 0x0BFF is Fastnet with instance 0xFF.
    StoreAngle(0x0BFF, cHeading, std::nan(""));
    EXPECT_TRUE(std::isnan(Read()));
}

// Processor inputs read the pilot heading field 0x1500 at 0x0F00, while Fastnet and NMEA0183 read
// 0x0500 at their own address. The decoys must stay unread until the real value is stored.
TEST_F(HeadingTest, EachKindOfSourceReadsItsOwnAddressAndField)
{
    const struct {
        const char* source;
        const char* key;
        const char* value;
        unsigned short address;
        unsigned field;
    } cases[] = {
        {"Fastnet", Key::cFastnetNode.c_str(), "5", 0x0B05, cHeading},
        {"NMEA0183", Key::cInstance.c_str(), "3", 0x0C03, cHeading},
        {"Processor", "", "", 0x0F00, cPilotHeading},
    };
    for (const auto& c : cases) {
        UseSource(c.source, c.key, c.value);
        Build();
        // Decoys: the other field, and a neighbouring instance.
        StoreAngle(c.address, c.field == cHeading ? cPilotHeading : cHeading, 1.0);
        StoreAngle(static_cast<unsigned short>(c.address + 1), c.field, 2.0);
        EXPECT_TRUE(std::isnan(Read())) << c.source;
        StoreAngle(c.address, c.field, 77.0);
        EXPECT_EQ(Read(), 77.0) << c.source;
    }
}

TEST_F(HeadingTest, FastnetNodeZeroReadsAnyNode)
{
    UseSource("Fastnet", Key::cFastnetNode, "0");
    Build();
    StoreAngle(0x0B09, cHeading, 33.0);
    EXPECT_EQ(Read(), 33.0);
}

TEST_F(HeadingTest, Nmea2000SourceFollowsTheDeviceAndReadsNothingWhenItIsGone)
{
    FakeN2KDevices devices;
    // The address follows the device with unique id 4711 on every read. Once the device is removed
    // nothing is read, even though another device's heading is stored at 0x0D00.
    UseSource("NMEA2000", Key::cUniqueId, "4711");
    Build();
    StoreAngle(0x0D00, cHeading, 100.0);  // some other device at address 0
    StoreAngle(0x0D07, cHeading, 107.0);
    StoreAngle(0x0D09, cHeading, 109.0);

    devices.Place(4711, 7);
    EXPECT_EQ(Read(), 107.0);
    devices.Place(4711, 9);
    EXPECT_EQ(Read(), 109.0);
    devices.Remove(4711);
    EXPECT_TRUE(std::isnan(Read()));
    devices.Place(4711, 0);
    EXPECT_EQ(Read(), 100.0);  // at address 0 itself it is read there
}

TEST_F(HeadingTest, Nmea2000SourceWithoutAUniqueIdReadsNothing)
{
    FakeN2KDevices devices;
    // A device placed with id 0 at address 0 does not match an input whose unique id is absent.
    devices.Place(0, 0);
    UseSource("NMEA2000");
    Build();
    StoreAngle(0x0D00, cHeading, 100.0);
    EXPECT_TRUE(std::isnan(Read()));
}

TEST_F(HeadingTest, ActiveInputWithoutASourceGivesFalseAndLeavesTheResult)
{
    config.Set(Section::cSettings, Key::cHeadingInputs, "2");
    UseSource("Fastnet");
    // gyro compass is network Other and gets no source. The case-insensitive default makes that
    // input active, so GetHeading returns false and leaves the result untouched.
    config.Set("headingsource1", Key::cSource, "gyro compass");
    config.Set(Section::cHeading, Key::cDefault, "HeadingSource1");
    Build();
    StoreAngle(0x0BFF, cHeading, 5.0);
    EXPECT_TRUE(std::isnan(Read(false)));
}

TEST_F(HeadingTest, ReloadsOnHeadingAndAllAreaNoticesOnly)
{
    config.Set(Section::cSettings, Key::cHeadingInputs, "4");
    for (int i = 0; i < 4; ++i) {
        config.Set("headingsource" + std::to_string(i), Key::cSource, "NMEA0183");
        config.Set("headingsource" + std::to_string(i), Key::cInstance, std::to_string(i));
        StoreAngle(static_cast<unsigned short>(0x0C00 + i), cHeading, 10.0 * (i + 1));
    }
    config.Set(Section::cHeading, Key::cDefault, "headingsource3");
    Build();
    EXPECT_EQ(Read(), 40.0);

    // Lowered to one input while input 3 is active, "default" naming none.
    config.Set(Section::cSettings, Key::cHeadingInputs, "1");
    config.Set(Section::cHeading, Key::cDefault, "");
    config.Set("headingsource0", Key::cHeadingOffset, "1");
    // Area 24, and area 1 sent from Fastnet, do not reload, so input 3 and its 40 stay in place.
    // Only the area-1 notice from DeliverConfigNotice's default sender reloads, and input 3 then
    // stays active with no source.
    bus.DeliverConfigNotice(24);
    bus.DeliverConfigNotice(1, eSenderFastnet);
    EXPECT_EQ(Read(), 40.0);
    bus.DeliverConfigNotice(1);
    EXPECT_EQ(heading->ActiveInput(), 3);
    EXPECT_TRUE(std::isnan(Read(false)));

    config.Set(Section::cHeading, Key::cDefault, "headingsource0");
    // Area 31 reloads too. Input 0 is NMEA0183 instance 0, so its stored 10 plus the offset 1
    // gives 11.
    bus.DeliverConfigNotice(31);
    EXPECT_EQ(Read(), 11.0);
}

TEST_F(HeadingTest, BearingModeAndItsAnnouncement)
{
    // Only the whole word magnetic, in any case, gives mode 1; anything else, including a trailing
    // space or empty text, gives 0. bearingModeSentCount is reset to 0 only on the steps where the
    // mode changes.
    const struct {
        const char* text;
        int mode;
        bool announced;  // count reset to 0
    } steps[] = {
        {"true", 0, false},     {"Magnetic", 1, true}, {"MAGNETIC", 1, false}, {"magnetic ", 0, true},
        {"true", 0, false},     {"magnetic", 1, true}, {"", 0, true},          {"magnetics", 0, false},
    };
    Build();
    for (const auto& step : steps) {
        // Preset to 7 on each step so that a reset to 0 is visible.
        ISendSystemBearingMode::bearingModeSentCount = 7;
        config.Set(Section::cHeading, Key::cSystemBearingMode, step.text);
        bus.DeliverConfigNotice(1);
        EXPECT_EQ(Heading::systemBearingMode.load(), step.mode) << '"' << step.text << '"';
        EXPECT_EQ(ISendSystemBearingMode::bearingModeSentCount.load(), step.announced ? 0 : 7)
            << '"' << step.text << '"';
    }
}

// Building subscribes the Heading to the bus once, and destroying it removes that subscription.
TEST_F(HeadingTest, DestructionLeavesTheBus)
{
    const std::size_t before = bus.SubscriptionCount();
    Build();
    EXPECT_EQ(bus.SubscriptionCount(), before + 1);
    heading.reset();
    EXPECT_EQ(bus.SubscriptionCount(), before);
}

}  // namespace
