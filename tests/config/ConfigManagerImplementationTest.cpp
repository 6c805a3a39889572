// ctest-labels: concurrency
#include "config/ConfigManagerImplementation.h"

#include "ConfigTestDatabase.h"
#include "core/ConfigNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
// Each test begins with no database file.
class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove(DatabaseFile()); }

    // Queues and drains one value per key into section "values".
    void Store(ConfigManagerImplementation& store, const std::vector<std::string>& texts)
    {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            store.QueueDatabaseUpdate("values", "k" + std::to_string(i), texts[i], eConfigNone);
        }
        ASSERT_TRUE(store.ProcessQueue());
    }

    RecordingBus bus;
};

TEST_F(ConfigStoreTest, BoolReading)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"TRUE", true},  {"True", true},    {"xtruex", true},   {"untrue", true},  {"on", true},
        {"ON", true},    {"enable", true},  {"Enabled", true},  {"1", true},       {"yes", false},
        {"2", false},    {" on", false},    {"enabled ", false}, {" 1", false},    {"false", false},
        {"", false},
    };
    ConfigManagerImplementation store(&bus);
    std::vector<std::string> texts;
    for (const auto& c : cases) {
        texts.push_back(c.first);
    }
    Store(store, texts);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(store.GetBoolValue("values", "k" + std::to_string(i)), cases[i].second) << '"' << cases[i].first << '"';
    }
    EXPECT_FALSE(store.GetBoolValue("values", "absent"));
}

TEST_F(ConfigStoreTest, NumberReading)
{
    struct Case {
        std::string text;
        int asInt;      // default -1
        long asLong;    // default -1
        uint64_t asU64;  // 0 when bad
        double asDouble;  // default -1
    };
    const std::vector<Case> cases = {
        {"010", 8, 8, 10, 10.0},
        {"0x10", 16, 16, 0, 16.0},
        {"0X1A", 26, 26, 0, 26.0},
        {"12.7", 12, 12, 12, 12.7},
        {"  42abc", 42, 42, 42, 42.0},
        {"-5", -5, -5, 0, -5.0},
        {"abc", -1, -1, 0, -1.0},
        {"3000000000", -1, 3000000000L, 3000000000ULL, 3e9},
        {"-2147483648", -2147483648, -2147483648L, 0, -2147483648.0},
        {"2147483647", 2147483647, 2147483647L, 2147483647ULL, 2147483647.0},
        {"18446744073709551615", -1, -1, 18446744073709551615ULL, 18446744073709551615.0},
        {"18446744073709551616", -1, -1, 0, 18446744073709551616.0},
        {"1e999", 1, 1, 1, -1.0},
        {"1e-999", 1, 1, 1, -1.0},
        {"0x1p4", 1, 1, 0, 16.0},
    };
    ConfigManagerImplementation store(&bus);
    std::vector<std::string> texts;
    for (const auto& c : cases) {
        texts.push_back(c.text);
    }
    Store(store, texts);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string key = "k" + std::to_string(i);
        SCOPED_TRACE(cases[i].text);
        EXPECT_EQ(store.GetIntValue("values", key, -1), cases[i].asInt);
        EXPECT_EQ(store.GetLongValue("values", key, -1), cases[i].asLong);
        EXPECT_EQ(store.GetUint64Value("values", key), cases[i].asU64);
        EXPECT_DOUBLE_EQ(store.GetDoubleValue("values", key, -1.0), cases[i].asDouble);
    }
    EXPECT_EQ(store.GetIntValue("values", "absent", 7), 7);
    EXPECT_EQ(store.GetUint64Value("values", "absent"), 0u);
    Store(store, {"inf", "nan"});
    EXPECT_TRUE(std::isinf(store.GetDoubleValue("values", "k0", -1.0)));
    EXPECT_TRUE(std::isnan(store.GetDoubleValue("values", "k1", -1.0)));
}

