#pragma once
#include "core/Angle.h"

#include <limits>

// The record the wind task hands to WindData::CalculateWindData. Nothing is
// computed into it: it exists so the task's call keeps its shape.
struct CalculatedWindData {
    static constexpr double cUnset = std::numeric_limits<double>::quiet_NaN();

    Angle apparentAngle;
    double apparentSpeed = cUnset;
    Angle trueAngle;
    double trueSpeed = cUnset;
    Angle trueDirection;
};
