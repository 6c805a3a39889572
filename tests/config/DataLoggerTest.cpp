// ctest-labels: concurrency
#include "config/DataLogger.h"

#include "core/ConfigNames.h"
#include "core/DampingManagerImplementation.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/MessageQueue.h"
#include "core/StringUtility.h"
#include "support/FakeClock.h"
#include "support/FakeConfigManager.h"
#include "support/FakeDataStore.h"
#include "support/FixedOffsetTimeSync.h"
#include "support/RecordingBus.h"
#include "support/TestHome.h"
#include "support/TestIds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// As main does: SIGUSR1 blocked before any thread exists, so every thread
// inherits the block and only the logger's waiting thread takes the signal.
const bool cSigusr1Blocked = [] {
    // This runs during static initialisation, before the test runner starts any thread; SetUp
    // asserts the result, because an unblocked SIGUSR1 would take its default action and end the
    // process.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}();

// The logger's status items, each checked for its header as it is published.
class StatusBus : public RecordingBus {
public:
    StatusBus()
    {
        // onPublish sees every item; only those carrying field F(0x1A20) get the header checks.
        onPublish = [](const DataItem& item) {
            for (const auto& element : item.m_elements) {
                if (element->m_fieldId == F(0x1A20)) {
                    EXPECT_EQ(cPilotSenderAddress, item.SenderAddress());
                    EXPECT_EQ(eLinkPilot, item.m_linkId);
                    EXPECT_EQ(eConfigNone, item.m_configId);
                }
            }
        };
    }

    // The statuses once at least `count` have arrived (or what came in 5 s).
    std::vector<int> WaitForStatuses(std::size_t count) { return WaitForIntegerValues(F(0x1A20), count); }
    // Unlike WaitForStatuses, this returns what has arrived so far without waiting.
    std::vector<int> Statuses() { return IntegerValues(F(0x1A20)); }
};

// The expected first line of each log; configured columns are inserted after "Timestamp" and
// before the built-in cells.
const char* const cBuiltInHeader =
    "Timestamp,Rate Of Turn &deg;/s,Rudder Angle &deg;,Computation Boat Speed (kts) - Damped,App Wind Angle,"
    "True Wind Speed (kts) - Damped,True Wind Angle,Steer-to-TWA Intermediate Value - Damped,Heading &deg;T,"
    "Pilot Rudder Demand,Pilot Rudder Drive,Pilot Engage Status,Demand Heading &deg;T,Heading Error,"
    "PID Derivative Term,Integral of Heading Error,Commissioning Status,Rudder Drive Rate,Rate of change of RoT,"
    "Sea Trial Progress,Set AWA";

std::string ReadFile(const std::string& path)
{
    // A missing file reads as empty text, so the polling helpers can read before the logger has
    // created the file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    // Only one trailing empty element is dropped, so "h\nr\n" gives two lines and not three.
    std::vector<std::string> lines = string_split(text, '\n');
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// Polls until `done` holds; false after 5 s.
bool Eventually(const std::function<bool()>& done)
{
    // 500 polls of 10 ms make about 5 s; the check after the loop still counts a condition that
    // became true during the last sleep.
    for (int i = 0; i < 500; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// Sends SIGUSR1 from another process, as an outside tool would.
void SendSigusr1FromChild()
{
    // The child only calls kill and _exit, and the signal goes to the process as a whole, so it
    // reaches the one thread that has it unblocked.
    const pid_t parent = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kill(parent, SIGUSR1);
        _exit(0);
    }
    int status = 0;
    // Waiting for the child means the signal has been sent before the caller checks statuses,
    // though not that it has been handled yet.
    waitpid(child, &status, 0);
}

std::string LogPath()
{
    return TestRoot() + "/log/ovpilot.log";
}
std::string UsbPath()
{
    return TestRoot() + "/media/datalogs/ovpilot.log";
}

class DataLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cSigusr1Blocked);
        ClearRoot();
        // The store reads through the damping manager, so TearDown destroys them in reverse order,
        // and the logger goes first because it reads the store.
        damping = std::make_unique<DampingManagerImplementation>(&config, &bus);
        store = std::make_unique<DataStoreImplementation>(nullptr, damping.get(), nullptr, &bus);
    }
    void TearDown() override
    {
        logger.reset();
        store.reset();
        damping.reset();
        ClearRoot();
    }
    static void ClearRoot()
    {
        // Each location the logger may choose is removed, so no case inherits a medium from an
        // earlier one.
        for (const char* entry : {"/log", "/media", "/logtarget"}) {
            fs::remove_all(TestRoot() + entry);
        }
    }
    static void MakeLogDirectory() { fs::create_directories(TestRoot() + "/log"); }
    static void MakeUsbStick()
    {
        fs::create_directories(TestRoot() + "/media/datalogs");
        // The stick counts only with this marker file; the "stick without marker" case expects no
        // location.
        std::ofstream(TestRoot() + "/media/datalogs/log.ini") << "\n";
    }

    // Builds the logger (capturing what its configuration load logs) and starts it.
    std::string StartLogger()
    {
        // Capturing starts before construction, because the configuration is loaded and logged
        // when the logger is built.
        testing::internal::CaptureStdout();
        logger = std::make_unique<DataLogger>(&config, store.get(), &bus, &timeSync);
        EXPECT_TRUE(logger->StartThread());
        // The first status arrives once the thread has tried to open the log, so callers see the
        // opened file.
        bus.WaitForStatuses(1);
        return testing::internal::GetCapturedStdout();
    }

    void StorePilotValues(const std::vector<std::pair<unsigned, double>>& values, bool ages = true)
    {
        DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
        for (const auto& value : values) {
            // With ages false a value never turns to nan, which the rows test relies on.
            item.AddFloatDataElement(F(value.first), value.second, ages);
        }
        store->Update(item);
    }

    // The last row of the log stamped `stampMs`, split into cells.
    std::vector<std::string> WaitForRow(unsigned long long stampMs, const std::string& path = LogPath())
    {
        // The trailing comma keeps a stamp from matching a longer stamp that starts with the same
        // digits.
        const std::string prefix = std::to_string(stampMs) + ",";
        std::string found;
        Eventually([&] {
            // The last matching line wins, in case several rows carry the same stamp.
            for (const std::string& line : Lines(ReadFile(path))) {
                if (line.compare(0, prefix.size(), prefix) == 0) {
                    found = line;
                }
            }
            return !found.empty();
        });
        return string_split(found, ',');
    }

    FakeClock clock;
    // ScopedFakeClock is given `clock`, so the clock is declared first and is built before it.
    ScopedFakeClock useClock{clock};
    StatusBus bus;
    FakeConfigManager config;
    // The 250 ms offset appears in every stamp, which is why cFirstStampMs ends in 250.
    FixedOffsetTimeSync timeSync{250};
    std::unique_ptr<DampingManagerImplementation> damping;
    std::unique_ptr<DataStoreImplementation> store;
    std::unique_ptr<DataLogger> logger;

    // 2026-12-01 00:00:00 UTC plus the time base's 250 ms.
    static constexpr unsigned long long cFirstStampMs = 1796083200250ULL;
};

