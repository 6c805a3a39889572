#include "sensors/GNSS.h"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace {
// Degrees stay doubles throughout: no integer conversion that a corrupt
// value could overflow.
std::string DegreesAndMinutes(double value, double wholeDegrees, double minutes, bool latitude,
                              int minuteDecimals, int minuteWidth)
{
    if (!std::isfinite(value)) {
        return "n/a";
    }
    std::ostringstream text;
    text << std::fixed << std::setfill('0') << std::setprecision(0) << std::setw(latitude ? 2 : 3)
         << std::fabs(wholeDegrees) << "&deg;" << std::setprecision(minuteDecimals) << std::setw(minuteWidth)
         << std::fabs(minutes);
    if (latitude) {
        text << (value < 0 ? 'S' : 'N');
    } else {
        text << (value < 0 ? 'W' : 'E');
    }
    return text.str();
}
}  // namespace

std::string GNSS::ToString(double degrees, bool latitude)
{
    const double whole = std::trunc(degrees);
    return DegreesAndMinutes(degrees, whole, (degrees - whole) * 60.0, latitude, 3, 8);
}

std::string GNSS::ToNMEAString(double value, bool latitude)
{
    const double whole = std::trunc(value / 100.0);
    return DegreesAndMinutes(value, whole, value - whole * 100.0, latitude, 2, 6);
}
