/*
 * Exercises the damping filters and the manager that owns them, with a fake clock installed for
 * each test's scope so that window ages are exact. Filter tests feed samples straight into one
 * filter and read the damped value back. Manager tests build DampingManagerImplementation over a
 * fake config and inspect its filter table through WithFilters and KindOf. Settings from the
 * "wind" and "damping" sections are read at construction, on LoadConfig, or when a config notice
 * is passed to Update, so each test sets config before one of these runs.
 */
#include "core/DampingManagerImplementation.h"

#include "core/DataElement.h"
#include "core/DataItem.h"
#include "support/FakeClock.h"
#include "support/FakeConfigManager.h"
#include "support/RecordingBus.h"
#include "support/TestIds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {
using std::chrono::milliseconds;

// The type of filter found in the table; None means no filter under that exact key.
enum class Kind { None, Float, Angle360, Angle180 };

// Kind and window of the filter of exactly (field, sender).
Kind KindOf(DampingManagerImplementation& damping, unsigned field, unsigned short sender, milliseconds* window = nullptr)
{
    Kind kind = Kind::None;
    // The table is reachable only inside the callback given to WithFilters, and find matches the
    // exact (field, sender) pair with no fallback to other senders.
    damping.WithFilters([&](DampingManagerImplementation::FilterTable& filters) {
        const auto f = filters.find({F(field), sender});
        if (f == filters.end()) {
            return;
        }
        DampingFilter* filter = f->second.get();
        if (window != nullptr) {
            *window = filter->GetDampingTime();
        }
        // The first cast that succeeds decides the kind, so the order matters if one of these
        // classes derives from another; a filter of any other type leaves None.
        if (dynamic_cast<Angle180DampingFilter*>(filter) != nullptr) {
            kind = Kind::Angle180;
        } else if (dynamic_cast<Angle360DampingFilter*>(filter) != nullptr) {
            kind = Kind::Angle360;
        } else if (dynamic_cast<FloatDampingFilter*>(filter) != nullptr) {
            kind = Kind::Float;
        }
    });
    return kind;
}

std::unique_ptr<DataElement> AngleSample(double degrees)
{
    // The element is stamped with the current steady time, which the installed fake clock
    // supplies, so each sample is recorded at the moment the test has advanced to.
    return std::make_unique<AngleDataElement>(F(0x1500), Angle(degrees), Clock::Steady(), true);
}

std::unique_ptr<DataElement> FloatSample(double value)
{
    return std::make_unique<FloatDataElement>(F(0x1320), value, Clock::Steady(), true);
}

TEST(Damping, DirectionMeanAcrossNorthAndSouth)
{
    FakeClock clock;
    ScopedFakeClock installed(clock);
    // Each row holds two samples and the expected mean for each range: 350 and 10 average to 0
    // rather than 180, and -170 and -150 give -160, which the 0 to 360 filter reports as 200.
    const struct {
        double first;
        double second;
        double expected360;
        double expected180;
    } cases[] = {
        {350.0, 10.0, 0.0, 0.0},
        {170.0, -170.0, 180.0, 180.0},
        {80.0, 100.0, 90.0, 90.0},
        {-170.0, -150.0, 200.0, -160.0},
        {0.0, 0.0, 0.0, 0.0},
    };
    // Fresh filters for every row with a 5 s window, so no sample carries over and none expires
    // while the clock stands still.
    for (const auto& c : cases) {
        Angle360DampingFilter whole(F(0x1500), milliseconds(5000));
        Angle180DampingFilter half(F(0x1500), milliseconds(5000));
        for (double sample : {c.first, c.second}) {
            whole.Damp(AngleSample(sample).get());
            half.Damp(AngleSample(sample).get());
        }
        const double d360 = whole.GetDampedAngle().Degrees();
        const double d180 = half.GetDampedAngle().Degrees();
        EXPECT_NEAR(d360, c.expected360, 1e-9) << c.first << " and " << c.second;
        EXPECT_NEAR(d180, c.expected180, 1e-9) << c.first << " and " << c.second;
        // The ranges are half-open in opposite directions, so the 170 and -170 row gives 180 and
        // never -180 from the half-range filter.
        EXPECT_TRUE(d360 >= 0.0 && d360 < 360.0) << d360;
        EXPECT_TRUE(d180 > -180.0 && d180 <= 180.0) << d180;
        // For angle filters the float reading is the same degrees as the damped angle.
        EXPECT_DOUBLE_EQ(whole.GetDampedFloat(), d360);
        EXPECT_DOUBLE_EQ(half.GetDampedFloat(), d180);
    }
}

