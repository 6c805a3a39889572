#pragma once
#include "core/NmeaSentenceTypes.h"

struct HeadingDistributionData;
struct SensorDistributionData;

// What the NMEA 0183 output thread hands its records to.
class NmeaSender {
public:
    virtual void SendHeadingData(const HeadingDistributionData& data) = 0;
    virtual void SendSensorData(const SensorDistributionData& data) = 0;
    // One finished sentence (checksum and CR LF included, `length` bytes).
    virtual void Send(eNMEASentenceType type, char* sentence, int length) = 0;

protected:
    ~NmeaSender() = default;
};
