/*
 * Supplies the process-wide clock: a real clock backed by the std::chrono steady and system clocks
 * is the default, and Set swaps in another through an atomic pointer.
 */
#include "core/Clock.h"

#include <atomic>

namespace {
class RealClock final : public Clock {
public:
    SteadyTime SteadyNow() const override { return std::chrono::steady_clock::now(); }
    SystemTime SystemNow() const override { return std::chrono::system_clock::now(); }
};

const RealClock realClock;
std::atomic<const Clock*> installed{&realClock};
}  // namespace

const Clock& Clock::Get()
{
    return *installed.load(std::memory_order_acquire);
}

void Clock::Set(const Clock* clock)
{
    // A null argument reinstalls the real clock, so Get never dereferences null.
    installed.store(clock ? clock : &realClock, std::memory_order_release);
}
