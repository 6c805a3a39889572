/*
 * Reads host facts from fixed /sys files resolved through SystemPaths, and sets the clocks through
 * CommandRunner. The temperature path is chosen once, from the configuration or else a default,
 * and kept in a static until ForgetTemperatureFile clears it. Every read reopens that file and
 * turns its first line, in millidegrees, into degrees. SetSystemDateTime checks the range, sets
 * the system clock, then copies it to the hardware clock.
 */
#include "core/SystemUtility.h"

#include "core/ConfigNames.h"
#include "core/CommandRunner.h"
#include "core/ConfigManager.h"
#include "core/EventLogger.h"
#include "core/SystemPaths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace {
const char* const DEFAULT_TEMPERATURE_FILE = "/sys/class/hwmon/hwmon1/temp1_input";
const char* const BOARD_NAME_FILE = "/sys/devices/virtual/dmi/id/board_name";
}  // namespace

std::string SystemUtility::m_temperatureFile;

bool SystemUtility::IsFileExists(std::string path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string SystemUtility::ReadBaseboardName()
{
    std::string name;
    std::ifstream file(SystemPaths::Resolve(BOARD_NAME_FILE));
    // A missing or unreadable board-name file yields the empty name without logging.
    if (!file.is_open()) {
        return name;
    }
    try {
        std::getline(file, name);
    } catch (const std::exception&) {
        EventLogger::Error("Failed to read Baseboard Name");
    }
    return name;
}

bool SystemUtility::SetSystemDateTime(uint64_t seconds)
{
    const unsigned long long value = seconds;
    // The web interface hands on whatever number a request carried; only a
    // plausible date may reach the clock.
    if (seconds < cEarliestSettableSeconds || seconds >= cLatestSettableSeconds) {
        errno = 0;
        EventLogger::Error("Refused to set system time to %llu", value);
        return false;
    }
    EventLogger::LogEvent("Setting System Date/Time to %llu", value);

    // The seconds go to date -u as an @ argument: 946684800 becomes --set=@946684800.
    const std::vector<std::string> setSystemClock{"sudo", "date", "-u", "--set=@" + std::to_string(value)};
    if (CommandRunner::Get().Run(setSystemClock) != 0) {
        EventLogger::Error("Unable to Set system time");
        return false;
    }

    const std::vector<std::string> setHardwareClock{"sudo", "hwclock", "--systohc"};
    if (CommandRunner::Get().Run(setHardwareClock) != 0) {
        // errno is captured right after the failed command; a value of zero or less gives an empty
        // reason.
        const int error = errno;
        char reason[256] = "";
        // This is the GNU form of strerror_r, which returns a pointer to the text, and that
        // pointer need not be `reason`.
        const char* text = error > 0 ? strerror_r(error, reason, sizeof reason) : "";
        EventLogger::Error("Unable to Update Hardware Clock %s", text);
    }
    return true;
}

double SystemUtility::ReadCPUCoreTemperature(ConfigManager* config)
{
    // An empty cache means no file has been chosen yet; a configured empty value also falls back
    // to the default.
    if (m_temperatureFile.empty()) {
        if (config) {
            m_temperatureFile = config->GetStringValue(Section::cSettings, Key::cTemperatureFile);
        }
        if (m_temperatureFile.empty()) {
            m_temperatureFile = DEFAULT_TEMPERATURE_FILE;
        }
    }

    std::ifstream file(SystemPaths::Resolve(m_temperatureFile));
    if (!file.is_open()) {
        return 0.0;
    }
    std::string line;
    std::getline(file, line);
    // An empty first line, as in an empty file, reads as 0 without an Error line.
    if (line.empty()) {
        return 0.0;
    }

    errno = 0;
    char* end = nullptr;
    const long milliDegrees = std::strtol(line.c_str(), &end, 10);
    // Rejects a line with no leading digits, a value out of long's range, or one outside int. Text
    // after the number is ignored.
    if (end == line.c_str() || errno == ERANGE || milliDegrees < INT_MIN || milliDegrees > INT_MAX) {
        EventLogger::Error("Failed to read Temperature File");
        return 0.0;
    }
    // Millidegrees to degrees: 45500 gives 45.5.
    return milliDegrees / 1000.0;
}

void SystemUtility::ForgetTemperatureFile()
{
    m_temperatureFile.clear();
}