TEST(Damping, WindowKeepsSamplesExactlyAsOldAsItself)
{
    FakeClock clock;
    ScopedFakeClock installed(clock);
    // A sample at 0 ms (1.0) and one at 500 ms (3.0) average to 2.0, and the NaN element adds
    // nothing to the count.
    FloatDampingFilter speed(F(0x1320), milliseconds(1000));
    speed.Damp(FloatSample(1.0).get());
    clock.Advance(milliseconds(500));
    speed.Damp(FloatSample(3.0).get());
    speed.Damp(FloatSample(std::nan("")).get());  // not a sample
    EXPECT_DOUBLE_EQ(speed.GetDampedFloat(), 2.0);

    clock.Advance(milliseconds(500));  // first sample exactly 1000 ms old
    EXPECT_DOUBLE_EQ(speed.GetDampedFloat(), 2.0);
    // One nanosecond later the first sample is older than the window and drops out, leaving only
    // 3.0.
    clock.Advance(std::chrono::nanoseconds(1));
    EXPECT_DOUBLE_EQ(speed.GetDampedFloat(), 3.0);
    // Now at 1600 ms the 3.0 sample is 1100 ms old, so the window is empty: the float reads NaN
    // and the string reads "n/a".
    clock.Advance(milliseconds(600));
    EXPECT_TRUE(std::isnan(speed.GetDampedFloat()));
    EXPECT_EQ(speed.GetDampedString(), "n/a");
}

TEST(Damping, AngleFilterTakesOnlyAngleElements)
{
    FakeClock clock;
    ScopedFakeClock installed(clock);
    Angle360DampingFilter heading(F(0x1500), milliseconds(5000));
    // A float element and a null pointer are both ignored rather than converted; only the angle
    // element that follows counts.
    heading.Damp(FloatSample(90.0).get());
    heading.Damp(nullptr);
    EXPECT_EQ(heading.GetSampleCount(), 0u);
    EXPECT_FALSE(heading.GetDampedAngle().IsSet());
    heading.Damp(AngleSample(90.0).get());
    EXPECT_EQ(heading.GetSampleCount(), 1u);
}

TEST(Damping, DampedReadsWithAndWithoutFilter)
{
    FakeClock clock;
    ScopedFakeClock installed(clock);
    FakeConfigManager config;
    DampingManagerImplementation damping(&config, nullptr);

    double value = 7.0;
    // A fresh manager has no filter for 0x1300, so the call returns false and leaves the output
    // variable as it was.
    EXPECT_FALSE(damping.RetrieveDampedFloat(F(0x1300), 0x1F00, value));
    EXPECT_EQ(value, 7.0) << "no filter: output untouched";
    Angle angle(45.0);
    EXPECT_FALSE(damping.RetrieveDampedAngle(F(0x1300), 0x1F00, angle));
    EXPECT_DOUBLE_EQ(angle.Degrees(), 45.0);

    // Built-in filter, no samples: NaN written, result false.
    EXPECT_FALSE(damping.RetrieveDampedFloat(F(0x1320), 0x1F00, value));
    EXPECT_TRUE(std::isnan(value));
    // Exact sender only: no wildcards here.
    auto sample = FloatSample(4.0);
    damping.DampData(0x1F00, sample.get());
    value = 0.0;
    EXPECT_FALSE(damping.RetrieveDampedFloat(F(0x1320), 0x1FFF, value));
    EXPECT_TRUE(damping.RetrieveDampedFloat(F(0x1320), 0x1F00, value));
    EXPECT_DOUBLE_EQ(value, 4.0);

    // ClearFilter empties the samples, so the read fails, while the filter object stays in the
    // table.
    damping.ClearFilter(F(0x1320), 0x1F00);
    EXPECT_FALSE(damping.RetrieveDampedFloat(F(0x1320), 0x1F00, value));
    EXPECT_EQ(KindOf(damping, 0x1320, 0x1F00), Kind::Float) << "clearing keeps the filter";

    // Deletes the 0x1320 filter and leaves the 0x1322 one in place.
    damping.DeleteFilterByField(F(0x1320));
    EXPECT_EQ(KindOf(damping, 0x1320, 0x1F00), Kind::None);
    EXPECT_EQ(KindOf(damping, 0x1322, 0x1F00), Kind::Angle180);
}

