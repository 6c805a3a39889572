/*
 * Implements the per-channel converters declared in the header. Each converter turns a raw count
 * into a voltage, or for a thermistor a temperature, and then into the channel's value. Linear
 * inputs share the two-point scaling of NormalisedAnalogue, while the supply, thermistor and
 * current converters override one or both steps with fixed formulas.
 */
#include "sensors/Analogue.h"

#include <cmath>
#include <limits>

namespace {
constexpr double cNoValue = std::numeric_limits<double>::quiet_NaN();

constexpr double cFixedVoltsPerCount = 0.0029585798816568047;    // 1/338
constexpr double cSupplyVoltsPerCount = 0.012369963369963368;    // 50.655/4095
constexpr double cConverterFullScale = 4095.0;

constexpr int cDefaultBeta = 3977;
constexpr int cMinimumThermistorCount = 21;
constexpr double cKelvinAt25 = 298.15;
constexpr double cZeroCelsiusKelvin = 273.15;

// Two points of the current sensor's line: volts and amps.
constexpr double cCurrentVoltsAt1A = 0.138;
constexpr double cCurrentVoltsAt10A = 0.052;
}  // namespace

NormalisedAnalogue::NormalisedAnalogue(double maxVoltage, double maxValue, double minVoltage, double minValue)
    : m_maxVoltage(maxVoltage), m_maxValue(maxValue), m_minVoltage(minVoltage), m_minValue(minValue)
{
}

double NormalisedAnalogue::NormaliseVoltage(double voltage) const
{
    // Equal voltages would divide by zero and give an infinite or NaN value.
    if (m_maxVoltage == m_minVoltage) {
        return m_minValue;
    }
    // Example: if 0.5 V is 0 and 4.5 V is 100, then 2.5 V gives 0 + 100 * 2.0 / 4.0 = 50. Voltages
    // outside the points extrapolate.
    return m_minValue + (m_maxValue - m_minValue) * (voltage - m_minVoltage) / (m_maxVoltage - m_minVoltage);
}

StandardAnalogue::StandardAnalogue(double maxVoltage, double maxValue, double minVoltage, double minValue,
                                   bool reference5V)
    : NormalisedAnalogue(maxVoltage, maxValue, minVoltage, minValue), m_reference5V(reference5V)
{
}

double StandardAnalogue::ConvertADCToVoltage(int raw, int reference) const
{
    if (m_reference5V) {
        // A reference of 0 gives an infinite voltage, which is not published.
        return 5.0 / reference * raw;
    }
    return raw * cFixedVoltsPerCount;
}

double VoltageMonitor::ConvertADCToVoltage(int raw, int) const
{
    // The supply voltage comes straight from the count at a fixed scale, so raw 1000 gives about
    // 12.37 V.
    return raw * cSupplyVoltsPerCount;
}

double VoltageMonitor::NormaliseVoltage(double voltage) const
{
    return voltage;
}

TemperatureAnalogue::TemperatureAnalogue(double offset, int beta) : m_offset(offset), m_beta(beta) {}

double TemperatureAnalogue::ConvertADCToVoltage(int raw, int reference) const
{
    if (reference < 1 || raw < cMinimumThermistorCount || raw >= reference) {
        return cNoValue;
    }
    const double beta = m_beta >= 1 ? m_beta : cDefaultBeta;
    const double ratio = static_cast<double>(reference) / raw - 1.0;
    // Beta equation with 25 °C as its reference point. A raw count of half the reference makes the
    // ratio 1 and the log 0, giving 298.15 - 273.15 = 25 °C. A higher raw count gives a smaller
    // ratio and a higher temperature.
    return 1.0 / (std::log(ratio) / beta + 1.0 / cKelvinAt25) - cZeroCelsiusKelvin;
}

double TemperatureAnalogue::NormaliseVoltage(double voltage) const
{
    return voltage + m_offset;
}

CurrentMonitor::CurrentMonitor(double referenceVoltage) : m_referenceVoltage(referenceVoltage) {}

double CurrentMonitor::ConvertADCToVoltage(int raw, int) const
{
    // Example: with a 3.3 V reference, 4095 reads 3.3 V.
    return raw * m_referenceVoltage / cConverterFullScale;
}

double CurrentMonitor::NormaliseVoltage(double voltage) const
{
    // The voltage falls as current rises. For example, 0.095 V gives (-0.043 / -0.086) * 9 + 1 =
    // 5.5 A.
    return (voltage - cCurrentVoltsAt1A) / (cCurrentVoltsAt10A - cCurrentVoltsAt1A) * 9.0 + 1.0;
}
