#pragma once
#include <cstdint>

// The time carried by parsed sentences, as the sentence gives it (UTC).
struct _nmeaTIME {
    int32_t year;        // four digits
    int32_t month;       // 1-12
    int32_t day;         // 1-31
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t hundredths;
};

// Conversions of the sentence time record. Static and stateless: any thread.
class NmeaTime {
public:
    // The current UTC date and time from the clock seam, hundredths 0.
    static void NmeaTimeNow(_nmeaTIME* time);
    static void NmeaZeroTime(_nmeaTIME* time);
    // Seconds since 1970-01-01 UTC; hundredths are ignored. Independent of
    // the process's time zone. NaN unless IsValid.
    static double GetTimeFromNMEA(_nmeaTIME time);
    // Month 1-12, day 1-31, hour 0-23, minute 0-59, second 0-60 (a leap
    // second), year 1970 or later.
    static bool IsValid(const _nmeaTIME& time);
    // Hour 0-23, minute 0-59, second 0-60.
    static bool IsValidTimeOfDay(const _nmeaTIME& time);
};
