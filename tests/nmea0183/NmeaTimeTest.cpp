/*
 * Checks that NmeaTime turns an NMEA date and time into seconds since the Unix epoch counted in
 * UTC, whatever time zone the process has, and that it returns NaN for fields out of range. It
 * also checks that NmeaTimeNow fills the fields from an installed fake clock in UTC and that
 * NmeaZeroTime clears them. Time zones and the clock are swapped through scoped helper objects
 * held for the length of each case.
 */
#include "nmea0183/NmeaTime.h"

#include "core/UtcTime.h"

#include "support/FakeClock.h"
#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Gives the local hour at epoch 0; a zone west of UTC gives a nonzero hour (New York gives 19, the
// evening before), which proves the zone took effect.
int LocalHourAtEpoch()
{
    const time_t epoch = 0;
    struct tm local {};
    localtime_r(&epoch, &local);
    return local.tm_hour;
}

TEST(NmeaTimeTest, GetTimeFromNMEA_IsUtcWhateverTheZone)
{
    // The hundredths (71) do not reach the result: the expected value is a whole second.
    const _nmeaTIME time{2004, 3, 11, 16, 0, 12, 71};
    // A zone name and a POSIX TZ rule string are both tried, so the result must not depend on how
    // the zone was given.
    for (const char* zone : {"UTC", "America/New_York", "EST5EDT,M3.2.0,M11.1.0"}) {
        const ScopedTimeZone scoped(zone);
        if (std::string(zone) != "UTC") {
            // The zone really is in force, so a local-time conversion would differ.
            ASSERT_NE(LocalHourAtEpoch(), 0) << zone;
        }
        EXPECT_EQ(NmeaTime::GetTimeFromNMEA(time), 1079020812.0) << zone;
    }
}

TEST(NmeaTimeTest, GetTimeFromNMEA_CountsLeapDaysAndTheLeapSecond)
{
    EXPECT_EQ(NmeaTime::GetTimeFromNMEA({1970, 1, 1, 0, 0, 0, 0}), 0.0);
    // 2024 is a leap year, so February 29 exists and counts as a full day.
    EXPECT_EQ(NmeaTime::GetTimeFromNMEA({2024, 2, 29, 23, 59, 59, 0}), 1709251199.0);
    // 2000 is divisible by 400 and so is a leap year, unlike other century years.
    EXPECT_EQ(NmeaTime::GetTimeFromNMEA({2000, 3, 1, 0, 0, 0, 0}), 951868800.0);
    // Second 60 is accepted and lands on the same count as 2017-01-01 00:00:00.
    EXPECT_EQ(NmeaTime::GetTimeFromNMEA({2016, 12, 31, 23, 59, 60, 0}), 1483228800.0);
}

TEST(NmeaTimeTest, GetTimeFromNMEA_RefusesFieldsOutOfRange)
{
    // Each case breaks one rule: month 13 or 0, day 0 or 32, hour 24 or -1, minute 60, second 61
    // (60 is allowed), or a date before the epoch.
    const _nmeaTIME cases[] = {
        {2004, 13, 11, 16, 0, 12, 0}, {2004, 0, 11, 16, 0, 12, 0},  {2004, 3, 0, 16, 0, 12, 0},
        {2004, 3, 32, 16, 0, 12, 0},  {2004, 3, 11, 24, 0, 12, 0},  {2004, 3, 11, -1, 0, 12, 0},
        {2004, 3, 11, 16, 60, 12, 0}, {2004, 3, 11, 16, 0, 61, 0},  {1969, 12, 31, 23, 59, 59, 0},
    };
    for (const auto& time : cases) {
        EXPECT_TRUE(std::isnan(NmeaTime::GetTimeFromNMEA(time)))
            << time.year << "-" << time.month << "-" << time.day << " " << time.hour << ":" << time.minute << ":"
            << time.second;
    }
}

TEST(NmeaTimeTest, NmeaTimeNow_ReadsTheClockInUtc)
{
    FakeClock clock(Utc(2024, 2, 29, 23, 59, 58, 990));
    const ScopedFakeClock installed(clock);
    const ScopedTimeZone zone("America/New_York");
    _nmeaTIME now{};
    // Preset to 55 so that the expected 0 shows NmeaTimeNow overwrites the hundredths rather than
    // leaving them.
    now.hundredths = 55;
    NmeaTime::NmeaTimeNow(&now);
    EXPECT_EQ(now.year, 2024);
    EXPECT_EQ(now.month, 2);
    EXPECT_EQ(now.day, 29);
    // In New York this instant is 18:59 local, so 23 proves the fields are taken in UTC.
    EXPECT_EQ(now.hour, 23);
    EXPECT_EQ(now.minute, 59);
    EXPECT_EQ(now.second, 58);
    EXPECT_EQ(now.hundredths, 0);

    NmeaTime::NmeaZeroTime(&now);
    for (const int32_t field : {now.year, now.month, now.day, now.hour, now.minute, now.second, now.hundredths}) {
        EXPECT_EQ(field, 0);
    }
}

}  // namespace
