/*
 * Uses the pilot's speed over ground in place of a log. The base is built as the processor unit's
 * input 0, but GetBoatSpeed reads only the pilot's address.
 */
#include "sensors/SoGSpeedSource.h"

#include "core/DataStore.h"

#include <cmath>
#include <limits>

namespace {
constexpr eFieldId cSoGSpeedSourceSpeedOverGround = static_cast<eFieldId>(0x0103);
constexpr int cSoGSpeedSourceMaxAgeMs = 5000;
}  // namespace

SoGSpeedSource::SoGSpeedSource(ConfigManager* config, DataStore* dataStore, int input)
    : SpeedSource(config, dataStore, input, static_cast<eSenderId>(15), static_cast<eSenderInstance>(0))
{
}

bool SoGSpeedSource::GetBoatSpeed(double& knots)
{
    // NaN first, so a failed read leaves no earlier value behind.
    knots = std::numeric_limits<double>::quiet_NaN();
    return m_dataStore->RetrieveFloatData(cSoGSpeedSourceSpeedOverGround, cPilotSenderAddress, knots, cSoGSpeedSourceMaxAgeMs) &&
           std::isfinite(knots);
}
