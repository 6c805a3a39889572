/*
 * Checks the time helpers that turn second, millisecond and decimal-second counts into time-of-day
 * and date texts, and the members that read the current instant. Every test runs under a fixture
 * that sets a local zone far from UTC, so a result built from local time rather than UTC would
 * fail. Tests that read the current time build a FakeClock at a fixed UTC instant and install it
 * with ScopedFakeClock before any call. Their expected values are worked out from that instant,
 * not read from the real clock.
 */
#include "core/TimeUtility.h"

#include "core/UtcTime.h"
#include "support/FakeClock.h"
#include "support/ScopedTimeZone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A local zone far from UTC, so a stray local-time conversion shows.
class TimeUtilityTest : public ::testing::Test {
private:
    // Held as a member so the zone is in force for the whole body of every test using this
    // fixture.
    ScopedTimeZone m_zone{"XYZ-9:30"};
};

// 90061 is 86400 + 3661, so it reads 01:01:01: the count is reduced to one day before it is split.
// 86400 itself reads as midnight.
TEST_F(TimeUtilityTest, TimeOfDayTextsFromSeconds)
{
    const struct {
        int seconds;
        const char* text;
    } cases[] = {
        {90061, "01:01:01"},
        {86400, "00:00:00"},
        {0, "00:00:00"},
        {86399, "23:59:59"},
        {45296, "12:34:56"},
    };
    for (const auto& c : cases) {
        // The seconds are streamed so a failure names its case.
        EXPECT_EQ(TimeUtility::GetTimeString(c.seconds), c.text) << c.seconds;
    }
}

// 90000000 ms is 25 hours and wraps to 01:00:00.000. 4102444800000 ms is exactly 47482 days, so
// adding 3723004 ms (1 h 2 min 3 s 4 ms) leaves only that remainder.
TEST_F(TimeUtilityTest, TimeOfDayTextsFromMilliseconds)
{
    const struct {
        int64_t milliseconds;
        const char* text;
    } cases[] = {
        {45296789, "12:34:56.789"},
        {5, "00:00:00.005"},
        {90000000, "01:00:00.000"},
        {86399999, "23:59:59.999"},
        // An epoch time stamp past 2038 reduces to its time of day.
        {int64_t{4102444800000} + 3723004, "01:02:03.004"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeUtility::GetTimeString_ms(c.milliseconds), c.text) << c.milliseconds;
    }
}

// This is the double overload of GetTimeString_ms. 3661.25 splits into 01:01:01 and 250 ms.
// 4102444800 exceeds INT_MAX, so the value must not pass through a 32-bit int.
TEST_F(TimeUtilityTest, TimeOfDayTextsFromDecimalSeconds)
{
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {3661.25, "01:01:01.250"},
        {0.0, "00:00:00.000"},
        {59.5, "00:00:59.500"},
        // Epoch seconds beyond the range of a 32-bit int (2100-01-01 01:02:03.5).
        {4102444800.0 + 3723.5, "01:02:03.500"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TimeUtility::GetTimeString_ms(c.seconds), c.text) << c.seconds;
    }
}

TEST_F(TimeUtilityTest, ClockMembersReadTheInstalledClock)
{
    // 2026-12-05 09:05:03.250 UTC is epoch second 1796461503 plus 250 ms, which is the epochMs
    // below.
    FakeClock clock(Utc(2026, 12, 5, 9, 5, 3, 250));
    ScopedFakeClock installed(clock);
    const int64_t epochMs = int64_t{1796461503} * 1000 + 250;

    EXPECT_EQ(TimeUtility::CurrentTimestampMilliseconds(), epochMs);
    EXPECT_EQ(TimeUtility::CurrentTimestampSeconds(), epochMs / 1000);
    EXPECT_DOUBLE_EQ(TimeUtility::CurrentTimestampDecimalSeconds(), epochMs / 1000.0);
    EXPECT_EQ(TimeUtility::CurrentTimestampSinceMidnightMilliseconds(), (9 * 3600 + 5 * 60 + 3) * 1000 + 250);
    EXPECT_EQ(TimeUtility::CurrentTimestampSinceMidnightSeconds(), 9 * 3600 + 5 * 60 + 3);
    // 9 h 5 min 3 s is 32703 s, plus the 0.25 s fraction.
    EXPECT_DOUBLE_EQ(TimeUtility::CurrentTimestampSinceMidnightDecimalSeconds(), 32703.25);
    // The argument is a millisecond offset added to the current epoch seconds, so 1500 adds 1.5.
    EXPECT_DOUBLE_EQ(TimeUtility::CurrentUTTimeOfDay(0), epochMs / 1000.0);
    EXPECT_DOUBLE_EQ(TimeUtility::CurrentUTTimeOfDay(1500), epochMs / 1000.0 + 1.5);
    // Integer division counts whole days only. The overload on the next line takes seconds: 3 days
    // plus 5 s gives 3.
    EXPECT_EQ(TimeUtility::GetDaysSinceEpoch(), epochMs / 86400000);
    EXPECT_EQ(TimeUtility::GetDaysSinceEpoch(int64_t{86400} * 3 + 5), 3);
    EXPECT_EQ(TimeUtility::GetEventLogTimeString(), "09:05:03");
    // File dates are day_month_year with a two-digit day and month.
    EXPECT_EQ(TimeUtility::GetFileDateString(), "05_12_2026");
    EXPECT_EQ(TimeUtility::GetDateString("%Y-%m-%d %H:%M:%S"), "2026-12-05 09:05:03");
}

