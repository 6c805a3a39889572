#pragma once
#include "nmea0183/NmeaTime.h"

#include <cstddef>
#include <string>

// Records of the parsed sentences, with the units of the sentence as sent.
// Each parser resets its record first, so a field the sentence leaves empty
// keeps its reset value: NaN for a number whose absence must not read as 0,
// letters as named below.

struct NmeaGGA {
    _nmeaTIME time;               // reset: the current UTC time
    double latitude;              // ddmm.mmmm (NaN)
    char latitudeHemisphere;      // 'N'
    double longitude;             // dddmm.mmmm (NaN)
    char longitudeHemisphere;     // 'E'
    int fixQuality;               // 0
    int satellites;               // 0
    double horizontalDilution;    // 0
    double altitude;              // 0
    char altitudeUnit;            // 'M'
    double geoidSeparation;       // 0
    char separationUnit;          // 'M'
    double differentialAge;       // 0
    int differentialStation;      // 0
};

struct NmeaGLL {
    _nmeaTIME time;               // all 0
    double latitude;              // NaN
    char latitudeHemisphere;      // 'N'
    double longitude;             // NaN
    char longitudeHemisphere;     // 'E'
    char status;                  // ' '
    char mode;                    // ' '
};

struct NmeaVTG {
    double courseTrue;            // NaN
    char trueLetter;              // 'T'
    double courseMagnetic;        // NaN
    char magneticLetter;          // 'M'
    double speedKnots;            // NaN
    char knotsLetter;             // 'N'
    double speedKmh;              // NaN
    char kmhLetter;               // 'K'
};

struct NmeaVHW {
    double headingTrue;           // NaN
    char trueLetter;              // 'T'
    double headingMagnetic;       // NaN
    char magneticLetter;          // 'M'
    double speedKnots;            // NaN
    char knotsLetter;             // 'N'
    double speedKmh;              // NaN
    char kmhLetter;               // 'K'
};

struct NmeaHDG {
    double heading;               // NaN
    double deviation;             // 0
    char deviationDirection;      // ' '
    double variation;             // 0
    char variationDirection;      // ' '
};

struct NmeaHDM {
    double heading;               // NaN
    char reference;               // ' '
};

struct NmeaHDT {
    double heading;               // NaN
    char reference;               // ' '
};

struct NmeaROT {
    char status;                  // ' '
    double rateDegreesPerMinute;  // NaN
};

struct NmeaTCF {
    double value1;                // NaN
    char letter2;                 // not reset
    double heelAngle;             // NaN
    double pitchAngle;            // NaN
    double heelRate;              // NaN
    double pitchRate;             // NaN
};

// VWR and VWT alike.
struct NmeaVWR {
    double windAngle;             // NaN
    char side;                    // 'L' or 'R'; ' '
    double speedKnots;            // NaN
    char knotsLetter;             // 'N'
    double speedMs;               // NaN
    char msLetter;                // 'M'
    double speedKmh;              // NaN
    char kmhLetter;               // 'K'
};

struct NmeaZDA {
    _nmeaTIME time;               // all 0; year, month, day from the sentence
    int zoneHours;                // 0
    int zoneMinutes;              // 0
};

// One measurement of an XDR sentence.
struct NmeaXDR {
    static constexpr std::size_t cMaxNameLength = 32;

    char transducerType;
    double value;
    char units;
    std::string name;             // at most cMaxNameLength characters
};

// The reset of each record. Static: any thread.
class NmeaSentence {
public:
    static void ZeroGGA(NmeaGGA* record);
    static void ZeroGLL(NmeaGLL* record);
    static void ZeroVTG(NmeaVTG* record);
    static void ZeroVHW(NmeaVHW* record);
    static void ZeroHDG(NmeaHDG* record);
    static void ZeroHDM(NmeaHDM* record);
    static void ZeroHDT(NmeaHDT* record);
    static void ZeroROT(NmeaROT* record);
    static void ZeroTCF(NmeaTCF* record);
    static void ZeroVWR(NmeaVWR* record);
    static void ZeroZDA(NmeaZDA* record);
};
