/*
 * Reads one device's stored rate of turn in degrees per second. The plain source asks the data
 * store for a fresh value at its input's packed address; the NMEA 2000 subclass first refreshes
 * that address from the device's current bus address.
 */
#include "sensors/RateOfTurnSource.h"

#include "sensors/FreshValue.h"

#include <cmath>
#include <utility>

namespace {
constexpr eFieldId cRateOfTurnSourceRateOfTurn = static_cast<eFieldId>(0x0520);
// One tier: older is missing.
constexpr int cMaximumAgeMs = 1500;
}  // namespace

RateOfTurnSource::RateOfTurnSource(DataStore* dataStore, SourceDescriptor input)
    : m_dataStore(dataStore), m_input(std::move(input))
{
}

RateOfTurnSource::~RateOfTurnSource() = default;

bool RateOfTurnSource::GetRateOfTurn(double& rate)
{
    std::shared_ptr<DataElement> element;
    if (!RetrieveFreshElement(m_dataStore, cRateOfTurnSourceRateOfTurn, m_input.Address(), cMaximumAgeMs, element)) {
        // NaN, so a caller that ignores the result still sees no rate.
        rate = std::nan("");
        return false;
    }
    rate = element->GetFloatData();
    return std::isfinite(rate);
}

bool N2KRateOfTurnSource::GetRateOfTurn(double& rate)
{
    // Without a current bus address the base read is skipped, since the instance would still hold
    // an old or unset address.
    if (!m_input.LookUpDeviceAddress()) {
        rate = std::nan("");
        return false;
    }
    return RateOfTurnSource::GetRateOfTurn(rate);
}
