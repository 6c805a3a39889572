// The store's start-up steps: default values and the moves of settings that
// older builds kept elsewhere.
#include "config/ConfigManagerImplementation.h"

#include "ConfigTestDatabase.h"
#include "core/Version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {
// Creates a fake board-name file under the test root; the trailing newline matches the sysfs
// original, so the reader must cope with it.
void WriteBoardName(const std::string& name)
{
    const std::string path = TestRoot() + "/sys/devices/virtual/dmi/id/board_name";
    // The sysfs directories do not exist under the test root, so they are made first.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, name + "\n");
}

class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override { ResetConfigFiles(); }

    // One start of the service: the store is built (defaults, patches, start
    // drain) and destroyed.
    void Start()
    {
        ConfigManagerImplementation store(&bus);
    }

    // The bus records everything the store publishes. It is shared by every store a test builds,
    // so one empty check covers all cases.
    RecordingBus bus;
};

TEST_F(StartUpTest, EmptyDatabaseReceivesDefaults)
{
    ConfigManagerImplementation store(&bus);

    // Lookups use lower-case names, while the file keeps the spelling that the defaults give.
    EXPECT_EQ(store.GetStringValue("settings", "version"), VERSION);
    EXPECT_EQ(store.GetStringValue("settings", "dateupdated"), RELEASE_DATE);
    EXPECT_EQ(store.GetStringValue("nmea", "channels"), "1;2;3");
    EXPECT_EQ(store.GetStringValue("nmea", "sentencetypes"), "GGA,GLL,HDG,HDM,HDT,ROT,VTG,ZDA");
    const std::map<std::string, std::string> descriptions = {
        {"gga", "Global Positioning Fix data"},
        {"gll", "Geographic Position Latitude / Longitude"},
        {"hdg", "Heading - Deviation & Variation"},
        {"hdm", "Heading - Magnetic"},
        {"hdt", "Heading - True"},
        {"rot", "Rate Of Turn (deg/min)"},
        {"vtg", "Track made good - ground speed (COG SOG)"},
        {"zda", "Time and Date"},
    };
    ConfigSection nmea = store.GetSection("nmea");
    EXPECT_EQ(nmea.count("non"), 0u);
    for (const auto& [key, description] : descriptions) {
        EXPECT_EQ(nmea[key], description) << key;
    }
    // Each of the three ports gets the same filters and a name with its number, for example nmea2
    // gets OVP Port 2.
    for (const std::string port : {"1", "2", "3"}) {
        const ConfigSection section = store.GetSection("nmea" + port);
        EXPECT_EQ(section, (ConfigSection{{"name", "OVP Port " + port},
                                          {"rxfilter", "GLL,HDG,MWV,ROT,VHW,VTG,ZDA"},
                                          {"txfilter", "RSA"}}))
            << port;
    }
    // No board name to go by: no temperature file.
    EXPECT_EQ(store.GetSection("settings"), (ConfigSection{{"version", VERSION}, {"dateupdated", RELEASE_DATE}}));
    EXPECT_TRUE(bus.items.empty());  // defaults announce nothing

    // Names reach the file in the letter case the defaults give them.
    RawDatabase db;
    EXPECT_EQ(db.Value("settings", "Version"), VERSION);
    EXPECT_EQ(db.Value("settings", "DateUpdated"), RELEASE_DATE);
    EXPECT_EQ(db.Value("NMEA2", "Name"), "OVP Port 2");
    EXPECT_EQ(db.Value("nmea", "sentencetypes"), "GGA,GLL,HDG,HDM,HDT,ROT,VTG,ZDA");
}

