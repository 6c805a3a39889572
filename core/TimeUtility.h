#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

// Clock readings, day numbers and the fixed date/time texts of logs, file
// names and pages. All UTC; every member reads the clock seam (Clock.h).
// Stateless: any thread. ConvertDaysSinceEpoch hands back gmtime's shared
// storage, which the caller copies at once.
class TimeUtility {
public:
    static int64_t CurrentTimestampMilliseconds();
    static int64_t CurrentTimestampSeconds();
    static double CurrentTimestampDecimalSeconds();
    static int64_t CurrentTimestampSinceMidnightMilliseconds();
    static int64_t CurrentTimestampSinceMidnightSeconds();
    static double CurrentTimestampSinceMidnightDecimalSeconds();
    static int CurrentUTDay(int64_t offsetMs = 0);
    static double CurrentUTTimeOfDay(int64_t offsetMs = 0);
    static double CurrentDecimalYearMonth();
    static int64_t GetDaysSinceEpoch();
    static int64_t GetDaysSinceEpoch(int64_t seconds);
    static void GetUTCDate(int64_t offsetMs, int& day, int& month, int& year);
    static void ConvertDaysSinceEpoch(uint16_t days, uint32_t seconds, struct tm** out);
    static std::string GetDateString(const std::string& format);
    static std::string GetDateString(int64_t seconds, const std::string& format);
    static std::string GetTimeString(int seconds);
    static std::string GetTimeString_ms(int64_t milliseconds);
    static std::string GetTimeString_ms(double seconds);
    static std::string GetEventLogTimeString();
    static std::string GetFileDateString();
    // The same texts for a moment given in seconds since the epoch.
    static std::string GetEventLogTimeString(int64_t seconds);
    static std::string GetFileDateString(int64_t seconds);
    static std::string GetTimeStringFromSteadyClock(std::chrono::steady_clock::time_point timePoint);
};
