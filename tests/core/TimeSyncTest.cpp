// ctest-labels: concurrency
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"
#include "core/TimeSyncImplementation.h"
#include "support/FakeClock.h"
#include "support/FakeConfigManager.h"
#include "support/FakeN2KDevices.h"
#include "support/RecordingBus.h"
#include "support/RecordingCommandRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <atomic>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Field ids as this file uses them: the external-time field carries a received UT in seconds since
// the epoch, the delta field carries each sample's delta in seconds (2000 ms shows as 2.0), and
// the average field carries the averaged delta.
constexpr eFieldId cExternalTime = static_cast<eFieldId>(0x1147);
constexpr eFieldId cTimeDelta = static_cast<eFieldId>(0x1148);
constexpr eFieldId cTimeDeltaAverage = static_cast<eFieldId>(0x1149);
// Sender id of the source named "Processor"; items from it with instance 0 are the ones that
// source accepts.
constexpr eSenderId cProcessorUnit = static_cast<eSenderId>(15);
// Seconds since the epoch at which the fake clock starts, so an external time of cStart + 3.0 lies
// 3 s ahead of the uncorrected clock.
constexpr int64_t cStart = 1796083200;  // the fake clock's start, 2026-12-01 00:00:00 UT

// One item from the given sender and instance with a single external-time element; the int
// instance is cast so cases can name it as a plain number.
DataItem ExternalTime(eSenderId sender, int instance, double seconds)
{
    DataItem item(sender, static_cast<eSenderInstance>(instance), eLinkGeneral, nullptr, eConfigNone);
    item.AddFloatDataElement(cExternalTime, seconds, true);
    return item;
}

// A config-change notice whose config id is the area; the time base reloads on areas 29 and 31 but
// not on 4.
DataItem ConfigNotice(int area)
{
    return DataItem(eSenderConfigNotice, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr,
                    static_cast<eConfigId>(area));
}

// Queued writes stay unread, as in the real store before its drain.
constexpr auto cUnread = FakeConfigManager::QueuedWrites::Hidden;

// The write the time base makes when it stores a system time offset, given in milliseconds as
// text.
FakeConfigManager::Write OffsetWrite(const std::string& value)
{
    return FakeConfigManager::Write{Section::cTime, Key::cSystemTimeOffset, value, eConfigNone};
}

// A time source on its own, fed with UT time points at chosen moments.
class TimeSourceTest : public testing::Test {
protected:
    // One sample: the received UT lies deltaMs ahead of the corrected clock.
    void SampleAt(std::chrono::seconds at, int deltaMs)
    {
        // `at` counts from the fixture's start, so the clock moves by the difference; an `at`
        // earlier than the last call would move the clock back.
        clock.Advance(at - elapsed);
        elapsed = at;
        // The received UT is the corrected clock (system time plus the offset already applied)
        // plus deltaMs, so each sample's delta is deltaMs whatever offset is in force.
        source.UpdateTimeDeltas(clock.SystemNow() + std::chrono::milliseconds(source.GetSystemTimeOffset()) +
                                std::chrono::milliseconds(deltaMs));
    }
    void AverageAt(std::chrono::seconds at)
    {
        // Same clock handling as SampleAt, then one averaging run at that moment.
        clock.Advance(at - elapsed);
        elapsed = at;
        source.UpdateSystemTimeDelta();
    }

    FakeClock clock;
    // Declared after the clock it installs, so it is built after it and torn down before it.
    ScopedFakeClock installed{clock};
    std::chrono::seconds elapsed{0};
    FakeConfigManager config{cUnread};
    RecordingBus bus;
    // Declared last, so the config and bus it is given already exist when it is built.
    TimeSource source{&config, &bus, cProcessorUnit, static_cast<eSenderInstance>(0)};
};

}  // namespace

// Mean of 2000, 2100 and 2050 is 2050; at 61 s the oldest sample is 61 s old, so the minute is
// full, and each sample lies within 1000 ms of the mean.
TEST_F(TimeSourceTest, AgreeingMinuteOfSamplesBecomesTheOffset)
{
    SampleAt(0s, 2000);
    SampleAt(30s, 2100);
    SampleAt(60s, 2050);
    // The adjustment prints its line to stdout, which is captured to check the text.
    testing::internal::CaptureStdout();
    AverageAt(61s);
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(source.GetSystemTimeOffset(), 2050);
    EXPECT_NE(output.find("UT to System Time delta set to 2.050 secs"), std::string::npos) << output;
    EXPECT_EQ(config.TakeWrites(), std::vector<FakeConfigManager::Write>{OffsetWrite("2050")});
    // One delta is published per sample and one average per averaging run.
    EXPECT_EQ(bus.FloatValues(cTimeDelta), (std::vector<double>{2.0, 2.1, 2.05}));
    EXPECT_EQ(bus.FloatValues(cTimeDeltaAverage), (std::vector<double>{2.05}));

    // The samples went with the adjustment: nothing left to average.
    AverageAt(62s);
    // The second run sees no samples and publishes no further average.
    EXPECT_EQ(bus.FloatValues(cTimeDeltaAverage).size(), 1u);
}

