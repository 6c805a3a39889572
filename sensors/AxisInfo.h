#pragma once
#include "core/BoxCarFilter.h"

#include <cstdint>
#include <memory>

// One axis of the motion sensor on the pilot interface board: the latest raw
// readings and their moving averages. Bus thread only.
struct AxisInfo {
    static constexpr std::size_t cAccelerometerWindow = 10;
    // Samples, not time: the board sets the rate.
    static constexpr std::size_t cGyroWindow = 1200;

    int16_t accelerometerRaw = 0;
    int16_t gyroRaw = 0;
    // Added to the averaged accelerometer count.
    int32_t accelerometerOffset = 0;
    std::unique_ptr<BoxCarFilter<short>> accelerometerWindow =
        std::make_unique<BoxCarFilter<short>>(cAccelerometerWindow);
    // The running bias estimate of the gyro.
    std::unique_ptr<BoxCarFilter<double>> gyroWindow = std::make_unique<BoxCarFilter<double>>(cGyroWindow);
};
