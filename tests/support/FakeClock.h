/*
 * Gives tests a Clock whose steady and system readings are atomic nanosecond counts that change
 * only through Advance and SetSystem, so reads from other threads see whole values.
 * ScopedFakeClock installs a FakeClock through Clock::Set and sets null when it ends. Steady time
 * starts at one second, and system time starts at the constructor argument.
 */
#pragma once
#include "core/Clock.h"

#include <atomic>
#include <chrono>

// A clock that moves only when told. Install with ScopedFakeClock.
class FakeClock final : public Clock {
public:
    explicit FakeClock(SystemTime systemStart = SystemTime(std::chrono::seconds(1796083200)))  // 2026-12-01
        : m_steadyNs(1000000000LL), m_systemNs(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         systemStart.time_since_epoch())
                                         .count())
    {
    }
    SteadyTime SteadyNow() const override { return SteadyTime(std::chrono::nanoseconds(m_steadyNs.load())); }
    SystemTime SystemNow() const override
    {
        return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::nanoseconds(m_systemNs.load())));
    }
    // Moves both clocks forward together.
    void Advance(std::chrono::nanoseconds step)
    {
        m_steadyNs += step.count();
        m_systemNs += step.count();
    }
    // Moves only system time, so SystemNow may jump back while SteadyNow keeps its value.
    void SetSystem(SystemTime t)
    {
        m_systemNs = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    }

private:
    std::atomic<long long> m_steadyNs;
    std::atomic<long long> m_systemNs;
};

class ScopedFakeClock {
public:
    explicit ScopedFakeClock(const FakeClock& clock) { Clock::Set(&clock); }
    // Restores null, not any earlier clock, so nested scopes leave none installed.
    ~ScopedFakeClock() { Clock::Set(nullptr); }
    ScopedFakeClock(const ScopedFakeClock&) = delete;
    ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;
};
