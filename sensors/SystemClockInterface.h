#pragma once
#include "sensors/ClockInterface.h"

// The process's time of day, read through the clock seam (core/Clock.h), so
// tests drive it with a fake clock. Stateless: any thread.
class SystemClockInterface : public ClockInterface {
public:
    int64_t CurrentMillisecondsSinceMidnight() const override;
};
