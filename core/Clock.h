#pragma once
#include <chrono>

// The process's source of time. Everything that measures ages, periods or
// dates asks this seam instead of the std clocks, so tests can drive time.
// Production uses std::chrono::steady_clock and system_clock.
// Any thread may call Get(); Set() is for tests, before the code under test runs.
class Clock {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using SystemTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual SteadyTime SteadyNow() const = 0;
    virtual SystemTime SystemNow() const = 0;

    static const Clock& Get();
    // nullptr restores the real clocks; the clock must outlive its use.
    static void Set(const Clock* clock);

    // Shorthands on the installed clock.
    static SteadyTime Steady() { return Get().SteadyNow(); }
    static SystemTime System() { return Get().SystemNow(); }
    static long long SteadyNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady().time_since_epoch()).count();
    }
    static long long SystemNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(System().time_since_epoch()).count();
    }
    static long long SystemMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(System().time_since_epoch()).count();
    }
};
