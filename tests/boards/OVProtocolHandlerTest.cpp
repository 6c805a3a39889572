#include "boards/OVProtocolHandler.h"

#include "core/BoardLinkStatistics.h"
#include "core/CanReceiveBound.h"
#include "core/DataElement.h"
#include "core/OVProtocolFieldReader.h"
#include "support/BoardPacketBuilder.h"
#include "support/ReaderBuffer.h"
#include "support/RecordingBoardRequests.h"
#include "support/RecordingBus.h"
#include "support/RecordingSenderFactory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;

// Fixture giving each test a fresh handler wired to a recording bus and request handler, plus
// helpers to feed datagrams and read the minute figures.
class OVProtocolHandlerTest : public ::testing::Test {
protected:
    // Hands one datagram to the handler through m_buffer, so decoding sees the buffer as a socket
    // read would leave it, including the earlier datagram's bytes past the end.
    void Receive(const Bytes& datagram) { m_buffer.Feed(m_handler, datagram); }

    // The three static per-minute figures, read together after a minute has been completed.
    struct MinuteCounts {
        uint32_t accepted, checksumFailures, sequenceErrors;
    };
    // Completes the minute and reads what it published.
    MinuteCounts FinishMinute()
    {
        // Sixty calls cross exactly one rollover if Maintenance rolls over on every sixtieth call,
        // as the rollover test checks. The figures read afterwards then cover what arrived since
        // the last rollover. Tests that use only this helper keep the phase aligned.
        for (int call = 0; call < 60; ++call) {
            m_handler.Maintenance();
        }
        // Static atomics read with load(); they hold the last completed minute of whichever
        // handler rolled over most recently.
        return {OVProtocolHandler::m_packetsReceived1Min.load(), OVProtocolHandler::m_checksumErrorCount1Min.load(),
                OVProtocolHandler::m_sequenceErrorCount1Min.load()};
    }

    // The only item published so far.
    const DataItem& OnlyItem()
    {
        // EXPECT rather than ASSERT, since a function returning a reference cannot use ASSERT; the
        // test goes on and fails at its own checks.
        EXPECT_EQ(m_bus.items.size(), 1u);
        // A static empty item lets the function return a valid reference when nothing was
        // published, instead of reading front() of an empty vector.
        static const DataItem none;
        return m_bus.items.empty() ? none : m_bus.items.front();
    }

    RecordingBus m_bus;
    RecordingBoardRequests m_requests;
    RecordingSenderFactory m_senders;
    // Declared after m_bus and m_requests, so both exist when the handler is constructed with
    // their addresses (members initialise in declaration order).
    OVProtocolHandler m_handler{&m_bus, &m_requests};
    ReaderBuffer m_buffer;
};

// Takes the vector by value, so the caller's copy is untouched; used here only to cut a packet
// down to its first `count` bytes.
Bytes FirstBytes(Bytes bytes, std::size_t count)
{
    bytes.resize(count);
    return bytes;
}

// A version-2 header of `length` bytes (16 or 17) whose last two bytes are
// the check bytes of the ones before: it passes the check though it has no
// check bytes of its own.
Bytes HeaderWithMatchingTail(std::size_t length)
{
    // The check is computed over the first length-2 bytes and written into the last two. For
    // length 16 it covers bytes 0 to 13 and overwrites bytes 14 and 15, so a check over the whole
    // prefix matches.
    Bytes bytes = FirstBytes(BoardPacketBuilder('F').Bytes(), length);
    const auto check = OVProtocolHeader::ComputeCheckBytes(bytes.data(), length - 2);
    bytes[length - 2] = check.a;
    bytes[length - 1] = check.b;
    return bytes;
}

// 16 header bytes plus 2 check bytes make 18, the smallest whole packet. Every datagram here is
// shorter, or has no room for check bytes beyond its header.
TEST_F(OVProtocolHandlerTest, PacketsShorterThanHeaderAndCheckBytesAreDroppedUncounted)
{
    const struct {
        const char* what;
        Bytes datagram;
    } shortOnes[] = {
        {"empty", {}},
        {"15 bytes", FirstBytes(BoardPacketBuilder('F').Bytes(), 15)},
        {"16 bytes at v2 whose length field matches as check bytes", HeaderWithMatchingTail(16)},
        {"17 bytes at v2 whose last two match as check bytes", HeaderWithMatchingTail(17)},
    };
    // SCOPED_TRACE names the failing case in any failure message from the loop body.
    for (const auto& c : shortOnes) {
        SCOPED_TRACE(c.what);
        Receive(c.datagram);
    }
    EXPECT_TRUE(m_bus.items.empty());
    const MinuteCounts counts = FinishMinute();
    EXPECT_EQ(counts.accepted, 0u);
    // The minute figure must show no checksum failure, so a short packet is not mistaken for a
    // corrupt one.
    EXPECT_EQ(counts.checksumFailures, 0u) << "short packets are dropped like short ones, not as corrupt";

    // An empty payload gives exactly 16 + 0 + 2 = 18 bytes.
    Receive(BoardPacketBuilder('F').Payload({}).Bytes());
    EXPECT_EQ(FinishMinute().accepted, 1u) << "18 bytes is a whole empty packet";
    // A 'F' packet yields one raw element with field id 0 even when its payload is empty.
    EXPECT_TRUE(OnlyItem().m_elements.front()->m_fieldId == 0) << "raw element, no payload";
}

