#pragma once
#include <string>

// The port number of an "nmea" configuration section ("nmea1" is port 1),
// as the receive filters and the baud rates read it. Static: any thread.
class NmeaPortSection {
public:
    enum class Result {
        NotAPort,  // shorter than five characters, or no digit at index 4: skipped silently
        Bad,       // the number does not fit an int: the caller logs it
        Port,
    };
    // The leading digits from index 4 ("nmea12x" is port 12).
    static Result Read(const std::string& sectionName, int& port);
};
