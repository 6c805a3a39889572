/*
 * Reads the system clock through the Clock seam and turns seconds or milliseconds since 1970 into
 * UTC calendar fields and fixed-width texts. Calendar fields come from BrokenDownUtc, which fills
 * a local struct with gmtime_r, except in ConvertDaysSinceEpoch, which returns gmtime's result.
 * Time-of-day texts reduce their input by division and modulo, so epoch times and times since
 * midnight both give the hour of the UTC day.
 */
#include "core/TimeUtility.h"

#include "core/Clock.h"

#include <cstdio>
#include <cstring>

namespace {
std::string TimeOfDay(int64_t hours, int64_t minutes, int64_t seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(seconds));
    return text;
}

std::string TimeOfDayMs(int64_t hours, int64_t minutes, int64_t seconds, int64_t milliseconds)
{
    char text[80];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(hours),
                  static_cast<long long>(minutes), static_cast<long long>(seconds),
                  static_cast<long long>(milliseconds));
    return text;
}

struct tm BrokenDownUtc(int64_t seconds)
{
    // Zero-initialised, so if gmtime_r fails every field is left at zero.
    struct tm result {};
    const time_t t = static_cast<time_t>(seconds);
    gmtime_r(&t, &result);
    return result;
}
}  // namespace

int64_t TimeUtility::CurrentTimestampMilliseconds()
{
    return Clock::SystemNs() / 1000000;
}

int64_t TimeUtility::CurrentTimestampSeconds()
{
    return Clock::SystemNs() / 1000000000;
}

double TimeUtility::CurrentTimestampDecimalSeconds()
{
    return CurrentTimestampMilliseconds() / 1000.0;
}

int64_t TimeUtility::CurrentTimestampSinceMidnightMilliseconds()
{
    // Example: 90,000,000 ms reduces to 3,600,000, which is 01:00 UTC.
    return CurrentTimestampMilliseconds() % 86400000;
}

int64_t TimeUtility::CurrentTimestampSinceMidnightSeconds()
{
    return CurrentTimestampSeconds() % 86400;
}

double TimeUtility::CurrentTimestampSinceMidnightDecimalSeconds()
{
    return (CurrentTimestampMilliseconds() % 86400000) / 1000.0;
}

int TimeUtility::CurrentUTDay(int64_t offsetMs)
{
    // The offset gives the day of the corrected UT; the result is the day of the month, 1 to 31,
    // not a day count.
    const int64_t seconds = (Clock::SystemNs() + offsetMs * 1000000) / 1000000000;
    return BrokenDownUtc(seconds).tm_mday;
}

double TimeUtility::CurrentUTTimeOfDay(int64_t offsetMs)
{
    // The whole corrected time in seconds since 1970, e.g. an offset of 500 ms adds 0.5; nothing
    // reduces it to the day.
    return offsetMs / 1000.0 + CurrentTimestampMilliseconds() / 1000.0;
}

double TimeUtility::CurrentDecimalYearMonth()
{
    const struct tm now = BrokenDownUtc(CurrentTimestampSeconds());
    // The month adds twelfths to the year: month 6 adds 0.5.
    return (now.tm_year + 1900) + (now.tm_mon + 1) / 12.0;
}

int64_t TimeUtility::GetDaysSinceEpoch()
{
    // Whole days: 86,400,000,000,000 ns per day, truncated.
    return Clock::SystemNs() / 86400000000000LL;
}

int64_t TimeUtility::GetDaysSinceEpoch(int64_t seconds)
{
    return seconds / 86400;
}

void TimeUtility::GetUTCDate(int64_t offsetMs, int& day, int& month, int& year)
{
    // Summed in double, then truncated toward zero to whole seconds.
    const int64_t seconds =
        static_cast<int64_t>(CurrentTimestampMilliseconds() / 1000.0 + offsetMs / 1000.0);
    const struct tm date = BrokenDownUtc(seconds);
    day = date.tm_mday;
    month = date.tm_mon + 1;
    year = date.tm_year + 1900;
}

void TimeUtility::ConvertDaysSinceEpoch(uint16_t days, uint32_t seconds, struct tm** out)
{
    // Unsigned 32-bit on purpose: the protocols carry it that way (to 2106).
    const uint32_t instant = static_cast<uint32_t>(days) * 86400u + seconds;
    const time_t t = static_cast<time_t>(instant);
    *out = gmtime(&t);
}

std::string TimeUtility::GetDateString(const std::string& format)
{
    return GetDateString(CurrentTimestampSeconds(), format);
}

std::string TimeUtility::GetDateString(int64_t seconds, const std::string& format)
{
    const struct tm date = BrokenDownUtc(seconds);
    char buffer[64];
    std::memset(buffer, 0, sizeof buffer);
    // strftime gives 0 when the text and its terminator do not fit 64 bytes or the text is empty;
    // both give an empty string.
    if (std::strftime(buffer, sizeof buffer, format.c_str(), &date) == 0) {
        return std::string();
    }
    return buffer;
}

std::string TimeUtility::GetTimeString(int seconds)
{
    // Example: 90061 s gives hour 25 mod 24 = 1, minute 1, second 1, "01:01:01".
    return TimeOfDay((seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
}

std::string TimeUtility::GetTimeString_ms(int64_t milliseconds)
{
    // Example: 3,723,456 ms gives "01:02:03.456".
    return TimeOfDayMs((milliseconds / 3600000) % 24, (milliseconds / 60000) % 60,
                       (milliseconds / 1000) % 60, milliseconds % 1000);
}

std::string TimeUtility::GetTimeString_ms(double seconds)
{
    // 64-bit truncation: epoch seconds outgrow an int in 2038.
    const int64_t whole = static_cast<int64_t>(seconds) % 60;
    // Each part is truncated on its own: 3723.5 s gives 01:02:03.500.
    const int64_t minutes = static_cast<int64_t>(seconds / 60.0) % 60;
    const int64_t hours = static_cast<int64_t>(seconds / 3600.0) % 24;
    const int64_t milliseconds = static_cast<int64_t>(seconds * 1000.0) % 1000;
    return TimeOfDayMs(hours, minutes, whole, milliseconds);
}

std::string TimeUtility::GetEventLogTimeString()
{
    // The millisecond reading is divided in double and truncated to whole seconds.
    return GetEventLogTimeString(static_cast<int64_t>(CurrentTimestampMilliseconds() / 1000.0));
}

std::string TimeUtility::GetEventLogTimeString(int64_t seconds)
{
    return TimeOfDay((seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
}

std::string TimeUtility::GetFileDateString()
{
    return GetFileDateString(CurrentTimestampSeconds());
}

std::string TimeUtility::GetFileDateString(int64_t seconds)
{
    const struct tm date = BrokenDownUtc(seconds);
    char text[64];
    // Day, month and four-digit year, zero-padded and joined by underscores.
    std::snprintf(text, sizeof text, "%02d_%02d_%04d", date.tm_mday, date.tm_mon + 1,
                  date.tm_year + 1900);
    return text;
}

std::string TimeUtility::GetTimeStringFromSteadyClock(std::chrono::steady_clock::time_point timePoint)
{
    const int64_t ageNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::Steady() - timePoint).count();
    // Example: a point taken 2.5 s ago gives the system time now less 2,500,000,000 ns, shown to
    // the millisecond.
    const int64_t instantNs = Clock::SystemNs() - ageNs;
    return GetTimeString_ms(static_cast<int64_t>(instantNs / 1000000));
}
