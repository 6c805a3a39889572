#pragma once
#include "sensors/WindSource.h"

// A wind instrument on NMEA 0183. Its "calibrationfactor" scales the measured
// speed in the correction chain only; the getters return what the
// instrument sent.
class NMEA0183WindSource : public WindSource {
public:
    NMEA0183WindSource(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
                       MessageQueue<DataItem>* bus, int input, eSenderInstance instance);

    void CalculateMeasuredWindData(MeasuredWindData& data) override;

protected:
    // For instruments of other networks that are calibrated the same way.
    NMEA0183WindSource(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
                       MessageQueue<DataItem>* bus, int input, eSenderId sender, eSenderInstance instance);

    double m_calibrationFactor;
};
