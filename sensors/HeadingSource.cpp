/*
 * Reads one heading input from the data store under two freshness tiers, adds its configured
 * offset and wraps the result into [0, 360). On the way it sets or clears the slow-heading alarm.
 * The NMEA 2000 variant first checks that the device is on the bus.
 */
#include "sensors/HeadingSource.h"

#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataStore.h"
#include "core/DegreeRange.h"
#include "core/ErrorHandler.h"
#include "sensors/FreshValue.h"

#include <cmath>
#include <utility>

namespace {
constexpr eSenderId cHeadingSourceProcessorUnit = static_cast<eSenderId>(15);
constexpr eFieldId cHeading = static_cast<eFieldId>(0x0500);
// The processor unit's own heading is the one the pilot computes.
constexpr eFieldId cPilotHeading = static_cast<eFieldId>(0x1500);
// Freshness tiers: good, then usable with the slow-heading alarm.
constexpr int cGoodAgeMs = 500;
constexpr int cUsableAgeMs = 1500;
}  // namespace

HeadingSource::HeadingSource(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
                             SourceDescriptor input)
    : m_configManager(config), m_dataStore(dataStore), m_errorHandler(errorHandler), m_offset(0.0),
      m_input(std::move(input))
{
    LoadConfig();
}

HeadingSource::~HeadingSource() = default;

void HeadingSource::LoadConfig()
{
    const double offset = m_configManager->GetDoubleValue(m_input.section, Key::cHeadingOffset, 0.0);
    // A missing, NaN or infinite offset becomes 0.
    m_offset = std::isfinite(offset) ? offset : 0.0;
}

bool HeadingSource::GetHeading(Angle& heading)
{
    // The heading is set to NaN first, so every false return leaves it unset.
    heading = Angle();
    // The processor unit reads the pilot heading field instead of the plain heading field.
    const eFieldId field = m_input.sender == cHeadingSourceProcessorUnit ? cPilotHeading : cHeading;
    const unsigned short address = m_input.Address();
    std::shared_ptr<DataElement> element;
    // The 1500 ms read runs only when the 500 ms read fails. Only a successful read touches the
    // alarm.
    if (RetrieveFreshElement(m_dataStore, field, address, cGoodAgeMs, element)) {
        m_errorHandler->Error(eErrorHeadingSlow, false);
    } else if (RetrieveFreshElement(m_dataStore, field, address, cUsableAgeMs, element)) {
        m_errorHandler->Error(eErrorHeadingSlow, true);
    } else {
        return false;
    }
    // A stored 355 plus an offset of 10 gives 365, which wraps to 5.
    const double degrees = DegreesIn360(element->GetFloatData() + m_offset);
    if (!std::isfinite(degrees)) {
        return false;
    }
    heading = Angle(degrees);
    return true;
}

bool N2KHeadingSource::GetHeading(Angle& heading)
{
    // When the device is not found, the heading is NaN and the result false, with no base read and
    // no alarm call.
    if (!m_input.LookUpDeviceAddress()) {
        heading = Angle();
        return false;
    }
    return HeadingSource::GetHeading(heading);
}
