/*
 * Calibrated boat speed from an NMEA 2000 log: each read first looks the device up, puts its
 * current address into the instance, then takes the NMEA 0183 calibrated reading.
 */
#include "sensors/N2KSpeedSource.h"

#include <limits>

N2KSpeedSource::N2KSpeedSource(ConfigManager* config, DataStore* dataStore, const SourceDescriptor& device)
    : NMEA0183SpeedSource(config, dataStore, device.input, eSenderCanBus, eInstanceAny), m_device(device)
{
}

bool N2KSpeedSource::GetBoatSpeed(double& knots)
{
    if (!m_device.LookUpDeviceAddress()) {
        knots = std::numeric_limits<double>::quiet_NaN();
        return false;
    }
    m_instance = m_device.instance;
    return NMEA0183SpeedSource::GetBoatSpeed(knots);
}