TEST_F(TimeSourceTest, WindowNotFullPublishesAverageOnly)
{
    SampleAt(0s, 2000);
    SampleAt(30s, 2200);
    // The average (2000 + 2200) / 2 = 2100 ms is still published as 2.1, but the offset stays 0
    // and nothing is stored.
    AverageAt(60s);  // the oldest sample is exactly 60 s old: not yet a full minute

    EXPECT_EQ(source.GetSystemTimeOffset(), 0);
    EXPECT_TRUE(config.TakeWrites().empty());
    EXPECT_EQ(bus.FloatValues(cTimeDeltaAverage), (std::vector<double>{2.1}));
}

TEST_F(TimeSourceTest, SamplesMustAgreeWithinOneSecond)
{
    struct Case {
        const char* name;
        std::vector<int> deltasMs;
        int64_t expectedOffset;
    };
    // Case 1: mean 2000, and the 4000 sample lies 2000 away, so nothing is applied. Case 2: mean
    // 2000, and 1000 away is still accepted. The last two show the mean truncated toward zero, not
    // rounded.
    const Case cases[] = {
        {"one sample 2000 from the mean", {1000, 1000, 4000}, 0},
        {"each exactly 1000 from the mean", {1000, 3000}, 2000},
        {"negative offset", {-500, -700, -600}, -600},
        {"mean 100.67 cut toward zero", {100, 101, 101}, 100},
        {"mean -100.67 cut toward zero", {-100, -101, -101}, -100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a zero offset, so its expected offset is its own mean.
        source.ResetSystemTimeOffset();
        std::chrono::seconds at = elapsed;
        for (int delta : c.deltasMs) {
            SampleAt(at, delta);
            at += 30s;
        }
        testing::internal::CaptureStdout();
        // The averaging comes 31 s after the last sample, so the oldest sample is 61 s or 91 s old
        // and the window counts as full.
        AverageAt(elapsed + 31s);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(source.GetSystemTimeOffset(), c.expectedOffset);
        // Discards this case's stored write so writes do not pile up across cases.
        config.TakeWrites();
    }
}

TEST_F(TimeSourceTest, NoisySampleBlocksEveryRunUntilItLeavesTheWindow)
{
    // The 9000 sample at 0 s is the outlier. After the sample at 60 s the mean of the four is
    // 3750, and 9000 lies 5250 from it.
    SampleAt(0s, 9000);
    SampleAt(10s, 2000);
    SampleAt(20s, 2000);
    AverageAt(21s);  // not full yet
    SampleAt(60s, 2000);
    AverageAt(61s);  // full; the 9000 sample is inside and blocks
    EXPECT_EQ(source.GetSystemTimeOffset(), 0);
    EXPECT_TRUE(config.TakeWrites().empty());

    // Once a newer sample moves the cutoff past it, the rest agree.
    SampleAt(70s, 2000);
    testing::internal::CaptureStdout();
    AverageAt(71s);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(source.GetSystemTimeOffset(), 2000);
    EXPECT_EQ(config.TakeWrites(), std::vector<FakeConfigManager::Write>{OffsetWrite("2000")});
}

TEST_F(TimeSourceTest, SamplesBeyondTheLastMinuteAreNotKeptWhileNothingAverages)
{
    // Ten minutes of samples with no averaging run in between.
    for (int second = 0; second <= 600; ++second) {
        // One sample per second, 601 in all. Only those from 540 s on are 2000, so any older
        // sample kept in the average would block it.
        SampleAt(std::chrono::seconds(second), second < 540 ? 9000 : 2000);
    }
    // Samples are pruned as they are added, not only when averaging runs.
    EXPECT_LE(source.SampleCount(), 62u);

    // The last minute decides, as it would with every sample kept.
    testing::internal::CaptureStdout();
    // At 601 s the last minute holds only 2000 samples, and the oldest of them is 61 s old.
    AverageAt(601s);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(source.GetSystemTimeOffset(), 2000);
}

TEST_F(TimeSourceTest, AdjustsOncePerUtDay)
{
    // Three equal samples over a minute and an averaging run 61 s after the first: a window that
    // would be applied if the day allows it.
    auto fullMinute = [this](int deltaMs) {
        const std::chrono::seconds at = elapsed;
        SampleAt(at, deltaMs);
        SampleAt(at + 30s, deltaMs);
        SampleAt(at + 60s, deltaMs);
        testing::internal::CaptureStdout();
        AverageAt(at + 61s);
        testing::internal::GetCapturedStdout();
    };
    fullMinute(500);
    EXPECT_EQ(source.GetSystemTimeOffset(), 500);

    // A 300 ms delta on top of the 500 already applied; the same UT day means it is not applied.
    fullMinute(300);  // same UT day: no second adjustment
    EXPECT_EQ(source.GetSystemTimeOffset(), 500);

    // `elapsed` is not moved, so later SampleAt calls stay relative. The 300 delta measured
    // against the 500-corrected clock adds up to 800.
    clock.Advance(24h);  // next UT day
    fullMinute(300);
    EXPECT_EQ(source.GetSystemTimeOffset(), 800);
    EXPECT_EQ(config.TakeWrites(), (std::vector<FakeConfigManager::Write>{OffsetWrite("500"), OffsetWrite("800")}));
}

namespace {

// The whole time base over a fake bus, configured as the service would be.
class TimeSyncTest : public testing::Test {
protected:
    std::unique_ptr<TimeSyncImplementation> Build()
    {
        testing::internal::CaptureStdout();
        // Construction loads the configuration and prints to stdout, captured into `log` for the
        // cases to search.
        auto timeSync = std::make_unique<TimeSyncImplementation>(&config, &bus);
        log = testing::internal::GetCapturedStdout();
        return timeSync;
    }
    void UseSource(const std::string& source, const std::string& storedOffset = "")
    {
        config.Set(Section::cTime, Key::cEnabled, "true");
        config.Set(Section::cTime, Key::cSource, source);
        // An empty storedOffset leaves the key unset rather than setting it to an empty value.
        if (!storedOffset.empty()) {
            config.Set(Section::cTime, Key::cSystemTimeOffset, storedOffset);
        }
    }
    std::vector<double> Deltas() const { return bus.FloatValues(cTimeDelta); }

    FakeClock clock;
    ScopedFakeClock installed{clock};
    FakeConfigManager config{cUnread};
    RecordingBus bus;
    std::string log;
};

// The fake system clock in nanoseconds since the epoch, which is what GetUTCTime gives with a zero
// offset.
int64_t SystemNs(const FakeClock& clock)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.SystemNow().time_since_epoch()).count();
}

}  // namespace

