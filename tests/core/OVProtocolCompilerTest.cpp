/*
 * Builds OVProtocol packets with OVProtocolCompiler and reads them back through OVProtocolHeader
 * and OVProtocolFieldReader, pinning the wire layout. That layout is a 16-byte header, numeric
 * fields of identifier, type byte and value, text fields whose identifier carries the length, and
 * two trailing check bytes. Each packet is started with BuildHeader, filled with fields and closed
 * by AddChecksum. The fixture installs a FakeClock so time stamps are known. Limits are probed at
 * their edges: 32 fields, 255 text bytes, the buffer's last free bytes, and readers given short or
 * inconsistent lengths.
 */
#include "core/OVProtocolCompiler.h"
#include "core/OVProtocolFieldReader.h"
#include "core/OVProtocolHeader.h"
#include "core/UtcTime.h"
#include "support/FakeClock.h"
#include "support/TestIds.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

// Copies only the m_byteCount bytes in use, so comparisons ignore whatever lies past the packet's
// end.
Bytes Of(const OVProtocolBuffer& buffer)
{
    return Bytes(buffer.m_bytes, buffer.m_bytes + buffer.m_byteCount);
}

// A data packet from the pilot to everyone, as the board output starts one.
void StartData(OVProtocolBuffer& buffer)
{
    OVProtocolCompiler::BuildHeader(buffer, LinkLetter::cPilot, eSenderPilot, static_cast<eSenderInstance>(0),
                                    OVProtocolHeader::cCurrentVersion, eMessageData, eBitFieldNone);
}

// A failed Assign is reported as a test failure; the header is returned either way.
OVProtocolHeader HeaderOf(const OVProtocolBuffer& buffer)
{
    OVProtocolHeader header;
    EXPECT_TRUE(header.Assign(buffer.m_bytes, buffer.m_byteCount));
    return header;
}

std::vector<OVProtocolFieldReader::Field> FieldsOf(const OVProtocolBuffer& buffer)
{
    const OVProtocolHeader header = HeaderOf(buffer);
    // The reader gets the bytes after the header, how many of them exist, and the payload length
    // and field count the header declares, so it can stop at whichever limit comes first.
    OVProtocolFieldReader reader(buffer.m_bytes + OVProtocolHeader::cSize, buffer.m_byteCount - OVProtocolHeader::cSize,
                                 header.PayloadLength(), header.FieldCount());
    std::vector<OVProtocolFieldReader::Field> fields;
    OVProtocolFieldReader::Field field;
    while (reader.Next(field)) {
        fields.push_back(field);
    }
    return fields;
}

class OVProtocolCompilerTest : public ::testing::Test {
protected:
    // UT midnight, so every time stamp is 0.
    FakeClock m_clock{Utc(2026, 12, 1, 0, 0, 0)};
    // Declared after m_clock, so it is built from a clock that already exists and is destroyed
    // before it.
    ScopedFakeClock m_installed{m_clock};
    std::unique_ptr<OVProtocolBuffer> m_packet = std::make_unique<OVProtocolBuffer>();
};

