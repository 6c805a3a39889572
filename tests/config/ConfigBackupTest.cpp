// ctest-labels: concurrency
// Backup to and restore from the archive directory, factory reset, and the
// INI reader.
#include "config/ConfigManagerImplementation.h"

#include "ConfigTestDatabase.h"
#include "core/Autopilot.h"
#include "core/ConfigNames.h"
#include "core/OutsideLog.h"
#include "core/ErrorHandler.h"
#include "core/StringUtility.h"
#include "core/Version.h"
#include "support/FakeClock.h"
#include "support/NoFileAccessOverride.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
namespace fs = std::filesystem;

// 5 March 2026, 10:00 UTC
const FakeClock::SystemTime cFifthOfMarch{std::chrono::seconds(1772704800)};

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override { ResetConfigFiles(); }

    // Queues and drains settings as a component would.
    static void Set(ConfigManagerImplementation& store, const std::vector<Row>& rows)
    {
        for (const Row& row : rows) {
            store.QueueDatabaseUpdate(row.section, row.key, row.value, eConfigNone);
        }
        ASSERT_TRUE(store.ProcessQueue());
    }

    // Leaves only the sections a test names, so expected files stay short.
    static void DropDefaultSections(ConfigManagerImplementation& store)
    {
        for (const char* section : {"nmea", "nmea1", "nmea2", "nmea3"}) {
            ASSERT_TRUE(store.DeleteSection(section));
        }
    }

    static std::vector<std::string> ArchiveNames()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(ArchiveDirectory())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    FakeClock clock{cFifthOfMarch};
    ScopedFakeClock useClock{clock};
    RecordingBus bus;
};

TEST_F(BackupTest, BackupFileIsExactIniWithChartDataLeftOut)
{
    {
        RawDatabase db;
        db.Insert("ChartData", "Scale", "5");
        db.Insert("Alpha", "b_key", "two=2");
        db.Insert("alpha", "A1", "One");
        db.Insert("alpha", "a.key", "");
        db.Insert("last known position", "latitude", "50.1");
    }
    ConfigManagerImplementation store(&bus);
    DropDefaultSections(store);

    ASSERT_TRUE(store.BackupDatabase(""));
    const std::string path = ArchiveDirectory() + "archive_05_03_2026.dbbackup";
    const std::string expected = std::string() +
                                 "\r\n[alpha]\r\n"
                                 "a.key=\r\n"
                                 "a1=One\r\n"
                                 "b_key=two=2\r\n"
                                 "\r\n[last known position]\r\n"
                                 "latitude=50.1\r\n"
                                 "\r\n[settings]\r\n"
                                 "dateupdated=" +
                                 RELEASE_DATE + "\r\nversion=" + VERSION + "\r\n";
    EXPECT_EQ(ReadFile(path), expected);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0664u);

    // A second backup of the day replaces the first.
    Set(store, {{0, "alpha", "a1", "Changed"}});
    ASSERT_TRUE(store.BackupDatabase(""));
    EXPECT_NE(ReadFile(path).find("a1=Changed\r\n"), std::string::npos);
    EXPECT_EQ(ArchiveNames(), (std::vector<std::string>{"archive_05_03_2026.dbbackup"}));
}

TEST_F(BackupTest, BackupThatCannotBeWrittenFailsAndKeepsEarlierFile)
{
    ConfigManagerImplementation store(&bus);
    ASSERT_TRUE(store.BackupDatabase("daily"));
    const std::string path = ArchiveDirectory() + "daily_05_03_2026.dbbackup";
    const std::string earlier = ReadFile(path);
    ASSERT_FALSE(earlier.empty());
    Set(store, {{0, "alpha", "grown", std::string(4096, 'x')}});

    // A full disk, in a child so the limit binds nothing else.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string reason;
        if (store.BackupDatabase("daily", &reason)) {
            _exit(0);
        }
        // The caller is told why.
        _exit(reason == std::string("Unable to write database backup file: ") + std::strerror(EFBIG) ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(path), earlier);
    EXPECT_EQ(ArchiveNames(), (std::vector<std::string>{"daily_05_03_2026.dbbackup"}));  // no partial file
}

// A backup killed while writing leaves its partial file; the next start
// removes it. Only such files go, and not one a backup in another process may
// still be writing.
TEST_F(BackupTest, UnfinishedBackupsAreRemovedAtStart)
{
    ConfigManagerImplementation store(&bus);
    const auto touch = [](const std::string& name, std::chrono::seconds age) {
        const std::string path = ArchiveDirectory() + name;
        WriteFile(path, "\r\n[alpha]\r\nkey=cut sh");
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    };
    const std::chrono::seconds old{3600};
    touch("daily_05_03_2026.dbbackup.partial", old);
    touch("archive_04_03_2026.dbbackup.partial", ConfigManagerImplementation::cUnfinishedBackupAge);
    touch("fresh_05_03_2026.dbbackup.partial", std::chrono::seconds(0));
    touch("daily_04_03_2026.dbbackup", old);
    touch("notes.partial", old);
    touch("dbbackup.partial", old);
    fs::create_directory(ArchiveDirectory() + "folder.dbbackup.partial");

    store.RemoveUnfinishedBackups();
    EXPECT_EQ(ArchiveNames(), (std::vector<std::string>{"daily_04_03_2026.dbbackup", "dbbackup.partial",
                                                        "folder.dbbackup.partial",
                                                        "fresh_05_03_2026.dbbackup.partial", "notes.partial"}));
    // No archive directory: nothing to do.
    fs::remove_all(ArchiveDirectory());
    store.RemoveUnfinishedBackups();
    EXPECT_FALSE(fs::exists(ArchiveDirectory()));
}

TEST_F(BackupTest, MissingArchiveDirectoryIsMade)
{
    ConfigManagerImplementation store(&bus);
    fs::remove_all(ArchiveDirectory());
    std::string reason = "untouched";
    EXPECT_TRUE(store.BackupDatabase("first", &reason));
    EXPECT_EQ(reason, "untouched");
    EXPECT_EQ(ArchiveNames(), (std::vector<std::string>{"first_05_03_2026.dbbackup"}));
}

