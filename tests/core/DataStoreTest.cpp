// ctest-labels: concurrency
#include "core/DataStoreImplementation.h"

#include "core/DampingManagerImplementation.h"
#include "core/DataElement.h"
#include "core/DataItem.h"
#include "support/CapturedLog.h"
#include "support/FakeClock.h"
#include "support/FakeConfigManager.h"
#include "support/TestIds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
using std::chrono::milliseconds;

// Routes items by sender the way the bus does, on the calling thread.
class SenderRoutingBus : public MessageQueue<DataItem> {
public:
    void PublishData(DataItem&& item) override
    {
        const auto subscribers = bySender.find(item.m_senderId);
        if (subscribers != bySender.end()) {
            for (IDataItemObserver* observer : subscribers->second) {
                observer->Update(item);
            }
        }
    }
    void Subscribe(eSenderId sender, IDataItemObserver* observer) override
    {
        order.push_back(sender);
        bySender[sender].push_back(observer);
    }
    void Subscribe(eFieldId, IDataItemObserver*) override {}
    void Subscribe(eLinkId, IDataItemObserver*) override {}
    void Unsubscribe(IDataItemObserver* observer) override
    {
        bool subscribed = false;
        for (auto& entry : bySender) {
            auto& list = entry.second;
            for (auto it = list.begin(); it != list.end();) {
                subscribed = subscribed || *it == observer;
                it = (*it == observer) ? list.erase(it) : it + 1;
            }
        }
        if (subscribed && onUnsubscribe) {
            onUnsubscribe(observer);
        }
    }

    std::vector<eSenderId> order;
    std::map<eSenderId, std::vector<IDataItemObserver*>> bySender;
    std::function<void(IDataItemObserver*)> onUnsubscribe;
};

DataItem ItemFrom(unsigned short packedSender)
{
    return DataItem(static_cast<eSenderId>(packedSender >> 8), static_cast<eSenderInstance>(packedSender & 0xFF),
                    eLinkGeneral, nullptr, eConfigNone);
}

std::size_t Occurrences(const std::string& text, const std::string& fragment)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++count;
    }
    return count;
}

class DataStoreTest : public ::testing::Test {
protected:
    DataStoreTest() : installed(clock), damping(&config, nullptr), store(nullptr, &damping, nullptr, &bus) {}

    void StoreFloat(unsigned short packedSender, unsigned field, double value, bool ages = true)
    {
        DataItem item = ItemFrom(packedSender);
        item.AddFloatDataElement(F(field), value, ages);
        bus.PublishData(std::move(item));
    }

    // Sender 30, every instance, fields 0x2000 on: exactly the cap; each
    // store advances the clock by stepMs.
    void FillToTheCap(int stepMs = 0)
    {
        std::size_t stored = 0;
        for (unsigned field = 0x2000; stored < DataStoreImplementation::cMaxEntries; ++field) {
            for (unsigned instance = 0; instance < 256 && stored < DataStoreImplementation::cMaxEntries; ++instance) {
                StoreFloat(static_cast<unsigned short>(0x1E00 | instance), field, 1.0);
                clock.Advance(milliseconds(stepMs));
                ++stored;
            }
        }
    }

    FakeClock clock;
    ScopedFakeClock installed;
    FakeConfigManager config;  // the damping service reads only its defaults
    SenderRoutingBus bus;
    DampingManagerImplementation damping;
    DataStoreImplementation store;
};

TEST_F(DataStoreTest, FollowsItsSendersOnly)
{
    const std::vector<unsigned> expected = {31, 15, 12, 11, 16, 10, 13, 30, 24, 19, 1, 2, 5, 7, 8, 6, 32};
    ASSERT_EQ(bus.order.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(bus.order[i], expected[i]) << "subscription " << i;
    }

    StoreFloat(0x1600, 0x0500, 1.0);  // 22, not followed
    StoreFloat(0x0E00, 0x0500, 2.0);  // 14, not followed
    double value = 0.0;
    EXPECT_FALSE(store.RetrieveFloatData(F(0x0500), 0x1600, value, 0));
    EXPECT_FALSE(store.RetrieveFloatData(F(0x0500), 0x0E00, value, 0));
    EXPECT_FALSE(store.RetrieveFloatData(F(0x0500), 0, value, 0));
}