TEST(DataLoggerStatusText, NamesEachStatusAndInactiveOutsideRange)
{
    // Values 5 and -1 lie outside the named statuses and must read as "Inactive".
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "Inactive"}, {1, "No Device Detected"}, {2, "Permission Denied"}, {3, "Logging"},
        {4, "Logging to USB"}, {5, "Inactive"}, {-1, "Inactive"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, DataLogger::GetStringForLogStatus(static_cast<eLogStatus>(c.first))) << c.first;
    }
}

TEST_F(DataLoggerTest, Location_ChosenInOrderWithItsStatusAndError)
{
    struct Case {
        const char* name;
        std::function<void()> setUp;
        int status;
        std::string file;
        const char* error;
    };
    // The cases expect /log to be tried before the stick; status 1 means no location was found,
    // and status 2 means a location was found but the file could not be opened.
    const std::vector<Case> cases = {
        {"log directory wins over stick",
         [] {
             MakeLogDirectory();
             MakeUsbStick();
         },
         3, LogPath(), nullptr},
        {"log as symbolic link to a directory",
         [] {
             fs::create_directories(TestRoot() + "/logtarget");
             fs::create_directory_symlink(TestRoot() + "/logtarget", TestRoot() + "/log");
         },
         3, TestRoot() + "/logtarget/ovpilot.log", nullptr},
        {"stick with marker", [] { MakeUsbStick(); }, 4, UsbPath(), nullptr},
        {"stick without marker", [] { fs::create_directories(TestRoot() + "/media/datalogs"); }, 1, "",
         "Error: No suitable log location"},
        {"log as plain file", [] { std::ofstream(TestRoot() + "/log") << "x"; }, 1, "",
         "Error: No suitable log location"},
        {"log file unopenable",
         [] {
             MakeLogDirectory();
             // A directory at the log file's path makes the open fail; the stick made below is not
             // used instead, and status 2 is reported.
             fs::create_directories(LogPath());
             MakeUsbStick();
         },
         2, "", "Error: Unable to open data log at /log"},
        {"stick file unopenable",
         [] {
             MakeUsbStick();
             fs::create_directories(UsbPath());
         },
         2, "", "Error: Unable to open data log at /media/datalogs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRoot();
        c.setUp();
        // A bus for each case keeps earlier cases' statuses out of this case's list.
        StatusBus caseBus;
        testing::internal::CaptureStdout();
        {
            DataLogger caseLogger(&config, store.get(), &caseBus, &timeSync);
            caseLogger.StartThread();
            caseBus.WaitForStatuses(1);
        }
        const std::string output = testing::internal::GetCapturedStdout();
        // Whatever the outcome, stopping closes the log and says so.
        EXPECT_EQ((std::vector<int>{c.status, 0}), caseBus.Statuses());
        if (c.error) {
            EXPECT_NE(std::string::npos, output.find(c.error)) << output;
        } else {
            EXPECT_EQ(std::string::npos, output.find("Error")) << output;
        }
        if (!c.file.empty()) {
            const std::vector<std::string> lines = Lines(ReadFile(c.file));
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(cBuiltInHeader, lines[0]);
            struct stat info;
            ASSERT_EQ(0, stat(c.file.c_str(), &info));
            // The file must be readable and writable by everyone, whatever mode bits are expected
            // elsewhere.
            EXPECT_EQ(0666u, info.st_mode & 0777u);
        }
    }
}

TEST_F(DataLoggerTest, ConfiguredColumns_ParsedPerItemWithErrorsForBadNumbers)
{
    struct Case {
        std::string logConfiguration;
        std::string extraCells;  // header cells before the built-in ones (senders below 0x1F00)
        const char* error;
    };
    // Numbers are read with C prefixes: 514 is 0x0202, and octal 05401 is 2817, or 0x0B01, whose
    // cell shows ":1" where 0x0B00 shows ":0". A bad sender ends its item but keeps the columns
    // read before it, and the next item is still parsed.
    const std::vector<Case> cases = {
        {"0x0202:0x0B00", "Boat Speed (kts) - Fastnet:0,", nullptr},
        {"514:05401", "Boat Speed (kts) - Fastnet:1,", nullptr},  // decimal field, octal sender
        {" 0x0202: 0x10B00", "Boat Speed (kts) - Fastnet:0 - Damped,", nullptr},
        {"0x0202:0x0C00,0x0203:0x0B00:0x0C00junk",
         "Boat Speed (m/s) - Fastnet:0,Boat Speed (kts) - NMEA0183:0,Boat Speed (m/s) - NMEA0183:0,", nullptr},
        {"0x1A14:0x1F00", "", nullptr},   // already built in
        {"0x1327:0x11F00", "", nullptr},  // the built-in damped column
        {"0x0202", "", nullptr},          // no sender: skipped silently
        {"", "", nullptr},
        {"0x0202:abc", "", "Error: Invalid logging configuration for field 0202"},
        {"abc:0x0B00", "", "Error: Invalid logging configuration for field 0000"},
        {"0x0202:0x0B00:zz:0x0C00", "Boat Speed (kts) - Fastnet:0,",
         "Error: Invalid logging configuration for field 0202"},
        {"0x0202:0x1FFFFFFFF,0x0203:0x0B00", "Boat Speed (m/s) - Fastnet:0,",
         "Error: Invalid logging configuration for field 0202"},
    };
    MakeLogDirectory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logConfiguration);
        // Removing the log makes each case's header the file's first line.
        fs::remove(LogPath());
        config.Set(Section::cLogging, Key::cLogConfiguration, c.logConfiguration);
        testing::internal::CaptureStdout();
        {
            StatusBus caseBus;
            DataLogger caseLogger(&config, store.get(), &caseBus, &timeSync);
            caseLogger.StartThread();
            caseBus.WaitForStatuses(1);
        }
        const std::string output = testing::internal::GetCapturedStdout();
        // The expected header is "Timestamp," followed by the case's extra cells and then the
        // built-in cells.
        const std::string builtIns = std::string(cBuiltInHeader).substr(std::string("Timestamp,").size());
        EXPECT_EQ("Timestamp," + c.extraCells + builtIns, Lines(ReadFile(LogPath())).at(0));
        if (c.error) {
            EXPECT_NE(std::string::npos, output.find(c.error)) << output;
        } else {
            EXPECT_EQ(std::string::npos, output.find("Invalid logging configuration")) << output;
        }
    }
}