// The version and date stamps always become this build's, and port names are reset even when the
// user renamed them. Filters are kept unless missing or empty: NMEA2's empty rxfilter gets the
// default. The short sentencetypes list is replaced with the full one.
TEST_F(StartUpTest, StampsAndPortNamesRewrittenButUserFiltersKept)
{
    {
        RawDatabase db;
        db.Insert("settings", "Version", "1.11.0");
        db.Insert("settings", "DateUpdated", "Mon, 1 January 2024");
        db.Insert("NMEA1", "Name", "My port");
        db.Insert("NMEA1", "rxfilter", "GGA");
        db.Insert("NMEA1", "txfilter", "HDT,ROT");
        db.Insert("NMEA2", "rxfilter", "");  // empty counts as missing
        db.Insert("nmea", "sentencetypes", "GGA");
    }
    ConfigManagerImplementation store(&bus);
    EXPECT_EQ(store.GetStringValue("settings", "version"), VERSION);
    EXPECT_EQ(store.GetStringValue("settings", "dateupdated"), RELEASE_DATE);
    EXPECT_EQ(store.GetStringValue("nmea1", "name"), "OVP Port 1");
    EXPECT_EQ(store.GetStringValue("nmea", "sentencetypes"), "GGA,GLL,HDG,HDM,HDT,ROT,VTG,ZDA");
    EXPECT_EQ(store.GetStringValue("nmea1", "rxfilter"), "GGA");
    EXPECT_EQ(store.GetStringValue("nmea1", "txfilter"), "HDT,ROT");
    EXPECT_EQ(store.GetStringValue("nmea2", "rxfilter"), "GLL,HDG,MWV,ROT,VHW,VTG,ZDA");
}

TEST_F(StartUpTest, TemperatureFileChosenByBoardName)
{
    struct Case {
        const char* boardName;  // nullptr: no board-name file
        const char* expected;   // stored TemperatureFile afterwards
    };
    // The name containing both NUC5CPYB and DE3815TYBE gets the hwmon0 path, so the store tests
    // DE3815TYBE first, whatever the order within the name. An unknown board or a missing file
    // leaves /kept alone.
    const std::vector<Case> cases = {
        {"DE3815TYBE", "/sys/class/hwmon/hwmon0/temp2_input"},
        {"Intel NUC5CPYB board", "/sys/class/hwmon/hwmon1/temp2_input"},
        {"NP-FP5V/R-SA1", "/sys/class/hwmon/hwmon1/temp1_input"},
        {"BP-FP5-SA1", "/sys/class/hwmon/hwmon1/temp1_input"},
        {"NUC5CPYB DE3815TYBE", "/sys/class/hwmon/hwmon0/temp2_input"},  // first row wins
        {"Some other board", "/kept"},
        {nullptr, "/kept"},
    };
    for (const Case& c : cases) {
        // Each case starts again from fresh files, because every start rewrites the database.
        ResetConfigFiles();
        {
            RawDatabase db;
            // The value is seeded before the start, so the unknown-board cases show it is left
            // alone rather than cleared.
            db.Insert("settings", "TemperatureFile", "/kept");
        }
        if (c.boardName) {
            WriteBoardName(c.boardName);
        }
        ConfigManagerImplementation store(&bus);
        EXPECT_EQ(store.GetStringValue("settings", "temperaturefile"), c.expected)
            << (c.boardName ? c.boardName : "(no board name)");
    }
}

// A fixture database as an older build left it, the rows expected after the
// first start, and what must be gone.
struct PatchCase {
    // Used in the SCOPED_TRACE so a failure names its case.
    const char* name;
    std::vector<Row> before;  // ids unused
    // Sections in lower case as the map returns them; each must equal the listed keys exactly.
    std::map<std::string, ConfigSection> expected;
    // Sections whose every key was moved, which must read back empty.
    std::vector<std::string> absentSections;
};