TEST_F(ConfigStoreTest, NamesMatchInAnyLetterCase)
{
    ConfigManagerImplementation store(&bus);
    store.QueueDatabaseUpdate("Autopilot", "PilotMode", "2", eConfigNone);
    store.QueueDatabaseUpdate(Section::cSettings, Key::cIPAddress, "172.16.31.1", eConfigNone);
    store.QueueDatabaseUpdate(Section::cSettings, Key::cCanSN, "A123", eConfigNone);
    store.QueueDatabaseUpdate(Section::cLastKnownPosition, Key::cLatitude, "50.5", eConfigNone);
    ASSERT_TRUE(store.ProcessQueue());

    for (const char* section : {"autopilot", "AUTOPILOT", "AutoPilot"}) {
        for (const char* key : {"pilotmode", "PILOTMODE", "pilotMode"}) {
            EXPECT_EQ(store.GetStringValue(section, key), "2") << section << "/" << key;
        }
    }
    EXPECT_EQ(store.GetStringValue("settings", "ipaddress"), "172.16.31.1");
    EXPECT_EQ(store.GetStringValue(Section::cSettings, Key::cSerialNumber), "A123");
    EXPECT_EQ(store.GetSection("Last Known Position"), (ConfigSection{{"latitude", "50.5"}}));
    // The names reach the file in the caller's letter case, blanks kept.
    RawDatabase raw;
    EXPECT_EQ(raw.Value("Autopilot", "PilotMode"), "2");
    EXPECT_EQ(raw.Value("last known position", "latitude"), "50.5");
}

TEST_F(ConfigStoreTest, SectionListingsAndStringLists)
{
    ConfigManagerImplementation store(&bus);
    for (const char* section : {"headingsource0", "HeadingSource1", "headingsourcex", "myheadingsource0", "heading"}) {
        store.QueueDatabaseUpdate(section, "Source", section, eConfigNone);
    }
    store.QueueDatabaseUpdate("nmea", "channels", "1;;2;", eConfigNone);
    ASSERT_TRUE(store.ProcessQueue());

    const ConfigSectionMap found = store.GetSectionsForPrefix("HeadingSource");
    std::vector<std::string> names;
    for (const auto& section : found) {
        names.push_back(section.first);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"headingsource0", "headingsource1", "headingsourcex"}));
    EXPECT_EQ(found.at("headingsource1").at("source"), "HeadingSource1");
    const ConfigSectionMap all = store.GetSectionsForPrefix("");
    for (const char* section : {"heading", "headingsource0", "myheadingsource0", "nmea"}) {
        EXPECT_EQ(all.count(section), 1u) << section;
    }
    EXPECT_TRUE(store.GetSectionsForPrefix("zz").empty());
    EXPECT_TRUE(store.GetSection("absent").empty());

    EXPECT_EQ(store.GetStringList("NMEA", "Channels", ';'), (std::vector<std::string>{"1", "", "2", ""}));
}

TEST_F(ConfigStoreTest, QueuedWriteIsSeenAfterDrainAndAnnouncedAfterwards)
{
    ConfigManagerImplementation store(&bus);
    store.QueueDatabaseUpdate("rudder", "deadband", "1.0", eConfigNone);
    ASSERT_TRUE(store.ProcessQueue());
    EXPECT_TRUE(bus.items.empty());  // area 0 announces nothing

    std::vector<std::string> seenOnNotice;
    bus.onPublish = [&](const DataItem&) { seenOnNotice.push_back(store.GetStringValue("rudder", "deadband")); };
    store.QueueDatabaseUpdate("Rudder", "Deadband", "2.0", static_cast<eConfigId>(25));
    store.QueueDatabaseUpdate("rudder", "deadband", "3.0", static_cast<eConfigId>(25));
    EXPECT_EQ(store.GetStringValue("rudder", "deadband"), "1.0");  // not before the drain

    ASSERT_TRUE(store.ProcessQueue());
    EXPECT_EQ(store.GetStringValue("rudder", "deadband"), "3.0");
    // The second record replaced the first while queued: one write, one
    // notice, after the map held the value.
    EXPECT_EQ(seenOnNotice, (std::vector<std::string>{"3.0"}));
    ASSERT_EQ(bus.items.size(), 1u);
    for (const DataItem& notice : bus.items) {
        EXPECT_EQ(notice.m_senderId, 151);
        EXPECT_EQ(notice.m_senderInstance, 0);
        EXPECT_EQ(notice.m_linkId, 0xE101u);
        EXPECT_EQ(notice.m_configId, 25);
        EXPECT_EQ(notice.m_originator, nullptr);
        EXPECT_TRUE(notice.m_elements.empty());
    }
}