TEST_F(DataLoggerTest, Rows_PrintValuesFixedAndNanOnceOlderThan5000Ms)
{
    MakeLogDirectory();
    StorePilotValues({{0x0520, 1.5}, {0x1202, 12.25}, {0x1A10, -3.0}});
    // This value is stored without aging, so it must still print after the others have turned to
    // nan.
    StorePilotValues({{0x0711, 7.125}}, /*ages=*/false);
    StartLogger();

    // Columns in built-in order: 1 = 0x0520, 2 = 0x0711, 3 = 0x1202 (damped), 9 = 0x1A10, 8 = 0x1500 (never stored).
    std::vector<std::string> row = WaitForRow(cFirstStampMs);
    ASSERT_EQ(21u, row.size());
    EXPECT_EQ("1.500000", row[1]);
    EXPECT_EQ("7.125000", row[2]);
    EXPECT_EQ("12.250000", row[3]);
    EXPECT_EQ("nan", row[8]);
    EXPECT_EQ("-3.000000", row[9]);

    clock.Advance(5000ms);  // exactly the limit still counts
    row = WaitForRow(cFirstStampMs + 5000);
    ASSERT_EQ(21u, row.size());
    EXPECT_EQ("1.500000", row[1]);
    EXPECT_EQ("12.250000", row[3]);

    // One millisecond past the limit, every aging value prints nan.
    clock.Advance(1ms);
    row = WaitForRow(cFirstStampMs + 5001);
    ASSERT_EQ(21u, row.size());
    EXPECT_EQ("nan", row[1]);
    EXPECT_EQ("7.125000", row[2]);  // does not age
    EXPECT_EQ("nan", row[3]);       // damped falls back to the same 5000 ms limit
    EXPECT_EQ("nan", row[9]);
}