TEST_F(OVProtocolCompilerTest, WatchdogToTheDriveUnitIsExactAndParsesBack)
{
    // Fixes the next sequence number, so the expected bytes and Sequence() == 1 hold whatever ran
    // before.
    OVProtocolCompiler::ResetSequenceForTesting(1);
    OVProtocolBuffer& packet = *m_packet;
    OVProtocolCompiler::BuildHeader(packet, LinkLetter::cPilot, eSenderPilot, static_cast<eSenderInstance>(0), 2,
                                    eMessageStatus, eBitFieldNone);
    OVProtocolCompiler::SetRecipient(packet, eSenderDriveUnit, eInstanceAny);
    ASSERT_TRUE(OVProtocolCompiler::AddChecksum(packet));

    EXPECT_EQ(Of(packet), (Bytes{0x41, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x1F, 0x00, 0x18, 0xFF, 0x57, 0x00, 0x00,
                                 0x00, 0x00, 0xED, 0x52}));

    const OVProtocolHeader header = HeaderOf(packet);
    EXPECT_EQ(header.LinkLetter(), 'A');
    EXPECT_EQ(header.Version(), 2);
    EXPECT_EQ(header.Timestamp(), 0u);
    EXPECT_EQ(header.Sequence(), 1);
    EXPECT_EQ(header.Sender(), 31);
    EXPECT_EQ(header.Instance(), 0);
    EXPECT_EQ(header.Recipient(), 24);
    EXPECT_EQ(header.RecipientInstance(), 0xFF);
    EXPECT_EQ(header.MessageType(), 'W');
    EXPECT_EQ(header.BitField(), 0);
    EXPECT_EQ(header.FieldCount(), 0);
    EXPECT_EQ(header.PayloadLength(), 0);
    EXPECT_TRUE(header.HasCheckBytes());
    EXPECT_TRUE(OVProtocolHeader::CheckBytesMatch(packet.m_bytes, packet.m_byteCount));
    // Flipping the lowest bit of any single byte, header or check byte, must make the check fail.
    for (std::size_t i = 0; i < packet.m_byteCount; ++i) {
        Bytes damaged = Of(packet);
        damaged[i] ^= 0x01;
        EXPECT_FALSE(OVProtocolHeader::CheckBytesMatch(damaged.data(), damaged.size())) << "byte " << i;
    }
}

TEST_F(OVProtocolCompilerTest, HeaderCarriesTimeOfDayAndSequenceWrapsAfter255)
{
    // 23:59:59.999 is 86,399 s plus 999 ms after midnight, which gives the 86399999 time stamp
    // expected below.
    m_clock.SetSystem(Utc(2026, 12, 1, 23, 59, 59, 999));
    // Starting from 255, the three headers take 255 and then wrap to 0 and 1.
    OVProtocolCompiler::ResetSequenceForTesting(255);
    std::vector<int> sequence;
    for (int i = 0; i < 3; ++i) {
        StartData(*m_packet);
        sequence.push_back(HeaderOf(*m_packet).Sequence());
    }
    EXPECT_EQ(sequence, (std::vector<int>{255, 0, 1}));
    EXPECT_EQ(HeaderOf(*m_packet).Timestamp(), 86399999u);
    // StartData alone leaves a 16-byte packet: a header with no fields and no check bytes yet.
    EXPECT_EQ(m_packet->m_byteCount, 16u);
    EXPECT_EQ(HeaderOf(*m_packet).Recipient(), 0xFF) << "everyone until SetRecipient";
    EXPECT_EQ(HeaderOf(*m_packet).RecipientInstance(), 0xFF);
}

TEST_F(OVProtocolCompilerTest, EmptyPacketIsHeaderAndCheckBytes)
{
    StartData(*m_packet);
    ASSERT_TRUE(OVProtocolCompiler::AddChecksum(*m_packet));
    ASSERT_EQ(m_packet->m_byteCount, 18u);
    uint8_t a = 0, b = 0;
    // Recomputes the check: a is the running XOR of the 16 header bytes, and b XORs together each
    // successive value of a.
    for (int i = 0; i < 16; ++i) {
        a ^= m_packet->m_bytes[i];
        b ^= a;
    }
    EXPECT_EQ(m_packet->m_bytes[16], a);
    EXPECT_EQ(m_packet->m_bytes[17], b);
}

