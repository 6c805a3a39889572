// ctest-labels: concurrency
#include "boards/BoardManagerImplementation.h"

#include "boards/DeviceManagerImplementation.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/MessageQueueImplementation.h"
#include "support/CapturedLog.h"
#include "support/FakeClock.h"
#include "support/FakeConfigManager.h"
#include "support/FakeDeviceManager.h"
#include "support/GatedConfigManager.h"
#include "support/RecordingBus.h"
#include "support/TestIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;
using Writes = std::vector<FakeConfigManager::Write>;

// Puts the sender in the high byte and the instance in the low byte, so Unit(24, 2) is 0x1802 and
// Unit(32, 1) is 0x2001.
constexpr unsigned short Unit(unsigned sender, unsigned instance)
{
    return static_cast<unsigned short>(sender << 8 | instance);
}

// A unit's status item as the reader publishes it, stamped now.
DataItem Statistics(unsigned short unit, unsigned field = 0x5100)
{
    // The unit is the item's sender address, and one integer element of value 12 sits under the
    // field. The default 0x5100 is the field the manager counts as a report;
    // OnlyTheStatisticField_IsFollowed passes 0x5101 to make an item it ignores.
    DataItem item(unit, eLinkGeneral, nullptr, eConfigNone);
    item.AddIntegerDataElement(F(field), 12, true);
    return item;
}

// Keeps, in their written order, only the writes whose section equals the name exactly.
Writes InSection(const Writes& writes, const std::string& section)
{
    Writes matching;
    std::copy_if(writes.begin(), writes.end(), std::back_inserter(matching),
                 [&](const FakeConfigManager::Write& w) { return w.section == section; });
    return matching;
}

// Matches any section starting with "nmea", so both the numbered port sections such as "nmea5" and
// the "nmea" channel list are kept, in written order.
Writes InNmeaSections(const Writes& writes)
{
    Writes matching;
    std::copy_if(writes.begin(), writes.end(), std::back_inserter(matching),
                 [](const FakeConfigManager::Write& w) { return w.section.compare(0, 4, "nmea") == 0; });
    return matching;
}

class BoardManagerTest : public testing::Test {
protected:
    // Hands a status item from the unit to the bus's subscribers, the manager among them, as one
    // report.
    void Report(unsigned short unit) { bus.Deliver(Statistics(unit)); }
    Writes Persist()
    {
        // Drops the writes made so far, so the returned list holds only what this PersistBoards
        // call wrote.
        config.TakeWrites();
        boards.PersistBoards();
        return config.TakeWrites();
    }

    // Members are built in declaration order, so the fake clock is installed before the manager is
    // built and before startMs is read.
    FakeClock clock;
    ScopedFakeClock useClock{clock};
    FakeConfigManager config;
    FakeDeviceManager devices;
    RecordingBus bus;
    BoardManagerImplementation boards{&config, &devices, &bus};
    // The fake clock's wall time at its start, in ms.
    const long long startMs = Clock::SystemMs();
};

TEST_F(BoardManagerTest, Boards_AreWrittenWithTheWallClockMomentTheyWereLastSeen)
{
    // The report comes at startMs and the persist one second later, yet the written value is
    // startMs: the moment seen, not the moment written.
    Report(Unit(24, 0));
    clock.Advance(1s);
    EXPECT_EQ(InSection(Persist(), "boards"),
              (Writes{{"boards", "Drive Unit:0", std::to_string(startMs), eConfigNone}}));
    // Milliseconds since 1970 need more than 32 bits.
    EXPECT_GT(startMs, 0xFFFFFFFFLL);

    // A newer report moves the moment; the map keeps one entry per unit.
    Report(Unit(24, 0));
    // The second report at startMs + 1000 replaces the first under the same key, and the 250 ms
    // after it do not show in the value.
    clock.Advance(250ms);
    EXPECT_EQ(InSection(Persist(), "boards"),
              (Writes{{"boards", "Drive Unit:0", std::to_string(startMs + 1000), eConfigNone}}));
}