TEST_F(DataStoreTest, SenderMatching)
{
    StoreFloat(0x1F05, 0x0500, 5.0);
    StoreFloat(0x1EFF, 0x0501, 6.0);
    const struct {
        unsigned field;
        unsigned short request;
        bool found;
    } cases[] = {
        {0x0500, 0x1F05, true},  {0x0500, 0x1FFF, true},  {0x0500, 0x0000, true},  {0x0500, 0x1F06, false},
        {0x0500, 0x1F00, false}, {0x0500, 0x1E05, false}, {0x0500, 0x0CFF, false},
        // Published for every instance: answers each instance request.
        {0x0501, 0x1E00, true},  {0x0501, 0x1E07, true},  {0x0501, 0x1EFF, true},  {0x0501, 0x0000, true},
        {0x0501, 0x1F07, false}, {0x0501, 0x1D07, false},
        // Field 0 is never found; unknown fields neither.
        {0x0000, 0x0000, false}, {0x0502, 0x0000, false},
    };
    for (const auto& c : cases) {
        double value = -1.0;
        EXPECT_EQ(store.RetrieveFloatData(F(c.field), c.request, value, 0), c.found)
            << std::hex << "field " << c.field << " request " << c.request;
        EXPECT_EQ(value, c.found ? (c.field == 0x0500 ? 5.0 : 6.0) : -1.0);
    }
}

TEST_F(DataStoreTest, AgeLimitAtTheBoundary)
{
    StoreFloat(0x1F00, 0x0500, 1.0, true);
    StoreFloat(0x1F00, 0x0501, 2.0, false);  // never ages
    clock.Advance(milliseconds(1000));
    const struct {
        unsigned field;
        int maxAgeMs;
        bool found;
    } atThousand[] = {{0x0500, 1000, true}, {0x0500, 999, false}, {0x0500, 0, true},
                      {0x0500, -1, true},   {0x0501, 1, true}};
    for (const auto& c : atThousand) {
        double value = 0.0;
        EXPECT_EQ(store.RetrieveFloatData(F(c.field), 0x1F00, value, c.maxAgeMs), c.found)
            << "1000 ms old, limit " << c.maxAgeMs;
    }
    clock.Advance(milliseconds(1));
    double value = 0.0;
    EXPECT_FALSE(store.RetrieveFloatData(F(0x0500), 0x1F00, value, 1000));
    EXPECT_TRUE(store.RetrieveFloatData(F(0x0501), 0x1F00, value, 1000));
}

TEST_F(DataStoreTest, WildcardReadSkipsAnAgedEntryForAFreshOne)
{
    // Both arrival orders, so the result cannot depend on the table's walk.
    for (bool agedFirst : {true, false}) {
        DampingManagerImplementation ownDamping(&config, nullptr);
        SenderRoutingBus ownBus;
        DataStoreImplementation fresh(nullptr, &ownDamping, nullptr, &ownBus);
        // Elements carry their item's stamp.
        DataItem aged = ItemFrom(0x0A01);
        aged.AddFloatDataElement(F(0x1200), 1.0, true);
        clock.Advance(milliseconds(6000));
        DataItem recent = ItemFrom(0x0A02);
        recent.AddFloatDataElement(F(0x1200), 2.0, true);
        if (agedFirst) {
            fresh.Update(aged);
            fresh.Update(recent);
        } else {
            // Stamped earlier but arriving later.
            fresh.Update(recent);
            fresh.Update(aged);
        }
        double value = 0.0;
        EXPECT_TRUE(fresh.RetrieveFloatData(F(0x1200), 0x0AFF, value, 5000));
        EXPECT_EQ(value, 2.0) << (agedFirst ? "aged stored first" : "fresh stored first");
        EXPECT_TRUE(fresh.RetrieveFloatData(F(0x1200), 0x0000, value, 5000));
        EXPECT_EQ(value, 2.0);
        EXPECT_FALSE(fresh.RetrieveFloatData(F(0x1200), 0x0A01, value, 5000));
    }
}

TEST_F(DataStoreTest, LaterElementReplacesEarlier)
{
    DataItem item = ItemFrom(0x1F00);
    item.AddFloatDataElement(F(0x0520), 1.0, true);
    item.AddFloatDataElement(F(0x0000), 9.0, true);
    item.AddFloatDataElement(F(0x0520), 2.0, true);
    bus.PublishData(std::move(item));
    double value = 0.0;
    EXPECT_TRUE(store.RetrieveFloatData(F(0x0520), 0x1F00, value, 0));
    EXPECT_EQ(value, 2.0);
    EXPECT_FALSE(store.RetrieveFloatData(F(0x0000), 0x1F00, value, 0));

    StoreFloat(0x1F00, 0x0520, 3.0);
    EXPECT_TRUE(store.RetrieveFloatData(F(0x0520), 0x1F00, value, 0));
    EXPECT_EQ(value, 3.0);
}