TEST_F(TimeUtilityTest, DatesAreUtcAndFilledToWidth)
{
    const struct {
        Clock::SystemTime now;
        const char* fileDate;
        double decimalYearMonth;
    } cases[] = {
        {Utc(2026, 12, 5, 23, 0, 0), "05_12_2026", 2027.0},
        {Utc(2027, 1, 1, 0, 0, 0), "01_01_2027", 2027.0 + 1 / 12.0},
        {Utc(2026, 1, 31, 12, 0, 0), "31_01_2026", 2026.0 + 1 / 12.0},
        // Past the 32-bit time_t limit.
        {Utc(2040, 2, 29, 6, 0, 0), "29_02_2040", 2040.0 + 2 / 12.0},
    };
    for (const auto& c : cases) {
        FakeClock clock(c.now);
        ScopedFakeClock installed(clock);
        EXPECT_EQ(TimeUtility::GetFileDateString(), c.fileDate);
        // The decimal year-month is year + month/12, with the month counted from 1. December 2026
        // gives 2026 + 12/12 = 2027.0, the same value as January 2027's year alone.
        EXPECT_DOUBLE_EQ(TimeUtility::CurrentDecimalYearMonth(), c.decimalYearMonth) << c.fileDate;
    }
}

TEST_F(TimeUtilityTest, UtDayAndDateTakeTheOffset)
{
    FakeClock clock(Utc(2026, 12, 5, 23, 59, 59, 500));
    ScopedFakeClock installed(clock);
    // 23:59:59.500 plus 1000 ms crosses into the 6th. Five days back from the 5th lands on
    // November 30.
    EXPECT_EQ(TimeUtility::CurrentUTDay(0), 5);
    EXPECT_EQ(TimeUtility::CurrentUTDay(1000), 6);
    EXPECT_EQ(TimeUtility::CurrentUTDay(-int64_t{86400} * 1000 * 5), 30);

    int day = 0;
    int month = 0;
    int year = 0;
    TimeUtility::GetUTCDate(0, day, month, year);
    EXPECT_EQ((std::tuple<int, int, int>(day, month, year)), (std::tuple<int, int, int>(5, 12, 2026)));
    // Rolls over into the next year.
    TimeUtility::GetUTCDate(int64_t{27} * 86400 * 1000 + 500, day, month, year);
    EXPECT_EQ((std::tuple<int, int, int>(day, month, year)), (std::tuple<int, int, int>(2, 1, 2027)));
    // From 2026-12-05 23:59:59.500, 27 days reaches 2027-01-01 23:59:59.500. The extra 500 ms
    // reaches midnight of the 2nd, but 499 ms stays on the 1st.
    TimeUtility::GetUTCDate(int64_t{27} * 86400 * 1000 + 499, day, month, year);
    EXPECT_EQ((std::tuple<int, int, int>(day, month, year)), (std::tuple<int, int, int>(1, 1, 2027)));
}

TEST_F(TimeUtilityTest, ConvertDaysSinceEpochGivesUtcBrokenDownTime)
{
    struct tm* date = nullptr;
    // Day 1 plus 3600 s is 1970-01-02 01:00. The result comes back through the pointer argument.
    TimeUtility::ConvertDaysSinceEpoch(1, 3600, &date);
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->tm_year + 1900, 1970);
    EXPECT_EQ(date->tm_mon + 1, 1);
    EXPECT_EQ(date->tm_mday, 2);
    EXPECT_EQ(date->tm_hour, 1);
    EXPECT_EQ(date->tm_min, 0);

    // 2100-01-01: beyond a signed 32-bit count, still inside the unsigned one.
    TimeUtility::ConvertDaysSinceEpoch(47482, 0, &date);
    ASSERT_NE(date, nullptr);
    EXPECT_EQ(date->tm_year + 1900, 2100);
    EXPECT_EQ(date->tm_mday, 1);
}

TEST_F(TimeUtilityTest, DateStringOfGivenSecondsAndOverlongPattern)
{
    EXPECT_EQ(TimeUtility::GetDateString(int64_t{0}, "%d/%m/%Y %H:%M"), "01/01/1970 00:00");
    EXPECT_EQ(TimeUtility::GetDateString(int64_t{4102444800}, "%Y-%m-%d"), "2100-01-01");
    // 63 characters fit with the terminating NUL; 64 do not.
    EXPECT_EQ(TimeUtility::GetDateString(int64_t{0}, std::string(63, 'x')), std::string(63, 'x'));
    EXPECT_EQ(TimeUtility::GetDateString(int64_t{0}, std::string(64, 'x')), "");
    // Expanding %Y to four digits gives 64 characters, one too many for the text plus NUL. The
    // check is on the formatted length, not on the pattern's length.
    EXPECT_EQ(TimeUtility::GetDateString(int64_t{0}, std::string(60, 'x') + "%Y"), "");
}

TEST_F(TimeUtilityTest, SteadyTimePointShownAsUtcTimeOfDay)
{
    FakeClock clock(Utc(2026, 12, 5, 23, 59, 59, 900));
    ScopedFakeClock installed(clock);
    // 1500 ms before a now of 23:59:59.900 is 23:59:58.400 UTC.
    const Clock::SteadyTime earlier = Clock::Steady() - milliseconds(1500);
    EXPECT_EQ(TimeUtility::GetTimeStringFromSteadyClock(earlier), "23:59:58.400");
    clock.Advance(milliseconds(200));
    // After Advance, the steady now maps to 00:00:00.100, so the steady-to-UTC mapping follows the
    // fake clock's advance across midnight.
    EXPECT_EQ(TimeUtility::GetTimeStringFromSteadyClock(Clock::Steady()), "00:00:00.100");
}

}  // namespace
