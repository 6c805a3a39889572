#pragma once
#include <string>

// Position of the boat, and the text forms of coordinates shown on the
// diagnostics pages. The formatters are static and stateless: any thread.
class GNSS {
public:
    // Decimal degrees as whole degrees, "&deg;", the minutes with 3 decimals
    // and the hemisphere letter: 50.5 as a latitude gives "50&deg;0030.000N".
    static std::string ToString(double degrees, bool latitude);
    // The NMEA 0183 form dddmm.mmmm written the same way, minutes with 2
    // decimals: 5030.25 as a latitude gives "50&deg;030.25N".
    // Both give "n/a" for a value that is not finite.
    static std::string ToNMEAString(double value, bool latitude);
};
