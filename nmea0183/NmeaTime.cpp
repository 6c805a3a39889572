/*
 * Converts between the calendar fields of _nmeaTIME and whole seconds since 1970-01-01 UTC using
 * integer day arithmetic, with no time-zone lookup. NmeaTimeNow splits the clock's seconds into
 * days and time of day and turns days into a date with CivilFromDays. GetTimeFromNMEA validates a
 * record, then counts its days with DaysFromCivil and adds the time of day. The two helpers are
 * exact inverses.
 */
#include "nmea0183/NmeaTime.h"

#include "core/Clock.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace {
// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // Counting years from March puts February, and any leap day, at the end of the year, so the
    // month lengths before it never change. For 1970-01-01 the year becomes 1969, era 4, yearOfEra
    // 369, dayOfYear 306 and dayOfEra 135080. That gives 4*146097 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    // Subtracting 399 first makes the division round down for years before 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years holds 146097 days; 719468 is the day count from this scheme's origin to
    // 1970-01-01.
    return era * 146097 + dayOfEra - 719468;
}

// The inverse of DaysFromCivil.
void CivilFromDays(int64_t days, int32_t& year, int32_t& month, int32_t& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    // The corrections at 1460, 36524 and 146096 days remove the leap days, so the division by 365
    // gives the year inside the era.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int32_t>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int32_t>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // Month 1 or 2 belongs to the next calendar year, because the year counted here starts in
    // March.
    year = static_cast<int32_t>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}
}  // namespace

void NmeaTime::NmeaTimeNow(_nmeaTIME* time)
{
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::System().time_since_epoch()).count();
    int64_t days = seconds / 86400;
    // For a clock before 1970 the remainder is negative and is folded back into the day. For
    // example, -1 second gives day -1 at 86399 seconds, which is 1969-12-31 23:59:59.
    int64_t secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    CivilFromDays(days, time->year, time->month, time->day);
    time->hour = static_cast<int32_t>(secondOfDay / 3600);
    time->minute = static_cast<int32_t>(secondOfDay / 60 % 60);
    time->second = static_cast<int32_t>(secondOfDay % 60);
    time->hundredths = 0;
}

void NmeaTime::NmeaZeroTime(_nmeaTIME* time)
{
    *time = _nmeaTIME{0, 0, 0, 0, 0, 0, 0};
}

bool NmeaTime::IsValidTimeOfDay(const _nmeaTIME& time)
{
    return time.hour >= 0 && time.hour <= 23 && time.minute >= 0 && time.minute <= 59 && time.second >= 0 &&
           time.second <= 60;
}

bool NmeaTime::IsValid(const _nmeaTIME& time)
{
    return time.year >= 1970 && time.month >= 1 && time.month <= 12 && time.day >= 1 && time.day <= 31 &&
           IsValidTimeOfDay(time);
}

double NmeaTime::GetTimeFromNMEA(_nmeaTIME time)
{
    // Date arithmetic rather than mktime: mktime reads the fields in the local
    // zone and quietly carries fields that are out of range into the next unit.
    if (!IsValid(time)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const int64_t days = DaysFromCivil(time.year, time.month, time.day);
    // Day 1 of 1970-01-02 at 00:00:00 gives 86400. A second of 60 gives the same value as second 0
    // of the next minute.
    return static_cast<double>(days * 86400 + time.hour * 3600 + time.minute * 60 + time.second);
}
