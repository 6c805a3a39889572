#pragma once
#include "core/Angle.h"

#include <cstdint>
#include <limits>

// One set of masthead-unit readings on its way through the correction chain:
// raw phases, the measured wind and what the offset and heel correction made
// of it. Plain record; speeds in m/s.
struct MeasuredWindData {
    static constexpr double cUnset = std::numeric_limits<double>::quiet_NaN();

    // ADC counts of the vane's three phases and of the unit's supply.
    int32_t redPhase = 0;
    int32_t greenPhase = 0;
    int32_t bluePhase = 0;
    int32_t supply = 0;
    Angle correctedAngle;                 // (-180, 180]
    double correctedSpeed = cUnset;       // m/s
    Angle heelAngleCorrection;            // corrected minus measured angle, (-180, 180]
    double heelSpeedCorrection = 0.0;     // corrected minus measured speed, m/s
    Angle measuredAngle;                  // raw vane angle; the offset is added in the chain
    double measuredSpeed = cUnset;        // m/s
    double pulseFrequency = cUnset;       // Hz; 0 switches the masthead speed offset off
};
