#pragma once
#include "core/Angle.h"

#include <cmath>
#include <cstdint>

// The position record: filled by the position module's GetPosition for the
// calculation engine's position task. A plain value on the task's stack.
struct LatLongDistributionData {
    double latitude = NAN;  // degrees, north positive
    char latitudeHemisphere = 'N';
    double longitude = NAN;  // degrees, east positive
    char longitudeHemisphere = 'E';
    int fixTime = 0;
    // Neither filled by the position module nor read by the position task.
    int64_t reservedInteger = 0;
    double reservedValue = NAN;
    Angle reservedAngle;
    int integrity = -1;
    int satellites = -1;
};
