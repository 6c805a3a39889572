#pragma once
#include <cstdint>

// The service's time base: Universal Time as the system clock corrected by the
// offset learnt from the chosen time source, and local time as UT plus a
// whole-hour offset.
//
// Threads: any thread may read; UpdateSystemTimeDelta is driven by the
// steering scheduler's system-time task.
class TimeSync {
public:
    // Nanoseconds since 1970: UT plus the local offset.
    virtual int64_t GetLocalTime() = 0;
    // Milliseconds of UT minus system clock; 0 without a time source.
    virtual int64_t GetSystemTimeOffset() = 0;
    // Local offset in whole hours.
    virtual int GetTimezoneOffset() = 0;
    // Nanoseconds since 1970: the system clock plus the learnt offset.
    virtual int64_t GetUTCTime() = 0;
    // Averages the time source's recent samples and adopts a new offset when
    // they agree; nothing without a source.
    virtual void UpdateSystemTimeDelta() = 0;

protected:
    // Never deleted through this interface.
    ~TimeSync() = default;
};
