#pragma once
#include <cmath>

// Full normalisation of degrees, however many turns away they are (the
// wrapping of Angle goes round once only). NaN and infinities give NaN.

// Into [0, 360).
inline double DegreesIn360(double degrees)
{
    if (!std::isfinite(degrees)) {
        return std::nan("");
    }
    double wrapped = std::fmod(degrees, 360.0);
    if (wrapped < 0.0) {
        wrapped += 360.0;
    }
    // A tiny negative remainder plus 360 rounds to 360.
    return wrapped >= 360.0 ? 0.0 : wrapped;
}

// Into (-180, 180], the half turn at +180, by one remainder without passing
// through [0, 360): exact, and a tiny negative value stays itself rather than
// rounding to 0.
inline double DegreesIn180(double degrees)
{
    const double reduced = std::fmod(degrees, 360.0);
    if (reduced > 180.0) {
        return reduced - 360.0;
    }
    return reduced <= -180.0 ? reduced + 360.0 : reduced;
}
