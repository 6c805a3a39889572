/*
 * Tests the file side of DiagnosticLogger through a small subclass that exposes the protected
 * file, logging flag and line counter, and writes its own lines. A fake clock fixes the date, so
 * the dated file name is known in advance. The fixture wipes the log directory before and after
 * each test. The tests cover starting and stopping, truncation on a same-day restart, closing the
 * file while still logging, a failed open, a missing HOME, flushing on destruction, and the static
 * HTML helpers.
 */
#include "config/DiagnosticLogger.h"

#include "core/EventLogger.h"

#include "support/FakeClock.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class TestTrafficLogger : public DiagnosticLogger {
public:
    // The overrides are empty, so only the base class's file handling is exercised.
    TestTrafficLogger() : DiagnosticLogger(nullptr) {}
    void ClearLoggingMessages() override {}
    std::string GetHTMLString() override { return std::string(); }
    std::string FileNamePrefix() override { return "TestLog"; }

    // Only lines reaching an open file are counted, so LineCount shows whether a start reset the
    // count.
    void WriteLine(const std::string& text)
    {
        if (m_logFile.is_open()) {
            m_logFile << text << "\n";
            ++m_lineCount;
        }
    }
    bool IsFileOpen() const { return m_logFile.is_open(); }
    bool IsLogging() const { return m_logging; }
    uint32_t LineCount() const { return m_lineCount; }
};

// 2026-12-01 UTC under the default fake clock.
std::string LogDirectory()
{
    return TestHome() + "/autopilot/logs/datalogs";
}
std::string LogPath()
{
    // The file name is the FileNamePrefix value followed by the fake clock's day, month and year,
    // separated by underscores.
    return LogDirectory() + "/TestLog_01_12_2026.log";
}

std::string ReadFile(const std::string& path)
{
    // Reading in binary compares the contents byte for byte. A missing file yields an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DiagnosticLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { fs::remove_all(LogDirectory()); }
    void TearDown() override { fs::remove_all(LogDirectory()); }

    FakeClock clock;
    // Members are built in declaration order and destroyed in reverse, so the scope is built after
    // the clock it uses and ends before it.
    ScopedFakeClock useClock{clock};
};

TEST_F(DiagnosticLoggerTest, StartLogging_CreatesDatedFileAndIgnoresSecondStart)
{
    TestTrafficLogger logger;
    EXPECT_FALSE(logger.IsLogging());
    EXPECT_FALSE(logger.IsFileOpen());

    logger.StartLogging();
    ASSERT_TRUE(logger.IsFileOpen());
    EXPECT_TRUE(logger.IsLogging());
    EXPECT_TRUE(fs::is_regular_file(LogPath()));
    logger.WriteLine("first");
    logger.WriteLine("second");

    // Already logging: no reopen (which would truncate) and no count reset.
    logger.StartLogging();
    EXPECT_EQ(2u, logger.LineCount());
    logger.WriteLine("third");
    logger.StopLogging();

    EXPECT_EQ("first\nsecond\nthird\n", ReadFile(LogPath()));
    EXPECT_FALSE(logger.IsLogging());
    EXPECT_FALSE(logger.IsFileOpen());
}

TEST_F(DiagnosticLoggerTest, StopLoggingWhileIdle_DoesNothing)
{
    TestTrafficLogger logger;
    logger.StopLogging();
    EXPECT_FALSE(logger.IsLogging());
    EXPECT_FALSE(fs::exists(LogDirectory()));
}

TEST_F(DiagnosticLoggerTest, RestartOnSameDay_TruncatesEarlierFileAndResetsCount)
{
    TestTrafficLogger logger;
    logger.StartLogging();
    logger.WriteLine("old traffic");
    logger.StopLogging();
    ASSERT_EQ("old traffic\n", ReadFile(LogPath()));

    logger.StartLogging();
    // A new start on the same day reopens the same name, truncating the old text and resetting the
    // count to zero.
    EXPECT_EQ(0u, logger.LineCount());
    logger.WriteLine("new");
    logger.StopLogging();
    EXPECT_EQ("new\n", ReadFile(LogPath()));
}