TEST_F(TimeSyncTest, DisabledTimeIsTheSystemClockAndStoresZeroOffset)
{
    // Time is not enabled here, so the stored 5000 must be ignored and overwritten with "0", while
    // the local offset of -3 hours still applies.
    config.Set(Section::cTime, Key::cSystemTimeOffset, "5000");
    config.Set(Section::cTime, Key::cLocalOffset, "-3");
    auto timeSync = Build();

    EXPECT_NE(log.find("Loading configuration for Time sync module"), std::string::npos);
    EXPECT_EQ(timeSync->GetUTCTime(), SystemNs(clock));
    EXPECT_EQ(timeSync->GetSystemTimeOffset(), 0);
    EXPECT_EQ(timeSync->GetTimezoneOffset(), -3);
    EXPECT_EQ(timeSync->GetLocalTime(), SystemNs(clock) - 3 * 3600 * 1000000000LL);
    EXPECT_EQ(config.TakeWrites(), std::vector<FakeConfigManager::Write>{OffsetWrite("0")});
}

TEST_F(TimeSyncTest, StoredOffsetAppliesAtOnce)
{
    UseSource("Processor", "5000");
    config.Set(Section::cTime, Key::cLocalOffset, "2");
    auto timeSync = Build();

    EXPECT_NE(log.find("Loaded system time offset of 5.000 secs"), std::string::npos) << log;
    EXPECT_EQ(timeSync->GetSystemTimeOffset(), 5000);
    EXPECT_EQ(timeSync->GetUTCTime(), SystemNs(clock) + 5000 * 1000000LL);
    // 5 s of system offset plus 2 h (7200 s) of local offset, in nanoseconds.
    EXPECT_EQ(timeSync->GetLocalTime(), SystemNs(clock) + (5 + 7200) * 1000000000LL);
}