// A board that sends every instance byte of its fields would otherwise grow
// the table without end.
TEST_F(DataStoreTest, FullTableStillUpdatesItsEntriesAndDropsNewOnesWithOneLineAMinute)
{
    FillToTheCap();
    ASSERT_EQ(store.EntryCount(), DataStoreImplementation::cMaxEntries);

    CapturedLog capture;
    StoreFloat(0x1E05, 0x7000, 2.0);  // new: dropped, reported
    StoreFloat(0x1E06, 0x7000, 2.0);  // new: dropped, counted for the next report
    StoreFloat(0x1F00, 0x7001, 4.0);  // the pilot's own: always kept
    clock.Advance(std::chrono::seconds(59));
    StoreFloat(0x1E08, 0x7000, 2.0);
    // Written again within the minute: nothing is stale enough to give way.
    FillToTheCap();
    StoreFloat(0x1E07, 0x2000, 3.0);  // existing: updated
    clock.Advance(std::chrono::seconds(1));
    StoreFloat(0x1E09, 0x7000, 2.0);
    const std::string log = capture.Take();

    double value = 0.0;
    EXPECT_FALSE(store.RetrieveFloatData(F(0x7000), 0, value, 0));
    EXPECT_TRUE(store.RetrieveFloatData(F(0x2000), 0x1E07, value, 0));
    EXPECT_EQ(value, 3.0);
    EXPECT_TRUE(store.RetrieveFloatData(F(0x7001), 0x1F00, value, 0));
    EXPECT_EQ(value, 4.0);
    EXPECT_EQ(store.EntryCount(), DataStoreImplementation::cMaxEntries + 1);
    EXPECT_THAT(log, testing::ContainsRegex("Data store full \\(8192 entries\\): 1 new values dropped.*"
                                            "Data store full \\(8192 entries\\): 3 new values dropped"));
    EXPECT_EQ(Occurrences(log, "Data store full"), 2u) << log;
}

// After a flood filled the table, a new source is heard: an entry not written
// for 60 s gives way, the one first stored most recently first; the pilot's
// own entries never do, and the drop line carries no stale system error text.
TEST_F(DataStoreTest, FullTableGivesStaleEntriesToNewSourcesLastStoredFirst)
{
    // The flood, one millisecond apart, then the pilot's own beyond the cap.
    FillToTheCap(1);
    for (unsigned field = 0x1000; field < 0x1010; ++field) {
        StoreFloat(0x1F00, field, 5.0);
    }
    ASSERT_EQ(store.EntryCount(), DataStoreImplementation::cMaxEntries + 16);
    const unsigned short newSource = 0x0C02;  // a heading on a new NMEA 0183 port
    double value = 0.0;

    // Within the minute nothing gives way.
    CapturedLog capture;
    errno = EPERM;  // left over from an earlier call
    StoreFloat(newSource, 0x0500, 90.0);
    EXPECT_FALSE(store.RetrieveFloatData(F(0x0500), newSource, value, 0));
    const std::string log = capture.Take();
    EXPECT_THAT(log, testing::HasSubstr("Data store full (8192 entries): 1 new values dropped \n"));
    EXPECT_THAT(log, testing::Not(testing::HasSubstr("Operation not permitted")));

    // The last flood entry stored (0x1EFF, field 0x201F) is rewritten, so the
    // next are 0x1EFE and 0x1EFD of that field.
    clock.Advance(std::chrono::seconds(60));
    StoreFloat(0x1EFF, 0x201F, 2.0);
    StoreFloat(newSource, 0x0500, 90.0);
    StoreFloat(0x0B07, 0x0501, 1.0);  // a new Fastnet node
    EXPECT_TRUE(store.RetrieveFloatData(F(0x0500), newSource, value, 0));
    EXPECT_EQ(value, 90.0);
    EXPECT_TRUE(store.RetrieveFloatData(F(0x0501), 0x0B07, value, 0));
    // Looked up exactly: a read of 0x1EFE would also take 0x1EFF.
    const auto holds = [this](unsigned field, unsigned short sender) {
        const DataStoreMap table = store.CopyTable();
        const auto senders = table.find(F(field));
        return senders != table.end() && senders->second.count(sender) == 1;
    };
    EXPECT_TRUE(holds(0x201F, 0x1EFF));
    EXPECT_FALSE(holds(0x201F, 0x1EFE));
    EXPECT_FALSE(holds(0x201F, 0x1EFD));
    EXPECT_TRUE(holds(0x201F, 0x1EFC));
    EXPECT_TRUE(holds(0x2000, 0x1E00));
    EXPECT_EQ(store.EntryCount(), DataStoreImplementation::cMaxEntries + 16);

    // A long flood of new keys takes every stale entry but the pilot's own.
    for (unsigned field = 0x6000; field < 0x6000 + 9000; ++field) {
        StoreFloat(0x1E10, field, 3.0);
    }
    for (unsigned field = 0x1000; field < 0x1010; ++field) {
        EXPECT_TRUE(holds(field, 0x1F00)) << field;
    }
    EXPECT_FALSE(holds(0x2010, 0x1E05));
    EXPECT_TRUE(store.RetrieveFloatData(F(0x0500), newSource, value, 0));
    EXPECT_EQ(store.EntryCount(), DataStoreImplementation::cMaxEntries + 16);
}