TEST_F(OVProtocolCompilerTest, NumericFieldsEncodeAndParseBack)
{
    // Each encoding is the type byte followed by the value, least significant byte first. The
    // type's sign bit follows the value, so 0x01020304 gets 0x40 while -150 with 2 decimals gets
    // 0x4A, which is 0x40 | 0x08 | 2.
    const struct {
        const char* what;
        bool wide;
        int64_t value;
        uint8_t decimals;
        Bytes encoded;  // after the identifier 0x0711
    } cases[] = {
        {"-1.50 in hundredths", false, -150, 2, {0x4A, 0x6A, 0xFF, 0xFF, 0xFF}},
        {"positive count", false, 0x01020304, 0, {0x40, 0x04, 0x03, 0x02, 0x01}},
        {"int minimum", false, INT32_MIN, 0, {0x48, 0x00, 0x00, 0x00, 0x80}},
        {"7 decimals", false, 1, 7, {0x47, 0x01, 0x00, 0x00, 0x00}},
        {"8-byte", true, 0x0102030405060708LL, 3, {0x83, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"8-byte negative", true, -2, 0, {0x88, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartData(*m_packet);
        if (c.wide) {
            OVProtocolCompiler::AddField(*m_packet, F(0x0711), c.value, c.decimals);
        } else {
            // The cast selects the 4-byte AddField overload; the wide cases pass int64_t and get
            // width 8.
            OVProtocolCompiler::AddField(*m_packet, F(0x0711), static_cast<int32_t>(c.value), c.decimals);
        }
        // The identifier leads, low byte first.
        Bytes expected{0x11, 0x07};
        expected.insert(expected.end(), c.encoded.begin(), c.encoded.end());
        EXPECT_EQ(Bytes(m_packet->m_bytes + 16, m_packet->m_bytes + m_packet->m_byteCount), expected);
        EXPECT_EQ(HeaderOf(*m_packet).FieldCount(), 1);
        EXPECT_EQ(HeaderOf(*m_packet).PayloadLength(), expected.size());

        const auto fields = FieldsOf(*m_packet);
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_EQ(fields[0].identifier, 0x0711);
        EXPECT_EQ(fields[0].decimals, c.decimals);
        // The 4-byte values come back sign-extended, so -150 and INT32_MIN compare equal to their
        // int64_t forms.
        EXPECT_EQ(static_cast<int64_t>(fields[0].rawValue), c.value);
    }
}

TEST_F(OVProtocolCompilerTest, FieldsThatWouldMisleadAReaderAreDropped)
{
    StartData(*m_packet);
    OVProtocolCompiler::AddField(*m_packet, F(0x0500), 1, 8);  // would set the sign bit
    // 15 decimals also reaches into the sign bit and is dropped the same way.
    OVProtocolCompiler::AddField(*m_packet, F(0x0500), int64_t{1}, 15);
    OVProtocolCompiler::AddField(*m_packet, F(0xFF00), 1, 0);  // would read as a text
    OVProtocolCompiler::AddField(*m_packet, F(0x1A14), 1, 0);
    const auto fields = FieldsOf(*m_packet);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].identifier, 0x1A14);
    // Only 0x1A14 remains: 2 identifier bytes, 1 type byte and 4 value bytes after the 16-byte
    // header.
    EXPECT_EQ(m_packet->m_byteCount, 16u + 7u);
}

TEST_F(OVProtocolCompilerTest, TextFieldsAreCutAt255Bytes)
{
    const struct {
        std::size_t length;
        std::size_t sent;
    } cases[] = {{0, 0}, {1, 1}, {255, 255}, {256, 255}, {300, 255}, {511, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string text;
        for (std::size_t i = 0; i < c.length; ++i) {
            text += static_cast<char>('a' + i % 26);
        }
        StartData(*m_packet);
        OVProtocolCompiler::AddTextField(*m_packet, text);
        const auto fields = FieldsOf(*m_packet);
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_EQ(fields[0].kind, OVProtocolFieldReader::Field::Kind::Text);
        // A text field is its identifier, 0xFF00 plus the byte count, followed by the bytes, with
        // no type byte. 300 characters send 255 under identifier 0xFFFF, and the packet grows by
        // 257.
        EXPECT_EQ(fields[0].identifier, 0xFF00 | c.sent);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(fields[0].text), fields[0].textLength),
                  text.substr(0, c.sent));
        EXPECT_EQ(m_packet->m_byteCount, 16 + 2 + c.sent);
    }
}

