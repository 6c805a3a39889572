// Re-reading one settings area after the database was changed from outside.
#include "config/ConfigManagerImplementation.h"

#include "ConfigTestDatabase.h"
#include "core/StringUtility.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {
// Sections another program changes behind the store's back.
const std::vector<std::string> cSections = {
    "heading", "HeadingSource0", "headingx", "alarms", "damping", "settings", "nmea", "NMEA2",
    "speed", "SpeedSource1", "gnss", "last known position", "GNSSSource0", "Analog Board1", "board",
    "heel", "autopilot", "TillerSource1", "rate", "RoTSource0", "rudder", "ruddersettings", "advanced",
    "commissioning", "logging", "LOGGING", "time", "wind", "WindSource0",
};

// Each test fills a fresh store through its own queue, then changes the file through a separate
// RawDatabase connection, so the store can see the change only by re-reading the database.
class ReloadTest : public ::testing::Test {
protected:
    // ResetConfigFiles deletes the database file and the archive, so every store starts from an
    // empty database; the table test calls SetUp again for each case for the same reason.
    void SetUp() override { ResetConfigFiles(); }

    // Every section as the store last wrote it.
    static void Fill(ConfigManagerImplementation& store)
    {
        // Two keys per section let a test tell a re-read section from a kept one: "value" is later
        // rewritten and "gone" is later deleted.
        for (const std::string& section : cSections) {
            store.QueueDatabaseUpdate(section, "value", "old", eConfigNone);
            store.QueueDatabaseUpdate(section, "gone", "soon", eConfigNone);
        }
        // ASSERT_TRUE in a helper returns only from Fill, so a failed ProcessQueue is recorded and
        // the test body still runs.
        ASSERT_TRUE(store.ProcessQueue());
    }

    // The outside change: every section gets a new value and loses a key.
    static void ChangeBehindTheStore()
    {
        RawDatabase db;
        db.Exec("UPDATE tblConfig SET value = 'new' WHERE key = 'value'");
        db.Exec("DELETE FROM tblConfig WHERE key = 'gone'");
        // The store never wrote this section, and only area 1 expects it, so that reload must pick
        // up rows beyond the sections the store already holds.
        db.Insert("HeadingSource7", "value", "new");
    }

    RecordingBus bus;
};

TEST_F(ReloadTest, ReReadsOnlyTheSectionsOfItsAreaAndAnnouncesIt)
{
    struct Case {
        unsigned area;
        std::set<std::string> reread;  // lower-case names
    };
    // Areas 6 and 18 both expect "settings", and areas 31, 0 and 3 expect nothing re-read; every
    // case still expects exactly one announcement.
    const std::vector<Case> cases = {
        {1, {"heading", "headingsource0", "headingsource7"}},
        {2, {"alarms"}},
        {4, {"damping"}},
        {6, {"settings"}},
        {7, {"nmea", "nmea2"}},
        {11, {"speed", "speedsource1"}},
        {13, {"gnss", "last known position", "gnsssource0"}},
        {15, {"analog board1"}},
        {16, {"heel"}},
        {18, {"settings"}},
        {22, {"autopilot"}},
        {23, {"tillersource1"}},
        {24, {"rate", "rotsource0"}},
        {25, {"rudder", "ruddersettings"}},
        {26, {"advanced"}},
        {27, {"commissioning"}},
        {28, {"logging"}},
        {29, {"time"}},
        {30, {"wind", "windsource0"}},
        {31, {}},
        {0, {}},
        {3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("area " + std::to_string(c.area));
        // A new database and store for each case keeps one area's reload from leaking into the
        // next case's expectations.
        SetUp();
        ConfigManagerImplementation store(&bus);
        Fill(store);
        // Clearing after Fill leaves only what ConfigUpdated itself publishes.
        bus.items.clear();
        ChangeBehindTheStore();

        store.ConfigUpdated(static_cast<eConfigId>(c.area));

        for (const std::string& name : cSections) {
            // The store is read by lower-case section names, so "NMEA2" is looked up as "nmea2".
            const std::string section = string_tolower(name);
            const ConfigSection keys = store.GetSection(section);
            if (c.reread.count(section)) {
                // Replaced wholesale: the deleted key is gone too.
                EXPECT_EQ(keys.at("value"), "new") << section;
                EXPECT_EQ(keys.count("gone"), 0u) << section;
            } else {
                EXPECT_EQ(keys.at("value"), "old") << section;
                EXPECT_EQ(keys.at("gone"), "soon") << section;
            }
        }
        // "headingsource7" is not in cSections, so it is checked here: it must be present exactly
        // when the case lists it.
        EXPECT_EQ(store.GetSection("headingsource7").empty(), c.reread.count("headingsource7") == 0);

        // Exactly one notice per reload, even when the area re-reads no section.
        ASSERT_EQ(bus.items.size(), 1u);
        const DataItem& notice = bus.items[0];
        EXPECT_EQ(notice.m_configId, c.area);
        EXPECT_EQ(notice.m_senderId, eSenderConfigNotice);
        EXPECT_EQ(notice.m_senderInstance, 0);
        EXPECT_EQ(notice.m_linkId, eLinkGeneral);
        EXPECT_EQ(notice.m_originator, nullptr);
        EXPECT_TRUE(notice.m_elements.empty());
    }
}

TEST_F(ReloadTest, FailedReadLeavesMapButStillAnnounces)
{
    ConfigManagerImplementation store(&bus);
    Fill(store);
    bus.items.clear();
    // A table without section, key or value columns makes the store's re-read fail.
    RawDatabase().Exec("DROP TABLE tblConfig; CREATE TABLE tblConfig (other TEXT);");

    store.ConfigUpdated(static_cast<eConfigId>(28));
    // On that failure the section keeps both old keys rather than being emptied.
    EXPECT_EQ(store.GetSection("logging"), (ConfigSection{{"value", "old"}, {"gone", "soon"}}));
    ASSERT_EQ(bus.items.size(), 1u);
    EXPECT_EQ(bus.items[0].m_configId, 28);
}
}  // namespace