// What readers take at any age outlasts a flood: values a board sends once at
// start, and entries that do not age. A flood of new keys lasting more than a
// minute gives up its own entries, and a new source is still stored.
TEST_F(DataStoreTest, FullTableKeepsWhatReadersTakeAtAnyAgeThroughAFlood)
{
    const unsigned short board = 0x0A00;    // an analogue board, once at start
    const unsigned short driveUnit = 0x1800;
    for (unsigned field = 0x0300; field < 0x0308; ++field) {
        StoreFloat(board, field, field);
    }
    StoreFloat(driveUnit, 0x0420, 7.0, false);

    // New keys from sender 30 every 8 ms for 80 s: the table fills after some
    // 66 s. The flood's last key does not age either.
    clock.Advance(std::chrono::seconds(1));
    constexpr unsigned cFloodKeys = 10000;
    for (unsigned i = 0; i < cFloodKeys; ++i) {
        StoreFloat(static_cast<unsigned short>(0x1E00 | (i & 0xFF)), 0x2000 + (i >> 8), 1.0,
                   i + 1 < cFloodKeys);
        clock.Advance(milliseconds(8));
    }
    ASSERT_EQ(store.EntryCount(), DataStoreImplementation::cMaxEntries);

    // A minute on, everything is stale but what does not age.
    clock.Advance(std::chrono::seconds(60));
    const unsigned short newSource = 0x0C02;
    StoreFloat(newSource, 0x0500, 90.0);

    double value = 0.0;
    for (unsigned field = 0x0300; field < 0x0308; ++field) {
        EXPECT_TRUE(store.RetrieveFloatData(F(field), board, value, 0)) << std::hex << field;
        EXPECT_EQ(value, field);
    }
    EXPECT_TRUE(store.RetrieveFloatData(F(0x0420), driveUnit, value, 1000));
    EXPECT_EQ(value, 7.0);
    const unsigned last = cFloodKeys - 1;
    EXPECT_TRUE(store.RetrieveFloatData(F(0x2000 + (last >> 8)), 0x1E00 | (last & 0xFF), value, 1000))
        << "the flood's key that does not age";
    EXPECT_TRUE(store.RetrieveFloatData(F(0x0500), newSource, value, 0));
    EXPECT_EQ(value, 90.0);
    EXPECT_EQ(store.EntryCount(), DataStoreImplementation::cMaxEntries);
}

