/*
 * Derives a Fastnet wind instrument's true wind angle from the true wind direction it publishes
 * and the pilot's heading.
 */
#include "sensors/FastnetWindSource.h"

#include "core/DataStore.h"
#include "sensors/WindConstants.h"

#include <cmath>

namespace {
constexpr int cDirectionMaxAgeMs = 1500;
constexpr int cHeadingMaxAgeMs = 5000;
}  // namespace

FastnetWindSource::FastnetWindSource(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
                                     MessageQueue<DataItem>* bus, int input, eSenderInstance instance)
    : WindSource(config, dataStore, errorHandler, bus, input, eSenderFastnet, instance)
{
}

bool FastnetWindSource::GetTrueWindAngle(Angle& angle)
{
    Angle direction;
    Angle heading;
    m_dataStore->RetrieveAngleData(Wind::cTrueWindDirection, Address(), direction, cDirectionMaxAgeMs);
    // The heading is read at the pilot's address, not the instrument's, and with a longer age
    // limit than the direction.
    m_dataStore->RetrieveAngleData(Wind::cTrueHeading, cPilotSenderAddress, heading, cHeadingMaxAgeMs);
    if (!std::isfinite(direction.Degrees()) || !std::isfinite(heading.Degrees())) {
        return false;
    }
    // Each angle is checked for finiteness first, so this line is reached only when both are
    // finite.
    angle = direction - heading;
    return true;
}
