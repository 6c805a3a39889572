/*
 * Wind readings from an NMEA 2000 instrument: each of the four getters first looks the device up
 * and writes its current address into the instance, and only then reads through WindSource. A
 * failed lookup gives false with an empty angle or a NaN speed.
 */
#include "sensors/N2KWindSource.h"

#include <limits>

N2KWindSource::N2KWindSource(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
                             MessageQueue<DataItem>* bus, const SourceDescriptor& device)
    : NMEA0183WindSource(config, dataStore, errorHandler, bus, device.input, eSenderCanBus, eInstanceAny),
      m_device(device)
{
}

// Runs before every read, so each read uses the address the device holds at that moment.
bool N2KWindSource::LookUpDevice()
{
    if (!m_device.LookUpDeviceAddress()) {
        return false;
    }
    m_instance = m_device.instance;
    return true;
}

bool N2KWindSource::GetApparentWindAngle(Angle& angle)
{
    if (!LookUpDevice()) {
        angle = Angle();
        return false;
    }
    // NMEA0183WindSource overrides no getter, so this returns the instrument's value with no
    // calibration factor applied.
    return WindSource::GetApparentWindAngle(angle);
}

bool N2KWindSource::GetApparentWindSpeed(double& knots)
{
    if (!LookUpDevice()) {
        knots = std::numeric_limits<double>::quiet_NaN();
        return false;
    }
    return WindSource::GetApparentWindSpeed(knots);
}

bool N2KWindSource::GetTrueWindAngle(Angle& angle)
{
    if (!LookUpDevice()) {
        angle = Angle();
        return false;
    }
    return WindSource::GetTrueWindAngle(angle);
}

bool N2KWindSource::GetTrueWindSpeed(double& knots)
{
    if (!LookUpDevice()) {
        knots = std::numeric_limits<double>::quiet_NaN();
        return false;
    }
    return WindSource::GetTrueWindSpeed(knots);
}