TEST_F(DiagnosticLoggerTest, CloseLogFile_KeepsLoggingStateSoStartDoesNotReopen)
{
    TestTrafficLogger logger;
    logger.StartLogging();
    logger.WriteLine("kept");
    // Closing the file leaves the logging flag set. The next StartLogging sees that flag and does
    // not reopen the file.
    logger.CloseLogFile();
    EXPECT_FALSE(logger.IsFileOpen());
    EXPECT_TRUE(logger.IsLogging());

    logger.StartLogging();
    EXPECT_FALSE(logger.IsFileOpen());
    EXPECT_EQ("kept\n", ReadFile(LogPath()));
}

TEST_F(DiagnosticLoggerTest, UnopenableFile_LogsErrorAndStaysLoggingUntilStopped)
{
    // A plain file where the directory should be: works even for root.
    { std::ofstream blocker(LogDirectory()); }

    TestTrafficLogger logger;
    testing::internal::CaptureStdout();
    logger.StartLogging();
    std::string output = testing::internal::GetCapturedStdout();
    // The message carries the system's reason, here because a plain file stands where the
    // directory must be created.
    EXPECT_NE(std::string::npos, output.find("Error: Unable to open Log File Not a directory")) << output;
    EXPECT_TRUE(logger.IsLogging());
    EXPECT_FALSE(logger.IsFileOpen());

    // Still in the logging state: no new attempt, no new error.
    testing::internal::CaptureStdout();
    logger.StartLogging();
    output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string::npos, output.find("Unable to open Log File")) << output;

    // Once stopped and the directory is usable again, a start succeeds.
    logger.StopLogging();
    // Removing the blocking file lets the directory be created on the next start.
    fs::remove(LogDirectory());
    logger.StartLogging();
    EXPECT_TRUE(logger.IsFileOpen());
    logger.StopLogging();
}

TEST_F(DiagnosticLoggerTest, NoHome_RefusesToOpenInsteadOfWritingAtRoot)
{
    const std::string home = TestHome();
    // The event log picks its directory once, from HOME: settle it first.
    EventLogger::GetInstance();
    unsetenv("HOME");
    TestTrafficLogger logger;
    testing::internal::CaptureStdout();
    const bool opened = logger.OpenLogFile();
    const std::string output = testing::internal::GetCapturedStdout();
    setenv("HOME", home.c_str(), 1);

    EXPECT_FALSE(opened);
    EXPECT_FALSE(logger.IsFileOpen());
    EXPECT_NE(std::string::npos, output.find("Unable to open Log File")) << output;
    // Without HOME, the path would otherwise begin at the filesystem root.
    EXPECT_FALSE(fs::exists("/autopilot/logs/datalogs/TestLog_01_12_2026.log"));
}

TEST_F(DiagnosticLoggerTest, Destructor_FlushesOpenFile)
{
    {
        TestTrafficLogger logger;
        logger.StartLogging();
        logger.WriteLine("pending");
    }
    EXPECT_EQ("pending\n", ReadFile(LogPath()));
}

TEST(DiagnosticLogger, TrafficPageFrameIsWrittenAsThePagesExpect)
{
    std::string page;
    // The page is built in the order head, heading cells, heading end, tail. Each heading's second
    // argument is appended right after its closing th tag, as the space after Message shows.
    DiagnosticLogger::AppendTrafficPageHead(page);
    DiagnosticLogger::AppendTrafficPageHeading(page, "System Time", "");
    DiagnosticLogger::AppendTrafficPageHeading(page, "Message", " ");
    DiagnosticLogger::AppendTrafficPageHeadingsEnd(page);
    DiagnosticLogger::AppendTrafficPageTail(page);
    EXPECT_EQ(page,
              "<HTML><BODY><font size=\"10\" face=\"Courier New\"><table width=\"100%\">"
              "\n        <th style=\"background-color:#bcbfc4;\">System Time</th>"
              "\n        <th style=\"background-color:#bcbfc4;\">Message</th> "
              "\n    "
              "</table></font></BODY></HTML>");
}

}  // namespace
