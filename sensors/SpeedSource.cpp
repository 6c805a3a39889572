/*
 * Reads the boat speed a log has stored, at the address packed from the sender and instance given
 * to the constructor. The section name is derived from the input number but is not read here.
 */
#include "sensors/SpeedSource.h"

#include "core/DataStore.h"
#include "sensors/SpeedConstants.h"

#include <cmath>
#include <limits>

namespace {
constexpr int cSpeedSourceMaxAgeMs = 1500;
}

SpeedSource::SpeedSource(ConfigManager* config, DataStore* dataStore, int input, eSenderId sender,
                         eSenderInstance instance)
    : m_configManager(config),
      m_dataStore(dataStore),
      m_section(Speed::cSpeedSource + std::to_string(input)),
      m_sender(sender),
      m_instance(instance),
      m_input(input)
{
}

SpeedSource::~SpeedSource() = default;

bool SpeedSource::GetBoatSpeed(double& knots)
{
    knots = std::numeric_limits<double>::quiet_NaN();
    return m_dataStore->RetrieveFloatData(Speed::cBoatSpeed, Address(), knots, cSpeedSourceMaxAgeMs) && std::isfinite(knots);
}