TEST_F(DataStoreTest, TypedReadsAndFailures)
{
    DataItem item = ItemFrom(0x1F00);
    item.AddFloatDataElement(F(0x0711), 370.0, true);
    item.AddMetaDataElement(F(0x1177), "WPT1", true);
    bus.PublishData(std::move(item));

    Angle angle;
    EXPECT_TRUE(store.RetrieveAngleData(F(0x0711), 0x1F00, angle, 0));
    EXPECT_DOUBLE_EQ(angle.Degrees(), 370.0) << "not wrapped";
    int whole = 0;
    EXPECT_TRUE(store.RetrieveIntData(F(0x0711), 0x1F00, whole, 0));
    EXPECT_EQ(whole, 370);

    // A failed angle read leaves nothing that could pass for a value, the
    // Cartesian cache included.
    Angle previous(0.5, 0.5);
    EXPECT_FALSE(store.RetrieveAngleData(F(0x0712), 0x1F00, previous, 0));
    double degrees = 0.0;
    EXPECT_FALSE(previous.GetAngle(degrees));
    EXPECT_FALSE(previous.IsSet());
    // A found angle is not mixed with the caller's old cache either.
    Angle cached(1.0, 0.0);
    EXPECT_TRUE(store.RetrieveAngleData(F(0x0711), 0x1F00, cached, 0));
    double sinePart = 0.0;
    double cosinePart = 0.0;
    ASSERT_TRUE(cached.GetCartesian(sinePart, cosinePart));
    EXPECT_NEAR(sinePart, std::sin(370.0 * M_PI / 180.0), 1e-12);

    double value = 4.5;
    EXPECT_FALSE(store.RetrieveFloatData(F(0x0712), 0x1F00, value, 0));
    EXPECT_EQ(value, 4.5);

    std::string text = "unchanged";
    EXPECT_TRUE(store.RetrieveMetaData(F(0x1177), 0x1F00, text, 0));
    EXPECT_EQ(text, "WPT1");
    // Text asked of a numeric element: no value, output untouched.
    text = "unchanged";
    EXPECT_FALSE(store.RetrieveMetaData(F(0x0711), 0x1F00, text, 0));
    EXPECT_EQ(text, "unchanged");

    std::shared_ptr<DataElement> element;
    EXPECT_TRUE(store.RetrieveDataElement(F(0x0711), 0x1FFF, element, 0));
    ASSERT_TRUE(element);
    EXPECT_EQ(element->m_fieldId, F(0x0711));
}

TEST_F(DataStoreTest, DampedReadsFallBackToFiveSecondPlainRead)
{
    // 0x1500 from the pilot has a built-in filter that never gets samples.
    StoreFloat(0x1F00, 0x1500, 123.0);
    StoreFloat(0x1F00, 0x1202, 6.5);
    clock.Advance(milliseconds(5000));
    double value = 0.0;
    EXPECT_TRUE(store.RetrieveFloatDataDamped(F(0x1202), 0x1F00, value));
    EXPECT_EQ(value, 6.5);
    Angle angle;
    EXPECT_TRUE(store.RetrieveAngleDataDamped(F(0x1500), 0x1FFF, angle));
    EXPECT_DOUBLE_EQ(angle.Degrees(), 123.0);

    clock.Advance(milliseconds(1000));
    value = 1.0;
    EXPECT_FALSE(store.RetrieveFloatDataDamped(F(0x1202), 0x1F00, value));
    EXPECT_TRUE(std::isnan(value)) << "a filter exists, so its NaN stays";
    EXPECT_TRUE(store.RetrieveFloatData(F(0x1202), 0x1F00, value, 0));
    EXPECT_FALSE(store.RetrieveAngleDataDamped(F(0x1500), 0x1F00, angle));
    EXPECT_TRUE(std::isnan(angle.Degrees()));

    StoreFloat(0x1F00, 0x0502, 3.0);
    clock.Advance(milliseconds(6000));
    value = 1.0;
    EXPECT_FALSE(store.RetrieveFloatDataDamped(F(0x0502), 0x1F00, value));
    EXPECT_EQ(value, 1.0) << "no filter: output untouched";
}

TEST_F(DataStoreTest, ListReadGivesEachReadInOrderWithNanForNothingFound)
{
    StoreFloat(0x1F00, 0x0520, 1.5);
    StoreFloat(0x1F00, 0x1202, 6.5);  // damped field with a built-in filter and no samples
    StoreFloat(0x0B01, 0x0202, 4.0);
    clock.Advance(milliseconds(3000));
    StoreFloat(0x0B01, 0x0203, 2.0);
    const std::vector<DataStoreRead> reads = {
        {F(0x0520), 0x1F00, false},  // older than the limit
        {F(0x1202), 0x1F00, true},   // damped: the plain value within 5000 ms
        {F(0x0202), 0x0BFF, false},  // any instance, too old
        {F(0x0203), 0x0B01, false},
        {F(0x0999), 0x1F00, false},  // never stored
        {F(0x0203), 0x0B01, true},   // damped without a filter: the plain value
    };
    double values[6] = {};
    store.RetrieveFloatDataList(reads, 2000, values);
    EXPECT_TRUE(std::isnan(values[0]));
    EXPECT_EQ(values[1], 6.5);
    EXPECT_TRUE(std::isnan(values[2]));
    EXPECT_EQ(values[3], 2.0);
    EXPECT_TRUE(std::isnan(values[4]));
    EXPECT_EQ(values[5], 2.0);

    // The same answers as the single reads.
    for (std::size_t i = 0; i < reads.size(); ++i) {
        double single = std::nan("");
        const bool found = reads[i].damped ? store.RetrieveFloatDataDamped(reads[i].field, reads[i].sender, single)
                                           : store.RetrieveFloatData(reads[i].field, reads[i].sender, single, 2000);
        if (found) {
            EXPECT_EQ(values[i], single) << i;
        } else {
            EXPECT_TRUE(std::isnan(values[i])) << i;
        }
    }
}

