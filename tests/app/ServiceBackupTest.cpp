// ctest-resource-lock: service
// Backup, restore and factory reset through the service binary's web port
// and the settings tool, as a user makes them: the service runs as a process
// in the test's private network namespace with lo as its internal interface,
// on a database seeded with odd settings, some of which no backup file can
// hold.
#include "config/ConfigTestDatabase.h"
#include "core/OutsideLog.h"
#include "support/HttpClient.h"
#include "support/NetworkNamespace.h"
#include "support/RunProgram.h"
#include "support/ServiceProcess.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {
using namespace std::chrono_literals;
using namespace std::string_literals;
using SteadyClock = std::chrono::steady_clock;

struct Seeded {
    std::string section;
    std::string key;
    std::string value;
};

// More than the ten lines a second that outside text gets: sections, keys and
// values the file cannot carry, and a section with no name.
const std::vector<Seeded> cUnheld = {
    {"bad\nsec", "k", "1"},   {"notes", "", "nameless"},   {"notes", "#hash", "2"},   {"notes", "/slash", "3"},
    {"notes", ";semi", "4"},  {"notes", "[br", "5"},       {"notes", "a=b", "6"},     {"notes", "cr", "a\rb"},
    {"notes", "crlf", "a\r\nb"}, {"notes", "line\nkey", "7"}, {"notes", "nl", "a\nb"}, {"notes", "nul", "a\0b"s},
    {"notes", "nulkey\0x"s, "8"}, {"nul\0sec"s, "k", "9"},  {"odd[sec", "k", "10"},    {"odd]sec", "k", "11"},
    {"", "k", "12"},         {"n2kdevices", "model", "ends in a line feed\n"},
    {"n2kdevices", "name", "device text\r\nwith CR LF"},
};

// Odd but whole in a file: they come back from it.
std::vector<Seeded> OddButHeld()
{
    const char* const sections[] = {"odd sec", "odd.sec", "odd-sec", "\xc3\xb6" "dd"};
    const char* const keys[] = {"k]", "in#side", "sp ace", "mid[dle", "x;y", "t/s", " lead", "trail "};
    const char* const values[] = {"#;/[=]", "a=b", " lead", "trail ", "x[y]", "\xc3\xa9t\xc3\xa9", "", "=eq"};
    std::vector<Seeded> held;
    for (std::size_t i = 0; i < 32; ++i) {
        held.push_back({sections[i % 4], keys[i / 4], values[(i + i / 4) % 8]});
    }
    return held;
}

// Every row of the database, names as stored (NUL bytes included) in lower
// case.
std::map<std::pair<std::string, std::string>, std::string> StoredRows()
{
    std::map<std::pair<std::string, std::string>, std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT section, key, value FROM tblConfig ORDER BY id", -1, &statement, nullptr);
    const auto text = [&](int column) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                     : std::string();
    };
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string section = text(0);
        std::string key = text(1);
        for (std::string* name : {&section, &key}) {
            for (char& c : *name) {
                c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            }
        }
        rows[{section, key}] = text(2);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The settings no file can hold, `held`, and a "chartdata" setting, which no
// backup holds.
void Seed(const std::vector<Seeded>& held)
{
    RawDatabase db;
    db.Exec("BEGIN");
    for (const std::vector<Seeded>* list : {&cUnheld, &held}) {
        for (const Seeded& setting : *list) {
            db.Insert(setting.section, setting.key, setting.value);
        }
    }
    db.Insert("chartdata", "scale", "5");
    db.Exec("COMMIT");
}

class ServiceBackup : public PrivateNetworkTest {
protected:
    void SetUp() override
    {
        PrivateNetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_home = getenv("HOME");
        ResetConfigFiles();
        // Each test counts the lines of its own service.
        std::filesystem::remove_all(m_home + "/autopilot/logs/eventlogs");
        std::filesystem::create_directories(m_home + "/autopilot/logs/eventlogs");
    }
    void TearDown() override
    {
        if (m_service > 0) {
            kill(m_service, SIGKILL);
            ServiceProcess::WaitForExit(m_service, 10s);
        }
    }

