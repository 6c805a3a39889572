#pragma once
#include "core/ConfigManager.h"

#include <functional>
#include <string>

// The port sections of the "nmea" configuration ("nmea1" is port 1), as the
// receive filters and the baud rates read them. Static: any thread.
class NmeaPortSection {
public:
    // Calls `visit` for each port section in name order. A name shorter than
    // five characters or without a digit at index 4 is skipped silently; the
    // port is the leading digits from index 4 ("nmea12x" is port 12). A number
    // that does not fit an int gives a Debug line and is skipped.
    static void ForEachPort(const ConfigSectionMap& sections,
                            const std::function<void(int port, const ConfigSection& keys)>& visit);
};
