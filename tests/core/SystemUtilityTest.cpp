/*
 * Tests SystemUtility with fake system files written under TestRoot(), where the code under test
 * finds them. The CPU temperature is read from a file of thousandths of a degree, chosen once from
 * the setting or a default path. Setting the clock runs date and then hwclock through a
 * CommandRunner whose calls are recorded, after a range check. The file also checks reading the
 * board name and testing whether a path exists.
 */
#include "core/ConfigNames.h"
#include "core/SystemUtility.h"
#include "support/FakeConfigManager.h"
#include "support/RecordingCommandRunner.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace {

// Creates missing parent directories and truncates, so each call leaves exactly the given content.
void WriteSystemFile(const std::string& absolutePath, const std::string& content)
{
    const std::filesystem::path path = TestRoot() + absolutePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << content;
}

void RemoveSystemFile(const std::string& absolutePath)
{
    std::filesystem::remove(TestRoot() + absolutePath);
}

// The file read when no temperature file is set.
const std::string cDefaultTemperatureFile = "/sys/class/hwmon/hwmon1/temp1_input";
// Text looked for in stdout when a temperature file holds no usable value.
const std::string cFailedTemperature = "Failed to read Temperature File";

}  // namespace

TEST(SystemUtility, TemperatureFileParsing)
{
    struct Case {
        const char* content;
        double expected;
        bool logsError;
    };
    // The value is divided by 1000: -1500 gives -1.5, and "  38250" gives 38.25 with the leading
    // spaces skipped. Trailing text after the digits is ignored. "abc" and an out-of-range number
    // read 0 and log the failure, while an empty file and a leading newline read 0 silently.
    const Case cases[] = {
        {"45000\n", 45.0, false},
        {"-1500\n", -1.5, false},
        {"45000abc", 45.0, false},
        {"  38250\n", 38.25, false},
        {"abc", 0.0, true},
        {"", 0.0, false},
        {"\n45000\n", 0.0, false},
        {"99999999999\n", 0.0, true},
    };
    FakeConfigManager settings;
    // The chosen file is remembered after the first read, so it is cleared first to make this test
    // use the default path.
    SystemUtility::ForgetTemperatureFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        WriteSystemFile(cDefaultTemperatureFile, c.content);
        testing::internal::CaptureStdout();
        const double celsius = SystemUtility::ReadCPUCoreTemperature(&settings);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_DOUBLE_EQ(celsius, c.expected);
        EXPECT_EQ(output.find(cFailedTemperature) != std::string::npos, c.logsError) << output;
    }
    RemoveSystemFile(cDefaultTemperatureFile);
}