    // Starts the service and waits until its web port answers.
    void Start()
    {
        ServiceProcess::OwnHomeByServiceUser(m_home);
        m_service = ServiceProcess::Start("lo", m_home + "/service.out");
        ASSERT_GT(m_service, 0);
        ASSERT_TRUE(ServiceProcess::WaitUntilAnswering(20s)) << Output();
    }
    std::string Output() const { return ServiceProcess::ReadFile(m_home + "/service.out"); }

    // The line naming what the backup left out, once the event log has it.
    static std::string WaitForLeftOutLine(std::chrono::seconds limit)
    {
        const auto deadline = SteadyClock::now() + limit;
        std::string line;
        while ((line = LeftOutLine(ReadEventLogs())).empty() && SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        return line;
    }

    // Read by its form alone, `line` names each of `settings` as it is, and
    // nothing else.
    static void ExpectNamesReadBack(const std::string& line, const std::vector<Seeded>& settings)
    {
        const ReadLeftOutLine read = ReadLeftOut(line);
        ASSERT_TRUE(read.read) << read.failure << "\nin " << line;
        EXPECT_EQ(read.count, settings.size());
        std::vector<std::pair<std::string, std::string>> named;
        for (const NamedSetting& setting : read.named) {
            named.emplace_back(setting.section, setting.key);
        }
        std::vector<std::pair<std::string, std::string>> seeded;
        for (const Seeded& setting : settings) {
            seeded.emplace_back(setting.section, setting.key);
        }
        std::sort(named.begin(), named.end());
        std::sort(seeded.begin(), seeded.end());
        EXPECT_EQ(named, seeded) << line;
    }
    // Lines of `text` holding `part`.
    static std::vector<std::string> LinesWith(const std::string& text, const std::string& part)
    {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end;
            const std::string line = text.substr(start, end - start);
            if (line.find(part) != std::string::npos) {
                lines.push_back(line);
            }
            start = end + 1;
        }
        return lines;
    }
    // The sum of the counts that lines of `text` give before `countEnd`
    // ("...: 12 lines held back" gives 12).
    static std::size_t HeldBackCount(const std::string& text, const std::string& countEnd)
    {
        std::size_t sum = 0;
        for (const std::string& line : LinesWith(text, countEnd)) {
            std::size_t digits = line.find(countEnd);
            const std::size_t end = digits;
            while (digits > 0 && std::isdigit(static_cast<unsigned char>(line[digits - 1]))) {
                --digits;
            }
            sum += digits < end ? std::stoul(line.substr(digits, end - digits)) : 0;
        }
        return sum;
    }
    // `count` backups under `name`, each once the one before has its reply;
    // how long they took. A backup syncs its file to the disk, which a busy
    // machine may take long over.
    static SteadyClock::duration BackUp(const std::string& name, std::size_t count)
    {
        const auto begun = SteadyClock::now();
        for (std::size_t i = 0; i < count; ++i) {
            const int client = HttpClient::Connect();
            if (client < 0) {
                ADD_FAILURE() << "no connection";
                continue;
            }
            EXPECT_TRUE(HttpClient::SendAll(client, "GET /?dbbackup=1&name=" + name + " HTTP/1.0\r\n\r\n"));
            const HttpClient::Received reply = HttpClient::ReadUntilClosed(client, 60s);
            close(client);
            EXPECT_TRUE(reply.closed && reply.bytes.find("\r\n\r\nConfiguration Backed-up Successfully") !=
                                            std::string::npos)
                << reply.bytes;
        }
        return SteadyClock::now() - begun;
    }
    // Backs up under `name` every 250 ms until the event-log file holds more
    // lines with `awaited` than it did: once such a count follows the lines
    // of the backups made so far, each of them was let through or counted.
    // The backups made, or 0 when none came.
    static std::size_t BackUpUntilTheFileHoldsAnother(const std::string& name, const std::string& awaited)
    {
        const std::size_t before = LinesWith(ReadEventLogs(), awaited).size();
        const auto deadline = SteadyClock::now() + 60s;
        std::size_t made = 0;
        while (SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(250ms);
            BackUp(name, 1);
            ++made;
            if (LinesWith(ReadEventLogs(), awaited).size() > before) {
                return made;
            }
        }
        return 0;
    }