TEST_F(OVProtocolHandlerTest, CheckBytesAreTestedFromVersionTwoOn)
{
    const Bytes frame{0x01, 0x02, 0x03, 0x04};
    Bytes corrupt = BoardPacketBuilder('F').Payload(frame).Bytes();
    // Flipping every bit of the last check byte makes the version-2 check fail.
    corrupt.back() ^= 0xFF;
    Receive(corrupt);
    EXPECT_TRUE(m_bus.items.empty());
    MinuteCounts counts = FinishMinute();
    EXPECT_EQ(counts.checksumFailures, 1u);
    EXPECT_EQ(counts.accepted, 0u);

    // The same bytes at version 1 are taken whole: the "check bytes" are payload.
    corrupt[OVProtocolHeader::cVersionOffset] = 1;
    // At version 1 the packet is not checked, so the two flipped check bytes are read as payload.
    // The raw value is bytes 16 to the end: 4 frame bytes plus 2, or 6 bytes.
    Receive(corrupt);
    const auto* raw = dynamic_cast<const RawDataElement*>(OnlyItem().m_elements.at(0).get());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->m_value, Bytes(corrupt.begin() + 16, corrupt.end()));
    EXPECT_EQ(raw->m_value.size(), frame.size() + 2);
    // Rolling the minute proves the version-1 packet counted as accepted, with no checksum or
    // sequence error.
    counts = FinishMinute();
    EXPECT_EQ(counts.checksumFailures, 0u);
    EXPECT_EQ(counts.accepted, 1u);
    EXPECT_EQ(counts.sequenceErrors, 0u);
}

// The pilot is unit 31, instance 0. Recipient 0xFF and instance 0xFF each match any value, so the
// first four cases are taken and any other recipient or instance is refused.
TEST_F(OVProtocolHandlerTest, OnlyPacketsForThePilotAreTaken)
{
    const struct {
        unsigned recipient, instance;
        bool taken;
    } cases[] = {{31, 0, true}, {0xFF, 0xFF, true}, {31, 0xFF, true}, {0xFF, 0, true},
                 {31, 5, false}, {24, 0xFF, false}, {30, 0, false}, {0, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.recipient) + "/" + std::to_string(c.instance));
        // Cleared per case, so the item count reflects only this case's datagram.
        m_bus.Clear();
        Receive(BoardPacketBuilder('A').To(c.recipient, c.instance).Field(0x1A14, 1).Bytes());
        EXPECT_EQ(m_bus.items.size(), c.taken ? 1u : 0u);
        // A misaddressed packet is not counted as accepted either; each case completes its own
        // minute.
        EXPECT_EQ(FinishMinute().accepted, c.taken ? 1u : 0u);
    }

    m_bus.Clear();
    // Type 'C' is counted as accepted, but it is neither published nor handed to the request
    // handler.
    Receive(BoardPacketBuilder('A').Type('C').Field(0x1A14, 1).Bytes());
    EXPECT_TRUE(m_bus.items.empty()) << "a command is only counted";
    EXPECT_TRUE(m_requests.Packets().empty());
    EXPECT_EQ(FinishMinute().accepted, 1u);
}

// All fields of one packet become elements of a single DataItem whose sender and instance come
// from the header.
TEST_F(OVProtocolHandlerTest, FieldsBecomeElementsOfOneItemWithTheHeadersAddress)
{
    Receive(BoardPacketBuilder('A').From(24, 3).Field(0x0500, 12345, 2).Field(0x1A14, 1).Bytes());
    const DataItem& item = OnlyItem();
    // Link letter 'A' maps to link 0xE102, the link later compared with eLinkPilot.
    EXPECT_EQ(item.m_linkId, 0xE102u);
    EXPECT_EQ(item.m_senderId, 24);
    EXPECT_EQ(item.m_senderInstance, 3);
    EXPECT_EQ(item.m_configId, 0);
    EXPECT_EQ(item.m_originator, nullptr);
    ASSERT_EQ(item.m_elements.size(), 2u);
    EXPECT_EQ(item.m_elements[0]->m_fieldId, 0x0500);
    ASSERT_NE(dynamic_cast<const FloatDataElement*>(item.m_elements[0].get()), nullptr);
    // The third argument is the decimals. 12345 with 2 decimals gives 123.45, held in a
    // FloatDataElement.
    EXPECT_DOUBLE_EQ(item.m_elements[0]->GetFloatData(), 123.45);
    EXPECT_EQ(item.m_elements[1]->m_fieldId, 0x1A14);
    // A field without decimals becomes an IntegerDataElement.
    ASSERT_NE(dynamic_cast<const IntegerDataElement*>(item.m_elements[1].get()), nullptr);
    EXPECT_EQ(item.m_elements[1]->GetIntegerData(), 1);
}

TEST_F(OVProtocolHandlerTest, BoardValuesFromInstanceFFAreNotPublished)
{
    // Stored under instance 0xFF they would answer a read of every instance.
    Receive(BoardPacketBuilder('A').From(24, 0xFF).Field(0x0801, 1234).Bytes());
    // The status packet from instance 0xFF is still passed to the request handler as a status
    // sender, but its data is not published.
    Receive(BoardPacketBuilder('A').From(30, 0xFF).Type('W').Field(0x1A11, 100).Bytes());
    EXPECT_TRUE(m_bus.items.empty());
    EXPECT_EQ(m_requests.StatusSenders().size(), 1u) << "the status sender is still recorded";

    // Only 0xFF is held back; 0xFE is published with its instance.
    Receive(BoardPacketBuilder('A').From(24, 0xFE).Field(0x0801, 1234).Bytes());
    EXPECT_EQ(OnlyItem().m_senderInstance, 0xFE);
}