TEST(Damping, BuiltInFiltersAndWindWindows)
{
    FakeConfigManager config;
    // The setting is in seconds: 2.5 becomes a 2500 ms window on 0x1327. Built-ins whose keys are
    // not set get fixed windows, such as 10000000 ms and 10000 ms below.
    config.Set("wind", "twddamping", "2.5");
    DampingManagerImplementation damping(&config, nullptr);
    milliseconds window(0);
    EXPECT_EQ(KindOf(damping, 0x1500, 0x1F00, &window), Kind::Angle360);
    EXPECT_EQ(window, milliseconds(5000));
    EXPECT_EQ(KindOf(damping, 0x1302, 0x1F00), Kind::Angle180);
    EXPECT_EQ(KindOf(damping, 0x1327, 0x1F00, &window), Kind::Angle360);
    EXPECT_EQ(window, milliseconds(2500));
    EXPECT_EQ(KindOf(damping, 0x1320, 0x1F00, &window), Kind::Float);
    EXPECT_EQ(window, milliseconds(10000000)) << "missing key: 10000 s";
    EXPECT_EQ(KindOf(damping, 0x1202, 0x1F00, &window), Kind::Float);
    EXPECT_EQ(window, milliseconds(10000000));
    EXPECT_EQ(KindOf(damping, 0x0711, 0x1F00, &window), Kind::Float);
    EXPECT_EQ(window, milliseconds(10000));
    // The built-in filter on 0x1836 exists only for sender 0x1E00.
    EXPECT_EQ(KindOf(damping, 0x1836, 0x1E00), Kind::Float);
    EXPECT_EQ(KindOf(damping, 0x1836, 0x1F00), Kind::None);

    // A huge setting saturates instead of overflowing.
    config.Set("wind", "twddamping", "1e300");
    // LoadConfig rereads the settings in place; 1e300 seconds clamps to 2147483647 ms, the int
    // maximum.
    damping.LoadConfig();
    EXPECT_EQ(KindOf(damping, 0x1327, 0x1F00, &window), Kind::Angle360);
    EXPECT_EQ(window, milliseconds(2147483647));
}

