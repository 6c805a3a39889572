#pragma once
#include <cmath>

// Reductions of any finite number of degrees, however many turns off; Angle
// wraps only once. NaN and infinities give NaN.
namespace AngleReduction {
// Into [0, 360).
inline double To360(double degrees)
{
    double reduced = std::fmod(degrees, 360.0);
    if (reduced < 0.0) {
        reduced += 360.0;
    }
    // A tiny negative remainder plus 360 rounds to 360.
    return reduced >= 360.0 ? 0.0 : reduced;
}

// Into (-180, 180].
inline double To180(double degrees)
{
    const double reduced = To360(degrees);
    return reduced > 180.0 ? reduced - 360.0 : reduced;
}
}  // namespace AngleReduction
