#pragma once
#include "core/Identifiers.h"
#include "core/OVProtocolBuffer.h"
#include "core/OVProtocolHeader.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// Builds board-protocol packets into a caller's buffer. The order is fixed:
// BuildHeader, SetRecipient when addressed, the fields, AddChecksum last; only
// a packet whose AddChecksum returned true is sent.
//
// Limits: at most 32 fields; a field that would be the 33rd, or that does not
// fit below 65,535 bytes, is dropped silently (raw data with an Error line) and
// the packet stays valid. Every adder leaves at least one byte free, so a full
// packet may lack room for the check bytes: AddChecksum then refuses.
//
// Threads: any; each buffer belongs to the thread building it. The sequence
// counter is shared by every packet of the process and taken in one atomic step.
// Building a packet allocates nothing (real-time safe: the drive packet is
// built on the 10 ms path).
class OVProtocolCompiler {
public:
    static void BuildHeader(OVProtocolBuffer& buffer, uint8_t linkLetter, eSenderId sender,
                            eSenderInstance instance, uint8_t version, eMessageType type, eBitField bitField);
    static void SetRecipient(OVProtocolBuffer& buffer, eSenderId recipient, eSenderInstance instance);

    // Numeric fields: a 4-byte (7 bytes in all) or 8-byte (11 bytes) signed
    // value meaning value / 10^decimals. Dropped when the decimals do not fit
    // the type byte's three bits (above 7) or when the identifier is one that
    // readers take for a text (0xFF00 and above).
    static void AddField(OVProtocolBuffer& buffer, eFieldId field, int32_t value, uint8_t decimals);
    static void AddField(OVProtocolBuffer& buffer, eFieldId field, int64_t value, uint8_t decimals);
    // A text of up to 255 bytes; a longer one is cut to its first 255.
    static void AddTextField(OVProtocolBuffer& buffer, const std::string& text);
    // Raw bytes without identifier or length; a packet with raw data carries nothing else.
    static void AddRawData(OVProtocolBuffer& buffer, const uint8_t* data, std::size_t length);
    static void AddStringData(OVProtocolBuffer& buffer, const std::string& text);
    // One CAN frame as the four numeric fields of the 'C' link: identifier,
    // data length, data bytes 0-3 and 4-7 (first byte highest, bytes past the
    // length as 0). A frame carries at most 8 data bytes: a longer length is
    // sent as 8 and nothing past data[7] is read.
    static void AddCanFrame(OVProtocolBuffer& buffer, uint32_t canIdentifier, uint8_t dataLength,
                            const uint8_t* data);

    static uint8_t CreateFieldType(uint8_t width, bool negative, uint8_t decimals);

    // Appends the two check bytes over every byte in use. False, with an Error
    // line and nothing written, when fewer than two bytes are free.
    static bool AddChecksum(OVProtocolBuffer& buffer);

    // Field identifiers of a CAN frame on the 'C' link; each data field holds
    // four data bytes, the first in the highest position.
    static constexpr uint16_t cCanIdentifierField = 0x6001;
    static constexpr uint16_t cCanLengthField = 0x6002;
    static constexpr uint16_t cCanDataBytes0To3Field = 0x6010;
    static constexpr uint16_t cCanDataBytes4To7Field = 0x6011;
    static constexpr uint8_t cMaxDecimals = 7;

    // Tests only: the next header takes sequence number `next`.
    static void ResetSequenceForTesting(uint32_t next = 1);

private:
    // Counts every header built; byte 6 carries the low 8 bits, so numbers run
    // 1 ... 255, 0, 1. Unsigned, so wrapping after 2^32 headers is defined.
    static std::atomic<uint32_t> m_sequence;

    static void AddNumeric(OVProtocolBuffer& buffer, uint16_t field, uint64_t value, uint8_t width,
                           bool negative, uint8_t decimals);
    static void CountField(OVProtocolBuffer& buffer, std::size_t bytesWritten);
};
