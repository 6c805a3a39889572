/*
 * Reads fields one at a time from a received payload. The constructor fixes the limit as the
 * smaller of the received and declared lengths, or zero for a null payload. Each Next call decodes
 * the field at the current offset, checks that it ends within that limit, then advances the offset
 * and the counts. A field that would overrun zeroes the count left, so every later call returns
 * false. RealValue scales a decoded value by its decimals.
 */
#include "core/OVProtocolFieldReader.h"

#include <algorithm>

namespace {
constexpr double cPowersOfTen[8] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0, 10000000.0};
}

double OVProtocolFieldReader::Field::RealValue() const
{
    const double value = isSigned ? static_cast<double>(static_cast<int64_t>(rawValue)) : static_cast<double>(rawValue);
    // The mask keeps the index inside the eight-entry table; raw 12345 with 2 decimals gives
    // 123.45.
    return value / cPowersOfTen[decimals & 0x07];
}

OVProtocolFieldReader::OVProtocolFieldReader(const uint8_t* payload, std::size_t receivedBytes,
                                             uint16_t declaredLength, uint8_t fieldCount)
    : m_payload(payload), m_limit(payload == nullptr ? 0 : std::min<std::size_t>(receivedBytes, declaredLength)),
      m_fieldsLeft(fieldCount)
{
}

bool OVProtocolFieldReader::Next(Field& field)
{
    // Two bytes are the identifier, the least any field needs.
    if (m_fieldsLeft <= 0 || m_offset + 2 > m_limit) {
        m_fieldsLeft = 0;
        return false;
    }
    const uint8_t* start = m_payload + m_offset;
    const std::size_t room = m_limit - m_offset;
    field = Field();
    // Little-endian: bytes 0x02, 0x60 give 0x6002.
    field.identifier = static_cast<uint16_t>(start[0] | start[1] << 8);

    std::size_t fieldSize = 0;
    if (field.identifier >= cFirstTextIdentifier) {
        field.kind = Field::Kind::Text;
        // The identifier's low byte is the text length: 0xFF05 is followed by five text bytes.
        field.textLength = field.identifier & 0xFF;
        fieldSize = 2 + field.textLength;
        if (fieldSize > room) {
            m_fieldsLeft = 0;
            return false;
        }
        field.text = start + 2;
    } else {
        if (room < 3) {
            m_fieldsLeft = 0;
            return false;
        }
        const uint8_t type = start[2];
        field.width = type >> 4;
        field.isSigned = (type & 0x08) != 0;
        field.decimals = type & 0x07;
        fieldSize = 3 + field.width;
        if (fieldSize > room) {
            m_fieldsLeft = 0;
            return false;
        }
        if (field.width == 1 || field.width == 2 || field.width == 4 || field.width == 8) {
            uint64_t value = 0;
            // Assembled from the last byte down, so bytes 0x34, 0x12 of a 2-byte field give
            // 0x1234.
            for (int i = field.width - 1; i >= 0; --i) {
                value = value << 8 | start[3 + i];
            }
            const int bits = field.width * 8;
            // A signed 1-byte 0xFE has its top bit set and is filled with ones above bit 7, giving
            // -2 as int64. Eight-byte values need no fill, and a shift by 64 would be undefined.
            if (field.isSigned && bits < 64 && (value >> (bits - 1)) != 0) {
                value |= ~uint64_t{0} << bits;
            }
            field.rawValue = value;
        } else {
            // The value stays 0, but fieldSize still steps over the field's bytes, so later fields
            // remain reachable.
            field.kind = Field::Kind::UnknownWidth;
        }
    }
    m_offset += fieldSize;
    --m_fieldsLeft;
    ++m_fieldsRead;
    return true;
}