TEST(SystemUtility, MissingDefaultTemperatureFileReadsZeroSilently)
{
    FakeConfigManager settings;
    SystemUtility::ForgetTemperatureFile();
    RemoveSystemFile(cDefaultTemperatureFile);
    testing::internal::CaptureStdout();
    // The second read of the missing file is silent as well.
    EXPECT_EQ(SystemUtility::ReadCPUCoreTemperature(&settings), 0.0);
    EXPECT_EQ(SystemUtility::ReadCPUCoreTemperature(&settings), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SystemUtility, TemperatureFileIsChosenOnceFromTheSetting)
{
    FakeConfigManager settings;
    const std::string chosenFile = "/sys/class/hwmon/hwmon2/temp1_input";
    settings.Set(Section::cSettings, Key::cTemperatureFile, chosenFile);
    WriteSystemFile(chosenFile, "51000\n");
    WriteSystemFile("/sys/class/thermal/thermal_zone0/temp", "30000\n");
    // Cleared after the setting is stored, so the first read picks the file from the setting.
    SystemUtility::ForgetTemperatureFile();

    EXPECT_DOUBLE_EQ(SystemUtility::ReadCPUCoreTemperature(&settings), 51.0);
    settings.Set(Section::cSettings, Key::cTemperatureFile, "/sys/class/thermal/thermal_zone0/temp");
    // The setting now names another file, but the choice made by the first read stands, so 51 is
    // still read.
    EXPECT_DOUBLE_EQ(SystemUtility::ReadCPUCoreTemperature(&settings), 51.0);
}

TEST(SystemUtility, SetSystemDateTimeRunsFixedCommands)
{
    RecordingCommandRunner recorder;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(SystemUtility::SetSystemDateTime(1700000000));
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_NE(output.find("Setting System Date/Time to 1700000000"), std::string::npos) << output;
    // date sets the system clock from seconds since the epoch in UTC. hwclock --systohc then
    // copies that system time into the hardware clock, so the order matters.
    const std::vector<std::vector<std::string>> expected{
        {"sudo", "date", "-u", "--set=@1700000000"},
        {"sudo", "hwclock", "--systohc"},
    };
    EXPECT_EQ(recorder.Commands(), expected);
}

TEST(SystemUtility, HardwareClockFailureStillCountsAsSet)
{
    // Only the second command, the hardware clock, fails.
    class SecondFails final : public CommandRunner {
    public:
        int Run(const std::vector<std::string>& argv) override
        {
            commands.push_back(argv);
            // The first command, date, succeeds and every later one fails.
            return commands.size() == 1 ? 0 : 1;
        }
        std::vector<std::vector<std::string>> commands;
    } runner;
    CommandRunner::Set(&runner);
    testing::internal::CaptureStdout();
    const bool set = SystemUtility::SetSystemDateTime(1700000000);
    const std::string output = testing::internal::GetCapturedStdout();
    // Restored before the local runner goes out of scope, so later tests do not call into a
    // destroyed object.
    CommandRunner::Set(nullptr);

    // A failed hardware clock update is only logged; the system clock was set, so the result stays
    // true.
    EXPECT_TRUE(set);
    EXPECT_EQ(runner.commands.size(), 2u);
    EXPECT_NE(output.find("Unable to Update Hardware Clock"), std::string::npos) << output;
}

TEST(SystemUtility, SystemClockFailureLeavesHardwareClockAlone)
{
    RecordingCommandRunner recorder;
    // Every command now fails, so date fails, and the recorder shows hwclock is never run.
    recorder.SetResult(1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SystemUtility::SetSystemDateTime(1700000000));
    const std::string output = testing::internal::GetCapturedStdout();

    ASSERT_EQ(recorder.Commands().size(), 1u);
    EXPECT_EQ(recorder.Commands()[0][1], "date");
    EXPECT_NE(output.find("Unable to Set system time"), std::string::npos) << output;
}

TEST(SystemUtility, ImplausibleClockValuesAreRefused)
{
    // The settable range is half open: earliest - 1 and latest are refused, while earliest and
    // latest - 1 pass. Each accepted value runs two commands, so the recorder ends with four.
    const uint64_t refused[] = {
        0,
        SystemUtility::cEarliestSettableSeconds - 1,
        SystemUtility::cLatestSettableSeconds,
        std::numeric_limits<uint64_t>::max(),
    };
    RecordingCommandRunner recorder;
    for (uint64_t seconds : refused) {
        SCOPED_TRACE(seconds);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(SystemUtility::SetSystemDateTime(seconds));
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("Error: Refused to set system time to " + std::to_string(seconds)), std::string::npos)
            << output;
    }
    EXPECT_TRUE(recorder.Commands().empty());

    EXPECT_TRUE(SystemUtility::SetSystemDateTime(SystemUtility::cEarliestSettableSeconds));
    EXPECT_TRUE(SystemUtility::SetSystemDateTime(SystemUtility::cLatestSettableSeconds - 1));
    EXPECT_EQ(recorder.Commands().size(), 4u);
}

TEST(SystemUtility, BaseboardName)
{
    const std::string boardNameFile = "/sys/devices/virtual/dmi/id/board_name";
    RemoveSystemFile(boardNameFile);
    EXPECT_EQ(SystemUtility::ReadBaseboardName(), "");

    // Only the first line is returned, without its line break. A missing file gives the empty
    // string.
    WriteSystemFile(boardNameFile, "NUC5CPYB\nsecond line\n");
    EXPECT_EQ(SystemUtility::ReadBaseboardName(), "NUC5CPYB");
}

TEST(SystemUtility, FileExistence)
{
    WriteSystemFile("/exists/file", "x");
    // A directory counts as existing, not only a regular file.
    EXPECT_TRUE(SystemUtility::IsFileExists(TestRoot() + "/exists"));
    EXPECT_TRUE(SystemUtility::IsFileExists(TestRoot() + "/exists/file"));
    EXPECT_FALSE(SystemUtility::IsFileExists(TestRoot() + "/missing/file"));
}