TEST_F(OVProtocolCompilerTest, ThirtyThirdFieldOfAnyKindIsDropped)
{
    const uint8_t raw[3] = {1, 2, 3};
    const std::function<void(OVProtocolBuffer&)> adders[] = {
        [](OVProtocolBuffer& p) { OVProtocolCompiler::AddField(p, F(0x0500), 1, 0); },
        [](OVProtocolBuffer& p) { OVProtocolCompiler::AddField(p, F(0x0500), int64_t{1}, 0); },
        [](OVProtocolBuffer& p) { OVProtocolCompiler::AddTextField(p, "text"); },
        [&raw](OVProtocolBuffer& p) { OVProtocolCompiler::AddRawData(p, raw, sizeof raw); },
        [](OVProtocolBuffer& p) { OVProtocolCompiler::AddStringData(p, "$IIHDG"); },
    };
    for (const auto& add : adders) {
        StartData(*m_packet);
        // Fills the packet to the 32-field limit with 4-byte fields before trying one more field
        // of each kind.
        for (int i = 0; i < 32; ++i) {
            OVProtocolCompiler::AddField(*m_packet, F(0x0500), i, 0);
        }
        const std::size_t full = m_packet->m_byteCount;
        add(*m_packet);
        EXPECT_EQ(HeaderOf(*m_packet).FieldCount(), 32);
        // The dropped field leaves no trace: neither the bytes nor the count change.
        EXPECT_EQ(m_packet->m_byteCount, full);
        EXPECT_EQ(HeaderOf(*m_packet).PayloadLength(), full - 16);
    }
}

TEST_F(OVProtocolCompilerTest, FieldsFitOnlyWithAByteToSpareAndCheckBytesNeedTwo)
{
    const uint8_t raw[10] = {};
    // Sizes: a 4-byte field is 2 + 1 + 4 = 7, an 8-byte one 11, a 10-character text 2 + 10 = 12,
    // and raw data just its bytes.
    const struct {
        const char* kind;
        std::size_t size;  // bytes the field takes
        std::function<void(OVProtocolBuffer&)> add;
    } kinds[] = {
        {"4-byte", 7, [](OVProtocolBuffer& p) { OVProtocolCompiler::AddField(p, F(0x0500), 1, 0); }},
        {"8-byte", 11, [](OVProtocolBuffer& p) { OVProtocolCompiler::AddField(p, F(0x0500), int64_t{1}, 0); }},
        {"text", 12, [](OVProtocolBuffer& p) { OVProtocolCompiler::AddTextField(p, "0123456789"); }},
        {"raw", 10, [&raw](OVProtocolBuffer& p) { OVProtocolCompiler::AddRawData(p, raw, sizeof raw); }},
    };
    std::vector<uint8_t> filler(OVProtocolBuffer::cCapacity);
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        // One raw block leaves exactly free bytes; the block itself counts as a field, hence the
        // field counts of 2 and 1 below.
        const auto startWithFree = [&](std::size_t free) {
            StartData(*m_packet);
            OVProtocolCompiler::AddRawData(*m_packet, filler.data(), OVProtocolBuffer::cCapacity - 16 - free);
            ASSERT_EQ(m_packet->FreeBytes(), free);
        };

        // Fits: one byte stays free, too few for the check bytes.
        startWithFree(kind.size + 1);
        kind.add(*m_packet);
        EXPECT_EQ(m_packet->FreeBytes(), 1u);
        EXPECT_EQ(HeaderOf(*m_packet).FieldCount(), 2);
        EXPECT_EQ(HeaderOf(*m_packet).PayloadLength(), OVProtocolBuffer::cCapacity - 16 - 1);
        testing::internal::CaptureStdout();
        // AddChecksum needs two free bytes. With one left it fails, prints an error naming the
        // 65534-byte packet, and leaves the byte count as it was.
        EXPECT_FALSE(OVProtocolCompiler::AddChecksum(*m_packet));
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(output.find("Error: OVProtocol packet of 65534 bytes has no room for its check bytes"),
                  std::string::npos)
            << output;
        EXPECT_EQ(m_packet->m_byteCount, OVProtocolBuffer::cCapacity - 1);

        // One byte over: dropped, and the check bytes still fit.
        startWithFree(kind.size);
        testing::internal::CaptureStdout();
        kind.add(*m_packet);
        output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(m_packet->FreeBytes(), kind.size);
        EXPECT_EQ(HeaderOf(*m_packet).FieldCount(), 1);
        const bool raw = std::string(kind.kind) == "raw";
        // Of the four kinds only raw data prints an error when dropped; the others go silently.
        EXPECT_EQ(output.find("Error: Received data longer than OVProtocol buffer") != std::string::npos, raw)
            << output;
        // Every kind is at least two bytes, so the room it leaves still takes the check bytes.
        EXPECT_TRUE(OVProtocolCompiler::AddChecksum(*m_packet));
    }

    // The last two bytes of the array take the check bytes.
    StartData(*m_packet);
    // With exactly two bytes left, the check bytes, unlike fields, may fill the array up to
    // cCapacity.
    OVProtocolCompiler::AddRawData(*m_packet, filler.data(), OVProtocolBuffer::cCapacity - 16 - 2);
    ASSERT_TRUE(OVProtocolCompiler::AddChecksum(*m_packet));
    EXPECT_EQ(m_packet->m_byteCount, OVProtocolBuffer::cCapacity);
    EXPECT_TRUE(OVProtocolHeader::CheckBytesMatch(m_packet->m_bytes, m_packet->m_byteCount));
}

