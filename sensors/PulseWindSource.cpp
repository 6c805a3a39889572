/*
 * Wind from a masthead unit on a board's pulse input. Each report from sender 5 that carries this
 * source's instance adds its cup pulses to the ring. A report that also carries all four ADC
 * readings yields a speed estimate and a vane angle, both published on the bus. When the vane
 * reads as connected, the measured data then go through the speed offset and on to WindSource's
 * correction chain. The apparent-wind getters read the raw angle and speed back from the data
 * store; true wind is never given.
 */
#include "sensors/PulseWindSource.h"

#include "core/DataItem.h"
#include "core/DataStore.h"
#include "sensors/MeasuredWindData.h"
#include "sensors/WindConstants.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {
constexpr eSenderId cWindBoard = static_cast<eSenderId>(5);
constexpr int cPulseWindSourceMaxAgeMs = 1500;

constexpr eFieldId cPulseWindSourcePulseTime = static_cast<eFieldId>(0x0300);
constexpr eFieldId cPulseWindSourcePulseCount = static_cast<eFieldId>(0x0301);
constexpr eFieldId cRedPhaseAdc = static_cast<eFieldId>(0x0330);
constexpr eFieldId cGreenPhaseAdc = static_cast<eFieldId>(0x0331);
constexpr eFieldId cBluePhaseAdc = static_cast<eFieldId>(0x0332);
constexpr eFieldId cSupplyAdc = static_cast<eFieldId>(0x0333);

constexpr eFieldId cRedPhaseVolts = static_cast<eFieldId>(0x0320);
constexpr eFieldId cGreenPhaseVolts = static_cast<eFieldId>(0x0321);
constexpr eFieldId cBluePhaseVolts = static_cast<eFieldId>(0x0322);
constexpr eFieldId cSupplyVolts = static_cast<eFieldId>(0x0323);
constexpr eFieldId cRawAngle = static_cast<eFieldId>(0x0303);
constexpr eFieldId cPulseWindSourcePulseFrequency = static_cast<eFieldId>(0x0305);
constexpr eFieldId cRawSpeed = static_cast<eFieldId>(0x0306);
constexpr eFieldId cErrorFlag = static_cast<eFieldId>(0x0336);

constexpr double cPhaseVoltsPerCount = 3.3 / 2047.5;
constexpr double cPulseWindSourceSupplyVoltsPerCount = 3.3 / 845.0;
constexpr double cSqrt3 = 1.7320508075688772;
constexpr double cPulseWindSourceDegreesPerRadian = 57.29577951308232;
// A vane with no more than this phase sum is disconnected or unpowered.
constexpr int64_t cMinimumPhaseSum = 300;
// Above this frequency the cups need less offset, none from 50 Hz.
constexpr double cOffsetFadeStartHz = 20.0;
constexpr double cOffsetFadeSpanHz = 30.0;

// Healthy when the phase sum lies strictly between 90% and 105% of one and a half times the
// supply, or within the fixed band 6.375 to 7.875 V whatever the supply. Example: a 5 V supply
// expects 7.5 V, so a sum between 6.75 and 7.875 V passes.
bool HealthyPhases(double phaseSumVolts, double supplyVolts)
{
    const double expected = 1.5 * supplyVolts;
    return (0.9 * expected < phaseSumVolts && phaseSumVolts < 1.05 * expected) ||
           (6.375 < phaseSumVolts && phaseSumVolts < 7.875);
}
}  // namespace

PulseWindSource::PulseWindSource(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
                                 MessageQueue<DataItem>* bus, int input, eSenderId sender, eSenderInstance instance)
    : WindSource(config, dataStore, errorHandler, bus, input, sender, instance),
      IDataItemObserver(bus),
      m_pulseSettings(PulseSettings::Read(config, m_section))
{
    m_originator = this;
    // Settings first: an item may be delivered as soon as this returns.
    IDataItemObserver::m_messageQueue->Subscribe(cWindBoard, this);
}

PulseWindSource::~PulseWindSource()
{
    Unsubscribe();
}

bool PulseWindSource::GetApparentWindAngle(Angle& angle)
{
    // Fails when the stored raw angle is missing, older than 1500 ms, or not finite.
    return m_dataStore->RetrieveAngleData(cRawAngle, Address(), angle, cPulseWindSourceMaxAgeMs) && std::isfinite(angle.Degrees());
}

bool PulseWindSource::GetApparentWindSpeed(double& knots)
{
    // Preset to NaN so that knots is NaN if the retrieve leaves it untouched.
    knots = std::numeric_limits<double>::quiet_NaN();
    return m_dataStore->RetrieveFloatData(cRawSpeed, Address(), knots, cPulseWindSourceMaxAgeMs) && std::isfinite(knots);
}

// No true wind comes from this source: both true-wind getters fail and leave their output
// unchanged.
bool PulseWindSource::GetTrueWindAngle(Angle&)
{
    return false;
}

bool PulseWindSource::GetTrueWindSpeed(double&)
{
    return false;
}