// Each field is a little-endian identifier (0x11, 0x07 gives 0x0711), a type byte and a
// little-endian value. The type byte's high nibble gives the width in bytes, bit 0x08 marks signed
// values, and the low three bits give the decimals. For example 0x21 is width 2, unsigned, 1
// decimal, so FF FF reads 65535 / 10 = 6553.5. The width-8 cases show an integer keeping only the
// low 32 bits of 0x0000000100000001 (1). With decimals the full 64 bits are used: 4294967297 /
// 1000 = 4294967.297.
TEST_F(OVProtocolHandlerTest, NumericValuesFollowTheirTypeByte)
{
    const struct {
        const char* what;
        Bytes field;  // identifier 0x0711 first
        double value;
        bool real;
    } cases[] = {
        {"width 1 signed", {0x11, 0x07, 0x18, 0xFF}, -1, false},
        {"width 1 unsigned", {0x11, 0x07, 0x10, 0xFF}, 255, false},
        {"width 2 signed", {0x11, 0x07, 0x28, 0x00, 0x80}, -32768, false},
        {"width 2 unsigned, 1 decimal", {0x11, 0x07, 0x21, 0xFF, 0xFF}, 6553.5, true},
        {"width 4 unsigned top bit", {0x11, 0x07, 0x40, 0x00, 0x00, 0x00, 0x80}, INT32_MIN, false},
        {"width 8 low bits", {0x11, 0x07, 0x80, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 1, false},
        {"width 8, 3 decimals", {0x11, 0x07, 0x83, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 4294967.297, true},
        {"width 8 unsigned top bit, 1 decimal", {0x11, 0x07, 0x81, 0, 0, 0, 0, 0, 0, 0, 0x80}, 922337203685477580.8,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_bus.Clear();
        // Payload adds raw bytes without counting fields, so the header's field count is set to 1
        // by hand.
        Receive(BoardPacketBuilder('A').Payload(c.field).ClaimFields(1).Bytes());
        const DataItem& item = OnlyItem();
        ASSERT_EQ(item.m_elements.size(), 1u);
        EXPECT_EQ(item.m_elements[0]->m_fieldId, 0x0711);
        EXPECT_EQ(dynamic_cast<const FloatDataElement*>(item.m_elements[0].get()) != nullptr, c.real);
        EXPECT_DOUBLE_EQ(item.m_elements[0]->GetFloatData(), c.value);
    }

    // The writer's own 8-byte fields read back the same way.
    m_bus.Clear();
    // WideField writes 8-byte fields; the same value reads back as integer 1 without decimals and
    // as 4294967.297 with 3 decimals.
    Receive(BoardPacketBuilder('A').WideField(0x0500, 4294967297LL).WideField(0x0501, 4294967297LL, 3).Bytes());
    ASSERT_EQ(OnlyItem().m_elements.size(), 2u);
    EXPECT_EQ(OnlyItem().m_elements[0]->GetIntegerData(), 1);
    EXPECT_DOUBLE_EQ(OnlyItem().m_elements[1]->GetFloatData(), 4294967.297);
}

// Fields that cannot be kept are skipped by their own length, and decoding resumes at the next
// field. The 64-character text, and the widths 3, 0 and 15 (high nibbles 0x3, 0x0, 0xF), are
// stepped over. Only the 63-character text and 0x1A14 remain.
TEST_F(OVProtocolHandlerTest, UnknownWidthsAndLongTextsAreSteppedOver)
{
    Receive(BoardPacketBuilder('A')
                .Text(std::string(63, 'a'))
                .Text(std::string(64, 'b'))
                .Payload({0x11, 0x07, 0x30, 9, 9, 9})        // width 3
                .Payload({0x12, 0x07, 0x00})                 // width 0
                .Payload({0x13, 0x07, 0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})  // width 15
                .Field(0x1A14, 1)
                .Bytes());
    const DataItem& item = OnlyItem();
    ASSERT_EQ(item.m_elements.size(), 2u);
    const auto* text = dynamic_cast<const MetaDataElement*>(item.m_elements[0].get());
    ASSERT_NE(text, nullptr);
    // A kept text becomes a MetaDataElement under field id 0xFF00 that does not age.
    EXPECT_EQ(text->m_fieldId, 0xFF00);
    EXPECT_EQ(text->m_value, std::string(63, 'a'));
    EXPECT_FALSE(text->m_ages);
    EXPECT_EQ(item.m_elements[1]->m_fieldId, 0x1A14);
    EXPECT_EQ(item.m_elements[1]->GetIntegerData(), 1);
}

// Each Field here takes 7 bytes (2 identifier, 1 type, 4 value), as 8 frames of 4 fields filling
// 56 bytes below shows. Decoding stops at whichever limit comes first: the bytes received, the
// declared payload length or the declared field count.
TEST_F(OVProtocolHandlerTest, DecodingStopsAtTheReceivedBytesOrTheDeclaredPayload)
{
    // The header claims a third field that was never sent.
    Receive(BoardPacketBuilder('A').Field(0x0500, 1).Field(0x0501, 2).ClaimFields(3).ClaimPayloadLength(21).Bytes());
    // 21 bytes is three fields' worth, but only two were sent, so two elements.
    ASSERT_EQ(OnlyItem().m_elements.size(), 2u);

    // The header claims less payload than the second field needs.
    m_bus.Clear();
    // 13 bytes holds one 7-byte field but not the second.
    Receive(BoardPacketBuilder('A').Field(0x0500, 1).Field(0x0501, 2).ClaimPayloadLength(13).Bytes());
    ASSERT_EQ(OnlyItem().m_elements.size(), 1u);

    // Nothing at all fits: nothing is published.
    m_bus.Clear();
    // Type 0x40 needs 4 value bytes but only 1 follows, so no element is made and nothing is
    // published.
    Receive(BoardPacketBuilder('A').Payload({0x00, 0x05, 0x40, 1}).ClaimFields(1).Bytes());
    EXPECT_TRUE(m_bus.items.empty());
    Receive(BoardPacketBuilder('A').Field(0x0500, 1).ClaimFields(0).Bytes());
    Receive(BoardPacketBuilder('A').Field(0x0500, 1).ClaimPayloadLength(0).Bytes());
    EXPECT_TRUE(m_bus.items.empty());
}

// A long datagram is read first, so a later short one that claims more than it holds could run
// into leftover bytes in the buffer.
TEST_F(OVProtocolHandlerTest, BytesOfThePreviousDatagramNeverAppear)
{
    BoardPacketBuilder longOne('A');
    for (unsigned field = 0; field < 20; ++field) {
        longOne.Field(0x0600 + field, 1000 + static_cast<int>(field));
    }
    Receive(longOne.Bytes());
    // 20 fields of 7 bytes each give 140 payload bytes, the length the next packet claims.
    ASSERT_EQ(OnlyItem().m_elements.size(), 20u);

    // One field sent, twenty claimed over the long one's payload length.
    m_bus.Clear();
    // Only the first 7 payload bytes arrived, so only 0x0500 is read, though the header allows 20
    // fields over 140 bytes.
    Receive(BoardPacketBuilder('A').Field(0x0500, 7).ClaimFields(20).ClaimPayloadLength(140).Bytes());
    const DataItem& item = OnlyItem();
    ASSERT_EQ(item.m_elements.size(), 1u);
    EXPECT_EQ(item.m_elements[0]->m_fieldId, 0x0500);

    // The raw path, too, takes only what arrived.
    m_bus.Clear();
    Receive(BoardPacketBuilder('F').Payload({0xAB}).Bytes());
    const auto* raw = dynamic_cast<const RawDataElement*>(OnlyItem().m_elements.at(0).get());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->m_value, Bytes{0xAB});
}

// Each raw link letter maps to its own link id. Its whole payload becomes one ageing
// RawDataElement with field id 0.
TEST_F(OVProtocolHandlerTest, RawLinksCarryThePayloadAndUnusedLinksPublishNothing)
{
    const struct {
        uint8_t letter;
        uint32_t link;
    } raw[] = {{'3', 0xE104}, {'E', 0xE106}, {'F', 0xE103}, {'S', 0xE10A}};
    for (const auto& c : raw) {
        SCOPED_TRACE(c.letter);
        m_bus.Clear();
        Receive(BoardPacketBuilder(c.letter).Payload({'$', 'I', 'I'}).Bytes());
        const DataItem& item = OnlyItem();
        EXPECT_EQ(item.m_linkId, c.link);
        ASSERT_EQ(item.m_elements.size(), 1u);
        EXPECT_EQ(item.m_elements[0]->m_fieldId, 0);
        EXPECT_TRUE(item.m_elements[0]->m_ages);
        EXPECT_EQ(dynamic_cast<const RawDataElement&>(*item.m_elements[0]).m_value, (Bytes{'$', 'I', 'I'}));
    }

    m_bus.Clear();
    // Letters D, M, N and B publish nothing, whatever their fields.
    for (const uint8_t letter : {'D', 'M', 'N', 'B'}) {
        Receive(BoardPacketBuilder(letter).Field(0x0500, 1).Bytes());
    }
    EXPECT_TRUE(m_bus.items.empty());

    // 68 and 77 are the character codes of 'D' and 'M'. Only the sender-24 packet's notice must
    // reach stdout.
    testing::internal::CaptureStdout();
    Receive(BoardPacketBuilder('D').From(24, 0).Field(0x0500, 1).Bytes());
    Receive(BoardPacketBuilder('M').From(30, 0).Field(0x0500, 1).Bytes());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Received Unknown LinkID 68 from Pilot Controller"), std::string::npos) << output;
    EXPECT_EQ(output.find("LinkID 77"), std::string::npos) << "other senders only get a debug line";
    EXPECT_TRUE(m_bus.items.empty());
}

// Data and status claiming sender 31 instance 0 are dropped and not counted, the same as
// misaddressed packets.
TEST_F(OVProtocolHandlerTest, DataAndStatusClaimingThePilotsOwnSenderAreDropped)
{
    Receive(BoardPacketBuilder('A').From(31, 0).Type('D').Field(0x0711, 1500, 2).Bytes());
    Receive(BoardPacketBuilder('A').From(31, 0).Type('W').Field(0x1A11, 100).Bytes());
    EXPECT_TRUE(m_bus.items.empty());
    EXPECT_TRUE(m_requests.StatusSenders().empty());
    EXPECT_EQ(FinishMinute().accepted, 0u) << "dropped like misaddressed packets";

    // A request claiming sender 31 still reaches the request handler.
    Receive(BoardPacketBuilder('A').From(31, 0).Type('R').Payload({'x'}).Bytes());
    ASSERT_EQ(m_requests.Packets().size(), 1u) << "a request from 31 is kept";
    EXPECT_EQ(m_requests.Packets()[0].type, 'R');
}

TEST_F(OVProtocolHandlerTest, StatusRequestsAndServiceMessagesReachTheRequestHandler)
{
    // A status packet is first reported as a status sender, then decoded and published like data.
    Receive(BoardPacketBuilder('A').From(24, 3).Type('W').Field(0x1A14, 1).Bytes());
    EXPECT_EQ(m_requests.StatusSenders(), (std::vector<std::pair<int, int>>{{24, 3}}));
    EXPECT_EQ(OnlyItem().m_senderId, 24) << "then handled as data";

    const Bytes request = BoardPacketBuilder('A').From(32, 1).Type('R').Payload({'c', 'f', 'g'}).Bytes();
    Receive(request);
    Receive(BoardPacketBuilder('A').From(32, 1).Type('S').Payload({'s'}).Bytes());
    const auto packets = m_requests.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].type, 'R');
    // The request handler receives the datagram without its last two bytes, the check bytes.
    EXPECT_EQ(packets[0].bytes, Bytes(request.begin(), request.end() - 2)) << "check bytes taken off";
    EXPECT_EQ(packets[1].type, 'S');
}