TEST_F(BackupTest, LineBreaksInNamesOrValuesCannotAddSettingsOnRestore)
{
    ConfigManagerImplementation store(&bus);
    Set(store, {{0, "settings", "IPAddress", "172.16.31.1"},
                {0, "n2kdevices", "Model", "Sensor\r\n[settings]\r\nIPAddress=10.9.9.9"},
                {0, "n2kdevices", "[autopilot]", "x"},
                {0, "n2kdevices", "a=b", "x"},
                {0, "n2kdevices", "Serial", "123"},
                {0, "bad\nsection", "k", "v"}});
    ASSERT_TRUE(store.BackupDatabase("devices"));
    const std::string text = ReadFile(ArchiveDirectory() + "devices_05_03_2026.dbbackup");
    EXPECT_EQ(text.find("10.9.9.9"), std::string::npos);
    EXPECT_EQ(text.find("[autopilot]"), std::string::npos);
    EXPECT_EQ(text.find("bad"), std::string::npos);
    EXPECT_NE(text.find("\r\n[n2kdevices]\r\nserial=123\r\n"), std::string::npos);
    const std::string line = LeftOutLine(ReadEventLogs());
    EXPECT_NE(line.find("4 settings not backed up: "), std::string::npos) << line;
    EXPECT_EQ(ReasonFor(line, R"("n2kdevices" / "model")"), "its name or value holds a line break") << line;
    EXPECT_EQ(ReasonFor(line, R"("n2kdevices" / "[autopilot]")"), "its name begins with \"[\"") << line;
    // Read back split at its first "=", it would be another setting.
    EXPECT_EQ(text.find("a=b=x"), std::string::npos);
    EXPECT_EQ(ReasonFor(line, R"("n2kdevices" / "a=b")"), "its name holds \"=\"") << line;
    EXPECT_EQ(ReasonFor(line, R"("bad\nsection" / "k")"), "its section's name holds a line break") << line;

    // Restored into a unit whose own address is different: nothing from the
    // device's text turns up anywhere else; the settings no file can hold
    // stay as they are.
    Set(store, {{0, "settings", "IPAddress", "172.16.31.2"}});
    ASSERT_TRUE(store.RestoreDatabase("devices_05_03_2026.dbbackup"));
    EXPECT_EQ(store.GetStringValue("settings", "ipaddress"), "172.16.31.2");
    EXPECT_EQ(store.GetSection("n2kdevices"), (ConfigSection{{"serial", "123"},
                                                             {"model", "Sensor\r\n[settings]\r\nIPAddress=10.9.9.9"},
                                                             {"[autopilot]", "x"},
                                                             {"a=b", "x"}}));
    EXPECT_EQ(store.GetSection("bad\nsection"), (ConfigSection{{"k", "v"}}));
    EXPECT_TRUE(store.GetSection("autopilot").empty());
}

TEST_F(BackupTest, NamesThatAreNotPlainFileNamesAreRefused)
{
    // Something a refused name could otherwise reach.
    const std::string outside = TestHome() + "/autopilot/config/outside.dbbackup";
    WriteFile(outside, "\r\n[autopilot]\r\npilotmode=3\r\n");
    fs::create_symlink(outside, ArchiveDirectory() + "link.dbbackup");
    fs::create_directories(ArchiveDirectory() + "folder.dbbackup");

    ConfigManagerImplementation store(&bus);
    Set(store, {{0, "autopilot", "pilotmode", "1"}});
    const std::vector<Row> before = RawDatabase().Rows();
    const auto archiveBefore = ArchiveNames();

    const std::vector<std::string> names = {
        "../outside.dbbackup", "../../config/outside.dbbackup", outside, "a/b", "..", ".", "a..b",
        "x y", "a\nb", "%2e%2e", "name\\x", std::string(101, 'a'), std::string("a\0b", 3),
    };
    for (const std::string& name : names) {
        EXPECT_FALSE(store.RestoreDatabase(name)) << name;
        std::string reason;
        EXPECT_FALSE(store.BackupDatabase(name, &reason)) << name;
        EXPECT_NE(reason.find("is not a plain file name"), std::string::npos) << reason;
    }
    EXPECT_FALSE(store.RestoreDatabase(""));
    // A link inside the archive, and a directory, are not backup files.
    EXPECT_FALSE(store.RestoreDatabase("link.dbbackup"));
    EXPECT_FALSE(store.RestoreDatabase("folder.dbbackup"));
    EXPECT_FALSE(store.RestoreDatabase("missing.dbbackup"));

    EXPECT_EQ(store.GetStringValue("autopilot", "pilotmode"), "1");
    EXPECT_EQ(RawDatabase().Rows(), before);
    EXPECT_EQ(ArchiveNames(), archiveBefore);
    EXPECT_EQ(ReadFile(outside), "\r\n[autopilot]\r\npilotmode=3\r\n");
    EXPECT_NE(ReadEventLogs().find("Unable to locate backup file missing.dbbackup"), std::string::npos);

    // The longest name accepted still makes a backup.
    EXPECT_TRUE(store.BackupDatabase(std::string(100, 'a')));
}

TEST_F(BackupTest, ARefusedLongNameIsLoggedCutAndItsRepeatsAreHeldBack)
{
    OutsideLog::Reset();
    ConfigManagerImplementation store(&bus);
    const std::string name = std::string(6999, 'n') + " ";
    const std::size_t logBefore = ReadEventLogs().size();
    std::string reason;
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(store.BackupDatabase(name, &reason));
    }
    const std::string shown = std::string(64, 'n') + "...(cut, 7000 bytes)";
    EXPECT_EQ(reason, "\"" + shown + "\" is not a plain file name");
    const std::string log = ReadEventLogs().substr(logBefore);
    EXPECT_EQ(log.find(std::string(65, 'n')), std::string::npos) << "no more of the name than the cut";
    // Repeats of one line are dropped from the file anyway; the other kind in
    // between shows the rate limit.
    EXPECT_LT(log.size(), 2000u) << log;

    clock.Advance(OutsideLog::cLineInterval);
    std::size_t refused = 0;
    for (int i = 0; i < 40; ++i) {
        OutsideLog::LogEvent("another line");
        refused += store.BackupDatabase(name) ? 0 : 1;
    }
    const std::string later = ReadEventLogs().substr(logBefore + log.size());
    EXPECT_EQ(refused, 40u);
    EXPECT_NE(later.find("40 lines like \"Backup refused: \"%s\" is not a plain file name\" held back"),
              std::string::npos)
        << later;
    std::size_t refusedLines = 0;
    for (std::size_t at = later.find("Error: Backup refused"); at != std::string::npos;
         at = later.find("Error: Backup refused", at + 1)) {
        ++refusedLines;
    }
    EXPECT_EQ(refusedLines, 1u) << "one line a second after the burst";
    OutsideLog::Reset();
}

// Nothing removes backups: a unit backed up daily under one name keeps doing
// so for more than ten years, and only a full archive refuses, naming its cap.
TEST_F(BackupTest, AFullArchiveRefusesNewBackupsButStillReplacesOne)
{
    struct Case {
        const char* what;
        std::size_t files;
        std::uintmax_t bytesInOne;
        const char* cap;  // null: the backup is made
    };
    const Case cases[] = {
        {"ten years of daily backups", 3652, 0, nullptr},
        {"as many files as kept", ConfigManagerImplementation::cMaxArchiveFiles - 1, 0, "(the cap is 4096 files)"},
        {"as many bytes as kept", 0, ConfigManagerImplementation::cMaxArchiveBytes - 1,
         "(the cap is 67108864 bytes)"},
    };
    ConfigManagerImplementation store(&bus);
    for (const Case& c : cases) {
        fs::remove_all(ArchiveDirectory());
        fs::create_directories(ArchiveDirectory());
        ASSERT_TRUE(store.BackupDatabase("kept")) << c.what;
        for (std::size_t i = 0; i < c.files; ++i) {
            WriteFile(ArchiveDirectory() + "old" + std::to_string(i) + ".dbbackup", "x");
        }
        if (c.bytesInOne != 0) {
            // Sparse: the size counts, not the blocks.
            WriteFile(ArchiveDirectory() + "big.dbbackup", "");
            fs::resize_file(ArchiveDirectory() + "big.dbbackup", c.bytesInOne);
        }
        const auto before = ArchiveNames();
        std::string reason;
        if (c.cap == nullptr) {
            EXPECT_TRUE(store.BackupDatabase("new", &reason)) << c.what << ": " << reason;
            EXPECT_EQ(ArchiveNames().size(), before.size() + 1) << c.what;
            continue;
        }
        OutsideLog::Reset();
        const std::size_t logStart = ReadEventLogs().size();
        EXPECT_FALSE(store.BackupDatabase("new", &reason)) << c.what;
        EXPECT_NE(reason.find("the archive holds"), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.cap), std::string::npos) << reason;
        const std::string line = ReadEventLogs().substr(logStart);
        EXPECT_NE(line.find("Backup refused: the archive holds"), std::string::npos) << line;
        EXPECT_NE(line.find(c.cap), std::string::npos) << line;
        EXPECT_EQ(ArchiveNames(), before) << c.what;
        EXPECT_TRUE(store.BackupDatabase("kept", &reason)) << c.what << ": the day's file of that name is replaced; "
                                                            << reason;
        EXPECT_EQ(ArchiveNames(), before) << c.what;
    }
}