TEST_F(ConfigStoreTest, RecordWithoutSectionOrKeyNameReachesFileButNotMemory)
{
    ConfigManagerImplementation store(&bus);
    const ConfigSectionMap before = store.GetSectionsForPrefix("");
    store.QueueDatabaseUpdate("", "orphan", "1", static_cast<eConfigId>(25));
    store.QueueDatabaseUpdate("nokey", "", "2", static_cast<eConfigId>(26));
    ASSERT_TRUE(store.ProcessQueue());

    EXPECT_EQ(store.GetSectionsForPrefix(""), before);
    RawDatabase raw;
    EXPECT_EQ(raw.Value("", "orphan"), "1");
    EXPECT_EQ(raw.Value("nokey", ""), "2");
    std::vector<int> areas;
    for (const DataItem& notice : bus.items) {
        areas.push_back(notice.m_configId);
    }
    EXPECT_EQ(areas, (std::vector<int>{25, 26}));
}

TEST_F(ConfigStoreTest, FailingDatabaseKeepsRecordsInOrderUntilItRecovers)
{
    ConfigManagerImplementation store(&bus);
    store.QueueDatabaseUpdate("wind", "leeway", "0", eConfigNone);
    ASSERT_TRUE(store.ProcessQueue());

    RawDatabase locker;
    locker.Exec("BEGIN EXCLUSIVE");
    store.QueueDatabaseUpdate("wind", "leeway", "1", static_cast<eConfigId>(30));
    store.QueueDatabaseUpdate("speed", "usesog", "on", static_cast<eConfigId>(11));
    store.QueueDatabaseUpdate("wind", "leeway", "3", static_cast<eConfigId>(29));
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_FALSE(store.ProcessQueue());
    }
    // Neither store nor file has changed, and nothing was announced.
    EXPECT_EQ(store.GetStringValue("wind", "leeway"), "0");
    EXPECT_FALSE(store.GetBoolValue("speed", "usesog"));
    EXPECT_TRUE(bus.items.empty());
    // A deletion fails the same way and leaves the map alone.
    EXPECT_FALSE(store.DeleteKey("wind", "leeway"));
    EXPECT_EQ(store.GetStringValue("wind", "leeway"), "0");
    locker.Exec("COMMIT");
    EXPECT_EQ(locker.Value("wind", "leeway"), "0");

    ASSERT_TRUE(store.ProcessQueue());
    std::vector<int> areas;
    for (const DataItem& notice : bus.items) {
        areas.push_back(notice.m_configId);
    }
    EXPECT_EQ(areas, (std::vector<int>{30, 11, 29}));
    EXPECT_EQ(store.GetStringValue("wind", "leeway"), "3");
    EXPECT_TRUE(store.GetBoolValue("speed", "usesog"));
    EXPECT_EQ(locker.Value("wind", "leeway"), "3");
}

TEST_F(ConfigStoreTest, DeletionsActAtOnceOnFileAndMap)
{
    ConfigManagerImplementation store(&bus);
    store.QueueDatabaseUpdate("Heading", "offset", "1", eConfigNone);
    store.QueueDatabaseUpdate("heading", "bearingmode", "true", eConfigNone);
    store.QueueDatabaseUpdate("time", "localoffset", "60", eConfigNone);
    ASSERT_TRUE(store.ProcessQueue());

    EXPECT_TRUE(store.DeleteKey("TIME", "LocalOffset"));
    EXPECT_TRUE(store.DeleteKey("time", "not stored"));
    EXPECT_TRUE(store.DeleteSection("HEADING"));
    EXPECT_TRUE(store.GetSection("heading").empty());
    EXPECT_EQ(store.GetStringValue("time", "localoffset"), "");
    EXPECT_TRUE(bus.items.empty());

    // What a fresh start reads back from the file.
    ConfigManagerImplementation reloaded(nullptr);
    EXPECT_EQ(reloaded.GetSectionsForPrefix("").count("heading"), 0u);
    EXPECT_EQ(reloaded.GetStringValue("time", "localoffset"), "");
}