TEST_F(BoardManagerTest, BoardSenders_AreWrittenUnderNameAndInstance_OthersNot)
{
    // Of these twelve units, only senders 1, 2, 5, 10, 24 and 30 have a board name; the other five
    // senders give no "boards" write. Both Drive Unit instances, 0 and 2, are kept apart.
    for (const unsigned short unit : {Unit(1, 0), Unit(2, 3), Unit(5, 0), Unit(10, 1), Unit(24, 0), Unit(24, 2),
                                      Unit(30, 0), Unit(31, 0), Unit(14, 0), Unit(3, 0), Unit(33, 0),
                                      Unit(151, 0)}) {
        Report(unit);
    }
    std::set<std::string> keys;
    for (const auto& write : InSection(Persist(), "boards")) {
        keys.insert(write.key);
        // The clock never moves in this test, so every value is startMs.
        EXPECT_EQ(write.value, std::to_string(startMs)) << write.key;
    }
    EXPECT_EQ(keys, (std::set<std::string>{"Speed Board:0", "Speed Depth Board:3", "Wind Board:0",
                                           "Analogue Board:1", "Drive Unit:0", "Drive Unit:2",
                                           "Pilot Interface Board:0"}));
}

TEST_F(BoardManagerTest, OnlyTheStatisticField_IsFollowed)
{
    // A 0x5101 item from a known board writes nothing; the same unit with 0x5100 then writes one
    // entry.
    bus.Deliver(Statistics(Unit(24, 0), 0x5101));
    EXPECT_TRUE(InSection(Persist(), "boards").empty());
    bus.Deliver(Statistics(Unit(24, 0)));
    EXPECT_EQ(InSection(Persist(), "boards").size(), 1u);
}

TEST_F(BoardManagerTest, Freshness_EndsFiveSecondsAfterTheLastReport)
{
    // The bound is strict: 4999999999 ns of silence still writes, and exactly five seconds does
    // not.
    const struct {
        std::chrono::nanoseconds silent;
        bool written;
    } cases[] = {
        {0ns, true},
        {4999999999ns, true},
        {5000000000ns, false},
        {6s, false},
    };
    // Each case gets its own store, bus and manager, so no write or report from an earlier case
    // carries over. The clock is shared, but each case reports before it advances, so only its own
    // silence counts.
    for (const auto& c : cases) {
        FakeConfigManager store;
        RecordingBus caseBus;
        BoardManagerImplementation registry(&store, &devices, &caseBus);
        // Gives the display unit the serial and address a display entry needs.
        devices.SetSerial(Unit(32, 1), "phd-1");
        devices.SetAddress(Unit(32, 1), "172.16.32.1");
        for (const unsigned short unit : {Unit(24, 0), Unit(32, 1), Unit(1, 1)}) {
            caseBus.Deliver(Statistics(unit));
        }
        clock.Advance(c.silent);
        registry.PersistBoards();
        const Writes writes = store.Writes();
        // The two boards are the Drive Unit and Speed Board:1; Unit(32, 1) goes to "display"
        // instead.
        EXPECT_EQ(InSection(writes, "boards").size(), c.written ? 2u : 0u) << c.silent.count();
        EXPECT_EQ(InSection(writes, "display").size(), c.written ? 1u : 0u) << c.silent.count();
        // Silent or not, the speed board keeps its port.
        EXPECT_EQ(store.GetStringValue("nmea5", "name"), "Speed Board:1") << c.silent.count();
        EXPECT_EQ(store.GetStringValue("nmea", "channels"), "0;5") << c.silent.count();
    }
}

TEST_F(BoardManagerTest, Ports_OfTheInterfaceBoardAndASpeedBoard)
{
    // The Pilot Interface Board brings ports nmea0 to nmea3, and Speed Board:1 brings nmea5. The
    // channel list joins their numbers with semicolons in ascending order.
    Report(Unit(30, 0));
    Report(Unit(1, 1));
    EXPECT_EQ(InNmeaSections(Persist()), (Writes{
                                             {"nmea0", "name", "TCP/UDP", eConfigNone},
                                             {"nmea1", "name", "NMEA Port 1", eConfigNone},
                                             {"nmea2", "name", "NMEA Port 2", eConfigNone},
                                             {"nmea3", "name", "NMEA Port 3", eConfigNone},
                                             {"nmea5", "name", "Speed Board:1", eConfigNone},
                                             {"nmea", "channels", "0;1;2;3;5", eConfigNone},
                                         }));
    // Written only when different.
    EXPECT_EQ(InNmeaSections(Persist()), Writes{});
}

