#pragma once
#include "core/NmeaSentenceTypes.h"

#include <string>

// Where the NMEA 0183 receive and transmit sides report each sentence for the
// traffic log.
class NmeaLogger {
public:
    // `sender` is the packed sender address (id in the high byte, instance in
    // the low byte).
    virtual void StoreSentence(eNMEASentenceType type, unsigned short sender, const std::string& sentence) = 0;

protected:
    ~NmeaLogger() = default;
};
