#pragma once
#include <cstddef>
#include <cstdint>

// Walks the numeric and text fields of a received board-protocol payload. The
// header's field count and payload length are only claims, and a reused
// receive buffer holds an older datagram's bytes past the new one's end, so a
// field is returned only when all of its bytes lie within both the declared
// payload and the bytes received; the first field that does not ends the walk.
// Raw payloads ('3', 'E', 'F', 'S') have no fields and are not walked.
//
// Stateless apart from its position; any thread, one reader per walk.
class OVProtocolFieldReader {
public:
    struct Field {
        enum class Kind {
            Numeric,
            Text,
            // A numeric field of a width no reader knows (not 1, 2, 4 or 8): its
            // bytes are stepped over and it carries no value.
            UnknownWidth,
        };
        Kind kind = Kind::Numeric;
        uint16_t identifier = 0;  // 0xFF00 | length for a text
        // Numeric: the type byte's parts and the value, sign-extended when the
        // type says negative, zero-extended otherwise.
        uint8_t width = 0;
        uint8_t decimals = 0;
        bool isSigned = false;
        uint64_t rawValue = 0;
        // Text: the bytes inside the payload (no terminator).
        const uint8_t* text = nullptr;
        std::size_t textLength = 0;

        // The value as a real number with the decimals applied.
        double RealValue() const;
        // The value's low 32 bits, as whole numbers travel on the bus.
        int32_t LowInteger() const { return static_cast<int32_t>(static_cast<uint32_t>(rawValue)); }
    };

    // Text fields are recognised by an identifier of this value or above.
    static constexpr uint16_t cFirstTextIdentifier = 0xFF00;

    // `payload` points at the first payload byte; `receivedBytes` is how many
    // bytes follow it in the datagram (check bytes already taken off).
    OVProtocolFieldReader(const uint8_t* payload, std::size_t receivedBytes, uint16_t declaredLength,
                          uint8_t fieldCount);

    // The next whole field; false when the count is used up or the next field
    // would run past the payload or the received bytes (the walk then ends).
    bool Next(Field& field);

    // Fields returned so far (stepped-over ones included).
    int FieldsRead() const { return m_fieldsRead; }

private:
    const uint8_t* m_payload;
    std::size_t m_limit;  // the smaller of the declared and received lengths
    std::size_t m_offset = 0;
    int m_fieldsLeft;
    int m_fieldsRead = 0;
};
