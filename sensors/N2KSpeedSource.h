#pragma once
#include "sensors/NMEA0183SpeedSource.h"
#include "sensors/SourceDescriptor.h"

// A log on NMEA 2000, calibrated like an NMEA 0183 log. Every read first
// looks up the device's current bus address; a device that is not on the bus
// reads nothing (false, NaN), never the speed of whatever holds address 0.
class N2KSpeedSource : public NMEA0183SpeedSource {
public:
    // `device` is the input's descriptor, with the device's unique identifier.
    N2KSpeedSource(ConfigManager* config, DataStore* dataStore, const SourceDescriptor& device);

    bool GetBoatSpeed(double& knots) override;

private:
    SourceDescriptor m_device;
};