// Without a request handler (nullptr), 'R' and 'S' packets are dropped but still counted; the 'W'
// packet is still published as data.
TEST(OVProtocolHandlerWithoutRequestHandler, RequestsAndServiceMessagesAreCountedAndDropped)
{
    RecordingBus bus;
    OVProtocolHandler handler(&bus, nullptr);
    ReaderBuffer buffer;
    for (const uint8_t type : {'R', 'S', 'W'}) {
        buffer.Feed(handler, BoardPacketBuilder('A').Type(type).Field(0x1A14, 1).Bytes());
    }
    EXPECT_EQ(bus.items.size(), 1u) << "only the status packet as data";
    // Sixty Maintenance calls publish the minute, so all three packets show in the accepted
    // figure.
    for (int call = 0; call < 60; ++call) {
        handler.Maintenance();
    }
    EXPECT_EQ(OVProtocolHandler::m_packetsReceived1Min.load(), 3u);
}

TEST_F(OVProtocolHandlerTest, PingIsAnsweredToItsSenderOnTheServicePort)
{
    // The ping is sent to 0xFF/0xFF from unit 30; the reply must go back to 30, instance 0.
    Receive(BoardPacketBuilder('A').From(30, 0).To(0xFF, 0xFF).Type('P').Field(0xFE08, 7).Bytes());
    const auto sent = m_senders.Packets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, 2050);
    const Bytes& reply = sent[0].bytes;
    // The reply carries valid check bytes over its whole length.
    ASSERT_TRUE(OVProtocolHeader::CheckBytesMatch(reply.data(), reply.size()));
    OVProtocolHeader header;
    ASSERT_TRUE(header.Assign(reply.data(), reply.size()));
    EXPECT_EQ(header.LinkLetter(), 'A');
    EXPECT_EQ(header.Version(), 2);
    EXPECT_EQ(header.Sender(), 31);
    EXPECT_EQ(header.Instance(), 0);
    EXPECT_EQ(header.Recipient(), 30);
    EXPECT_EQ(header.RecipientInstance(), 0);
    EXPECT_EQ(header.MessageType(), 'P');
    EXPECT_EQ(header.BitField(), 0);
    // The payload starts after the 16-byte header and excludes the 2 trailing check bytes, hence
    // size - 18.
    OVProtocolFieldReader fields(reply.data() + 16, reply.size() - 18, header.PayloadLength(), header.FieldCount());
    OVProtocolFieldReader::Field field;
    ASSERT_TRUE(fields.Next(field));
    EXPECT_EQ(field.identifier, 0xFE08);
    EXPECT_EQ(field.LowInteger(), 7);
    EXPECT_EQ(field.decimals, 0);
    // Only the echoed field is in the reply.
    EXPECT_FALSE(fields.Next(field));
    EXPECT_TRUE(m_bus.items.empty()) << "a ping publishes nothing";
}