void PulseWindSource::Update(const DataItem& item)
{
    if (item.m_senderInstance != m_instance) {
        return;
    }
    int pulseTime = 0;
    int pulseCount = 0;
    int phases[4] = {0, 0, 0, 0};
    bool havePulseTime = false;
    bool havePulseCount = false;
    // One bit per ADC field seen, red to supply as bits 0 to 3; 0xF means all four came.
    unsigned phasesSeen = 0;
    for (const auto& element : item.m_elements) {
        const eFieldId field = element->m_fieldId;
        if (field == cPulseWindSourcePulseTime) {
            pulseTime = element->GetIntegerData();
            havePulseTime = true;
        } else if (field == cPulseWindSourcePulseCount) {
            pulseCount = element->GetIntegerData();
            havePulseCount = true;
        } else if (field >= cRedPhaseAdc && field <= cSupplyAdc) {
            // The four ADC ids are consecutive, so the offset from red is the slot, 0 to 3.
            const int slot = field - cRedPhaseAdc;
            phases[slot] = element->GetIntegerData();
            phasesSeen |= 1u << slot;
        }
    }
    // The ring is fed before the speed estimate below, so that estimate counts this report's
    // pulses.
    if (havePulseTime && havePulseCount) {
        RecordPulseMessage(pulseTime, pulseCount);
    }
    // Without all four ADC readings nothing is estimated or published; pulses alone only fill the
    // ring.
    if (phasesSeen == 0xFu) {
        MeasuredWindData data;
        // Speed comes first: the angle step may stop the chain, but the speed is published either
        // way.
        CalculateWindSpeedFromPulses(data);
        if (CalculateWindAngleFromPhases(data, phases[0], phases[1], phases[2], phases[3])) {
            CalculateMeasuredWindData(data);
        }
    }
}

bool PulseWindSource::CalculateWindAngleFromPhases(MeasuredWindData& data, int red, int green, int blue, int supply)
{
    data.redPhase = red;
    data.greenPhase = green;
    data.bluePhase = blue;
    data.supply = supply;
    data.measuredAngle = SignedAngle(0.0);

    DataItem item(m_sender, m_instance, eLinkPilot, this, eConfigNone);
    item.AddFloatDataElement(cRedPhaseVolts, red * cPhaseVoltsPerCount, true);
    item.AddFloatDataElement(cGreenPhaseVolts, green * cPhaseVoltsPerCount, true);
    item.AddFloatDataElement(cBluePhaseVolts, blue * cPhaseVoltsPerCount, true);
    const double supplyVolts = supply * cPulseWindSourceSupplyVoltsPerCount;
    item.AddFloatDataElement(cSupplyVolts, supplyVolts, true);

    // 64 bits: the counts are the board's, and three of them may not fit an int.
    const int64_t phaseSum = static_cast<int64_t>(red) + green + blue;
    // At 300 counts or less the vane is taken as disconnected: error flag 1, angle 0, and false
    // stops the chain.
    if (phaseSum <= cMinimumPhaseSum) {
        item.AddIntegerDataElement(cErrorFlag, 1, false);
        item.AddAngleDataElement(cRawAngle, data.measuredAngle, true);
        WindSource::m_messageQueue->PublishData(std::move(item));
        return false;
    }
    // Example: only blue at 1000 gives across 1732 and along 1000, so 60 degrees; green and blue
    // equal with red at 0 give 0 degrees; red alone gives 180 degrees.
    const double across = cSqrt3 * (static_cast<double>(blue) - green);
    const double along = static_cast<double>(green) + blue - 2.0 * red;
    data.measuredAngle = SignedAngle(std::atan2(across, along) * cPulseWindSourceDegreesPerRadian);
    // The check only sets the flag: an unhealthy sum still yields an angle and returns true, so
    // the chain goes on.
    const bool healthy = HealthyPhases(phaseSum * cPhaseVoltsPerCount, supplyVolts);
    item.AddIntegerDataElement(cErrorFlag, healthy ? 0 : 1, false);
    item.AddAngleDataElement(cRawAngle, data.measuredAngle, true);
    WindSource::m_messageQueue->PublishData(std::move(item));
    return true;
}

void PulseWindSource::CalculateWindSpeedFromPulses(MeasuredWindData& data)
{
    const Estimate estimate = EstimatePulseRate(m_pulseSettings.calibration, m_pulseSettings.windowMs);
    // Negative estimates are clamped to 0. The frequency passes on unclamped, so above 100 kn it
    // no longer matches the speed.
    const double knots = estimate.knots < 0.0 ? 0.0 : estimate.knots;
    data.measuredSpeed = Wind::cMetresPerSecondPerKnot * knots;
    data.pulseFrequency = estimate.frequencyHz;

    DataItem item(m_sender, m_instance, eLinkPilot, this, eConfigNone);
    item.AddFloatDataElement(cRawSpeed, knots, true);
    item.AddFloatDataElement(cPulseWindSourcePulseFrequency, estimate.frequencyHz, true);
    WindSource::m_messageQueue->PublishData(std::move(item));
}

void PulseWindSource::CalculateMeasuredWindData(MeasuredWindData& data)
{
    const double frequency = data.pulseFrequency;
    // Exactly 0 Hz adds no offset, so a still cup reads 0 rather than the offset.
    if (frequency != 0.0) {
        double offsetKnots = m_speedOffsetKnots;
        // Below 20 Hz the full offset applies; at 35 Hz the factor is 1 − 15/30 = 0.5, and at 80
        // Hz it is −1.
        if (frequency >= cOffsetFadeStartHz) {
            // Keeps falling past 50 Hz: the offset turns negative there.
            offsetKnots *= 1.0 - (frequency - cOffsetFadeStartHz) / cOffsetFadeSpanHz;
        }
        data.measuredSpeed += Wind::cMetresPerSecondPerKnot * offsetKnots;
    }
    // This is WindSource's chain, not NMEA0183WindSource's, so no calibration factor scales this
    // speed.
    WindSource::CalculateMeasuredWindData(data);
}
