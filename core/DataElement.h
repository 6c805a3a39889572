#pragma once
#include "core/Angle.h"
#include "core/Identifiers.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One typed value on the bus. Elements are shared between items, queue entries
// and the data store, and never change once published, so any thread may read
// them without a lock.
class DataElement {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    DataElement();
    DataElement(eFieldId field, TimePoint timestamp, bool ages);
    virtual ~DataElement() = default;

    virtual Angle GetAngleData() const;
    virtual double GetFloatData() const;
    virtual int GetIntegerData() const;
    // Display text of the value (formats by field). Coordinates take their
    // text from ValueTextHooks, plain numbers until those are filled.
    virtual std::string ToString() const;
    // As ToString(), but a Fastnet channel value is shown in the format its
    // sending node (the low byte of the packed sender) uses for the channel,
    // through ValueTextHooks; without that hook, as ToString().
    std::string ToString(unsigned short packedSender) const;

    // Strictly more than maxAgeMs since the timestamp; ignores the ages flag.
    bool HasAged(int maxAgeMs) const;

    bool m_ages;
    eFieldId m_fieldId;
    TimePoint m_timestamp;
};

class AngleDataElement : public DataElement {
public:
    AngleDataElement();
    AngleDataElement(eFieldId field, const Angle& value, TimePoint timestamp, bool ages);
    Angle GetAngleData() const override;
    double GetFloatData() const override;
    int GetIntegerData() const override;
    Angle m_value;
};

class FloatDataElement : public DataElement {
public:
    FloatDataElement();
    FloatDataElement(eFieldId field, double value, TimePoint timestamp, bool ages);
    Angle GetAngleData() const override;
    double GetFloatData() const override;
    int GetIntegerData() const override;
    double m_value;
};

class IntegerDataElement : public DataElement {
public:
    IntegerDataElement();
    IntegerDataElement(eFieldId field, int value, TimePoint timestamp, bool ages);
    Angle GetAngleData() const override;
    double GetFloatData() const override;
    int GetIntegerData() const override;
    int32_t m_value;
};

class MetaDataElement : public DataElement {
public:
    MetaDataElement();
    MetaDataElement(eFieldId field, std::string value, TimePoint timestamp, bool ages);
    std::string ToString() const override;
    std::string m_value;
};

class RawDataElement : public DataElement {
public:
    RawDataElement();
    RawDataElement(std::vector<uint8_t> value, TimePoint timestamp, bool ages);
    std::string ToString() const override;  // "n/a"
    std::vector<uint8_t> m_value;
};

// Rounds half away from zero to a 32-bit int; NaN or out of range gives INT32_MIN.
int RoundToInt32(double value);