TEST_F(StartUpTest, PatchesMoveOldSettingsOnceAndSecondStartChangesNothing)
{
    // Commissioning's deadband 3 overrides the rudder settings' 2.5, and deadbands are stored with
    // six decimals. A non-number gives 1.000000. gnss Source 13 overwrites the target's 12 but
    // keeps its UniqueId. Moved values can be lower-cased, for example Magnetic becomes magnetic.
    // Wind damping keys stay in wind, while angleoffset moves.
    const std::vector<PatchCase> cases = {
        {"deadband from rudder settings and commissioning; commissioning is applied last",
         {{0, "ruddersettings", "deadband", "2.5"},
          {0, "ruddersettings", "ruddertype", "1"},
          {0, "commissioning", "deadband", "3"},
          {0, "commissioning", "iscommissioned", "true"}},
         {{"rudder", {{"deadband", "3.000000"}}},
          {"ruddersettings", {{"ruddertype", "1"}}},
          {"commissioning", {{"iscommissioned", "true"}}}},
         {}},
        {"deadband that is not a number",
         {{0, "ruddersettings", "deadband", "abc"}},
         {{"rudder", {{"deadband", "1.000000"}}}},
         {"ruddersettings"}},
        {"gnss onto an existing target",
         {{0, "gnss", "Source", "13"},
          {0, "gnss", "Instance", "4"},
          {0, "GNSSSource0", "Source", "12"},
          {0, "GNSSSource0", "UniqueId", "77"}},
         {{"gnsssource0", {{"source", "13"}, {"instance", "4"}, {"uniqueid", "77"}}}},
         {"gnss"}},
        {"heading sources move, bearing mode from settings joins heading",
         {{0, "heading", "Source", "13"}, {0, "heading", "offset", "2.5"}, {0, "settings", "bearingmode", "Magnetic"}},
         {{"headingsource0", {{"source", "13"}, {"offset", "2.5"}}}, {"heading", {{"bearingmode", "magnetic"}}}},
         {}},
        {"bearing mode already in heading stays there",
         {{0, "heading", "bearingmode", "true"}, {0, "heading", "Source", "11"}},
         {{"headingsource0", {{"source", "11"}}}, {"heading", {{"bearingmode", "true"}}}},
         {}},
        {"rate of turn",
         {{0, "rate", "Source", "13"}},
         {{"rotsource0", {{"source", "13"}}}},
         {"rate"}},
        {"wind keeps its damping",
         {{0, "wind", "twddamping", "4"}, {0, "wind", "speeddamping", "2"}, {0, "wind", "angleoffset", "1.5"}},
         {{"windsource0", {{"angleoffset", "1.5"}}}, {"wind", {{"twddamping", "4"}, {"speeddamping", "2"}}}},
         {}},
        {"tiller control",
         {{0, "tillercontrol", "tillercontroltype", "2"}},
         {{"tillersource1", {{"tillercontroltype", "2"}}}},
         {"tillercontrol"}},
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetConfigFiles();
        {
            RawDatabase db;
            for (const Row& row : c.before) {
                db.Insert(row.section, row.key, row.value);
            }
        }
        std::vector<Row> afterFirst;
        {
            ConfigManagerImplementation store(&bus);
            for (const auto& [section, keys] : c.expected) {
                EXPECT_EQ(store.GetSection(section), keys) << section;
            }
            for (const std::string& section : c.absentSections) {
                EXPECT_TRUE(store.GetSection(section).empty()) << section;
            }
            // The snapshot is taken after the first start, so the comparison after the restart
            // proves that the patches apply only once.
            afterFirst = RawDatabase().Rows();
        }
        // The map and the file agree after a restart...
        ConfigManagerImplementation restarted(&bus);
        for (const auto& [section, keys] : c.expected) {
            EXPECT_EQ(restarted.GetSection(section), keys) << section;
        }
        // ...and the second start changed no row.
        EXPECT_EQ(RawDatabase().Rows(), afterFirst);
    }
    EXPECT_TRUE(bus.items.empty());  // patches announce nothing
}

// A moved section keeps the mixed-case target name in the file, while its keys are written
// lower-cased.
TEST_F(StartUpTest, MovedSectionKeepsMixedCaseNameInFile)
{
    {
        RawDatabase db;
        db.Insert("gnss", "Source", "13");
    }
    Start();
    RawDatabase db;
    EXPECT_EQ(db.Value("GNSSSource0", "source"), "13");  // keys as the map holds them
    // The helper reports a missing row as <absent>: the old gnss row is gone.
    EXPECT_EQ(db.Value("gnss", "Source"), "<absent>");
}
}  // namespace
