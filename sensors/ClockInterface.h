#pragma once
#include <cstdint>

// Time of day as the pulse counters need it, so a counter can be built over
// another clock.
class ClockInterface {
public:
    virtual ~ClockInterface() = default;
    // Milliseconds since UT midnight.
    virtual int64_t CurrentMillisecondsSinceMidnight() const = 0;
};