TEST_F(OVProtocolCompilerTest, CanFrameTravelsAsFourFieldsAndReadsAtMostEightBytes)
{
    const struct {
        const char* what;
        uint8_t length;
        Bytes data;  // exactly what the caller owns
        // sentLength is the length capped at 8. low and high are data bytes 0 to 3 and 4 to 7 read
        // big-endian, with bytes at or past the length taken as 0. So length 3 with AA BB CC gives
        // 0xAABBCC00 and 0.
        int32_t sentLength, low, high;
    } cases[] = {
        {"full frame", 8, {1, 2, 3, 4, 5, 6, 7, 8}, 8, 0x01020304, 0x05060708},
        {"bytes past the length count as 0", 3, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22}, 3,
         static_cast<int32_t>(0xAABBCC00u), 0},
        {"empty", 0, {9, 9, 9, 9, 9, 9, 9, 9}, 0, 0, 0},
        // The caller owns 8 bytes; a longer length must not read past them
        // (the sanitizer run sees any overread of this heap block).
        {"length above 8", 15, {0xF0, 1, 2, 3, 4, 5, 6, 7}, 8, static_cast<int32_t>(0xF0010203u), 0x04050607},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto owned = std::make_unique<uint8_t[]>(c.data.size());
        std::copy(c.data.begin(), c.data.end(), owned.get());
        OVProtocolCompiler::BuildHeader(*m_packet, LinkLetter::cCan, eSenderPilot, static_cast<eSenderInstance>(0), 2,
                                        eMessageData, eBitFieldNone);
        // The frame identifier travels unchanged in the 0x6001 field.
        OVProtocolCompiler::AddCanFrame(*m_packet, 0x09F10D23, c.length, owned.get());
        const auto fields = FieldsOf(*m_packet);
        ASSERT_EQ(fields.size(), 4u);
        EXPECT_EQ(fields[0].identifier, 0x6001);
        EXPECT_EQ(fields[0].LowInteger(), 0x09F10D23);
        EXPECT_EQ(fields[1].identifier, 0x6002);
        EXPECT_EQ(fields[1].LowInteger(), c.sentLength);
        EXPECT_EQ(fields[2].identifier, 0x6010);
        EXPECT_EQ(fields[2].LowInteger(), c.low);
        EXPECT_EQ(fields[3].identifier, 0x6011);
        EXPECT_EQ(fields[3].LowInteger(), c.high);
        for (const auto& field : fields) {
            EXPECT_EQ(field.decimals, 0);
            // All four fields are plain 4-byte integers with no decimals.
            EXPECT_EQ(field.width, 4);
        }
    }
}

TEST(OVProtocolFieldType, WidthSignAndDecimals)
{
    // Type byte layout checked here: width 4 gives 0x40 and width 8 gives 0x80, signed adds 0x08,
    // and decimals take the low three bits, so width 4, signed, 2 decimals is 0x4A.
    EXPECT_EQ(OVProtocolCompiler::CreateFieldType(4, true, 2), 0x4A);
    EXPECT_EQ(OVProtocolCompiler::CreateFieldType(4, false, 0), 0x40);
    EXPECT_EQ(OVProtocolCompiler::CreateFieldType(8, true, 0), 0x88);
    EXPECT_EQ(OVProtocolCompiler::CreateFieldType(8, false, 7), 0x87);
    // However 9 decimals is stored, it must stay within the low three bits.
    EXPECT_EQ(OVProtocolCompiler::CreateFieldType(4, false, 9) & 0xF8, 0x40) << "decimals never reach width or sign";
}

