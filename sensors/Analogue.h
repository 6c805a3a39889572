#pragma once
#include <string>

namespace AnalogueConstants {
// The "referencevoltage" text that selects the 5 V reference; compared exactly.
const std::string cReferenceString5V = "5V";
}  // namespace AnalogueConstants

// Converters of one analogue channel: a raw converter count to a voltage (or,
// for a thermistor, a temperature), then that to the channel's engineering
// value. A result that is NaN or infinite means "no value". Each converter
// owns its few settings and never changes after construction, so any thread
// may call it; the analogue module calls them on the bus thread.
class Analogue {
public:
    virtual ~Analogue() = default;
    virtual double ConvertADCToVoltage(int raw, int reference) const = 0;
    virtual double NormaliseVoltage(double voltage) const = 0;
};

// Linear scaling through two voltage/value points, not clamped.
class NormalisedAnalogue : public Analogue {
public:
    NormalisedAnalogue(double maxVoltage, double maxValue, double minVoltage, double minValue);
    // The min value everywhere when both points share a voltage.
    double NormaliseVoltage(double voltage) const override;

protected:
    double m_maxVoltage;
    double m_maxValue;
    double m_minVoltage;
    double m_minValue;
};

// A linear input: against the board's 5 V reference count, or at the fixed
// 1/338 V per count.
class StandardAnalogue : public NormalisedAnalogue {
public:
    StandardAnalogue(double maxVoltage, double maxValue, double minVoltage, double minValue, bool reference5V);
    double ConvertADCToVoltage(int raw, int reference) const override;

private:
    bool m_reference5V;
};

// The pilot interface board's own supply voltage; the reference count is not used.
class VoltageMonitor : public NormalisedAnalogue {
public:
    using NormalisedAnalogue::NormalisedAnalogue;
    double ConvertADCToVoltage(int raw, int reference) const override;
    double NormaliseVoltage(double voltage) const override;
};

// A thermistor in a divider against the reference: the "voltage" is already
// the temperature in degrees Celsius.
class TemperatureAnalogue : public Analogue {
public:
    // A beta below 1 stands for the usual 3977 K.
    TemperatureAnalogue(double offset, int beta);
    // No value for a reference below 1, 20 counts or fewer, or a reading at or
    // above the reference: an open thermistor reads the reference itself, which
    // the formula would turn into absolute zero.
    double ConvertADCToVoltage(int raw, int reference) const override;
    double NormaliseVoltage(double voltage) const override;

private:
    double m_offset;
    int m_beta;
};

// The pilot interface board's supply current sensor: 0.138 V is 1 A, 0.052 V is 10 A.
class CurrentMonitor : public Analogue {
public:
    explicit CurrentMonitor(double referenceVoltage);
    // The reference count is not used: the converter runs off referenceVoltage.
    double ConvertADCToVoltage(int raw, int reference) const override;
    double NormaliseVoltage(double voltage) const override;

private:
    double m_referenceVoltage;
};