TEST_F(DataLoggerTest, OutsideSigusr1_ReopensWithStatusesAndSecondHeader)
{
    // Started without a medium; the stick appears; the signal picks it up.
    StartLogger();
    // Status 1: no location was found at start.
    ASSERT_EQ(std::vector<int>{1}, bus.Statuses());
    MakeUsbStick();
    SendSigusr1FromChild();
    // The signal closes (0) and then opens on the stick (4).
    EXPECT_EQ((std::vector<int>{1, 0, 4}), bus.WaitForStatuses(3));

    // With /log present the next signal moves the log there.
    MakeLogDirectory();
    SendSigusr1FromChild();
    EXPECT_EQ((std::vector<int>{1, 0, 4, 0, 3}), bus.WaitForStatuses(5));
    SendSigusr1FromChild();
    // Reopening the same /log again reports 0 then 3, and the header is written again into the
    // same file.
    EXPECT_EQ((std::vector<int>{1, 0, 4, 0, 3, 0, 3}), bus.WaitForStatuses(7));

    // Waiting for a data row after the second header ensures the file holds both headers before
    // the logger is stopped.
    ASSERT_TRUE(Eventually([] {
        const std::vector<std::string> lines = Lines(ReadFile(LogPath()));
        return lines.size() >= 3 && lines.back() != cBuiltInHeader;
    }));
    // Destroying the logger stops its thread and publishes the final 0.
    logger.reset();
    int headers = 0;
    for (const std::string& line : Lines(ReadFile(LogPath()))) {
        headers += line == cBuiltInHeader ? 1 : 0;
    }
    EXPECT_EQ(2, headers);
    EXPECT_EQ(cBuiltInHeader, Lines(ReadFile(LogPath())).at(0));
    EXPECT_EQ(0, bus.Statuses().back());
}

