/*
 * Implements the typed values carried on the bus: the base DataElement holds the field, timestamp
 * and ages flag, and each subclass stores one kind of value (angle, double, 32-bit int, text or
 * raw bytes). Every element can be read as an angle, a float or an integer through the three
 * virtual getters, so callers need not know the concrete type. The base getters give neutral
 * defaults (an empty Angle, NaN, 0), and MetaDataElement and RawDataElement keep those defaults.
 * Any conversion to an integer goes through RoundToInt32.
 */
#include "core/DataElement.h"

#include "core/Clock.h"
#include "core/Round.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace {
// NaN stands for "no value": the base getter and a default FloatDataElement return it, and
// ToString shows it as "n/a".
constexpr double cDataElementNaN = std::numeric_limits<double>::quiet_NaN();
}

int RoundToInt32(double value)
{
    constexpr int cInvalid = std::numeric_limits<int32_t>::min();
    // NaN would also fail the range test below; testing it first means ovp::round never receives
    // it.
    if (std::isnan(value)) {
        return cInvalid;
    }
    const double rounded = ovp::round(value);
    // Tested on the double so that no out-of-range conversion ever happens.
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) {
        return cInvalid;
    }
    // The cast is exact because the value is already whole and in range: 2147483647.4 rounds to
    // 2147483647 and passes, while 2147483647.6 rounds to 2147483648 and returns INT32_MIN.
    return static_cast<int>(rounded);
}

DataElement::DataElement() : m_ages(false), m_fieldId(eFieldNone), m_timestamp(Clock::Steady()) {}

DataElement::DataElement(eFieldId field, TimePoint timestamp, bool ages)
    : m_ages(ages), m_fieldId(field), m_timestamp(timestamp)
{
}

// Base defaults, used as they stand by MetaDataElement and RawDataElement, which do not override
// the getters.
Angle DataElement::GetAngleData() const
{
    return Angle();
}

double DataElement::GetFloatData() const
{
    return cDataElementNaN;
}

int DataElement::GetIntegerData() const
{
    return 0;
}

bool DataElement::HasAged(int maxAgeMs) const
{
    const long long ageNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::Steady() - m_timestamp).count();
    // maxAgeMs is widened to long long before scaling, so large limits do not overflow int; with
    // 500 the limit is 500,000,000 ns, and an age of exactly 500 ms is not yet aged.
    return ageNs > static_cast<long long>(maxAgeMs) * 1000000LL;
}

AngleDataElement::AngleDataElement() = default;

AngleDataElement::AngleDataElement(eFieldId field, const Angle& value, TimePoint timestamp, bool ages)
    : DataElement(field, timestamp, ages), m_value(value)
{
}

Angle AngleDataElement::GetAngleData() const
{
    return m_value;
}

double AngleDataElement::GetFloatData() const
{
    // Only the degrees: the Cartesian parts alone do not make a number.
    return m_value.Degrees();
}

int AngleDataElement::GetIntegerData() const
{
    // For example, 359.6 degrees gives 360.
    return RoundToInt32(m_value.Degrees());
}

// NaN, so an unset float element shows "n/a" rather than 0.
FloatDataElement::FloatDataElement() : m_value(cDataElementNaN) {}

FloatDataElement::FloatDataElement(eFieldId field, double value, TimePoint timestamp, bool ages)
    : DataElement(field, timestamp, ages), m_value(value)
{
}

Angle FloatDataElement::GetAngleData() const
{
    return Angle(m_value);
}

double FloatDataElement::GetFloatData() const
{
    return m_value;
}

int FloatDataElement::GetIntegerData() const
{
    return RoundToInt32(m_value);
}

IntegerDataElement::IntegerDataElement() : m_value(0) {}

IntegerDataElement::IntegerDataElement(eFieldId field, int value, TimePoint timestamp, bool ages)
    : DataElement(field, timestamp, ages), m_value(value)
{
}

Angle IntegerDataElement::GetAngleData() const
{
    // The int is converted to double before it is passed to Angle.
    return Angle(static_cast<double>(m_value));
}

double IntegerDataElement::GetFloatData() const
{
    return static_cast<double>(m_value);
}

int IntegerDataElement::GetIntegerData() const
{
    return m_value;
}

MetaDataElement::MetaDataElement() = default;

MetaDataElement::MetaDataElement(eFieldId field, std::string value, TimePoint timestamp, bool ages)
    : DataElement(field, timestamp, ages), m_value(std::move(value))
{
}

RawDataElement::RawDataElement() = default;

// Raw elements always carry eFieldNone and format themselves as "n/a".
RawDataElement::RawDataElement(std::vector<uint8_t> value, TimePoint timestamp, bool ages)
    : DataElement(eFieldNone, timestamp, ages), m_value(std::move(value))
{
}

std::string RawDataElement::ToString() const
{
    return "n/a";
}