TEST_F(ConfigStoreTest, StartReadsFileWithNamesLowerCased)
{
    {
        ConfigManagerImplementation first(nullptr);  // creates file and table
    }
    {
        RawDatabase raw;
        raw.Exec("INSERT INTO tblConfig (section, key, value) VALUES ('GNSSSource0', 'UniqueId', 'Mixed Case')");
    }
    ConfigManagerImplementation store(nullptr);
    EXPECT_EQ(store.GetSection("gnsssource0"), (ConfigSection{{"uniqueid", "Mixed Case"}}));
}

TEST_F(ConfigStoreTest, RecordQueuedAtShutdownReachesFile)
{
    {
        ConfigManagerImplementation store(&bus);
        store.QueueDatabaseUpdate("autopilot", "pilotmode", "3", static_cast<eConfigId>(22));
    }
    EXPECT_TRUE(bus.items.empty());  // no notices while going down
    RawDatabase raw;
    EXPECT_EQ(raw.Value("autopilot", "pilotmode"), "3");
}

TEST_F(ConfigStoreTest, RecordRefusedAtShutdownIsNamedInErrorLine)
{
    auto store = std::make_unique<ConfigManagerImplementation>(&bus);
    RawDatabase locker;
    locker.Exec("BEGIN EXCLUSIVE");
    store->QueueDatabaseUpdate("alarms", "history", "[lost-at-exit]", static_cast<eConfigId>(2));
    store.reset();
    locker.Exec("COMMIT");
    EXPECT_EQ(locker.Value("alarms", "history"), "<absent>");
    EXPECT_NE(ReadEventLogs().find("section alarms key history value [lost-at-exit]"), std::string::npos);
}

TEST_F(ConfigStoreTest, ReadersRunWhileWritesDrain)
{
    ConfigManagerImplementation store(&bus);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        // Absent (-1) until the first drain, then only values written, in the
        // order they were queued: a reader never sees an older one again.
        int previous = -1;
        while (!stop) {
            const int value = store.GetIntValue("tillercontrol", "deadband", -1);
            EXPECT_GE(value, previous);
            EXPECT_LE(value, 19);
            previous = value;
            store.GetSectionsForPrefix("tiller");
        }
    });
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i) {
            store.QueueDatabaseUpdate("tillercontrol", "deadband", std::to_string(i), eConfigNone);
        }
    });
    for (int pass = 0; pass < 5; ++pass) {
        store.ProcessQueue();
    }
    writer.join();
    EXPECT_TRUE(store.ProcessQueue());
    stop = true;
    reader.join();
    EXPECT_EQ(store.GetIntValue("tillercontrol", "deadband", -1), 19);
}
// Queuing never waits for the disk: while another connection holds the
// database and a drain retries against it, each enqueue returns at once; the
// records refused meanwhile keep their place ahead of those queued later.
TEST_F(ConfigStoreTest, QueueingDoesNotWaitForALockedDatabase)
{
    ConfigManagerImplementation store(&bus);
    RawDatabase locker;
    locker.Exec("BEGIN EXCLUSIVE");
    store.QueueDatabaseUpdate("values", "same", "queued first", static_cast<eConfigId>(1));

    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread drain([&] {
        // Each refused pass retries against the lock for a while; bounded so
        // that a drain holding the queue cannot starve the test for ever.
        while (!stop && passes < 20) {
            EXPECT_FALSE(store.ProcessQueue());
            ++passes;
        }
    });
    while (passes == 0) {
        std::this_thread::yield();
    }
    // The drain is now in a pass against the locked database.
    std::vector<long long> waitsUs;
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        store.QueueDatabaseUpdate("values", "k" + std::to_string(i), std::to_string(i), eConfigNone);
        waitsUs.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    }
    store.QueueDatabaseUpdate("values", "same", "queued during the drain", static_cast<eConfigId>(2));
    stop = true;
    drain.join();
    locker.Exec("COMMIT");

    std::sort(waitsUs.begin(), waitsUs.end());
    EXPECT_LT(waitsUs[waitsUs.size() / 2], 1000);
    // A drain pass against the lock lasts far longer than this.
    EXPECT_LT(waitsUs.back(), 50000);

    ASSERT_TRUE(store.ProcessQueue());
    EXPECT_EQ(store.GetStringValue("values", "same"), "queued during the drain");
    EXPECT_EQ(locker.Value("values", "same"), "queued during the drain");
    EXPECT_EQ(store.GetStringValue("values", "k19"), "19");
    std::vector<int> areas;
    for (const DataItem& notice : bus.items) {
        areas.push_back(notice.m_configId);
    }
    EXPECT_EQ(areas, (std::vector<int>{1, 2}));
}
// While the database refuses writes (a full disk), a setting queued again and
// again (as the saving of bus devices does on every pass) takes one place in
// the queue with its newest value; a notice either record was to give is kept.
TEST_F(ConfigStoreTest, SettingQueuedAgainReplacesItsRecord)
{
    ConfigManagerImplementation store(&bus);
    ASSERT_TRUE(store.ProcessQueue());
    RawDatabase locker;
    locker.Exec("BEGIN EXCLUSIVE");
    for (int pass = 0; pass < 300; ++pass) {
        store.QueueDatabaseUpdate("candevices:1234", "address", std::to_string(pass % 7), eConfigNone);
        store.QueueDatabaseUpdate("CanDevices:1234", "Model", "Unit", eConfigNone);
        // The same setting, once with an area to announce.
        store.QueueDatabaseUpdate("wind", "leeway", std::to_string(pass), pass == 100 ? static_cast<eConfigId>(30)
                                                                                      : eConfigNone);
        if (pass % 150 == 0) {
            ::testing::internal::CaptureStdout();
            errno = ENOENT;  // left over from an earlier call
            EXPECT_FALSE(store.ProcessQueue());
            // The busy database's result code, without a stale system error text.
            const std::string out = ::testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find("Error: Failed to check configuration table: 5 \n"), std::string::npos) << out;
        }
    }
    EXPECT_EQ(store.QueuedRecordCount(), 3u);
    locker.Exec("COMMIT");

    ASSERT_TRUE(store.ProcessQueue());
    EXPECT_EQ(store.QueuedRecordCount(), 0u);
    EXPECT_EQ(locker.Value("candevices:1234", "address"), std::to_string(299 % 7));
    EXPECT_EQ(store.GetStringValue("candevices:1234", "model"), "Unit");
    EXPECT_EQ(store.GetStringValue("wind", "leeway"), "299");
    std::vector<int> areas;
    for (const DataItem& notice : bus.items) {
        areas.push_back(notice.m_configId);
    }
    EXPECT_EQ(areas, (std::vector<int>{30}));
}

