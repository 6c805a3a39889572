#pragma once
#include "sensors/NMEA0183WindSource.h"
#include "sensors/SourceDescriptor.h"

// A wind instrument on NMEA 2000. Every read first looks up the device's
// current bus address; a device that is not on the bus reads nothing (false,
// NaN, alarms unchanged), never the values of whatever holds address 0.
class N2KWindSource : public NMEA0183WindSource {
public:
    // `device` is the input's descriptor, with the device's unique identifier.
    N2KWindSource(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
                  MessageQueue<DataItem>* bus, const SourceDescriptor& device);

    bool GetApparentWindAngle(Angle& angle) override;
    bool GetApparentWindSpeed(double& knots) override;
    bool GetTrueWindAngle(Angle& angle) override;
    bool GetTrueWindSpeed(double& knots) override;

private:
    // Takes the looked-up address as the instance; false when not found.
    bool LookUpDevice();

    SourceDescriptor m_device;
};