    std::string m_home;
    pid_t m_service = -1;
};

const std::string cLeftOut = " settings not backed up: ";
const std::string cBackupLine = " Backup database to file ";

// Names as the user met them, through the service binary: a CR and a
// line feed, a backslash, quotes, and separators inside a name; read by the
// line's form alone, each comes back as it is.
TEST_F(ServiceBackup, NamesInTheLineReadBackExactlyThroughTheWebPort)
{
    const std::vector<Seeded> oddlyNamed = {
        {"sec\rx", "k", "1"},         {"sec\nx", "k", "2"},           {"sec\\rx", "#k", "3"},
        {"q\"sec", "#say \"hi\"", "4"}, {"notes", "p, q (its name is empty); r", "a\nb"},
        {"a / b", "#c", "5"},          {"a", "b / #c=", "6"},
    };
    {
        RawDatabase db;
        for (const Seeded& setting : oddlyNamed) {
            db.Insert(setting.section, setting.key, setting.value);
        }
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(HttpClient::Get("dbbackup=1&name=names"), "Configuration Backed-up Successfully");
    const std::string line = WaitForLeftOutLine(20s);
    ExpectNamesReadBack(line, oddlyNamed);
}

// Every backup prints its line on standard output. The file, as for every
// line, does not get a line again that is the same as the one just before it:
// once more than ten "Backup database to file" lines come in a second, they
// are held back and counted, and the backups' lines then follow each other in
// the file and only the first of the run is written. Every backup is still
// accounted for in the file.
TEST_F(ServiceBackup, BackupsInQuickSuccessionEachPrintTheLineAndTheFileKeepsOnePerRun)
{
    {
        RawDatabase db;
        for (const Seeded& setting : cUnheld) {
            db.Insert(setting.section, setting.key, setting.value);
        }
    }
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::size_t quick = 30;
    const auto took = BackUp("rapid", quick);
    // More, until one is let through again with the count of those held back.
    const std::string heldBackNote = " lines like \"Backup database to file %s\" held back";
    const std::size_t later = BackUpUntilTheFileHoldsAnother("rapid", heldBackNote);
    ASSERT_GT(later, 0u) << ReadEventLogs();
    const std::size_t backups = quick + later;

    const auto deadline = SteadyClock::now() + 20s;
    while (LinesWith(Output(), cLeftOut).size() < backups && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(LinesWith(Output(), cLeftOut).size(), backups) << Output();

    const std::string file = ReadEventLogs();
    const std::size_t written = LinesWith(file, cBackupLine).size();
    EXPECT_EQ(written + HeldBackCount(file, heldBackNote), backups) << file;
    // Each written "Backup database to file" line is followed by its line; the
    // others repeat the line just before them, unless another line came
    // between.
    EXPECT_GE(LinesWith(file, cLeftOut).size(), written) << file;
    std::string previous;
    for (const std::string& line : LinesWith(file, "]")) {
        const std::string text = line.substr(line.find(']') + 1);
        EXPECT_FALSE(text == previous && text.find(cLeftOut) != std::string::npos) << line.substr(0, 100);
        previous = text;
    }
    if (took < 10s) {
        EXPECT_LT(LinesWith(file, cLeftOut).size(), backups) << file;
    }
    std::cout << backups << " backups (" << quick << " in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms): "
              << LinesWith(file, cLeftOut).size() << " lines in the file, " << LinesWith(Output(), cLeftOut).size()
              << " on standard output\n";
}

// Lines of some 4 KB each, one per backup: past the event log's budget
// (256 KiB at once, then 8 KiB a second) they are held back from standard
// output and the file alike, and a line written with the next one let
// through gives their count.
TEST_F(ServiceBackup, BackupLinesPastTheEventLogBudgetAreHeldBackAndCounted)
{
    const std::size_t unheld = 300;
    InsertLongUnheldNames(unheld);
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::size_t quick = 150;
    const auto took = BackUp("burst", quick);
    const std::string heldBackNote = " lines held back over the rate limit";
    const std::size_t later = BackUpUntilTheFileHoldsAnother("burst", heldBackNote);
    const std::string file = ReadEventLogs();
    ASSERT_GT(later, 0u) << LinesWith(file, cLeftOut).size() << " lines in the file";
    const std::size_t notes = LinesWith(file, heldBackNote).size();
    // Standard output gets the same counts, each before the line let through.
    const auto shownDeadline = SteadyClock::now() + 20s;
    while (LinesWith(Output(), heldBackNote).size() < notes && SteadyClock::now() < shownDeadline) {
        std::this_thread::sleep_for(50ms);
    }
    const std::string output = Output();
    const std::size_t heldBack = HeldBackCount(file, heldBackNote);
    EXPECT_EQ(HeldBackCount(output, heldBackNote), heldBack);
    const std::vector<std::string> shown = LinesWith(output, cLeftOut);
    for (const std::string& line : shown) {
        EXPECT_NE(line.find(std::to_string(unheld) + cLeftOut), std::string::npos) << line.substr(0, 100);
    }
    // The counts take in every line held back, "Backup database to file"
    // lines too.
    EXPECT_GE(shown.size() + heldBack, quick);
    if (took < 20s) {
        EXPECT_LT(shown.size(), quick + later);
    }
    EXPECT_LE(LinesWith(file, cLeftOut).size(), shown.size());
    std::cout << quick + later << " backups (" << quick << " in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms): "
              << LinesWith(file, cLeftOut).size() << " lines in the file, " << shown.size()
              << " on standard output, " << heldBack << " held back\n";
}

// A backup names every setting it leaves out, however many; a restore through
// the web keeps each one, brings back the rest from the file, and deletes
// "chartdata", which no backup holds.
TEST_F(ServiceBackup, EverySettingNoFileCanHoldIsNamedAndKeptThroughTheWebPort)
{
    const std::vector<Seeded> held = OddButHeld();
    Seed(held);
    ASSERT_NO_FATAL_FAILURE(Start());

    ASSERT_EQ(HttpClient::Get("dbbackup=1&name=odd"), "Configuration Backed-up Successfully");
    const std::string line = WaitForLeftOutLine(20s);
    EXPECT_NE(line.find(std::to_string(cUnheld.size()) + " settings not backed up: "), std::string::npos)
        << line << "\n"
        << Output();
    for (const Seeded& setting : cUnheld) {
        const std::string name = OutsideLog::Quote(setting.section) + " / " + OutsideLog::Quote(setting.key);
        EXPECT_NE(ReasonFor(line, name), "<not named>") << name << " in " << line;
    }
    ExpectNamesReadBack(line, cUnheld);
    std::string backup;
    for (const auto& entry : std::filesystem::directory_iterator(ArchiveDirectory())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("odd_", 0) == 0 && name.find(".partial") == std::string::npos) {
            backup = name;
        }
    }
    ASSERT_FALSE(backup.empty());

    ASSERT_EQ(HttpClient::Get("dbrestore=1&name=" + backup), "Processor will restart");
    EXPECT_EQ(ServiceProcess::WaitForExit(m_service, 30s), 0) << Output();
    m_service = -1;

    const auto rows = StoredRows();
    std::size_t kept = 0;
    for (const std::vector<Seeded>* list : {&cUnheld, &held}) {
        for (const Seeded& setting : *list) {
            const auto row = rows.find({setting.section, setting.key});
            const bool there = row != rows.end() && row->second == setting.value;
            kept += there ? 1 : 0;
            EXPECT_TRUE(there) << OutsideLog::Cut(setting.section) << " / " << OutsideLog::Cut(setting.key);
        }
    }
    EXPECT_EQ(kept, cUnheld.size() + held.size());
    EXPECT_EQ(rows.count({"chartdata", "scale"}), 0u);
}

// The factory file the build writes, with a marker that only it sets.
const char* const cFactoryMarker = "\r\n[factorynotes]\r\nmarker=from the factory file\r\n";

// The names an INI file sets, in lower case.
std::set<std::pair<std::string, std::string>> NamesInFile(const std::string& text)
{
    std::set<std::pair<std::string, std::string>> names;
    std::string section = "generic";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '/') {
            continue;
        }
        for (char& c : line) {
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
        } else if (line.find('=') != std::string::npos) {
            names.emplace(section, line.substr(0, line.find('=')));
        }
    }
    return names;
}