TEST_F(OVProtocolHandlerTest, PingWithNothingToEchoGetsNoAnswer)
{
    // The 64-character text is stepped over as in the decoding test, leaving nothing to echo. Both
    // pings are still counted as accepted.
    Receive(BoardPacketBuilder('A').Type('P').Text(std::string(64, 'x')).Bytes());
    Receive(BoardPacketBuilder('A').Type('P').Bytes());
    EXPECT_TRUE(m_senders.Packets().empty());
    EXPECT_EQ(FinishMinute().accepted, 2u);

    // The last element is echoed.
    Receive(BoardPacketBuilder('A').Type('P').Field(0xFE07, 1).Field(0xFE08, 9).Bytes());
    ASSERT_EQ(m_senders.Packets().size(), 1u);
    // Offset 16 + 3 is the first value byte of the first reply field, after its 2-byte identifier
    // and type byte. It holds 9, the value of the last field.
    EXPECT_EQ(m_senders.Packets()[0].bytes.at(16 + 3), 9);
}

TEST_F(OVProtocolHandlerTest, PingReplyWithoutASocketLogsOnceAndGoesOn)
{
    // Opening the sender fails with EMFILE; the failure is logged with the port and the text
    // "socket()".
    m_senders.Fail(EMFILE, "socket()");
    testing::internal::CaptureStdout();
    Receive(BoardPacketBuilder('A').Type('P').Field(0xFE08, 7).Bytes());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Error: Unable to open multicast sender for port 2050: socket()"), std::string::npos)
        << output;
    // find and rfind agree only if "Error:" appears once.
    EXPECT_EQ(output.find("Error:"), output.rfind("Error:")) << "one error line";
    EXPECT_TRUE(m_senders.Packets().empty());

    // Failure cleared: the next ping opens a sender and is answered, so a failed open is not kept.
    m_senders.Fail(0);
    Receive(BoardPacketBuilder('A').Type('P').Field(0xFE08, 8).Bytes());
    EXPECT_EQ(m_senders.Packets().size(), 1u);
}

