/*
 * Passes the time of day straight through to the time utility.
 */
#include "sensors/SystemClockInterface.h"

#include "core/TimeUtility.h"

int64_t SystemClockInterface::CurrentMillisecondsSinceMidnight() const
{
    return TimeUtility::CurrentTimestampSinceMidnightMilliseconds();
}
