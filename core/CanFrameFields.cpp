#include "core/CanFrameFields.h"

#include "core/DataElement.h"
#include "core/OVProtocolCompiler.h"

#include <cstring>
#include <typeinfo>

namespace {
constexpr unsigned cIdentifierSeen = 1;
constexpr unsigned cLengthSeen = 2;
constexpr unsigned cBytes0To3Seen = 4;
constexpr unsigned cBytes4To7Seen = 8;
constexpr unsigned cAllSeen = 15;
constexpr uint32_t cMaxCanLength = 8;
constexpr uint32_t cCanIdentifierMask = 0x1FFFFFFF;
}  // namespace

CanFrameFields::Step CanFrameFields::Fault()
{
    m_malformed = true;
    return Step::Malformed;
}

CanFrameFields::Step CanFrameFields::Add(uint16_t fieldId, bool wholeNumber, uint32_t value)
{
    unsigned bit = 0;
    switch (fieldId) {
    case OVProtocolCompiler::cCanIdentifierField:
        bit = cIdentifierSeen;
        break;
    case OVProtocolCompiler::cCanLengthField:
        bit = cLengthSeen;
        break;
    case OVProtocolCompiler::cCanDataBytes0To3Field:
        bit = cBytes0To3Seen;
        break;
    case OVProtocolCompiler::cCanDataBytes4To7Field:
        bit = cBytes4To7Seen;
        break;
    default:
        return Step::NotCan;
    }
    if (m_malformed) {
        return Step::Malformed;
    }
    // Seen twice before the frame is complete: either this one's frame lacks
    // a field, or a field is repeated; which frame was meant is not known.
    if (!wholeNumber || (m_seen & bit) != 0) {
        return Fault();
    }
    m_seen |= bit;
    switch (bit) {
    case cIdentifierSeen:
        // Bits above 29 are not the identifier's (the sender's flags).
        m_identifier = value & cCanIdentifierMask;
        break;
    case cLengthSeen:
        if (value > cMaxCanLength) {
            return Fault();
        }
        m_length = value;
        break;
    case cBytes0To3Seen:
        m_bytes0To3 = value;
        break;
    default:
        m_bytes4To7 = value;
        break;
    }
    if (m_seen != cAllSeen) {
        return Step::Part;
    }
    m_seen = 0;
    // First byte in the most significant position.
    const uint8_t bytes[8] = {uint8_t(m_bytes0To3 >> 24), uint8_t(m_bytes0To3 >> 16), uint8_t(m_bytes0To3 >> 8),
                              uint8_t(m_bytes0To3),       uint8_t(m_bytes4To7 >> 24), uint8_t(m_bytes4To7 >> 16),
                              uint8_t(m_bytes4To7 >> 8),  uint8_t(m_bytes4To7)};
    m_completed = CanFrame();
    m_completed.identifier = m_identifier;
    m_completed.length = static_cast<uint8_t>(m_length);
    std::memcpy(m_completed.data, bytes, m_length);
    return Step::Frame;
}

CanFrameFields::Step CanFrameFields::Add(const OVProtocolFieldReader::Field& field)
{
    // Texts are filed under 0xFF00 and are none of the four.
    if (field.kind == OVProtocolFieldReader::Field::Kind::Text) {
        return Step::NotCan;
    }
    const bool wholeNumber = field.kind == OVProtocolFieldReader::Field::Kind::Numeric && field.decimals == 0;
    return Add(field.identifier, wholeNumber, static_cast<uint32_t>(field.LowInteger()));
}

CanFrameFields::Step CanFrameFields::Add(const DataElement& element)
{
    const bool wholeNumber = typeid(element) == typeid(IntegerDataElement);
    // Raw elements are filed under field 0, none of the four.
    const uint32_t value = wholeNumber ? static_cast<uint32_t>(element.GetIntegerData()) : 0;
    return Add(static_cast<uint16_t>(element.m_fieldId), wholeNumber, value);
}