// New settings beyond the bound are dropped, with one Error line for the
// spell; once the database takes writes again the queue accepts new ones.
TEST_F(ConfigStoreTest, QueueIsBoundedAndSaysSoOnce)
{
    // A small bound, so the queue is written quickly at the end.
    ConfigManagerImplementation store(&bus, 60);
    ASSERT_TRUE(store.ProcessQueue());
    RawDatabase locker;
    locker.Exec("BEGIN EXCLUSIVE");
    ::testing::internal::CaptureStdout();
    errno = EPERM;  // left over from some earlier call
    std::size_t accepted = 0;
    for (int i = 0; i < 100; ++i) {
        store.QueueDatabaseUpdate("values", "k" + std::to_string(i), "v", eConfigNone);
        if (store.QueuedRecordCount() == accepted + 1) {
            ++accepted;
        }
    }
    // A setting already queued still takes its new value at the bound.
    store.QueueDatabaseUpdate("values", "k0", "newest", eConfigNone);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(accepted, 60u);
    EXPECT_EQ(store.QueuedRecordCount(), accepted);
    const std::string line = "Error: Configuration queue full";
    ASSERT_NE(out.find(line), std::string::npos) << out;
    EXPECT_EQ(out.find(line), out.rfind(line)) << out;
    // No stale system error text on it.
    EXPECT_NE(out.find("key k" + std::to_string(accepted) + " not saved \n"), std::string::npos) << out;
    locker.Exec("COMMIT");

    ASSERT_TRUE(store.ProcessQueue());
    EXPECT_EQ(store.GetStringValue("values", "k0"), "newest");
    EXPECT_EQ(store.GetStringValue("values", "k" + std::to_string(accepted - 1)), "v");
    EXPECT_EQ(store.GetStringValue("values", "k" + std::to_string(accepted)), "");
    store.QueueDatabaseUpdate("values", "after", "taken", eConfigNone);
    ASSERT_TRUE(store.ProcessQueue());
    EXPECT_EQ(store.GetStringValue("values", "after"), "taken");
}
}  // namespace
