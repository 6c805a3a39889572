#pragma once
#include "core/TimeSync.h"

#include <cstdint>

// A time base that only answers a fixed UT offset; every time it gives is 0.
class FixedOffsetTimeSync final : public TimeSync {
public:
    explicit FixedOffsetTimeSync(int64_t offset = 0) : offsetMs(offset) {}

    int64_t GetLocalTime() override { return 0; }
    int64_t GetSystemTimeOffset() override { return offsetMs; }
    int GetTimezoneOffset() override { return 0; }
    int64_t GetUTCTime() override { return 0; }
    void UpdateSystemTimeDelta() override {}

    int64_t offsetMs;
};
