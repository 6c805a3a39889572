#pragma once
#include "core/Identifiers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Message type of a board-protocol packet (header byte 11), an ASCII letter.
enum eMessageType : uint8_t {
    eMessageAck = 'A',
    eMessageCommand = 'C',
    eMessageData = 'D',
    eMessageInformation = 'I',
    eMessagePing = 'P',
    eMessageRequest = 'R',
    eMessageService = 'S',
    eMessageStatus = 'W',  // also the watchdog to the drive unit
};

// Sub-kind of a message (header byte 12); its meaning depends on type and recipient.
enum eBitField : uint8_t {
    eBitFieldNone = 0,
    eBitFieldNmeaPort1 = 1,  // with link '3'
    eBitFieldNmeaPort2 = 2,  // with link '3'
    eBitFieldFirmwareStart = 2,  // with type 'C'
    eBitFieldDisplayRegistration = 3,  // with type 'S'
    eBitFieldDrive = 0x30,
    eBitFieldDriveUnitConfiguration = 0x31,
    eBitFieldTiller = 0x32,
    eBitFieldCalibration = 0x80,
};

// Link letters (header byte 0): the path or kind of payload.
namespace LinkLetter {
constexpr uint8_t cNmea0183 = '3';
constexpr uint8_t cPilot = 'A';  // the pilot's own traffic; numeric and text fields on receipt
constexpr uint8_t cCan = 'C';
constexpr uint8_t cRawE = 'E';
constexpr uint8_t cFastnet = 'F';
constexpr uint8_t cRawS = 'S';
}  // namespace LinkLetter

// The 16-byte header at the start of every board-protocol packet, kept as the
// bytes that arrived. Multi-byte values are little-endian. The accessors read
// what the sender claims: lengths and counts are only claims until checked
// against the bytes actually received.
struct OVProtocolHeader {
    static constexpr std::size_t cSize = 16;
    static constexpr std::size_t cLinkLetterOffset = 0;
    static constexpr std::size_t cVersionOffset = 1;
    static constexpr std::size_t cTimestampOffset = 2;
    static constexpr std::size_t cSequenceOffset = 6;
    static constexpr std::size_t cSenderOffset = 7;
    static constexpr std::size_t cInstanceOffset = 8;
    static constexpr std::size_t cRecipientOffset = 9;
    static constexpr std::size_t cRecipientInstanceOffset = 10;
    static constexpr std::size_t cMessageTypeOffset = 11;
    static constexpr std::size_t cBitFieldOffset = 12;
    static constexpr std::size_t cFieldCountOffset = 13;
    static constexpr std::size_t cPayloadLengthOffset = 14;

    // Every packet the pilot builds carries this version; from it on, two check
    // bytes trail the payload.
    static constexpr uint8_t cCurrentVersion = 2;
    static constexpr uint8_t cFirstCheckedVersion = 2;
    static constexpr std::size_t cCheckBytesSize = 2;
    // The pilot never builds more fields than this into one packet.
    static constexpr uint8_t cMaxFields = 32;
    static constexpr uint8_t cEveryone = 0xFF;  // recipient or recipient instance

    uint8_t m_bytes[cSize] = {};

    // Copies the header from the start of a packet; false, leaving the header
    // untouched, when fewer than cSize bytes are given.
    bool Assign(const uint8_t* data, std::size_t length)
    {
        if (data == nullptr || length < cSize) {
            return false;
        }
        std::memcpy(m_bytes, data, cSize);
        return true;
    }

    uint8_t LinkLetter() const { return m_bytes[cLinkLetterOffset]; }
    uint8_t Version() const { return m_bytes[cVersionOffset]; }
    uint32_t Timestamp() const
    {
        return static_cast<uint32_t>(m_bytes[cTimestampOffset]) |
               static_cast<uint32_t>(m_bytes[cTimestampOffset + 1]) << 8 |
               static_cast<uint32_t>(m_bytes[cTimestampOffset + 2]) << 16 |
               static_cast<uint32_t>(m_bytes[cTimestampOffset + 3]) << 24;
    }
    uint8_t Sequence() const { return m_bytes[cSequenceOffset]; }
    eSenderId Sender() const { return static_cast<eSenderId>(m_bytes[cSenderOffset]); }
    eSenderInstance Instance() const { return static_cast<eSenderInstance>(m_bytes[cInstanceOffset]); }
    uint8_t Recipient() const { return m_bytes[cRecipientOffset]; }
    uint8_t RecipientInstance() const { return m_bytes[cRecipientInstanceOffset]; }
    uint8_t MessageType() const { return m_bytes[cMessageTypeOffset]; }
    uint8_t BitField() const { return m_bytes[cBitFieldOffset]; }
    uint8_t FieldCount() const { return m_bytes[cFieldCountOffset]; }
    uint16_t PayloadLength() const
    {
        return static_cast<uint16_t>(m_bytes[cPayloadLengthOffset] | m_bytes[cPayloadLengthOffset + 1] << 8);
    }

    bool HasCheckBytes() const { return Version() >= cFirstCheckedVersion; }
    // The smallest datagram that can hold a whole packet of this version: with
    // fewer bytes the "check bytes" would be the header's own length field.
    std::size_t MinimumPacketSize() const { return HasCheckBytes() ? cSize + cCheckBytesSize : cSize; }

    struct CheckBytes {
        uint8_t a = 0;
        uint8_t b = 0;
    };
    // Over `length` bytes in order: a ^= byte, then b ^= a.
    static CheckBytes ComputeCheckBytes(const uint8_t* data, std::size_t length)
    {
        CheckBytes check;
        for (std::size_t i = 0; i < length; ++i) {
            check.a ^= data[i];
            check.b ^= check.a;
        }
        return check;
    }
    // True when the last two of `length` bytes are the check bytes of all the
    // bytes before them; false for anything shorter than a header and check bytes.
    static bool CheckBytesMatch(const uint8_t* packet, std::size_t length)
    {
        if (packet == nullptr || length < cSize + cCheckBytesSize) {
            return false;
        }
        const CheckBytes check = ComputeCheckBytes(packet, length - cCheckBytesSize);
        return check.a == packet[length - 2] && check.b == packet[length - 1];
    }
};
static_assert(sizeof(OVProtocolHeader) == OVProtocolHeader::cSize, "the header is exactly the packet's first 16 bytes");
