#pragma once
#include "sensors/SpeedSource.h"

// A log on NMEA 0183: the plain reading times "calibrationfactor".
class NMEA0183SpeedSource : public SpeedSource {
public:
    NMEA0183SpeedSource(ConfigManager* config, DataStore* dataStore, int input, eSenderInstance instance);

    bool GetBoatSpeed(double& knots) override;

protected:
    // For logs of other networks that are calibrated the same way.
    NMEA0183SpeedSource(ConfigManager* config, DataStore* dataStore, int input, eSenderId sender,
                        eSenderInstance instance);

    double m_calibrationFactor;
};