TEST_F(BoardManagerTest, Ports_DifferingOnlyInLetterCase_AreNotRewritten)
{
    // Only nmea2 differs in more than letter case, so it alone is rewritten. The channel list
    // already matches and is left as it is.
    config.Set("nmea0", "name", "tcp/udp");
    config.Set("nmea1", "name", "nmea port 1");
    config.Set("nmea2", "name", "NMEA Port 9");
    config.Set("nmea3", "name", "NMEA PORT 3");
    config.Set("nmea", "channels", "0;1;2;3");
    Report(Unit(30, 0));
    EXPECT_EQ(InNmeaSections(Persist()), (Writes{{"nmea2", "name", "NMEA Port 2", eConfigNone}}));
}

TEST_F(BoardManagerTest, PortCollision_IsLoggedAndTheLaterBoardNamesThePort)
{
    // Speed Board:4 and Speed Depth Board:0 both map to nmea8. The log names the Speed Depth
    // Board, which was reported second, and its name goes on the port. "8" appears only once in
    // the list.
    Report(Unit(1, 4));
    Report(Unit(2, 0));
    CapturedLog log;
    const Writes writes = Persist();
    const std::string text = log.Take();
    EXPECT_NE(text.find(" NMEA Port collision on Speed Depth Board 0"), std::string::npos) << text;
    EXPECT_EQ(text.find("collision on Speed Board"), std::string::npos) << text;
    EXPECT_EQ(InNmeaSections(writes), (Writes{
                                          {"nmea0", "name", "TCP/UDP", eConfigNone},
                                          {"nmea8", "name", "Speed Depth Board:0", eConfigNone},
                                          {"nmea", "channels", "0;8", eConfigNone},
                                      }));
}

TEST_F(BoardManagerTest, Displays_AreWrittenOnlyWithSerialAndAddress)
{
    const struct {
        unsigned short unit;
        const char* serial;
        const char* address;
        bool written;
    } cases[] = {
        {Unit(32, 1), "phd-1", "172.16.32.1", true},  {Unit(7, 42), "q7x0-9", "172.16.7.42", true},
        {Unit(6, 0), "ana-3", "172.16.6.10", true},   {Unit(8, 2), "mfd-2", "172.16.8.2", true},
        {Unit(22, 5), "qxd-5", "172.16.22.5", true},  {Unit(32, 2), "phd-2", "", false},
        {Unit(32, 3), "", "172.16.32.3", false},      {Unit(32, 4), "", "", false},
    };
    // Senders 32, 7, 6, 8 and 22 all count as displays here. A display missing its serial, its
    // address or both is not written.
    for (const auto& c : cases) {
        devices.SetSerial(c.unit, c.serial);
        devices.SetAddress(c.unit, c.address);
        Report(c.unit);
    }
    // Unlike board entries, a display entry's value holds the persist time: the reports came at
    // startMs, and the value expected is startMs + 2000, after the address.
    clock.Advance(2s);
    Writes expected;
    for (const auto& c : cases) {
        if (c.written) {
            expected.push_back({"display", c.serial, std::string(c.address) + "," + std::to_string(startMs + 2000),
                                eConfigNone});
        }
    }
    // Both lists are sorted by key, because the test does not depend on the order the manager
    // writes displays in.
    std::sort(expected.begin(), expected.end(),
              [](const FakeConfigManager::Write& a, const FakeConfigManager::Write& b) { return a.key < b.key; });
    Writes written = InSection(Persist(), "display");
    std::sort(written.begin(), written.end(),
              [](const FakeConfigManager::Write& a, const FakeConfigManager::Write& b) { return a.key < b.key; });
    EXPECT_EQ(written, expected);
}