// The tests below drive the logger row by row on the test thread (its own
// thread not started) and move the fake clock, so every retry is decided by
// the clock and not by how long a sleep lasted.

TEST_F(DataLoggerTest, WithoutALocation_NoRowIsBuilt)
{
    // FakeDataStore counts how often the logger reads its list of values.
    FakeDataStore values;
    testing::internal::CaptureStdout();
    logger = std::make_unique<DataLogger>(&config, &values, &bus, &timeSync);
    logger->ReopenLogFile();
    for (int row = 0; row < 100; ++row) {
        clock.Advance(10ms);
        logger->LogRow();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, values.listReads.load());
    // The first ReopenLogFile reports 0 and then 1, and a second of LogRow calls publishes nothing
    // more.
    EXPECT_EQ((std::vector<int>{0, 1}), bus.Statuses());

    MakeLogDirectory();
    logger->ReopenLogFile();
    logger->LogRow();
    // Exactly one list read for the one row built once a location exists.
    EXPECT_EQ(1, values.listReads.load());
    const std::vector<std::string> lines = Lines(ReadFile(LogPath()));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(cBuiltInHeader, lines[0]);
}

TEST_F(DataLoggerTest, FullMedium_ReportedOnceThenResumesWhenWritable)
{
    MakeLogDirectory();
    // Writes through this link fail with "No space left on device", while opening it succeeds, so
    // logging starts and then stops.
    fs::create_symlink("/dev/full", LogPath());

    testing::internal::CaptureStdout();
    logger = std::make_unique<DataLogger>(&config, store.get(), &bus, &timeSync);
    logger->ReopenLogFile();
    // Opened, then the header cannot be written: logging stopped.
    EXPECT_EQ((std::vector<int>{0, 3, 0}), bus.Statuses());
    // Each second brings one quiet retry; the call 10 ms later makes no attempt.
    for (int second = 0; second < 3; ++second) {
        clock.Advance(1000ms);
        logger->LogRow();  // a quiet retry against the still-full medium
        clock.Advance(10ms);
        logger->LogRow();  // no retry within the second
    }
    EXPECT_EQ((std::vector<int>{0, 3, 0}), bus.Statuses());

    fs::remove(LogPath());
    // The last retry came 10 ms before this step, so after 980 ms only 990 ms have passed and
    // nothing is retried; the next 10 ms reaches 1000 ms and the reopen succeeds.
    clock.Advance(980ms);
    logger->LogRow();
    EXPECT_EQ((std::vector<int>{0, 3, 0}), bus.Statuses());
    clock.Advance(10ms);
    logger->LogRow();
    EXPECT_EQ((std::vector<int>{0, 3, 0, 3}), bus.Statuses());
    const std::string output = testing::internal::GetCapturedStdout();

    const std::string error = "Error: Unable to write data log, logging stopped No space left on device";
    // The error appears exactly once, with the system's error text appended, despite the failed
    // retries.
    const std::size_t first = output.find(error);
    EXPECT_NE(std::string::npos, first) << output;
    EXPECT_EQ(std::string::npos, output.find(error, first + 1)) << output;
    EXPECT_EQ(cBuiltInHeader, Lines(ReadFile(LogPath())).at(0));
}