// The unit's identity and network settings.
const std::vector<std::string> cKeptKeys = {"IPAddress",       "Type",        "Netmask",
                                            "Gateway",         "SerialNumber", "TemperatureFile",
                                            "DateUpdated",     "BoardUpdateFile", "Version"};

TEST_F(BackupTest, RestoreRoundTripKeepsIdentityAndReplacesEverythingElse)
{
    ConfigManagerImplementation store(&bus);
    std::vector<Row> identity;
    for (const std::string& key : cKeptKeys) {
        identity.push_back({0, "settings", key, "old-" + key});
    }
    Set(store, identity);
    Set(store, {{0, "settings", "MagneticModel", "WMM2020"},
                {0, "autopilot", "pilotmode", "1"},
                {0, "rudder", "deadband", "1.5"}});
    ASSERT_TRUE(store.BackupDatabase("trip"));

    // The unit moves on: new identity, changed and added settings.
    identity.clear();
    for (const std::string& key : cKeptKeys) {
        identity.push_back({0, "settings", key, key == "BoardUpdateFile" ? "" : "unit-" + key});
    }
    Set(store, identity);
    Set(store, {{0, "autopilot", "pilotmode", "2"}, {0, "heel", "heeloffset", "3"}});
    ASSERT_TRUE(store.DeleteKey("rudder", "deadband"));

    ASSERT_TRUE(store.RestoreDatabase("trip_05_03_2026.dbbackup"));
    EXPECT_TRUE(bus.items.empty());  // a restore announces nothing

    // Everything is in the file and in memory at once; a restart right now
    // finds it there.
    ConfigManagerImplementation restarted(&bus);
    for (ConfigManagerImplementation* view : {&store, &restarted}) {
        for (const std::string& key : cKeptKeys) {
            std::string expected = key == "BoardUpdateFile" ? "" : "unit-" + key;
            // Every start stamps the running build.
            if (view == &restarted && key == "Version") {
                expected = VERSION;
            } else if (view == &restarted && key == "DateUpdated") {
                expected = RELEASE_DATE;
            }
            EXPECT_EQ(view->GetStringValue("settings", key), expected) << key;
        }
        EXPECT_EQ(view->GetStringValue("settings", "magneticmodel"), "WMM2020");
        EXPECT_EQ(view->GetStringValue("autopilot", "pilotmode"), "1");
        EXPECT_EQ(view->GetStringValue("rudder", "deadband"), "1.5");
        EXPECT_TRUE(view->GetSection("heel").empty());
    }
    // Kept settings are written back even when empty.
    EXPECT_EQ(RawDatabase().Value("settings", "BoardUpdateFile"), "");
    EXPECT_EQ(RawDatabase().Value("settings", "SerialNumber"), "unit-SerialNumber");
}

// A restored file may hold any text as the alarm history; one the alarm
// handler cannot take as a history (200,000 "[", once the end of the service
// at its first alarm) is reported at each alarm and left as it is, here and
// after a restart.
TEST_F(BackupTest, RestoredAlarmHistoryThatIsNoHistoryIsReportedAndKept)
{
    const std::string history(200000, '[');
    WriteFile(ArchiveDirectory() + "crash.dbbackup", "\r\n[alarms]\r\nhistory=" + history + "\r\n");
    {
        ConfigManagerImplementation store(&bus);
        ASSERT_TRUE(store.RestoreDatabase("crash.dbbackup"));
    }
    ConfigManagerImplementation restarted(&bus);
    ASSERT_EQ(restarted.GetStringValue("alarms", "history"), history);
    Autopilot autopilot(&restarted, &bus);
    ErrorHandler alarms(&autopilot, &restarted, &bus);
    ::testing::internal::CaptureStdout();
    alarms.Error(eErrorTest, true, eSeveritySevere);
    alarms.AcknowledgeAlarms(false);
    alarms.Error(eErrorYawRateEstimated, true, eSeverityWarning);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Once for each alarm.
    const std::string line = "Error: Alarm History not in JSON format";
    const std::size_t first = out.find(line);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(line, first + 1), std::string::npos) << out;
    EXPECT_NE(out.find("Alarm 27 raised with severity 1"), std::string::npos) << out;
    ASSERT_TRUE(restarted.ProcessQueue());
    EXPECT_EQ(RawDatabase().Value("alarms", "history"), history);
}

TEST_F(BackupTest, FactoryResetLoadsConfigDefaultKeepingIdentity)
{
    WriteFile(ArchiveDirectory() + "config.default",
              "# factory settings\r\n"
              "model=OVAP1\r\n"
              "\r\n[settings]\r\n"
              "SerialNumber=FACTORY\r\n"
              "MagneticModel=WMM2025\r\n"
              "\r\n[Autopilot]\r\n"
              "PilotMode=0\r\n");
    ConfigManagerImplementation store(&bus);
    Set(store, {{0, "settings", "SerialNumber", "OVP-1234"},
                {0, "settings", "IPAddress", "172.16.31.1"},
                {0, "autopilot", "pilotmode", "2"},
                {0, "heel", "heeloffset", "3"}});

    ASSERT_TRUE(store.FactoryReset());
    ConfigManagerImplementation restarted(&bus);
    for (ConfigManagerImplementation* view : {&store, &restarted}) {
        EXPECT_EQ(view->GetStringValue("settings", "serialnumber"), "OVP-1234");
        EXPECT_EQ(view->GetStringValue("settings", "ipaddress"), "172.16.31.1");
        EXPECT_EQ(view->GetStringValue("settings", "magneticmodel"), "WMM2025");
        EXPECT_EQ(view->GetStringValue("autopilot", "pilotmode"), "0");
        EXPECT_EQ(view->GetStringValue("generic", "model"), "OVAP1");
        EXPECT_TRUE(view->GetSection("heel").empty());
    }
    const std::string log = ReadEventLogs();
    EXPECT_NE(log.find("Begin restore of database from file config.default"), std::string::npos);
}

// Settings no file can hold, as devices' text, hand edits and older releases
// leave them.
std::vector<Row> SettingsNoFileCanHold()
{
    using namespace std::string_literals;
    return {
        {0, "n2kdevices", "model", "ends in a line feed\n"},
        {0, "n2kdevices", "name", "device text\r\nwith CR LF"},
        {0, "n2kdevices", "cr", "a\rb"},
        {0, "notes", "a=b", "equals in the name"},
        {0, "notes", "line\nkey", "1"},
        {0, "notes", "#hash", "2"},
        {0, "notes", "[br", "3"},
        {0, "notes", "", "nameless"},
        {0, "notes", "nul", "a\0b"s},
        {0, "", "k", "no section name"},
        {0, "bad\nsec", "k", "4"},
        {0, "odd[sec", "k", "5"},
    };
}