TEST_F(BoardManagerTest, LoadCell_KeepsItsFieldsAndTheSerialItHas)
{
    const struct {
        const char* name;
        const char* stored;  // nullptr: no entry
        const char* serial;  // what the display registry knows
        const char* written; // nullptr: no write
    } cases[] = {
        {"new entry", nullptr, "LC-1", "LC-1,Friendly Name,,,"},
        {"new entry, serial unknown", nullptr, "", ",Friendly Name,,,"},
        {"same serial", "LC-1,Bow,a,b,c", "LC-1", nullptr},
        {"new serial", "LC-1,Bow,a,b,c", "LC-2", "LC-2,Bow,a,b,c"},
        {"serial compared exactly", "lc-1,Bow,a,b,c", "LC-1", "LC-1,Bow,a,b,c"},
        {"fields after the fifth dropped", "LC-1,Bow,a,b,c,d", "LC-2", "LC-2,Bow,a,b,c"},
        {"stored serial kept when none is known", "LC-1,Bow,a,b,c", "", nullptr},
        {"written entry is stable", ",Friendly Name,,,", "", nullptr},
        {"short entry renewed", "LC-1,Bow", "LC-2", "LC-2,Friendly Name,,,"},
        {"short entry keeps its serial", "LC-1", "", "LC-1,Friendly Name,,,"},
    };
    // Unit(17, 3) is stored under "KRB2 Board:3". Its value is five comma-separated fields with
    // the serial first, and each case starts from a fresh store and registry.
    for (const auto& c : cases) {
        FakeConfigManager store;
        FakeDeviceManager registry;
        RecordingBus caseBus;
        BoardManagerImplementation loadCells(&store, &registry, &caseBus);
        if (c.stored != nullptr) {
            store.Set("loadcell", "KRB2 Board:3", c.stored);
        }
        registry.SetSerial(Unit(17, 3), c.serial);
        caseBus.Deliver(Statistics(Unit(17, 3)));
        loadCells.PersistBoards();
        const Writes expected =
            c.written == nullptr ? Writes{} : Writes{{"loadcell", "KRB2 Board:3", c.written, eConfigNone}};
        EXPECT_EQ(InSection(store.Writes(), "loadcell"), expected) << c.name;
        // A load cell with a serial still gives no display entry.
        EXPECT_TRUE(InSection(store.Writes(), "display").empty()) << c.name;
    }
}

TEST_F(BoardManagerTest, Persisting_DoesNotKeepTheBusWaiting)
{
    GatedConfigManager store;
    RecordingBus gatedBus;
    BoardManagerImplementation registry(&store, &devices, &gatedBus);
    gatedBus.Deliver(Statistics(Unit(30, 0)));
    // Once armed, the gated store holds the next configuration call. WaitUntilHeld(1) returns only
    // once the persisting thread is stuck inside one.
    store.Arm();
    auto persist = std::async(std::launch::async, [&] { registry.PersistBoards(); });
    ASSERT_TRUE(store.WaitUntilHeld(1));

    // The persisting thread sits in a configuration read; a report must still get through.
    auto report = std::async(std::launch::async, [&] { gatedBus.Deliver(Statistics(Unit(24, 0))); });
    // The bounded wait turns a report blocked behind the persist into a failed expectation instead
    // of a hung test. Open comes before either get, so both threads can finish.
    const bool reported = report.wait_for(10s) == std::future_status::ready;
    store.Open();
    persist.get();
    report.get();
    EXPECT_TRUE(reported);

    store.TakeWrites();
    registry.PersistBoards();
    // Two entries, Pilot Interface Board and Drive Unit, show that the report delivered during the
    // stalled persist was recorded.
    EXPECT_EQ(InSection(store.Writes(), "boards").size(), 2u);
}

