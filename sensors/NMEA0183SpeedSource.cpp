/*
 * An NMEA 0183 log's speed scaled by its section's calibration factor; the protected constructor
 * lets logs of other networks reuse the same scaling under their own sender.
 */
#include "sensors/NMEA0183SpeedSource.h"

#include "sensors/CalibrationFactor.h"

NMEA0183SpeedSource::NMEA0183SpeedSource(ConfigManager* config, DataStore* dataStore, int input,
                                         eSenderInstance instance)
    : NMEA0183SpeedSource(config, dataStore, input, eSenderNmea0183, instance)
{
}

// m_section can be used to read the factor because the SpeedSource base is built before this
// member.
NMEA0183SpeedSource::NMEA0183SpeedSource(ConfigManager* config, DataStore* dataStore, int input, eSenderId sender,
                                         eSenderInstance instance)
    : SpeedSource(config, dataStore, input, sender, instance),
      m_calibrationFactor(ReadCalibrationFactor(config, m_section))
{
}

bool NMEA0183SpeedSource::GetBoatSpeed(double& knots)
{
    if (!SpeedSource::GetBoatSpeed(knots)) {
        return false;
    }
    knots *= m_calibrationFactor;
    return true;
}