TEST_F(DataStoreTest, StaticReadsWorkOnACopy)
{
    StoreFloat(0x0D23, 0x0103, 4.25);
    const DataStoreMap copy = store.CopyTable();
    StoreFloat(0x0D23, 0x0103, 9.0);
    double value = 0.0;
    EXPECT_TRUE(DataStore::RetrieveFloatDataFromMap(copy, F(0x0103), 0x0DFF, value, 0));
    EXPECT_EQ(value, 4.25);
    int whole = 0;
    EXPECT_TRUE(DataStore::RetrieveIntDataFromMap(copy, F(0x0103), 0x0D23, whole, 0));
    EXPECT_EQ(whole, 4);
}

TEST(DataStore, UnsubscribesBeforeItsTableGoes)
{
    FakeConfigManager config;
    DampingManagerImplementation damping(&config, nullptr);
    SenderRoutingBus bus;
    int deliveries = 0;
    // Like the real bus, an item already on its way is handed over while the
    // observer unsubscribes. Handing it to a half-destroyed store would call a
    // pure virtual function.
    bus.onUnsubscribe = [&deliveries](IDataItemObserver* observer) {
        DataItem item = ItemFrom(0x1F00);
        item.AddFloatDataElement(F(0x0500), 1.0, true);
        observer->Update(item);
        ++deliveries;
    };
    { DataStoreImplementation store(nullptr, &damping, nullptr, &bus); }
    EXPECT_GE(deliveries, 1);
    EXPECT_TRUE(bus.bySender[static_cast<eSenderId>(31)].empty());
}

TEST(DataStore, ReadsWhileTheBusStores)
{
    FakeConfigManager config;
    DampingManagerImplementation damping(&config, nullptr);
    SenderRoutingBus bus;
    DataStoreImplementation store(nullptr, &damping, nullptr, &bus);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            DataItem item = ItemFrom(static_cast<unsigned short>(0x0C00 + (i % 8)));
            item.AddFloatDataElement(F(0x0500 + (i % 16)), i, true);
            store.Update(item);
        }
        done = true;
    });
    int found = 0;
    while (!done) {
        double value = 0.0;
        found += store.RetrieveFloatData(F(0x0500), 0x0CFF, value, 1000) ? 1 : 0;
        std::string text;
        store.RetrieveMetaData(F(0x0501), 0, text, 0);
        store.CopyTable();
    }
    writer.join();
    double value = 0.0;
    EXPECT_TRUE(store.RetrieveFloatData(F(0x0500), 0x0CFF, value, 1000));
}
// Values that arrive together in one item are read together: a list read never
// mixes a newer item's value with an older one's.
TEST(DataStore, ListReadIsOneSnapshot)
{
    FakeConfigManager config;
    DampingManagerImplementation damping(&config, nullptr);
    SenderRoutingBus bus;
    DataStoreImplementation store(nullptr, &damping, nullptr, &bus);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            DataItem item = ItemFrom(0x1F00);
            item.AddFloatDataElement(F(0x1A10), i, false);
            item.AddFloatDataElement(F(0x1A11), i, false);
            item.AddFloatDataElement(F(0x1A17), i, false);
            store.Update(item);
        }
        done = true;
    });
    const std::vector<DataStoreRead> reads = {
        {F(0x1A10), 0x1F00, false}, {F(0x1A11), 0x1F00, false}, {F(0x1A17), 0x1F00, false}};
    int torn = 0;
    int rows = 0;
    while (!done) {
        double values[3] = {};
        store.RetrieveFloatDataList(reads, 0, values);
        if (!std::isnan(values[0])) {
            ++rows;
            torn += (values[0] != values[1] || values[1] != values[2]) ? 1 : 0;
        }
    }
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << rows << " rows";
}
}  // namespace