// Sees 0x5100 items on the real bus; a marker sender tells that everything
// published before it has been delivered to every subscriber.
class DeliveryWatch : public IDataItemObserver {
public:
    // Subscribes to the report field on the given queue, so it sees what the queue's own thread
    // delivers.
    explicit DeliveryWatch(MessageQueue<DataItem>* bus) : IDataItemObserver(bus)
    {
        m_messageQueue->Subscribe(F(0x5100), this);
    }
    // Unsubscribes before the queue or this object goes away, so no delivery reaches a destroyed
    // watcher.
    ~DeliveryWatch() override { Unsubscribe(); }
    void Update(const DataItem& item) override
    {
        if (item.SenderAddress() == cMarker) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_markerSeen = true;
            m_seen.notify_all();
        }
    }
    bool WaitForMarker()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Returns false if the marker has not come within ten seconds.
        return m_seen.wait_for(lock, 10s, [this] { return m_markerSeen; });
    }
    // Sender 153 is not used elsewhere in the test, so only the marker sets the flag.
    static constexpr unsigned short cMarker = Unit(153, 0);

private:
    std::mutex m_mutex;
    std::condition_variable m_seen;
    bool m_markerSeen = false;
};

TEST(BoardRegistryConcurrency, ReportsPersistingLookUpsAndRegistrationsOnSeparateThreads)
{
    FakeClock clock;
    ScopedFakeClock useClock(clock);
    FakeConfigManager config;
    config.Set("display", "phd-stored", "172.16.32.2,1");
    MessageQueueImplementation<DataItem> bus;
    // The real queue delivers on its own thread, unlike RecordingBus.
    ASSERT_TRUE(bus.StartThread());
    DeviceManagerImplementation devices(&config);
    BoardManagerImplementation boards(&config, &devices, &bus);
    DeliveryWatch watch(&bus);

    constexpr int cRounds = 300;
    const std::set<std::string> registeredAddresses{"172.16.32.11", "172.16.32.12"};
    std::atomic<int> badAnswers{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < cRounds; ++i) {
            // These 1,500 reports go through the queue. The thread below calls Update directly, so
            // the manager is entered from two threads at once.
            for (const unsigned short unit : {Unit(24, 0), Unit(1, 1), Unit(30, 0), Unit(32, 1), Unit(32, 2)}) {
                bus.PublishData(Statistics(unit));
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < cRounds; ++i) {
            boards.Update(Statistics(Unit(10, 0)));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < cRounds / 10; ++i) {
            boards.PersistBoards();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < cRounds; ++i) {
            devices.RegisterDisplay(Unit(32, 1), {i % 2 == 0 ? "172.16.32.11" : "172.16.32.12", "phd-live"});
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < cRounds; ++i) {
            const std::string live = devices.GetDisplayAddress(Unit(32, 1));
            // The answer may be empty before the first registration; any other address must be one
            // of the two registered, never a mix.
            if (!live.empty() && registeredAddresses.count(live) == 0) {
                ++badAnswers;
            }
            // The stored "phd-stored" entry must answer for Unit(32, 2) the whole time, while the
            // other unit is re-registered alongside it.
            if (devices.GetDeviceAddress(Unit(32, 2)) != "172.16.32.2") {
                ++badAnswers;
            }
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Published after every thread has joined, so once it is seen, all earlier queued reports have
    // been delivered and the final persist sees them.
    bus.PublishData(Statistics(DeliveryWatch::cMarker));
    ASSERT_TRUE(watch.WaitForMarker());
    EXPECT_EQ(badAnswers.load(), 0);

    config.TakeWrites();
    boards.PersistBoards();
    const Writes writes = config.Writes();
    std::set<std::string> boardKeys;
    for (const auto& write : InSection(writes, "boards")) {
        boardKeys.insert(write.key);
    }
    // Analogue Board:0 comes only from the direct Update calls. Units 32:1 and 32:2 are displays,
    // not boards.
    EXPECT_EQ(boardKeys, (std::set<std::string>{"Drive Unit:0", "Speed Board:1", "Pilot Interface Board:0",
                                                "Analogue Board:0"}));
    std::set<std::string> displays;
    for (const auto& write : InSection(writes, "display")) {
        // Keeps serial=address by cutting each value at its first comma; the time after it is left
        // out.
        displays.insert(write.key + "=" + write.value.substr(0, write.value.find(',')));
    }
    EXPECT_EQ(displays, (std::set<std::string>{"phd-live=172.16.32.12", "phd-stored=172.16.32.2"}));
}
}  // namespace
