/*
 * Writes board-protocol packets into an OVProtocolBuffer. BuildHeader lays down a fresh header and
 * sets the byte count to the header size. The Add functions then append fields one after another,
 * and AddChecksum closes the packet. Every appended field goes through CountField, which raises
 * the header's field count, its little-endian payload length and m_byteCount together so the three
 * stay consistent. An append that would pass the field limit or the free space is dropped and
 * leaves the packet as it was; only AddRawData logs such a drop.
 */
#include "core/OVProtocolCompiler.h"

#include "core/EventLogger.h"
#include "core/OVProtocolFieldReader.h"
#include "core/TimeUtility.h"

#include <algorithm>
#include <cstring>

// Shared by every BuildHeader on any thread. fetch_add gives each packet its own value, and only
// the low byte reaches the header, so after 255 the number wraps to 0.
std::atomic<uint32_t> OVProtocolCompiler::m_sequence{0};

namespace {
// Writes the low width bytes of value, least significant first: 0x1234 with width 2 gives 0x34,
// 0x12. Any higher bytes are discarded.
void PutLittleEndian(uint8_t* out, uint64_t value, int width)
{
    for (int i = 0; i < width; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}
}  // namespace

void OVProtocolCompiler::BuildHeader(OVProtocolBuffer& buffer, uint8_t linkLetter, eSenderId sender,
                                     eSenderInstance instance, uint8_t version, eMessageType type,
                                     eBitField bitField)
{
    uint8_t* header = buffer.m_bytes;
    header[OVProtocolHeader::cLinkLetterOffset] = linkLetter;
    header[OVProtocolHeader::cVersionOffset] = version;
    PutLittleEndian(header + OVProtocolHeader::cTimestampOffset,
                    static_cast<uint32_t>(TimeUtility::CurrentTimestampSinceMidnightMilliseconds()), 4);
    // The header carries the value after the increment, so with the counter at 0 the first packet
    // is numbered 1.
    header[OVProtocolHeader::cSequenceOffset] =
        static_cast<uint8_t>(m_sequence.fetch_add(1, std::memory_order_relaxed) + 1);
    header[OVProtocolHeader::cSenderOffset] = sender;
    header[OVProtocolHeader::cInstanceOffset] = instance;
    // Addressed to everyone by default; SetRecipient can narrow this once the header is built.
    header[OVProtocolHeader::cRecipientOffset] = OVProtocolHeader::cEveryone;
    header[OVProtocolHeader::cRecipientInstanceOffset] = OVProtocolHeader::cEveryone;
    header[OVProtocolHeader::cMessageTypeOffset] = type;
    header[OVProtocolHeader::cBitFieldOffset] = bitField;
    // The count and the length start at zero because CountField adds to them.
    header[OVProtocolHeader::cFieldCountOffset] = 0;
    PutLittleEndian(header + OVProtocolHeader::cPayloadLengthOffset, 0, 2);
    buffer.m_byteCount = OVProtocolHeader::cSize;
}

void OVProtocolCompiler::SetRecipient(OVProtocolBuffer& buffer, eSenderId recipient, eSenderInstance instance)
{
    buffer.m_bytes[OVProtocolHeader::cRecipientOffset] = recipient;
    buffer.m_bytes[OVProtocolHeader::cRecipientInstanceOffset] = instance;
}

void OVProtocolCompiler::AddField(OVProtocolBuffer& buffer, eFieldId field, int32_t value, uint8_t decimals)
{
    // Sign-extends through int64 so a negative value keeps its two's-complement bytes: -1 is
    // written as FF FF FF FF with the negative bit set.
    AddNumeric(buffer, field, static_cast<uint64_t>(static_cast<int64_t>(value)), 4, value < 0, decimals);
}

void OVProtocolCompiler::AddField(OVProtocolBuffer& buffer, eFieldId field, int64_t value, uint8_t decimals)
{
    AddNumeric(buffer, field, static_cast<uint64_t>(value), 8, value < 0, decimals);
}

void OVProtocolCompiler::AddNumeric(OVProtocolBuffer& buffer, uint16_t field, uint64_t value, uint8_t width,
                                    bool negative, uint8_t decimals)
{
    // Decimals above 7 would spill into the sign and width bits and a reader
    // would misparse everything after this field.
    if (decimals > cMaxDecimals || field >= OVProtocolFieldReader::cFirstTextIdentifier) {
        return;
    }
    // Layout is a 2-byte identifier, a type byte, then width value bytes, so width 4 gives 7
    // bytes.
    const std::size_t fieldSize = 3u + width;
    // With <=, one byte always stays free after the field: when 7 bytes are free, a 7-byte field
    // is refused.
    if (buffer.m_bytes[OVProtocolHeader::cFieldCountOffset] >= OVProtocolHeader::cMaxFields ||
        buffer.FreeBytes() <= fieldSize) {
        return;
    }
    uint8_t* out = buffer.m_bytes + buffer.m_byteCount;
    PutLittleEndian(out, field, 2);
    out[2] = CreateFieldType(width, negative, decimals);
    PutLittleEndian(out + 3, value, width);
    CountField(buffer, fieldSize);
}

void OVProtocolCompiler::AddTextField(OVProtocolBuffer& buffer, const std::string& text)
{
    // Cut, not wrapped: a 256-byte text must not go as an empty one.
    const std::size_t length = std::min<std::size_t>(text.size(), 255);
    // The space check asks for one byte more than the 2-byte word plus the text that gets written.
    if (buffer.m_bytes[OVProtocolHeader::cFieldCountOffset] >= OVProtocolHeader::cMaxFields ||
        length + 2 >= buffer.FreeBytes()) {
        return;
    }
    uint8_t* out = buffer.m_bytes + buffer.m_byteCount;
    PutLittleEndian(out, OVProtocolFieldReader::cFirstTextIdentifier | length, 2);
    std::memcpy(out + 2, text.data(), length);
    CountField(buffer, length + 2);
}

void OVProtocolCompiler::AddRawData(OVProtocolBuffer& buffer, const uint8_t* data, std::size_t length)
{
    // Size is checked before the field limit, so oversized data is logged even when the packet is
    // already full.
    if (buffer.FreeBytes() <= length) {
        EventLogger::Error("Received data longer than OVProtocol buffer");
        return;
    }
    if (buffer.m_bytes[OVProtocolHeader::cFieldCountOffset] >= OVProtocolHeader::cMaxFields) {
        return;
    }
    // An empty call never hands a pointer to memcpy, yet it still counts as one field.
    if (length > 0) {
        std::memcpy(buffer.m_bytes + buffer.m_byteCount, data, length);
    }
    CountField(buffer, length);
}

void OVProtocolCompiler::AddStringData(OVProtocolBuffer& buffer, const std::string& text)
{
    // The string's bytes go in with no length prefix and no terminator.
    AddRawData(buffer, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void OVProtocolCompiler::AddCanFrame(OVProtocolBuffer& buffer, uint32_t canIdentifier, uint8_t dataLength,
                                     const uint8_t* data)
{
    // At most 8 data bytes. With a null pointer all bytes stay zero, but the length field still
    // carries the given length.
    const uint8_t length = std::min<uint8_t>(dataLength, 8);
    uint8_t bytes[8] = {};
    if (data != nullptr) {
        std::memcpy(bytes, data, length);
    }
    // Packs four bytes most significant first: bytes 01 02 03 04 give 0x01020304. AddField then
    // writes that value little-endian.
    const auto group = [&bytes](int first) {
        return static_cast<int32_t>(static_cast<uint32_t>(bytes[first]) << 24 |
                                    static_cast<uint32_t>(bytes[first + 1]) << 16 |
                                    static_cast<uint32_t>(bytes[first + 2]) << 8 | bytes[first + 3]);
    };
    // Four separate fields, each of which can be dropped on its own when space or fields run out.
    AddField(buffer, static_cast<eFieldId>(cCanIdentifierField), static_cast<int32_t>(canIdentifier), 0);
    AddField(buffer, static_cast<eFieldId>(cCanLengthField), static_cast<int32_t>(length), 0);
    AddField(buffer, static_cast<eFieldId>(cCanDataBytes0To3Field), group(0), 0);
    AddField(buffer, static_cast<eFieldId>(cCanDataBytes4To7Field), group(4), 0);
}

uint8_t OVProtocolCompiler::CreateFieldType(uint8_t width, bool negative, uint8_t decimals)
{
    // Width goes in the high nibble, 0x08 marks a negative value, and decimals fill the low bits:
    // width 4, negative, 2 decimals gives 0x4A.
    return static_cast<uint8_t>(width << 4 | (negative ? 0x08 : 0x00) | (decimals & cMaxDecimals));
}

bool OVProtocolCompiler::AddChecksum(OVProtocolBuffer& buffer)
{
    // A packet without room is left unchanged.
    if (buffer.FreeBytes() < OVProtocolHeader::cCheckBytesSize) {
        EventLogger::Error("OVProtocol packet of %zu bytes has no room for its check bytes", buffer.m_byteCount);
        return false;
    }
    // The check covers every byte so far, header included. The check bytes themselves add to
    // m_byteCount but not to the header's payload length or field count.
    const OVProtocolHeader::CheckBytes check = OVProtocolHeader::ComputeCheckBytes(buffer.m_bytes, buffer.m_byteCount);
    buffer.m_bytes[buffer.m_byteCount] = check.a;
    buffer.m_bytes[buffer.m_byteCount + 1] = check.b;
    buffer.m_byteCount += OVProtocolHeader::cCheckBytesSize;
    return true;
}

void OVProtocolCompiler::ResetSequenceForTesting(uint32_t next)
{
    // Stores one less than next, so the next BuildHeader numbers its packet next: 5 stores 4. For
    // 0 the store wraps to the largest uint32, and the following increment gives 0.
    m_sequence.store(next - 1);
}

void OVProtocolCompiler::CountField(OVProtocolBuffer& buffer, std::size_t bytesWritten)
{
    uint8_t* header = buffer.m_bytes;
    ++header[OVProtocolHeader::cFieldCountOffset];
    // Reads the current 16-bit payload length and adds the new bytes; only the low two bytes of
    // the sum are written back.
    const std::size_t payload =
        (header[OVProtocolHeader::cPayloadLengthOffset] | header[OVProtocolHeader::cPayloadLengthOffset + 1] << 8) +
        bytesWritten;
    PutLittleEndian(header + OVProtocolHeader::cPayloadLengthOffset, payload, 2);
    buffer.m_byteCount += bytesWritten;
}
