#pragma once
#include "core/Clock.h"

#include <chrono>
#include <ctime>

// A UTC date and time as the system clock gives it.
inline Clock::SystemTime Utc(int year, int month, int day, int hour, int minute, int second, int millis = 0)
{
    struct tm date {};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    date.tm_sec = second;
    return Clock::SystemTime(std::chrono::seconds(timegm(&date))) + std::chrono::milliseconds(millis);
}