TEST_F(OVProtocolHandlerTest, PingRepliesShareOneKeptSender)
{
    for (int value = 1; value <= 3; ++value) {
        Receive(BoardPacketBuilder('A').From(30, 0).Type('P').Field(0xFE08, value).Bytes());
    }
    const auto sent = m_senders.Packets();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].bytes.at(16 + 3), 3);
    // Three replies through one opened sender: it is opened on the first ping and kept for later
    // ones.
    EXPECT_EQ(m_senders.OpenCount(), 1) << "one socket for every reply, not one per reply";
}

TEST_F(OVProtocolHandlerTest, MinuteCountsRollOverEverySixtiethCallAndReachTheCore)
{
    // A 'C' packet is counted as accepted and publishes nothing, so only the counters change.
    const Bytes packet = BoardPacketBuilder('A').Type('C').Bytes();
    // Completes any minute left running, so the loop's first call starts a new minute.
    FinishMinute();
    for (int minute = 0; minute < 2; ++minute) {
        for (int call = 0; call < 59; ++call) {
            for (int i = 0; i < 10; ++i) {
                Receive(packet);
            }
            m_handler.Maintenance();
        }
        // After 59 calls the figure still shows the previous minute: 0 on the first pass, and on
        // the second pass the 600 from the first.
        EXPECT_EQ(OVProtocolHandler::m_packetsReceived1Min.load(), minute == 0 ? 0u : 600u)
            << "the figure changes only at the 60th call";
        for (int i = 0; i < 10; ++i) {
            Receive(packet);
        }
        m_handler.Maintenance();
        // 59 × 10 + 10 = 600 packets published at the sixtieth call, both in the static figure and
        // in BoardLinkStatistics.
        EXPECT_EQ(OVProtocolHandler::m_packetsReceived1Min.load(), 600u);
        EXPECT_EQ(BoardLinkStatistics::Read().packetsReceived, 600);
    }
    // The next completed minute received nothing, so the count does not carry over.
    EXPECT_EQ(FinishMinute().accepted, 0u) << "the count starts again from 0";
}
// While the NMEA 2000 stack's bound is open: CAN packets whose frames fit are
// published and count as waiting, each item carrying the frames counted for
// it; a packet beyond the bound publishes nothing and its frames count as
// dropped; other links are never held back.
TEST_F(OVProtocolHandlerTest, CanPacketsBeyondTheReceiveBoundAreDroppedUnpublished)
{
    // Opened before any CAN packet, so the bound counts the frames published from here on.
    CanReceiveBound::Open();
    BoardPacketBuilder eightFrames('C');
    for (int frame = 0; frame < 8; ++frame) {
        // Each frame is four fields: identifier 0x6001, length 0x6002, data bytes 0 to 3 in 0x6010
        // and bytes 4 to 7 in 0x6011.
        eightFrames.Field(0x6001, 0x09F10D28 + frame).Field(0x6002, 8).Field(0x6010, frame).Field(0x6011, -1);
    }
    const Bytes packet = eightFrames.Bytes();
    // Whole 8-frame packets that fit under the bound; the checks below expect them to fill it
    // exactly.
    const std::size_t fitting = CanReceiveBound::cMaxFramesWaiting / 8;
    for (std::size_t i = 0; i < fitting; ++i) {
        Receive(packet);
    }
    EXPECT_EQ(m_bus.items.size(), fitting);
    EXPECT_EQ(CanReceiveBound::FramesWaiting(), CanReceiveBound::cMaxFramesWaiting);
    EXPECT_EQ(CanReceiveBound::FramesDropped(), 0u);

    // One more packet would exceed the bound: nothing is published and all 8 of its frames count
    // as dropped.
    Receive(packet);
    EXPECT_EQ(m_bus.items.size(), fitting);
    EXPECT_EQ(CanReceiveBound::FramesDropped(), 8u);
    // A pilot packet from unit 15 is still published while the CAN bound is full.
    Receive(BoardPacketBuilder('A').From(15, 0).Field(0x1500, 1800, 1).Bytes());
    ASSERT_EQ(m_bus.items.size(), fitting + 1);
    EXPECT_EQ(m_bus.items.back().m_linkId, eLinkPilot);
    for (std::size_t i = 0; i < fitting; ++i) {
        // Each published CAN item carries the 8 frames counted for it.
        EXPECT_EQ(CanReceiveBound::FramesIn(m_bus.items[i]), 8u);
    }
    CanReceiveBound::Close();
}

