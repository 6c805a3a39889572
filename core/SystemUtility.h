#pragma once
#include <cstdint>
#include <string>

class ConfigManager;

// How the service touches the host computer: file existence, the main board's
// name, the processor temperature and the system and hardware clocks.
//
// Fixed /sys paths pass through SystemPaths; clock commands run through
// CommandRunner with a fixed argument vector, never a shell.
//
// Threads: any. The cached temperature file path is filled without a lock;
// only the maintenance thread reads the temperature.
class SystemUtility {
public:
    // True when stat can examine the path (symbolic links followed).
    static bool IsFileExists(std::string path);
    // First line of the board-name file; empty when it cannot be opened.
    static std::string ReadBaseboardName();
    // Sets the system clock, then the hardware clock. False when the system
    // clock was not set (value refused or command failed); a hardware-clock
    // failure is logged but still counts as success.
    static bool SetSystemDateTime(uint64_t seconds);
    // Degrees Celsius; 0 when the file cannot be read or holds no number.
    // The file is chosen on the first call and kept for the process.
    static double ReadCPUCoreTemperature(ConfigManager* config);

    // Seconds range accepted by SetSystemDateTime: 2000-01-01 up to, not
    // including, 2100-01-01 UT. Anything else would be a corrupt request.
    static constexpr uint64_t cEarliestSettableSeconds = 946684800ULL;
    static constexpr uint64_t cLatestSettableSeconds = 4102444800ULL;

    // Tests only: forget the chosen temperature file.
    static void ForgetTemperatureFile();

private:
    static std::string m_temperatureFile;
};