// Puts them straight into the database, as they reach it.
void SeedSettingsNoFileCanHold()
{
    RawDatabase db;
    for (const Row& row : SettingsNoFileCanHold()) {
        db.Insert(row.section, row.key, row.value);
    }
}

// The database as another program reads it, names in lower case.
ConfigSectionMap StoredSettings()
{
    ConfigSectionMap stored;
    for (const Row& row : RawDatabase().Rows()) {
        stored[string_tolower(row.section)][string_tolower(row.key)] = row.value;
    }
    return stored;
}

// A restore of a backup keeps what no file can hold; the factory reset keeps
// only the unit's nine settings and puts the factory file's in place of all
// else. The call marks the reset, not the file's name.
TEST_F(BackupTest, FactoryResetLeavesOnlyTheFactoryFileAndTheUnitsOwnSettings)
{
    const std::string factory = "# factory settings\r\n"
                                "\r\n[settings]\r\nSerialNumber=FACTORY\r\nMagneticModel=WMM2025\r\n"
                                "\r\n[Autopilot]\r\nPilotMode=0\r\n"
                                "\r\n[notes]\r\nfactory=1\r\n";
    ConfigSectionMap expected = {{"settings", {{"magneticmodel", "WMM2025"}}},
                                 {"autopilot", {{"pilotmode", "0"}}},
                                 {"notes", {{"factory", "1"}}}};
    struct Case {
        const char* what;
        bool (*run)(ConfigManagerImplementation&);
        bool keepsUnheld;
    };
    const Case cases[] = {
        {"restore of a backup",
         [](ConfigManagerImplementation& store) {
             return store.BackupDatabase("mine") && store.RestoreDatabase("mine_05_03_2026.dbbackup");
         },
         true},
        {"restore of a file named config.default",
         [](ConfigManagerImplementation& store) { return store.RestoreDatabase("config.default"); }, true},
        {"factory reset", [](ConfigManagerImplementation& store) { return store.FactoryReset(); }, false},
    };
    const std::vector<Row> unheld = SettingsNoFileCanHold();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetConfigFiles();
        WriteFile(ArchiveDirectory() + "config.default", factory);
        SeedSettingsNoFileCanHold();
        {
            RawDatabase db;
            db.Insert("notes", "plain", "mine");
            db.Insert("ChartData", "scale", "5");
        }
        ConfigManagerImplementation store(&bus);
        Set(store, {{0, "settings", "SerialNumber", "OVP-1234"}});
        ConfigSectionMap after = expected;
        for (const std::string& key : cKeptKeys) {
            after["settings"][string_tolower(key)] = store.GetStringValue("settings", key);
        }

        ASSERT_TRUE(c.run(store));
        const ConfigSectionMap inMemory = store.GetSectionsForPrefix("");
        for (const Row& row : unheld) {
            const auto section = inMemory.find(row.section);
            const bool there = section != inMemory.end() && section->second.count(row.key) == 1 &&
                               section->second.at(row.key) == row.value;
            EXPECT_EQ(there, c.keepsUnheld) << OutsideLog::Cut(row.section) << " / " << OutsideLog::Cut(row.key);
        }
        if (!c.keepsUnheld) {
            EXPECT_EQ(inMemory, after);
            EXPECT_EQ(StoredSettings(), after);
        }
        EXPECT_EQ(store.GetStringValue("settings", "serialnumber"), "OVP-1234");
        EXPECT_TRUE(store.GetSection("chartdata").empty());
    }
}