TEST_F(TimeSyncTest, OutlandishStoredOffsetsAreIgnored)
{
    // Both come from settings the web client edits; in nanoseconds they would overflow.
    const struct {
        const char* systemOffsetMs;
        const char* localOffsetHours;
        int64_t expectedSystemOffset;
        int expectedLocalOffset;
    } cases[] = {
        {"315619200000", "24", 315619200000, 24},   // ten years and a day's worth of zones: kept
        {"9000000000000000", "2", 0, 2},            // system offset out of range
        {"-9000000000000000", "-24", 0, -24},
        {"5000", "100000000", 5000, 0},             // local offset out of range
        {"5000", "-25", 5000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.systemOffsetMs + std::string(" / ") + c.localOffsetHours);
        // The same config is reused across cases, so every key the case relies on is set again
        // each time.
        UseSource("Processor", c.systemOffsetMs);
        config.Set(Section::cTime, Key::cLocalOffset, c.localOffsetHours);
        auto timeSync = Build();
        EXPECT_EQ(timeSync->GetSystemTimeOffset(), c.expectedSystemOffset);
        EXPECT_EQ(timeSync->GetTimezoneOffset(), c.expectedLocalOffset);
        EXPECT_EQ(timeSync->GetLocalTime(),
                  SystemNs(clock) + c.expectedSystemOffset * 1000000LL + c.expectedLocalOffset * 3600 * 1000000000LL);
        // An Error line is expected exactly when one of the two offsets was refused.
        const bool refused = c.expectedSystemOffset == 0 || c.expectedLocalOffset == 0;
        EXPECT_EQ(log.find(" Error: Ignored") != std::string::npos, refused) << log;
    }
}

TEST_F(TimeSyncTest, UnrecognisedSourceMeansNoSource)
{
    // An unknown source name applies no stored offset and accepts no samples, not even from the
    // processor sender.
    UseSource("Bilge Pump", "5000");
    auto timeSync = Build();

    EXPECT_EQ(timeSync->GetSystemTimeOffset(), 0);
    bus.Deliver(ExternalTime(cProcessorUnit, 0, cStart + 3.0));
    EXPECT_TRUE(Deltas().empty());
}

TEST_F(TimeSyncTest, AcceptsOnlyItsSenderAndInstanceAndCutsFractions)
{
    config.Set(Section::cTime, Key::cInstance, "2");
    UseSource("NMEA0183");
    auto timeSync = Build();

    // Each of these three differs from the configured source in one respect only (instance, sender
    // or field), and none of them gives a delta.
    bus.Deliver(ExternalTime(eSenderNmea0183, 1, cStart + 7.0));  // other instance
    bus.Deliver(ExternalTime(cProcessorUnit, 2, cStart + 7.0));    // other sender
    DataItem otherField(eSenderNmea0183, static_cast<eSenderInstance>(2), eLinkGeneral, nullptr, eConfigNone);
    otherField.AddFloatDataElement(static_cast<eFieldId>(0x1146), cStart + 7.0, true);
    bus.Deliver(otherField);
    EXPECT_TRUE(Deltas().empty());

    // The received time is cut to whole seconds before the delta is taken: 1.9 gives 1.
    bus.Deliver(ExternalTime(eSenderNmea0183, 2, cStart + 1.9));  // counts as whole second 1
    // Every external-time element in an item is a sample of its own, giving deltas 0 (from 0.5)
    // and 4.
    DataItem twoTimes = ExternalTime(eSenderNmea0183, 2, cStart + 0.5);
    twoTimes.AddFloatDataElement(cExternalTime, cStart + 4.0, true);
    bus.Deliver(twoTimes);
    // Received times from the network that are not times at all are dropped.
    bus.Deliver(ExternalTime(eSenderNmea0183, 2, std::nan("")));
    bus.Deliver(ExternalTime(eSenderNmea0183, 2, 1e300));
    bus.Deliver(ExternalTime(eSenderNmea0183, 2, -9.0e9));
    bus.Deliver(ExternalTime(eSenderNmea0183, 2, -1.0));
    EXPECT_EQ(Deltas(), (std::vector<double>{1.0, 0.0, 4.0}));
}