// A medium that fills in the middle of a row: the part written is taken back,
// so the header written on resume starts a line of its own.
TEST_F(DataLoggerTest, RowCutByAFullMedium_IsTakenBackAndLoggingResumes)
{
    MakeLogDirectory();
    StorePilotValues({{0x0520, 1.5}}, /*ages=*/false);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous = {};
    // With SIGXFSZ ignored, writing past RLIMIT_FSIZE fails with "File too large" instead of
    // ending the process.
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit original = {};
    getrlimit(RLIMIT_FSIZE, &original);

    testing::internal::CaptureStdout();
    logger = std::make_unique<DataLogger>(&config, store.get(), &bus, &timeSync);
    logger->ReopenLogFile();
    logger->LogRow();
    const auto whole = fs::file_size(LogPath());
    // From here on only the first bytes of the next row fit.
    rlimit full = original;
    // Ten bytes past the current size let only the start of the next row be written.
    full.rlim_cur = whole + 10;
    setrlimit(RLIMIT_FSIZE, &full);
    clock.Advance(10ms);
    logger->LogRow();
    const auto afterFailure = fs::file_size(LogPath());
    const std::vector<int> stopped = bus.Statuses();
    clock.Advance(1000ms);
    logger->LogRow();  // a retry while still full stays quiet; its cut header is taken back too
    const auto afterRetry = fs::file_size(LogPath());
    const std::vector<int> stillStopped = bus.Statuses();

    setrlimit(RLIMIT_FSIZE, &original);
    clock.Advance(1000ms);
    logger->LogRow();  // reopens with a new header
    clock.Advance(10ms);
    logger->LogRow();
    const std::vector<int> resumed = bus.Statuses();
    const std::string output = testing::internal::GetCapturedStdout();
    // The previous SIGXFSZ action is restored only after the last write.
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ((std::vector<int>{0, 3, 0}), stopped);
    EXPECT_EQ((std::vector<int>{0, 3, 0}), stillStopped);
    EXPECT_EQ((std::vector<int>{0, 3, 0, 3}), resumed);
    // Both sizes equal the size before the failure: the cut row and the cut header were truncated
    // away.
    EXPECT_EQ(whole, afterFailure);
    EXPECT_EQ(whole, afterRetry);
    const std::string error = "Error: Unable to write data log, logging stopped File too large";
    const std::size_t first = output.find(error);
    EXPECT_NE(std::string::npos, first) << output;
    EXPECT_EQ(std::string::npos, output.find(error, first + 1)) << output;

    // Header, row, header, row: every line whole.
    const std::vector<std::string> lines = Lines(ReadFile(LogPath()));
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(cBuiltInHeader, lines[0]);
    EXPECT_EQ(cBuiltInHeader, lines[2]);
    // Both data rows must be whole, with 21 cells and the non-aging value in column 1.
    for (const std::size_t row : {std::size_t{1}, std::size_t{3}}) {
        const std::vector<std::string> cells = string_split(lines[row], ',');
        ASSERT_EQ(21u, cells.size()) << lines[row];
        EXPECT_EQ("1.500000", cells[1]) << lines[row];
    }
}

}  // namespace