// The database refuses to write any setting named "poison", as a full disk
// or a locked file refuses one.
void RefuseSettingsNamedPoison()
{
    for (const char* action : {"INSERT", "UPDATE"}) {
        RawDatabase().Exec(std::string("CREATE TRIGGER refuse") + action + " BEFORE " + action +
                           " ON tblConfig WHEN NEW.key = 'poison' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
}

// Nothing queued before the reset is written, whether it waits in the queue
// or was put back there by a pass that stopped at a record the database
// refused; what is queued after the reset is written. The settings no file
// can hold are gone all the same.
TEST_F(BackupTest, RecordsQueuedBeforeAFactoryResetAreDroppedAndThoseQueuedAfterItWritten)
{
    struct Case {
        const char* what;
        bool passStopsHalfWay;
    };
    for (const Case c : {Case{"queued only", false}, Case{"a pass stopped half way", true}}) {
        SCOPED_TRACE(c.what);
        ResetConfigFiles();
        WriteFile(ArchiveDirectory() + "config.default", "\r\n[autopilot]\r\npilotmode=0\r\n");
        SeedSettingsNoFileCanHold();
        ConfigManagerImplementation store(&bus);
        if (c.passStopsHalfWay) {
            RefuseSettingsNamedPoison();
        }
        store.QueueDatabaseUpdate("autopilot", "pilotmode", "3", static_cast<eConfigId>(22));
        store.QueueDatabaseUpdate("n2kdevices", "model", "queued\n", eConfigNone);
        store.QueueDatabaseUpdate("zz", c.passStopsHalfWay ? "poison" : "plain", "1", eConfigNone);
        store.QueueDatabaseUpdate("alarms", "history", "[]", static_cast<eConfigId>(2));
        if (c.passStopsHalfWay) {
            ASSERT_FALSE(store.ProcessQueue());
            ASSERT_EQ(store.QueuedRecordCount(), 2u);
            ASSERT_EQ(RawDatabase().Value("autopilot", "pilotmode"), "3");
        }
        const std::size_t queued = store.QueuedRecordCount();
        bus.items.clear();

        ASSERT_TRUE(store.FactoryReset());
        EXPECT_EQ(store.QueuedRecordCount(), 0u);
        EXPECT_NE(ReadEventLogs().find("Factory reset done: " + std::to_string(queued) +
                                       " queued settings dropped, not written"),
                  std::string::npos);
        store.QueueDatabaseUpdate("rudder", "deadband", "2", static_cast<eConfigId>(25));
        ASSERT_TRUE(store.ProcessQueue());

        ConfigSectionMap stored = StoredSettings();
        EXPECT_EQ(store.GetSectionsForPrefix(""), stored);
        // The unit's nine, whatever they hold, and else only the file and
        // what came after the reset.
        std::set<std::string> kept;
        for (const auto& [key, value] : stored["settings"]) {
            kept.insert(key);
        }
        EXPECT_EQ(kept, (std::set<std::string>{"boardupdatefile", "dateupdated", "gateway", "ipaddress", "netmask",
                                               "serialnumber", "temperaturefile", "type", "version"}));
        stored.erase("settings");
        const ConfigSectionMap expected{{"autopilot", {{"pilotmode", "0"}}}, {"rudder", {{"deadband", "2"}}}};
        EXPECT_EQ(stored, expected);
        // Only the record queued after the reset announces its area.
        std::vector<int> areas;
        for (const DataItem& item : bus.items) {
            areas.push_back(item.m_configId);
        }
        EXPECT_EQ(areas, std::vector<int>{25});
    }
}

// Resets while other threads queue and drain: whatever was queued before a
// reset began is not in the store once the passes after it have run, whether
// a pass had written it, had it in hand, or had not reached it yet.
TEST_F(BackupTest, FactoryResetsDuringDrainPassesKeepNothingQueuedBeforeThem)
{
    WriteFile(ArchiveDirectory() + "config.default", "\r\n[autopilot]\r\npilotmode=0\r\n");
    ConfigManagerImplementation store(&bus);
    // One thread queues batches, each value under a key of its own so that
    // none replaces another; the other drains each batch once it is queued.
    constexpr int cBatch = 8;
    std::atomic<int> lastQueued{-1};
    std::atomic<int> batchesQueued{0};
    std::atomic<int> passesDone{0};
    std::atomic<bool> stop{false};
    const auto waitFor = [&stop](const auto& ready) {
        while (!ready() && !stop) {
            std::this_thread::yield();
        }
    };
    std::thread writer([&] {
        for (int i = 0; !stop;) {
            for (int n = 0; n < cBatch; ++n, ++i) {
                store.QueueDatabaseUpdate("writer", "k" + std::to_string(i), std::to_string(i), eConfigNone);
                lastQueued = i;
            }
            ++batchesQueued;
            waitFor([&] { return passesDone >= batchesQueued; });
        }
    });
    std::thread drainer([&] {
        while (!stop) {
            waitFor([&] { return batchesQueued > passesDone; });
            store.ProcessQueue();
            ++passesDone;
        }
    });
    for (int reset = 0; reset < 20 && !HasFailure(); ++reset) {
        const int queuedBefore = lastQueued;
        EXPECT_TRUE(store.FactoryReset());
        // The pass that waited for the reset, and one begun after it.
        const int passes = passesDone;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (passesDone < passes + 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_GE(passesDone, passes + 2);
        for (const auto& [key, value] : store.GetSection("writer")) {
            EXPECT_GT(std::stoi(value), queuedBefore) << key << " was queued before reset " << reset;
        }
    }
    stop = true;
    writer.join();
    drainer.join();
}

// With no factory file to read, or a database that refuses its contents, the
// reset changes nothing, not even what no file can hold, and what was queued
// before it is still written.
TEST_F(BackupTest, FactoryResetWithoutAReadableFactoryFileChangesNothing)
{
    SeedSettingsNoFileCanHold();
    ConfigManagerImplementation store(&bus);
    store.QueueDatabaseUpdate("autopilot", "pilotmode", "3", static_cast<eConfigId>(22));
    store.QueueDatabaseUpdate("alarms", "history", "[]", eConfigNone);
    const std::vector<Row> before = RawDatabase().Rows();
    // Earlier tests' lines stay in the log.
    const auto resetsDone = [] {
        const std::string log = ReadEventLogs();
        std::size_t count = 0;
        for (std::size_t at = log.find("Factory reset done"); at != std::string::npos;
             at = log.find("Factory reset done", at + 1)) {
            ++count;
        }
        return count;
    };
    const std::size_t resetsDoneBefore = resetsDone();
    const ConfigSectionMap mapBefore = store.GetSectionsForPrefix("");
    const std::string path = ArchiveDirectory() + "config.default";

    EXPECT_FALSE(store.FactoryReset());
    EXPECT_NE(ReadEventLogs().find("Unable to locate backup file config.default"), std::string::npos);
    fs::create_directory(path);
    EXPECT_FALSE(store.FactoryReset());
    fs::remove(path);
    WriteFile(path, "\r\n[autopilot]\r\npilotmode=0\r\n");
    fs::permissions(path, fs::perms::none);
    {
        // Root would read it anyway: this thread gives that power up meanwhile.
        NoFileAccessOverride noOverride;
        ASSERT_TRUE(noOverride.Applied());
        EXPECT_FALSE(store.FactoryReset());
    }
    EXPECT_NE(ReadEventLogs().find("Configuration in file config.default is invalid. Restore cancelled."),
              std::string::npos);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    WriteFile(path, "\r\n[autopilot]\r\npilotmode=0\r\n\r\n[zz]\r\npoison=1\r\n");
    RefuseSettingsNamedPoison();
    EXPECT_FALSE(store.FactoryReset());
    EXPECT_EQ(RawDatabase().Rows(), before);
    EXPECT_EQ(store.GetSectionsForPrefix(""), mapBefore);
    EXPECT_EQ(resetsDone(), resetsDoneBefore);

    ASSERT_TRUE(store.ProcessQueue());
    EXPECT_EQ(RawDatabase().Value("autopilot", "pilotmode"), "3");
    EXPECT_EQ(RawDatabase().Value("alarms", "history"), "[]");
    ASSERT_EQ(bus.items.size(), 1u);
    EXPECT_EQ(bus.items[0].m_configId, 22);
}

TEST_F(BackupTest, RecordQueuedBeforeARestoreIsWrittenAfterIt)
{
    ConfigManagerImplementation store(&bus);
    Set(store, {{0, "autopilot", "pilotmode", "1"}});
    ASSERT_TRUE(store.BackupDatabase("before"));
    store.QueueDatabaseUpdate("autopilot", "pilotmode", "3", static_cast<eConfigId>(22));

    ASSERT_TRUE(store.RestoreDatabase("before_05_03_2026.dbbackup"));
    EXPECT_EQ(store.GetStringValue("autopilot", "pilotmode"), "1");
    ASSERT_TRUE(store.ProcessQueue());
    EXPECT_EQ(store.GetStringValue("autopilot", "pilotmode"), "3");
    EXPECT_EQ(RawDatabase().Value("autopilot", "pilotmode"), "3");
    ASSERT_EQ(bus.items.size(), 1u);
    EXPECT_EQ(bus.items[0].m_configId, 22);
}

TEST_F(BackupTest, RestoreThatFailsInsideTheTransactionLeavesOldSettings)
{
    ConfigManagerImplementation store(&bus);
    Set(store, {{0, "settings", "SerialNumber", "OVP-1234"},
                {0, "autopilot", "pilotmode", "2"},
                {0, "notes", "nl", "a\nb"}});
    // The database refuses one row of the new contents, after the old rows
    // were already deleted inside the transaction.
    RawDatabase().Exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON tblConfig WHEN NEW.key = 'poison' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    WriteFile(ArchiveDirectory() + "bad.dbbackup",
              "\r\n[autopilot]\r\npilotmode=0\r\n\r\n[heel]\r\nheeloffset=1\r\n\r\n[zz]\r\npoison=1\r\n");
    const std::vector<Row> before = RawDatabase().Rows();
    const ConfigSectionMap mapBefore = store.GetSectionsForPrefix("");

    EXPECT_FALSE(store.RestoreDatabase("bad.dbbackup"));
    EXPECT_EQ(RawDatabase().Rows(), before);
    EXPECT_EQ(store.GetSectionsForPrefix(""), mapBefore);
    ConfigManagerImplementation restarted(&bus);
    EXPECT_EQ(restarted.GetStringValue("settings", "serialnumber"), "OVP-1234");
    EXPECT_EQ(restarted.GetStringValue("autopilot", "pilotmode"), "2");
}

TEST_F(BackupTest, UnreadableRestoreFileCancelsWithNothingChanged)
{
    ConfigManagerImplementation store(&bus);
    Set(store, {{0, "autopilot", "pilotmode", "2"}});
    const std::string path = ArchiveDirectory() + "locked.dbbackup";
    WriteFile(path, "\r\n[autopilot]\r\npilotmode=0\r\n");
    fs::permissions(path, fs::perms::none);
    const std::vector<Row> before = RawDatabase().Rows();
    // Root would read it anyway: this thread gives that power up meanwhile.
    NoFileAccessOverride noOverride;
    ASSERT_TRUE(noOverride.Applied());
    ASSERT_FALSE(std::ifstream(path).is_open()) << "the file is still readable here";

    EXPECT_FALSE(store.RestoreDatabase("locked.dbbackup"));
    EXPECT_EQ(store.GetStringValue("autopilot", "pilotmode"), "2");
    EXPECT_EQ(RawDatabase().Rows(), before);
    EXPECT_NE(ReadEventLogs().find("Configuration in file locked.dbbackup is invalid. Restore cancelled."),
              std::string::npos);
}

TEST_F(BackupTest, LoadFromFileReadsLinesAsWritten)
{
    const std::string path = ArchiveDirectory() + "lines.ini";
    WriteFile(path,
              "early=1\r\n"
              "; comment\n"
              "/ comment\n"
              "# comment\n"
              "\n"
              "[ spaced ]\r\n"
              "two==signs\n"
              "none\n"
              "empty=\n"
              "=nameless\n"
              "dup=first\n"
              "dup=last\r\n"
              "[[Odd]]\n"
              "Mixed=Case\r\r\n"
              "last=no newline");
    ConfigManagerImplementation store(&bus);
    DropDefaultSections(store);
    ASSERT_TRUE(store.LoadFromFile(path));

    ConfigSectionMap all = store.GetSectionsForPrefix("");
    all.erase("settings");
    EXPECT_EQ(all, (ConfigSectionMap{{"generic", {{"early", "1"}}},
                                     {" spaced ", {{"two", "=signs"}, {"empty", ""}, {"", "nameless"}, {"dup", "last"}}},
                                     {"Odd", {{"Mixed", "Case"}, {"last", "no newline"}}}}));
    EXPECT_FALSE(store.LoadFromFile(ArchiveDirectory() + "absent.ini"));

    // A NUL byte inside a line: the database would take "k\0a" and "k\0b"
    // for one name. Such a key line, and the keys of such a section, are
    // not used.
    using namespace std::string_literals;
    WriteFile(path, "[plain]\nk\0a=1\nv=x\0y\nkept=1\n[sec\0x]\nlost=1\n[after]\nkept=2\n"s);
    ConfigManagerImplementation fresh(&bus);
    DropDefaultSections(fresh);
    ASSERT_TRUE(fresh.LoadFromFile(path));
    all = fresh.GetSectionsForPrefix("");
    all.erase("settings");
    EXPECT_EQ(all, (ConfigSectionMap{{"plain", {{"kept", "1"}}}, {"after", {{"kept", "2"}}}}));
}

TEST_F(BackupTest, BackupReadBackGivesSameSettings)
{
    ConfigManagerImplementation store(&bus);
    Set(store, {{0, "Heel", "HeelOffset", "-1.25"}, {0, "last known position", "latitude", "50.1"}});
    ASSERT_TRUE(store.BackupDatabase("same"));
    ConfigSectionMap before = store.GetSectionsForPrefix("");
    ASSERT_TRUE(store.DeleteSection("heel"));
    ASSERT_TRUE(store.DeleteSection("nmea"));

    ASSERT_TRUE(store.RestoreDatabase("same_05_03_2026.dbbackup"));
    ConfigSectionMap after = store.GetSectionsForPrefix("");
    // The kept settings that were never set come back empty.
    for (const std::string& key : cKeptKeys) {
        before["settings"].emplace(string_tolower(key), "");
    }
    EXPECT_EQ(after, before);
}

// Values may hold "=" (an installation description set over NMEA 2000, say):
// the backup writes them as they are and the restore splits at the first.
TEST_F(BackupTest, ValuesHoldingEqualsSurviveBackupAndRestore)
{
    ConfigManagerImplementation store(&bus);
    const std::vector<Row> values = {{0, "n2kdevices", "description1", "a=b"},
                                     {0, "n2kdevices", "description2", "x==y"},
                                     {0, "n2kdevices", "description3", "=eq"},
                                     {0, "n2kdevices", "description4", "trailing="}};
    Set(store, values);
    ASSERT_TRUE(store.BackupDatabase("equals"));
    ASSERT_TRUE(store.DeleteSection("n2kdevices"));

    ASSERT_TRUE(store.RestoreDatabase("equals_05_03_2026.dbbackup"));
    ConfigManagerImplementation restarted(&bus);
    for (ConfigManagerImplementation* view : {&store, &restarted}) {
        for (const Row& row : values) {
            EXPECT_EQ(view->GetStringValue(row.section, row.key), row.value) << row.key;
        }
    }
}

// A setting the file cannot carry as it is (a name the restore would change,
// skip as a comment or drop, a NUL byte that would lose its line) is left out
// of the backup and named; every other setting comes back exactly, into a
// fresh store and after a restart.
TEST_F(BackupTest, EverySettingIsRestoredExactlyOrNamedAsNotBackedUp)
{
    using namespace std::string_literals;
    struct Setting {
        std::string section;
        std::string key;
        std::string value;
        // The line naming it, or empty when it must come back.
        std::string notBackedUp;
    };
    const std::string brackets = "its section's name holds \"[\" or \"]\"";
    const std::string comment = "its name begins with \"#\", \";\" or \"/\", which mark a comment";
    const std::string nul = "its name or value holds a NUL byte";
    const std::vector<Setting> settings = {
        {"odd]sec", "k", "1", brackets},
        {"odd[sec", "k", "2", brackets},
        {"nul\0sec"s, "k", "3", "its section's name holds a NUL byte"},
        {"plain", "nulvalue", "a\0b"s, nul},
        {"plain", "nul\0key"s, "4", nul},
        {"plain", "#hash", "5", comment},
        {"plain", ";semicolon", "6", comment},
        {"plain", "/slash", "7", comment},
        {"plain", "", "nameless", "its name is empty"},
        // Read back as they are.
        {"plain", "inner#;/", "8", ""},
        {"plain", "k]", "x[y]", ""},
        {"plain", "marks", "#;/[=]\x7f", ""},
        {" spaced ", " key ", " value ", ""},
        {"plain", "ordinary", "kept", ""},
        {"zeta", "after", "kept", ""},
    };
    OutsideLog::Reset();
    ConfigSectionMap expected;
    {
        {
            // A nameless key reaches the map only from the database.
            RawDatabase db;
            db.Insert("plain", "", "nameless");
        }
        ConfigManagerImplementation store(&bus);
        for (const Setting& setting : settings) {
            if (!setting.key.empty()) {
                Set(store, {{0, setting.section, setting.key, setting.value}});
            }
        }
        expected = store.GetSectionsForPrefix("");
        for (const Setting& setting : settings) {
            ASSERT_EQ(expected[setting.section].count(setting.key), 1u) << setting.section << " / " << setting.key;
        }
        ASSERT_TRUE(store.BackupDatabase("exact"));
    }
    for (const Setting& setting : settings) {
        if (!setting.notBackedUp.empty()) {
            expected[setting.section].erase(setting.key);
            if (expected[setting.section].empty()) {
                expected.erase(setting.section);
            }
        }
    }
    for (const std::string& key : cKeptKeys) {
        expected["settings"].emplace(string_tolower(key), "");
    }

    fs::remove(DatabaseFile());
    ConfigManagerImplementation fresh(&bus);
    ASSERT_TRUE(fresh.RestoreDatabase("exact_05_03_2026.dbbackup"));
    ConfigManagerImplementation restarted(&bus);
    for (ConfigManagerImplementation* view : {&fresh, &restarted}) {
        EXPECT_EQ(view->GetSectionsForPrefix(""), expected);
    }
    const std::string line = LeftOutLine(ReadEventLogs());
    EXPECT_NE(line.find("9 settings not backed up: "), std::string::npos) << line;
    for (const Setting& setting : settings) {
        if (!setting.notBackedUp.empty()) {
            EXPECT_EQ(ReasonFor(line, OutsideLog::Quote(setting.section) + " / " + OutsideLog::Quote(setting.key)),
                      setting.notBackedUp)
                << line;
        }
    }
}

// Past the ten lines a second that outside text gets, every setting a backup
// leaves out is still named, backup after backup, and a restore keeps each
// one: no file can have held it, so no restore can have meant to delete it.
// A file that sets the same names wins; "chartdata" goes, as it is never
// backed up; a section with no name stays.
TEST_F(BackupTest, SettingsNoFileCanHoldAreNamedHoweverManyAndKeptByARestore)
{
    using namespace std::string_literals;
    struct Unheld {
        std::string section;
        std::string key;
        std::string value;
        std::string why;
    };
    const std::string comment = "its name begins with \"#\", \";\" or \"/\", which mark a comment";
    const std::vector<Unheld> unheld = {
        {"bad\nsec", "k", "1", "its section's name holds a line break"},
        {"notes", "", "nameless", "its name is empty"},
        {"notes", "#hash", "2", comment},
        {"notes", "/slash", "3", comment},
        {"notes", ";semi", "4", comment},
        {"notes", "[br", "5", "its name begins with \"[\""},
        {"notes", "a=b", "6", "its name holds \"=\""},
        {"notes", "cr", "a\rb", "its name or value holds a line break"},
        {"notes", "crlf", "a\r\nb", "its name or value holds a line break"},
        {"notes", "line\nkey", "7", "its name or value holds a line break"},
        {"notes", "nl", "a\nb", "its name or value holds a line break"},
        {"notes", "nul", "a\0b"s, "its name or value holds a NUL byte"},
        {"notes", "nulkey\0x"s, "8", "its name or value holds a NUL byte"},
        {"nul\0sec"s, "k", "9", "its section's name holds a NUL byte"},
        {"odd[sec", "k", "10", "its section's name holds \"[\" or \"]\""},
        {"odd]sec", "k", "11", "its section's name holds \"[\" or \"]\""},
        {"", "k", "12", "its section has no name"},
    };
    OutsideLog::Reset();
    {
        // Empty names reach the store only from the database.
        RawDatabase db;
        for (const Unheld& setting : unheld) {
            db.Insert(setting.section, setting.key, setting.value);
        }
        db.Insert("notes", "plain", "kept");
        db.Insert("ChartData", "scale", "5");
    }
    ConfigManagerImplementation store(&bus);
    // Backup after backup, each names them all, the count whole.
    for (int backup = 0; backup < 3; ++backup) {
        const std::size_t logStart = ReadEventLogs().size();
        ASSERT_TRUE(store.BackupDatabase("many"));
        const std::string line = LeftOutLine(ReadEventLogs().substr(logStart));
        EXPECT_NE(line.find(std::to_string(unheld.size()) + " settings not backed up: "), std::string::npos)
            << line;
        for (const Unheld& setting : unheld) {
            EXPECT_EQ(ReasonFor(line, OutsideLog::Quote(setting.section) + " / " + OutsideLog::Quote(setting.key)),
                      setting.why)
                << line;
        }
        EXPECT_EQ(line.find("chartdata"), std::string::npos) << "left out by design, named in the README";
    }
    const std::string file = ReadFile(ArchiveDirectory() + "many_05_03_2026.dbbackup");
    EXPECT_NE(file.find("\r\n[notes]\r\nplain=kept\r\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("chartdata"), std::string::npos) << file;

    // What changed since the backup goes back; what no file can hold stays as
    // it is now.
    Set(store, {{0, "notes", "plain", "changed"}, {0, "notes", "nl", "c\nd"}});
    ASSERT_TRUE(store.RestoreDatabase("many_05_03_2026.dbbackup"));
    ConfigManagerImplementation restarted(&bus);
    for (ConfigManagerImplementation* view : {&store, &restarted}) {
        const ConfigSectionMap all = view->GetSectionsForPrefix("");
        for (const Unheld& setting : unheld) {
            const std::string expected = setting.key == "nl" ? "c\nd" : setting.value;
            const auto section = all.find(setting.section);
            ASSERT_NE(section, all.end()) << OutsideLog::Cut(setting.section);
            const auto key = section->second.find(setting.key);
            ASSERT_NE(key, section->second.end()) << OutsideLog::Cut(setting.section) << " / "
                                                  << OutsideLog::Cut(setting.key);
            EXPECT_EQ(key->second, expected) << OutsideLog::Cut(setting.key);
        }
        EXPECT_EQ(view->GetStringValue("notes", "plain"), "kept");
        EXPECT_TRUE(view->GetSection("chartdata").empty());
    }

    // A file that sets the names of such a setting (here by hand) wins.
    WriteFile(ArchiveDirectory() + "names.dbbackup", "\r\n[Notes]\r\nNL=from the file\r\n");
    ASSERT_TRUE(store.RestoreDatabase("names.dbbackup"));
    ConfigManagerImplementation again(&bus);
    for (ConfigManagerImplementation* view : {&store, &again}) {
        EXPECT_EQ(view->GetStringValue("notes", "nl"), "from the file");
        EXPECT_EQ(view->GetStringValue("notes", "nul"), "a\0b"s);
        EXPECT_EQ(view->GetStringValue("odd[sec", "k"), "10");
        EXPECT_EQ(view->GetStringValue("", "k"), "12");
        EXPECT_EQ(view->GetStringValue("notes", "plain"), "");
    }
    OutsideLog::Reset();
}

// The line is bounded in length only: names that do not fit are counted, and
// the count stays whole.
TEST_F(BackupTest, ALineTooShortForEveryNameSaysHowManyMore)
{
    const std::size_t count = 300;
    InsertLongUnheldNames(count);
    ConfigManagerImplementation store(&bus);
    ASSERT_TRUE(store.BackupDatabase("long"));
    const std::string line = LeftOutLine(ReadEventLogs());
    ASSERT_NE(line.find("300 settings not backed up: "), std::string::npos) << line.substr(0, 200);
    std::size_t named = 0;
    const std::string shown = R"("notes" / "#)";
    for (std::size_t at = line.find(shown); at != std::string::npos; at = line.find(shown, at + 1)) {
        ++named;
    }
    const std::size_t more = line.rfind("; and ");
    ASSERT_NE(more, std::string::npos) << line.substr(line.size() - 200);
    EXPECT_EQ(named + std::stoul(line.substr(more + 6)), count) << line.substr(more);
    EXPECT_GT(named, 10u);
    EXPECT_LT(line.size(), 4096u + 200u);

    ASSERT_TRUE(store.RestoreDatabase("long_05_03_2026.dbbackup"));
    ConfigManagerImplementation restarted(&bus);
    EXPECT_EQ(restarted.GetSection("notes").size(), count);
}

// Each name left out shows as one quoted name, escaped so that no two names
// show alike and none reads as two names or as another group; a reader who
// knows only the line's form gets every name back, each with its reason.
TEST_F(BackupTest, NamesLeftOutShowQuotedSoThatNoneReadsAsAnotherNameOrGroup)
{
    using namespace std::string_literals;
    const std::string lineBreak = "its name or value holds a line break";
    const std::string sectionBreak = "its section's name holds a line break";
    const std::string comment = "its name begins with \"#\", \";\" or \"/\", which mark a comment";
    const std::string nul = "its name or value holds a NUL byte";
    struct NameCase {
        const char* name;
        std::string section;
        std::string key;
        std::string value;
        std::string why;
        std::string shown;
    };
    const NameCase cases[] = {
        {"CR in a section's name", "sec\rx", "k", "1", sectionBreak, R"("sec\rx" / "k")"},
        {"LF in a section's name", "sec\nx", "k", "2", sectionBreak, R"("sec\nx" / "k")"},
        {"a backslash and r, not CR", "sec\\rx", "#k", "3", comment, R"("sec\\rx" / "#k")"},
        {"separators and a reason in a key's name", "notes", "p, q (its name is empty); r", "a\nb", lineBreak,
         R"("notes" / "p, q (its name is empty); r")"},
        {"an empty name", "notes", "", "x", "its name is empty", R"("notes" / "")"},
        {"\" / \" in a section's name", "a / b", "#c", "4", comment, R"("a / b" / "#c")"},
        {"\" / \" in a key's name", "a", "b / #c=", "5", "its name holds \"=\"", R"("a" / "b / #c=")"},
        {"quotes in both names", "q\"sec", "#say \"hi\"", "6", comment, R"("q\"sec" / "#say \"hi\"")"},
        {"a quote that would end the name early", "notes", "#x\", \"y", "7", comment,
         R"("notes" / "#x\", \"y")"},
        {"NUL in a section's name", "nul\0sec"s, "k", "8", "its section's name holds a NUL byte",
         R"("nul\x00sec" / "k")"},
        {"NUL in a key's name", "notes", "nulkey\0x"s, "9", nul, R"("notes" / "nulkey\x00x")"},
        {"tab, escape and delete", "notes", "#t\tx\x1b\x7f", "10", comment, R"("notes" / "#t\tx\x1B\x7F")"},
        {"bytes above ASCII as they are", "notes", "#\xc3\xb6", "11", comment, "\"notes\" / \"#\xc3\xb6\""},
        {"a long name cut after its quotes", "notes", "#" + std::string(99, 'x'), "12", comment,
         "\"notes\" / \"#" + std::string(63, 'x') + "\"...(cut, 100 bytes)"},
        {"a cut just after a quote", "notes", "#" + std::string(62, 'y') + "\"zzz", "13", comment,
         "\"notes\" / \"#" + std::string(62, 'y') + "\\\"\"...(cut, 67 bytes)"},
        {"text like a cut mark", "notes", "#\"...(cut, 5 bytes)", "14", comment,
         R"x("notes" / "#\"...(cut, 5 bytes)")x"},
    };
    {
        // Names no component would write reach the store only from the database.
        RawDatabase db;
        for (const NameCase& c : cases) {
            db.Insert(c.section, c.key, c.value);
        }
    }
    ConfigManagerImplementation store(&bus);
    ASSERT_TRUE(store.BackupDatabase("names"));
    const std::string line = LeftOutLine(ReadEventLogs());

    std::vector<NamedSetting> expected;
    for (const NameCase& c : cases) {
        EXPECT_EQ(ReasonFor(line, c.shown), c.why) << c.name << ": " << c.shown << "\nin " << line;
        const std::size_t shown = OutsideLog::cShownChars;
        expected.push_back(
            NamedSetting{c.section.substr(0, shown), c.section.size(), c.key.substr(0, shown), c.key.size(), c.why});
    }
    const ReadLeftOutLine read = ReadLeftOut(line);
    ASSERT_TRUE(read.read) << read.failure << "\nin " << line;
    EXPECT_EQ(read.count, std::size(cases));
    EXPECT_EQ(read.more, 0u);
    std::vector<NamedSetting> named = read.named;
    std::sort(named.begin(), named.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(named == expected) << line;
}

// A byte-order mark that an editor put before the first header is not part of
// it: the keys stay in their sections.
TEST_F(BackupTest, RestoreSkipsAByteOrderMarkAtTheStart)
{
    WriteFile(ArchiveDirectory() + "marked.dbbackup",
              "\xef\xbb\xbf[autopilot]\r\npilotmode=-2\r\n[rudder]\r\ncentreadc=1999\r\n");
    // Only at the very start: elsewhere the bytes belong to the line.
    WriteFile(ArchiveDirectory() + "inside.dbbackup", "[heel]\r\n\xef\xbb\xbfheeloffset=1\r\n");
    ConfigManagerImplementation store(&bus);
    ASSERT_TRUE(store.RestoreDatabase("marked.dbbackup"));
    ConfigManagerImplementation restarted(&bus);
    for (ConfigManagerImplementation* view : {&store, &restarted}) {
        EXPECT_EQ(view->GetStringValue("autopilot", "pilotmode"), "-2");
        EXPECT_EQ(view->GetStringValue("rudder", "centreadc"), "1999");
        EXPECT_TRUE(view->GetSection("generic").empty());
    }
    ASSERT_TRUE(store.RestoreDatabase("inside.dbbackup"));
    EXPECT_EQ(store.GetSection("heel"), (ConfigSection{{"\xef\xbb\xbfheeloffset", "1"}}));
}

TEST_F(BackupTest, ReadersSeeOldOrNewSettingsDuringRestore)
{
    ConfigManagerImplementation store(&bus);
    Set(store, {{0, "autopilot", "pilotmode", "1"}, {0, "rudder", "deadband", "1"}});
    ASSERT_TRUE(store.BackupDatabase("one"));
    Set(store, {{0, "autopilot", "pilotmode", "2"}, {0, "rudder", "deadband", "2"}});
    ASSERT_TRUE(store.BackupDatabase("two"));

    std::atomic<bool> stop{false};
    std::atomic<bool> mixed{false};
    std::thread reader([&] {
        while (!stop) {
            const ConfigSectionMap all = store.GetSectionsForPrefix("");
            const auto mode = all.find("autopilot");
            const auto rudder = all.find("rudder");
            if (mode == all.end() || rudder == all.end() ||
                mode->second.at("pilotmode") != rudder->second.at("deadband")) {
                mixed = true;
            }
        }
    });
    std::thread writer([&] {
        for (int i = 0; i < 5; ++i) {
            store.QueueDatabaseUpdate("alarms", "history", std::to_string(i), eConfigNone);
            store.ProcessQueue();
        }
    });
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(store.RestoreDatabase(i % 2 ? "one_05_03_2026.dbbackup" : "two_05_03_2026.dbbackup"));
    }
    writer.join();
    stop = true;
    reader.join();
    EXPECT_FALSE(mixed);
}
}  // namespace
