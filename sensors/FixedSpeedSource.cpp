/*
 * Supplies a boat speed fixed by the input section's setting, read once when the source is built.
 */
#include "sensors/FixedSpeedSource.h"

#include "core/ConfigManager.h"
#include "core/ConfigNames.h"

#include <cmath>

FixedSpeedSource::FixedSpeedSource(ConfigManager* config, DataStore* dataStore, int input)
    : SpeedSource(config, dataStore, input, eSenderPilot, static_cast<eSenderInstance>(0)),
      m_speed(config->GetDoubleValue(m_section, Key::cFixedBoatSpeed, 0.0))
{
}

bool FixedSpeedSource::GetBoatSpeed(double& knots)
{
    // knots is written even when the value is not finite, so the caller sees the NaN.
    knots = m_speed;
    return std::isfinite(knots);
}