TEST(Damping, SettingsEntries)
{
    // Each row sets one damping entry, field:sender with an optional third part (1 for Angle180, 0
    // for Angle360, none for Float). It then checks the filter under (field, sender) and whether
    // an error was logged.
    const struct {
        const char* key;
        const char* value;
        unsigned field;
        unsigned short sender;
        Kind kind;
        long long windowMs;
        bool error;
    } cases[] = {
        {"4864:7936", "300", 0x1300, 0x1F00, Kind::Float, 300, false},
        {"4864:7936:1", "500", 0x1300, 0x1F00, Kind::Angle180, 500, false},
        {"4864:7936:0", "500", 0x1300, 0x1F00, Kind::Angle360, 500, false},
        {"0x1500:0x0500:0", "2000", 0x1500, 0x0500, Kind::Angle360, 2000, false},
        {" 0x1300: 0x1f00junk", "250ms", 0x1300, 0x1F00, Kind::Float, 250, false},
        {"010:1", "5", 0x0008, 0x0001, Kind::Float, 5, false},
        {"0x11300:7936", "300", 0x1300, 0x1F00, Kind::Float, 300, false},
        {"4864:7936", "0", 0x1300, 0x1F00, Kind::None, 0, false},
        {"4864", "500", 0x1300, 0x1F00, Kind::None, 0, false},
        {"x:7936", "500", 0x1300, 0x1F00, Kind::None, 0, true},
        {"4864:y", "500", 0x1300, 0x1F00, Kind::None, 0, true},
        {"4864:7936", "soon", 0x1300, 0x1F00, Kind::None, 0, true},
        {"2147483648:7936", "500", 0x1300, 0x1F00, Kind::None, 0, true},
        {"4864:7936", "99999999999999999999", 0x1300, 0x1F00, Kind::None, 0, true},
        // Built-ins: a positive window changes only the window.
        {"0x1302:0x1f00:0", "2000", 0x1302, 0x1F00, Kind::Angle180, 2000, false},
        {"0x1302:0x1f00", "0", 0x1302, 0x1F00, Kind::None, 0, false},
        {"0x1500:0x1f00", "-1", 0x1500, 0x1F00, Kind::None, 0, false},
    };
    // 0x means hex and a leading 0 means octal, so "010" is field 8. Leading spaces and trailing
    // text after a number are accepted ("250ms" is 250), and 0x11300 ends up as field 0x1300. A
    // zero window or a key without a sender adds nothing and logs nothing, while unparsable parts
    // and out-of-range numbers log an error. For built-ins, a positive window changes only the
    // window, so :0 still leaves Angle180, and 0 or -1 removes the filter.
    for (const auto& c : cases) {
        FakeConfigManager config;
        config.Set("damping", c.key, c.value);
        // Stdout is captured around construction only, because loading and its error messages
        // happen there, and each case must log the loading line.
        testing::internal::CaptureStdout();
        DampingManagerImplementation damping(&config, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        milliseconds window(0);
        EXPECT_EQ(KindOf(damping, c.field, c.sender, &window), c.kind) << c.key << " = " << c.value;
        if (c.kind != Kind::None) {
            EXPECT_EQ(window, milliseconds(c.windowMs)) << c.key << " = " << c.value;
        }
        EXPECT_NE(log.find("Loading configuration for Damping module"), std::string::npos);
        EXPECT_EQ(log.find("Invalid damping configuration") != std::string::npos, c.error)
            << c.key << " = " << c.value << "\n" << log;
    }
}

TEST(Damping, BadEntryDoesNotStopTheOthers)
{
    FakeConfigManager config;
    // The bad value for 1:1 is skipped, and loading goes on to 2:2.
    config.Set("damping", "1:1", "bad");
    config.Set("damping", "2:2", "200");
    DampingManagerImplementation damping(&config, nullptr);
    EXPECT_EQ(KindOf(damping, 2, 2), Kind::Float);
}

TEST(Damping, ReloadsOnDampingAndAllAreasOnly)
{
    FakeConfigManager config;
    RecordingBus bus;
    {
        DampingManagerImplementation damping(&config, &bus);
        // The manager subscribes to config notices only, and its destruction at the end of the
        // block must unsubscribe, as checked after the scope.
        ASSERT_EQ(bus.SenderSubscriptions(), std::vector<eSenderId>{eSenderConfigNotice});
        config.Set("damping", "4864:7936", "300");

        // Only a notice from sender 151 with area 4 or 31 rebuilds the filter from the entry; a
        // different sender or area leaves it deleted.
        const struct {
            unsigned sender;
            unsigned area;
            bool reloads;
        } cases[] = {{151, 30, false}, {12, 4, false}, {151, 4, true}, {151, 31, true}};
        for (const auto& c : cases) {
            // Deleting first means the filter is present after Update only if that notice caused a
            // reload.
            damping.DeleteFilterByField(F(0x1300));
            DataItem notice(static_cast<eSenderId>(c.sender), static_cast<eSenderInstance>(0), eLinkGeneral, nullptr,
                            static_cast<eConfigId>(c.area));
            damping.Update(notice);
            EXPECT_EQ(KindOf(damping, 0x1300, 0x1F00) == Kind::Float, c.reloads)
                << "sender " << c.sender << " area " << c.area;
        }
    }
    EXPECT_GE(bus.UnsubscribeCount(), 1);
}
}  // namespace
