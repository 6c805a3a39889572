#pragma once
// A board-protocol packet as a test sees it after it was sent: the header, the
// numeric and text fields in order (through the project's own field reader)
// and the raw payload. Only for packets the pilot built (version 2, check
// bytes at the end).
#include "core/OVProtocolFieldReader.h"
#include "core/OVProtocolHeader.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DecodedPacket {
    struct Field {
        uint16_t identifier;  // 0xFF00 | length for a text
        uint8_t type;         // the type byte of a numeric field
        int64_t value;
        std::string text;
    };

    OVProtocolHeader header;
    bool checkBytesMatch = false;
    std::vector<Field> fields;
    std::string payload;  // every payload byte, for raw packets

    static DecodedPacket From(const std::vector<uint8_t>& bytes)
    {
        DecodedPacket packet;
        if (!packet.header.Assign(bytes.data(), bytes.size()) || bytes.size() < 18) {
            return packet;
        }
        packet.checkBytesMatch = OVProtocolHeader::CheckBytesMatch(bytes.data(), bytes.size());
        const std::size_t payloadBytes = bytes.size() - OVProtocolHeader::cSize - OVProtocolHeader::cCheckBytesSize;
        const uint8_t* payload = bytes.data() + OVProtocolHeader::cSize;
        packet.payload.assign(reinterpret_cast<const char*>(payload), payloadBytes);
        OVProtocolFieldReader reader(payload, payloadBytes, packet.header.PayloadLength(), packet.header.FieldCount());
        OVProtocolFieldReader::Field field;
        while (reader.Next(field)) {
            Field decoded{field.identifier, 0, 0, std::string()};
            if (field.kind == OVProtocolFieldReader::Field::Kind::Text) {
                decoded.text.assign(reinterpret_cast<const char*>(field.text), field.textLength);
            } else {
                decoded.type = static_cast<uint8_t>(field.width << 4 | (field.isSigned ? 0x08 : 0) | field.decimals);
                decoded.value = static_cast<int64_t>(field.rawValue);
            }
            packet.fields.push_back(decoded);
        }
        return packet;
    }

    const Field* Find(uint16_t identifier) const
    {
        for (const Field& field : fields) {
            if (field.identifier == identifier) {
                return &field;
            }
        }
        return nullptr;
    }
    bool Has(uint16_t identifier) const { return Find(identifier) != nullptr; }
    // The field's value; -999999 when absent, which no test expects.
    int64_t Value(uint16_t identifier) const
    {
        const Field* field = Find(identifier);
        return field ? field->value : -999999;
    }
    std::vector<uint16_t> Identifiers() const
    {
        std::vector<uint16_t> identifiers;
        for (const Field& field : fields) {
            identifiers.push_back(field.identifier);
        }
        return identifiers;
    }
};