// The NMEA2000 source picks its sender instance by looking up the configured unique id in the
// device list; with no match nothing is accepted.
TEST_F(TimeSyncTest, Nmea2000SourceFollowsTheDeviceAddress)
{
    UseSource("NMEA2000");
    config.Set(Section::cTime, Key::cUniqueId, "123456789012");
    auto timeSync = Build();

    // Device not found (no device list yet): no time at all, from 0 neither.
    bus.Deliver(ExternalTime(eSenderCanBus, 35, cStart + 1.0));
    bus.Deliver(ExternalTime(eSenderCanBus, 0, cStart + 2.0));
    EXPECT_TRUE(Deltas().empty());

    {
        // The device list holds this id at address 35 only inside this block. Only the CAN item at
        // instance 35 counts, not instance 0 or the item from sender 14.
        FakeN2KDevices devices;
        devices.Place(123456789012ULL, 35);
        bus.Deliver(ExternalTime(eSenderCanBus, 0, cStart + 5.0));
        bus.Deliver(ExternalTime(eSenderCanBus, 35, cStart + 3.0));
        bus.Deliver(ExternalTime(static_cast<eSenderId>(14), 35, cStart + 6.0));
    }
    // The device left the list: again nothing, from 0 neither.
    bus.Deliver(ExternalTime(eSenderCanBus, 0, cStart + 7.0));
    EXPECT_EQ(Deltas(), (std::vector<double>{3.0}));
}

TEST_F(TimeSyncTest, ReloadsOnTimeAndAllAreaNotices)
{
    UseSource("Processor", "1000");
    auto timeSync = Build();
    EXPECT_EQ(timeSync->GetSystemTimeOffset(), 1000);

    config.Set(Section::cTime, Key::cSystemTimeOffset, "3000");
    testing::internal::CaptureStdout();
    // A notice for an unrelated area leaves the loaded 1000 in place; area 29 reloads the new
    // 3000.
    bus.Deliver(ConfigNotice(4));  // another area
    EXPECT_EQ(timeSync->GetSystemTimeOffset(), 1000);
    bus.Deliver(ConfigNotice(29));
    EXPECT_EQ(timeSync->GetSystemTimeOffset(), 3000);

    config.Set(Section::cTime, Key::cEnabled, "false");
    bus.Deliver(ConfigNotice(31));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(timeSync->GetSystemTimeOffset(), 0);
    // The replaced sources no longer listen; only the time base itself does.
    EXPECT_EQ(bus.SubscriptionCount(), 1u);
    bus.Deliver(ExternalTime(cProcessorUnit, 0, cStart + 1.0));
    EXPECT_TRUE(Deltas().empty());

    // Destroying the time base removes its own subscription as well.
    timeSync.reset();
    EXPECT_EQ(bus.SubscriptionCount(), 0u);
}