// Every datagram has one exit: every CAN frame it holds for the pilot is
// published, or it is a loss of frames no one can name, told to the bound
// like a loss at the socket, so that no fast packet is completed across it.
// A packet whose check bytes fail (or that cannot hold them) is judged by
// nothing in its header, link, recipient and instance included; a CAN packet
// for the pilot is published only when its header says exactly what it holds
// and every field parses. Only a datagram that provably holds no frames for
// the pilot is neither: an empty one (a UDP datagram arrives whole), or one
// whose check bytes are right and that is of another link, for another unit
// or in the pilot's own name.
TEST_F(OVProtocolHandlerTest, CanPacketsThrownAwayAreALossOfUnknownFrames)
{
    // Two whole frames: 8 fields of 7 bytes, or 56 payload bytes.
    const auto can = [] {
        BoardPacketBuilder packet('C');
        for (int frame = 0; frame < 2; ++frame) {
            packet.Field(0x6001, 0x0DF80532).Field(0x6002, 8).Field(0x6010, frame).Field(0x6011, -1);
        }
        return packet;
    };
    const Bytes whole = can().Bytes();
    ASSERT_EQ(whole.size(), 16u + 56u + 2u);
    // XOR with 0x55 alters the last check byte, so the check fails.
    const auto wrongCheckBytes = [](Bytes datagram) {
        datagram.back() ^= 0x55;
        return datagram;
    };
    // Check bytes wrong, and a header byte changed too (as damage does).
    const auto damaged = [&](std::size_t offset, uint8_t value) {
        Bytes datagram = wrongCheckBytes(whole);
        datagram[offset] = value;
        return datagram;
    };
    // A numeric field of width 3, which no reader knows, with right check bytes.
    const Bytes unknownWidth =
        BoardPacketBuilder('C').Field(0x6001, 0x0DF80532).Payload({0x02, 0x60, 0x30, 8, 0, 0}).ClaimFields(2).Bytes();
    // Two frames, the first with its fields as `first` gives them, the second whole.
    const auto firstFrame = [](const std::function<void(BoardPacketBuilder&)>& first) {
        BoardPacketBuilder packet('C');
        first(packet);
        packet.Field(0x6001, 0x0DF80533).Field(0x6002, 8).Field(0x6010, 1).Field(0x6011, -1);
        return packet.Bytes();
    };
    // The fields of a whole first frame, but the one named by `changed`.
    const auto frameWith = [&](unsigned changed, std::function<void(BoardPacketBuilder&)> instead) {
        return firstFrame([changed, instead](BoardPacketBuilder& packet) {
            const std::pair<unsigned, int32_t> fields[] = {{0x6001, 0x0DF80532}, {0x6002, 8}, {0x6010, 0}, {0x6011, -1}};
            for (const auto& [identifier, value] : fields) {
                if (identifier == changed) {
                    instead(packet);
                } else {
                    packet.Field(identifier, value);
                }
            }
        });
    };
    // Writes nothing, leaving the named field out of its frame.
    const auto leftOut = [](BoardPacketBuilder&) {};
    // Builds a replacement for the length field with the given value and decimals.
    const auto length = [](int32_t value, uint8_t decimals = 0) {
        return [=](BoardPacketBuilder& packet) { packet.Field(0x6002, value, decimals); };
    };
    const struct {
        const char* what;
        Bytes datagram;
        bool lost;
        std::size_t published;
    } cases[] = {
        {"empty datagram", {}, false, 0},
        {"CAN, shorter than a header", FirstBytes(whole, 10), true, 0},
        {"CAN, a header without check bytes", FirstBytes(whole, 17), true, 0},
        {"CAN, check bytes wrong", wrongCheckBytes(whole), true, 0},
        {"CAN, check bytes wrong, link byte C to B", damaged(OVProtocolHeader::cLinkLetterOffset, 'B'), true, 0},
        {"CAN, check bytes wrong, recipient 31 to 30", damaged(OVProtocolHeader::cRecipientOffset, 30), true, 0},
        {"CAN, check bytes wrong, recipient instance 0 to 1",
         damaged(OVProtocolHeader::cRecipientInstanceOffset, 1), true, 0},
        {"CAN, check bytes wrong, sender 30 to 31", damaged(OVProtocolHeader::cSenderOffset, 31), true, 0},
        {"CAN, cut off 20 bytes short with its check bytes", FirstBytes(whole, whole.size() - 20), true, 0},
        {"CAN, 20 bytes shorter than its header says, check bytes of what came",
         can().ClaimPayloadLength(76).Bytes(), true, 0},
        {"CAN at version 1, shorter than its header says", can().Version(1).ClaimPayloadLength(76).Bytes(), true, 0},
        {"CAN, its version byte 2 to 1: its check bytes read as two bytes more than its header says",
         [&] {
             Bytes datagram = whole;
             datagram[OVProtocolHeader::cVersionOffset] = 1;
             return datagram;
         }(),
         true, 0},
        {"CAN at version 1, whole", can().Version(1).Bytes(), false, 1},
        {"CAN, whole", whole, false, 1},
        {"CAN, claiming less than it holds", can().ClaimPayloadLength(28).Bytes(), true, 0},
        {"CAN, claiming a payload of 0", can().ClaimPayloadLength(0).Bytes(), true, 0},
        {"CAN, claiming a payload of 1", can().ClaimPayloadLength(1).Bytes(), true, 0},
        {"CAN, claiming 0 fields", can().ClaimFields(0).Bytes(), true, 0},
        {"CAN, claiming fewer fields than it holds", can().ClaimFields(7).Bytes(), true, 0},
        {"CAN, a field count past the length", can().ClaimFields(9).Bytes(), true, 0},
        {"CAN, a field that does not parse", unknownWidth, true, 0},
        {"CAN, no fields at all", BoardPacketBuilder('C').Bytes(), false, 0},
        // Every frame whole, or the packet is lost: a frame the binding would
        // not take, or would make of fields meant for two, is not published.
        {"CAN, a frame of length 9", frameWith(0x6002, length(9)), true, 0},
        {"CAN, a frame of length 256 (its low byte 0)", frameWith(0x6002, length(256)), true, 0},
        {"CAN, a frame of length -1", frameWith(0x6002, length(-1)), true, 0},
        {"CAN, a frame of length 8 with decimals", frameWith(0x6002, length(800, 2)), true, 0},
        {"CAN, a frame without its identifier", frameWith(0x6001, leftOut), true, 0},
        {"CAN, a frame without its length", frameWith(0x6002, leftOut), true, 0},
        {"CAN, a frame of length 3 without data bytes 4 to 7",
         firstFrame([](BoardPacketBuilder& p) { p.Field(0x6001, 0x0DF80532).Field(0x6002, 3).Field(0x6010, 0); }),
         true, 0},
        {"CAN, an identifier with decimals",
         frameWith(0x6001, [](BoardPacketBuilder& p) { p.Field(0x6001, 0x0DF80532, 1); }), true, 0},
        {"CAN, a frame with its identifier twice",
         frameWith(0x6001, [](BoardPacketBuilder& p) { p.Field(0x6001, 0x0DF80532).Field(0x6001, 0x0DF80532); }),
         true, 0},
        {"CAN, a frame with its data bytes 0 to 3 twice",
         frameWith(0x6010, [](BoardPacketBuilder& p) { p.Field(0x6010, 0).Field(0x6010, 0); }), true, 0},
        {"CAN, data bytes without an identifier or length after the frames",
         can().Field(0x6010, 0).Field(0x6011, 0).Bytes(), true, 0},
        {"CAN, an identifier alone after the frames", can().Field(0x6001, 0x0DF80532).Bytes(), true, 0},
        {"CAN, a frame's fields in reverse order",
         firstFrame([](BoardPacketBuilder& p) {
             p.Field(0x6011, -1).Field(0x6010, 0).Field(0x6002, 8).Field(0x6001, 0x0DF80532);
         }),
         false, 1},
        {"CAN, a text and another field among a frame's fields",
         frameWith(0x6002, [](BoardPacketBuilder& p) { p.Text("board").Field(0x6002, 8).Field(0x6003, 7); }), false, 1},
        {"CAN, a frame of length 3 with bytes set past it",
         frameWith(0x6002, length(3)), false, 1},
        {"CAN, a frame's length and identifier as 8-byte fields",
         firstFrame([](BoardPacketBuilder& p) {
             p.WideField(0x6001, 0x0DF80532).WideField(0x6002, 8).Field(0x6010, 0).Field(0x6011, -1);
         }),
         false, 1},
        {"Fastnet, shorter than a header", FirstBytes(BoardPacketBuilder('F').Bytes(), 10), true, 0},
        {"Fastnet, check bytes wrong", wrongCheckBytes(BoardPacketBuilder('F').Payload({1, 2, 3}).Bytes()), true, 0},
        {"Fastnet, whole", BoardPacketBuilder('F').Payload({1, 2, 3}).Bytes(), false, 1},
        {"pilot data, shorter than its header says",
         BoardPacketBuilder('A').Field(0x0500, 1).ClaimPayloadLength(27).Bytes(), false, 1},
        {"CAN for the drive unit", can().To(24, 0).Bytes(), false, 0},
        {"CAN for the drive unit, check bytes wrong", wrongCheckBytes(can().To(24, 0).Bytes()), true, 0},
        {"CAN for instance 1", can().To(31, 1).Bytes(), false, 0},
        {"CAN in the pilot's own name", can().From(31, 0).Bytes(), false, 0},
        {"CAN, a ping", can().Type('P').Bytes(), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case expects PacketsLost of 0 or 1, so reopening must start the counts over for
        // every case.
        CanReceiveBound::Open();
        m_bus.Clear();
        Receive(c.datagram);
        EXPECT_EQ(CanReceiveBound::PacketsLost(), c.lost ? 1u : 0u);
        EXPECT_EQ(m_bus.items.size(), c.published);
        // The stack learns of it with the frames let through next.
        ASSERT_TRUE(CanReceiveBound::Admit(1));
        CanReceiveBound::Loss loss;
        CanReceiveBound::Taken(CanReceiveBound::FramesWaiting(), &loss);
        EXPECT_EQ(loss.everything, c.lost);
        EXPECT_EQ(loss.kindCount, 0u);
    }
    CanReceiveBound::Close();
}

}  // namespace