const char* const cKeptKeys[] = {"ipaddress",       "type",        "netmask",         "gateway", "serialnumber",
                                 "temperaturefile", "dateupdated", "boardupdatefile", "version"};

// The settings tool as the service's user, on the test's HOME.
ProgramResult RunConfigTool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv;
    if (geteuid() == 0) {
        argv = {"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups", "--"};
    }
    argv.push_back(OVPILOT_CONFIG_TOOL_BINARY);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv);
}

// The factory reset by either route leaves config.default's settings and the
// unit's nine: every seeded setting goes, those no file can hold among them.
// A restore of a backup keeps them, and a reset without its file changes
// nothing.
TEST_F(ServiceBackup, FactoryResetByEitherRouteLeavesOnlyTheFactoryFileAndTheUnitsSettings)
{
    enum class Route { WebReset, ToolReset, ToolRestore };
    struct Case {
        const char* what;
        Route route;
        bool factoryFile;
    };
    const Case cases[] = {
        {"?dbreset", Route::WebReset, true},
        {"ovpconfig factory-reset", Route::ToolReset, true},
        {"ovpconfig restore of a backup", Route::ToolRestore, true},
        {"?dbreset without config.default", Route::WebReset, false},
        {"ovpconfig factory-reset without config.default", Route::ToolReset, false},
    };
    const std::string factory = ServiceProcess::ReadFile(OVPILOT_FACTORY_DEFAULTS_FILE) + cFactoryMarker;
    std::set<std::pair<std::string, std::string>> allowed = NamesInFile(factory);
    ASSERT_GT(allowed.size(), 10u) << factory;
    for (const char* key : cKeptKeys) {
        allowed.emplace("settings", key);
    }
    const std::vector<Seeded> held = OddButHeld();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetConfigFiles();
        Seed(held);
        RawDatabase().Insert("settings", "SerialNumber", "OVP-1234");
        if (c.factoryFile) {
            WriteFile(ArchiveDirectory() + "config.default", factory);
        }
        ServiceProcess::OwnHomeByServiceUser(m_home);

        const bool resets = c.factoryFile && c.route != Route::ToolRestore;
        if (c.route == Route::WebReset) {
            ASSERT_NO_FATAL_FAILURE(Start());
            if (resets) {
                ASSERT_EQ(HttpClient::Get("dbreset=1"), "Reset request received. Processor will restart\n");
            } else {
                ASSERT_EQ(HttpClient::Get("dbreset=1"), "Error: Factory Reset Failed");
                ASSERT_EQ(HttpClient::Get("version=1"), "Version 1.12.9");
                kill(m_service, SIGINT);
            }
            EXPECT_EQ(ServiceProcess::WaitForExit(m_service, 30s), 0) << Output();
            m_service = -1;
        } else if (c.route == Route::ToolReset) {
            const ProgramResult result = RunConfigTool({"factory-reset"});
            ASSERT_TRUE(result.started) << result.output;
            EXPECT_EQ(result.status, resets ? 0 : 1) << result.output;
        } else {
            const ProgramResult backup = RunConfigTool({"backup", "mine"});
            ASSERT_EQ(backup.status, 0) << backup.output;
            std::string name;
            for (const auto& entry : std::filesystem::directory_iterator(ArchiveDirectory())) {
                if (entry.path().filename().string().rfind("mine_", 0) == 0) {
                    name = entry.path().filename().string();
                }
            }
            const ProgramResult restore = RunConfigTool({"restore", name});
            ASSERT_EQ(restore.status, 0) << restore.output;
        }

        const auto rows = StoredRows();
        for (const std::vector<Seeded>* list : {&cUnheld, &held}) {
            for (const Seeded& setting : *list) {
                // What no file can hold stays unless the reset ran, and the
                // rest comes back from the backup.
                const auto row = rows.find({setting.section, setting.key});
                EXPECT_EQ(!resets, row != rows.end() && row->second == setting.value)
                    << OutsideLog::Cut(setting.section) << " / " << OutsideLog::Cut(setting.key);
            }
        }
        const auto marker = rows.find({"factorynotes", "marker"});
        EXPECT_EQ(resets, marker != rows.end() && marker->second == "from the factory file");
        const auto serial = rows.find({"settings", "serialnumber"});
        EXPECT_TRUE(serial != rows.end() && serial->second == "OVP-1234");
        EXPECT_EQ(rows.count({"chartdata", "scale"}), c.factoryFile ? 0u : 1u);
        if (c.route == Route::ToolReset && resets) {
            // Nothing runs on after the tool: exactly the file's names and the
            // unit's nine. (A running service may write its own after the
            // reset, as it writes any setting.)
            std::string others;
            for (const auto& [names, value] : rows) {
                if (allowed.count(names) == 0) {
                    others += OutsideLog::Cut(names.first) + " / " + OutsideLog::Cut(names.second) + "; ";
                }
            }
            EXPECT_EQ(others, "") << "names config.default does not hold";
        }
    }
}