// Fields of received payloads: every field must lie within both the declared
// payload and the received bytes.
TEST(OVProtocolFieldReader, StopsAtTheFirstFieldPastEitherLimitAndStepsOverUnknownWidths)
{
    // 0x0500 width 1 signed = -1; 0x0501 width 3 (unknown); 0x0502 width 2 = 0x1234; text "hi".
    const Bytes payload{0x00, 0x05, 0x18, 0xFF, 0x01, 0x05, 0x30, 9, 9, 9, 0x02, 0x05, 0x20, 0x34, 0x12,
                        0x02, 0xFF, 'h', 'i'};
    // Counts the fields the reader yields for a given received length, declared payload length and
    // field count.
    const auto walk = [&payload](std::size_t received, uint16_t declared, uint8_t count) {
        OVProtocolFieldReader reader(payload.data(), received, declared, count);
        std::vector<std::pair<uint16_t, OVProtocolFieldReader::Field::Kind>> seen;
        OVProtocolFieldReader::Field field;
        while (reader.Next(field)) {
            seen.emplace_back(field.identifier, field.kind);
        }
        return seen.size();
    };
    const uint16_t all = static_cast<uint16_t>(payload.size());
    EXPECT_EQ(walk(payload.size(), all, 4), 4u);
    EXPECT_EQ(walk(payload.size(), all, 2), 2u) << "the count ends the walk";
    EXPECT_EQ(walk(payload.size() - 1, all, 4), 3u) << "the text runs past the received bytes";
    EXPECT_EQ(walk(payload.size(), all - 1, 4), 3u) << "the text runs past the declared payload";
    // With 9 bytes received, the first field takes bytes 0 to 3 and the unknown-width one would
    // end at byte 10.
    EXPECT_EQ(walk(9, all, 4), 1u) << "the unknown width runs past the received bytes";
    EXPECT_EQ(walk(payload.size(), all, 255), 4u) << "a claimed count beyond the bytes";
    EXPECT_EQ(walk(0, all, 4), 0u);

    OVProtocolFieldReader reader(payload.data(), payload.size(), all, 4);
    OVProtocolFieldReader::Field field;
    ASSERT_TRUE(reader.Next(field));
    EXPECT_EQ(field.LowInteger(), -1);
    ASSERT_TRUE(reader.Next(field));
    // Type byte 0x30 gives width 3, which is reported as UnknownWidth and stepped over, so 0x0502
    // is still found after it.
    EXPECT_EQ(field.kind, OVProtocolFieldReader::Field::Kind::UnknownWidth);
    ASSERT_TRUE(reader.Next(field));
    EXPECT_EQ(field.LowInteger(), 0x1234);
    ASSERT_TRUE(reader.Next(field));
    EXPECT_EQ(field.kind, OVProtocolFieldReader::Field::Kind::Text);
    EXPECT_EQ(field.textLength, 2u);
}

TEST(OVProtocolHeaderParse, ShortPacketsHaveNoHeaderOrCheck)
{
    const uint8_t bytes[18] = {'A', 2};
    OVProtocolHeader header;
    // Assign needs all 16 header bytes.
    EXPECT_FALSE(header.Assign(bytes, 15));
    ASSERT_TRUE(header.Assign(bytes, 16));
    // A version-2 header also needs its two check bytes, so 18 is the minimum.
    EXPECT_EQ(header.MinimumPacketSize(), 18u);
    for (std::size_t length = 0; length < 18; ++length) {
        // Below 18 bytes there are no check bytes to match, so every shorter length fails.
        EXPECT_FALSE(OVProtocolHeader::CheckBytesMatch(bytes, length)) << length;
    }
    // Changing byte 1 from 2 to 1 gives a header without check bytes, whose minimum is the bare
    // 16.
    header.m_bytes[1] = 1;
    EXPECT_FALSE(header.HasCheckBytes());
    EXPECT_EQ(header.MinimumPacketSize(), 16u);
}
}  // namespace