TEST_F(TimeSyncTest, ClockIsSetAtMostEvery30Days)
{
    struct Case {
        const char* name;
        // 2592000 s is the exact 30-day limit, at which nothing is set; one second more triggers a
        // set. cStart makes the stored date 0, as if the clock had never been set.
        int64_t lastSetAgo;       // seconds before now
        std::string source;       // empty: disabled
        std::string storedOffset;
        int commandResult;
        std::vector<std::vector<std::string>> commands;
        int64_t offsetAfter;
        std::vector<FakeConfigManager::Write> writes;
    };
    const std::string now = std::to_string(cStart);
    const FakeConfigManager::Write dateWrite{Section::cTime, Key::cDateSystemTimeUpdated, now, eConfigNone};
    // Clock plus the 2050 ms offset is cStart + 2.05, cut to cStart + 2; with the 50 ms advance
    // below it is cStart + 2.1, still cut to cStart + 2.
    const std::vector<std::string> setDate{"sudo", "date", "-u", "--set=@" + std::to_string(cStart + 2)};
    const std::vector<std::string> setHardware{"sudo", "hwclock", "--systohc"};
    // After a successful set the offset is folded into the clock, so it is reset and stored as 0.
    // A refused date command stops before hwclock and keeps the offset. In every case that checks,
    // the date is recorded, even when nothing ran.
    const Case cases[] = {
        {"within 30 days", 2592000, "Processor", "2050", 0, {}, 2050, {}},
        {"after 30 days", 2592001, "Processor", "2050", 0, {setDate, setHardware}, 0, {OffsetWrite("0"), dateWrite}},
        {"never set, no source", cStart, "", "", 0, {}, 0, {dateWrite}},
        {"no correction learnt", cStart, "Processor", "0", 0, {}, 0, {dateWrite}},
        {"date refused", cStart, "Processor", "2050", 1, {setDate}, 2050, {dateWrite}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConfigManager settings{cUnread};
        settings.Set(Section::cTime, Key::cDateSystemTimeUpdated, std::to_string(cStart - c.lastSetAgo));
        if (!c.source.empty()) {
            settings.Set(Section::cTime, Key::cEnabled, "true");
            settings.Set(Section::cTime, Key::cSource, c.source);
            settings.Set(Section::cTime, Key::cSystemTimeOffset, c.storedOffset);
        }
        RecordingCommandRunner recorder;
        recorder.SetResult(c.commandResult);
        testing::internal::CaptureStdout();
        TimeSyncImplementation timeSync(&settings, &bus);
        // Drops the constructor's writes so only those made by CheckSystemTimeSync are compared.
        settings.TakeWrites();
        clock.Advance(50ms);  // the clock's fraction of a second is not carried over
        timeSync.CheckSystemTimeSync();
        // Undoes the advance so every case starts from the same instant.
        clock.Advance(-50ms);
        testing::internal::GetCapturedStdout();

        EXPECT_EQ(recorder.Commands(), c.commands);
        EXPECT_EQ(timeSync.GetSystemTimeOffset(), c.offsetAfter);
        EXPECT_EQ(settings.TakeWrites(), c.writes);
    }
}

namespace {
// Counts the time deltas the sources publish, and sees a final marker.
class DeltaCounter final : public IDataItemObserver {
public:
    explicit DeltaCounter(MessageQueue<DataItem>* bus) : IDataItemObserver(bus)
    {
        // Subscribes to the delta field and the marker only, so other traffic on the bus never
        // reaches Update.
        bus->Subscribe(cTimeDelta, this);
        bus->Subscribe(cMarker, this);
    }
    ~DeltaCounter() override { Unsubscribe(); }
    // Called on the queue's delivery thread while the main thread polls, hence the atomic
    // counters.
    void Update(const DataItem& item) override
    {
        for (const auto& element : item.m_elements) {
            if (element->m_fieldId == cTimeDelta) {
                ++deltas;
            } else if (element->m_fieldId == cMarker) {
                markerSeen = true;
            }
        }
    }
    static constexpr eFieldId cMarker = static_cast<eFieldId>(0x0001);
    std::atomic<int> deltas{0};
    std::atomic<bool> markerSeen{false};
};
}  // namespace

TEST(TimeSyncConcurrency, ReloadsWhileSamplingAveragingAndReading)
{
    FakeConfigManager config{cUnread};
    config.Set(Section::cTime, Key::cEnabled, "true");
    config.Set(Section::cTime, Key::cSource, "Processor");
    MessageQueueImplementation<DataItem> bus;
    ASSERT_TRUE(bus.StartThread());
    DeltaCounter counter(&bus);
    testing::internal::CaptureStdout();
    auto timeSync = std::make_unique<TimeSyncImplementation>(&config, &bus);

    std::atomic<bool> stop{false};
    std::thread scheduler([&] {
        while (!stop) {
            timeSync->UpdateSystemTimeDelta();
            EXPECT_GE(timeSync->GetUTCTime(), 0);
            timeSync->GetLocalTime();
        }
    });
    // The real system clock is used, since no fake clock is installed here, so each received time
    // lies about 1 s ahead.
    const double now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    for (int i = 0; i < 400; ++i) {
        bus.PublishData(ExternalTime(cProcessorUnit, 0, now + 1.0));
        // Ten notices arrive among the 400 samples, alternating between areas 29 and 31, so the
        // sources are replaced while samples are in flight.
        if (i % 40 == 0) {
            bus.PublishData(ConfigNotice(i % 80 == 0 ? 29 : 31));
        }
    }
    DataItem marker(eSenderPilot, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNone);
    marker.AddIntegerDataElement(DeltaCounter::cMarker, 1, true);
    bus.PublishData(std::move(marker));
    // Waits up to 500 × 10 ms for the marker and at least one delta.
    for (int wait = 0; wait < 500 && (!counter.markerSeen || counter.deltas == 0); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The scheduler thread uses timeSync, so it is stopped and joined before timeSync is
    // destroyed.
    stop = true;
    scheduler.join();
    timeSync.reset();
    testing::internal::GetCapturedStdout();

    EXPECT_TRUE(counter.markerSeen);
    EXPECT_GT(counter.deltas, 0);
}