// A user's commands just before a factory reset queue settings the reset must
// not keep: afterwards the database holds none of them. A reset that cannot
// be done loses none of them.
TEST_F(ServiceBackup, SettingsQueuedByRoutesJustBeforeAFactoryResetAreNotWrittenAfterIt)
{
    struct Case {
        const char* what;
        bool factoryFile;
    };
    const std::pair<std::string, std::string> queuedByRoutes[] = {{"autopilot", "pilotmode"}, {"alarms", "history"}};
    const std::string factory = ServiceProcess::ReadFile(OVPILOT_FACTORY_DEFAULTS_FILE) + cFactoryMarker;
    for (const auto& names : queuedByRoutes) {
        ASSERT_EQ(NamesInFile(factory).count(names), 0u) << names.first << " / " << names.second;
    }
    for (const Case c : {Case{"reset", true}, Case{"reset without config.default", false}}) {
        SCOPED_TRACE(c.what);
        ResetConfigFiles();
        std::filesystem::remove_all(m_home + "/autopilot/logs/eventlogs");
        std::filesystem::create_directories(m_home + "/autopilot/logs/eventlogs");
        if (c.factoryFile) {
            WriteFile(ArchiveDirectory() + "config.default", factory);
        }
        ASSERT_NO_FATAL_FAILURE(Start());
        // With no sensors, the first calculation pass raises their alarms;
        // raised while engaged, they would write the alarm history after the
        // reset, as the service's own writes.
        const auto deadline = SteadyClock::now() + 20s;
        const auto startAlarmsRaised = [] {
            const std::string log = ReadEventLogs();
            for (const char* alarm : {"1", "2", "3", "6", "8", "9", "10", "11", "27", "36", "43"}) {
                if (log.find("Alarm "s + alarm + " raised") == std::string::npos) {
                    return false;
                }
            }
            return true;
        };
        while (!startAlarmsRaised() && SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(startAlarmsRaised()) << ReadEventLogs();
        // Each changes the pilot mode or raises an alarm, and so queues a
        // setting on the web thread before it replies.
        for (const char* route : {"ruddertiming=1", "alarmtest=1", "seatrial=5"}) {
            HttpClient::Get(route);
        }
        if (c.factoryFile) {
            ASSERT_EQ(HttpClient::Get("dbreset=1"), "Reset request received. Processor will restart\n");
        } else {
            ASSERT_EQ(HttpClient::Get("dbreset=1"), "Error: Factory Reset Failed");
            kill(m_service, SIGINT);
        }
        EXPECT_EQ(ServiceProcess::WaitForExit(m_service, 30s), 0) << Output();
        m_service = -1;

        const auto rows = StoredRows();
        for (const auto& names : queuedByRoutes) {
            EXPECT_EQ(rows.count(names), c.factoryFile ? 0u : 1u) << names.first << " / " << names.second;
        }
        const auto marker = rows.find({"factorynotes", "marker"});
        EXPECT_EQ(c.factoryFile, marker != rows.end());
    }
}
}  // namespace
