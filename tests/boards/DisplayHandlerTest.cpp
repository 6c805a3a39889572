/*
 * Feeds registration datagrams into the display handler through RequestRig and checks that each
 * one ends either in one registry entry plus one "{RE}" reply, or in nothing at all. Registration
 * builds a version-2 'S' packet by default and can write a payload length into the header that
 * differs from the bytes actually present. ExpectRegistered and ExpectIgnored read the rig's
 * registrations and sent packets after each Receive. The cases cover display kinds, malformed
 * payloads, out-of-range addresses and serials, claimed lengths past the datagram's end, stale
 * buffer contents, and a datagram that fills the whole buffer. The static address and serial
 * checks are also called directly.
 */
#include "boards/DisplayHandler.h"

#include "RequestRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;
using Bytes = std::vector<uint8_t>;

// A claimedLength of -1 leaves the builder's own length. Version 1 is used where the datagram must
// carry no check bytes.
Bytes Registration(unsigned sender, unsigned instance, const std::string& payload, int claimedLength = -1,
                   uint8_t version = 2)
{
    BoardPacketBuilder packet;
    packet.From(sender, instance).Type('S').Version(version).Payload(Bytes(payload.begin(), payload.end()));
    if (claimedLength >= 0) {
        // Only the header's length field changes; the appended bytes stay those of the payload.
        packet.ClaimPayloadLength(static_cast<unsigned>(claimedLength));
    }
    return packet.Bytes();
}

// The registry entry and the "{RE}" answer, or neither.
void ExpectRegistered(const RequestRig& rig, unsigned sender, unsigned instance, const std::string& serial,
                      const std::string& address, const std::string& label)
{
    const auto registrations = rig.devices.Registrations();
    ASSERT_THAT(registrations, SizeIs(1)) << label;
    // The key is the packed unit, e.g. 32 << 8 | 2 = 0x2002.
    EXPECT_EQ(registrations[0].first, sender << 8 | instance) << label;
    EXPECT_EQ(registrations[0].second.serial, serial) << label;
    EXPECT_EQ(registrations[0].second.address, address) << label;

    const std::vector<DecodedPacket> sent = rig.Sent();
    // The reply goes from the pilot sender back to the exact display instance that registered.
    ASSERT_THAT(sent, SizeIs(1)) << label;
    EXPECT_EQ(sent[0].header.MessageType(), 'S');
    EXPECT_EQ(sent[0].header.BitField(), 3);
    EXPECT_EQ(sent[0].header.Sender(), eSenderPilot);
    EXPECT_EQ(sent[0].header.Recipient(), sender);
    EXPECT_EQ(sent[0].header.RecipientInstance(), instance);
    EXPECT_EQ(sent[0].payload, "{RE}");
}

void ExpectIgnored(const RequestRig& rig, const std::string& label)
{
    EXPECT_THAT(rig.devices.Registrations(), IsEmpty()) << label;
    // Nothing is sent either, so a refused registration gets no reply.
    EXPECT_THAT(rig.senders.Packets(), IsEmpty()) << label;
}

TEST(DisplayHandlerTest, Registration_FromEachDisplayKind)
{
    // In these cases the serial comes back lowercased, the first and last payload characters need
    // not be braces, fields after the address are dropped, and a 64-character serial is accepted.
    struct Case {
        unsigned sender, instance;
        std::string payload;
        std::string serial, address;
    } cases[] = {
        {32, 2, "{RE~AbC-123XyZ,172.16.32.7}", "abc-123xyz", "172.16.32.7"},
        {6, 0, "{RE~s1,172.16.0.0}", "s1", "172.16.0.0"},
        {7, 1, "{RE~S1,172.16.255.255}", "s1", "172.16.255.255"},
        {8, 9, "{RE~s1,172.16.8.9,further,pieces}", "s1", "172.16.8.9"},
        {32, 0, "xRE~" + std::string(64, 'Q') + ",172.16.1.1y", std::string(64, 'q'), "172.16.1.1"},
        // Everything visible but ',' and '=' (and '~', the separator) may be in a serial.
        {32, 0, "{RE~!\"#$%&'()*+-./:;<>?@[\\]^_`{|},172.16.1.1}", "!\"#$%&'()*+-./:;<>?@[\\]^_`{|}",
         "172.16.1.1"},
    };
    for (const Case& c : cases) {
        RequestRig rig;
        // A fresh rig per case, so the registration of an earlier case cannot count.
        rig.Receive(Registration(c.sender, c.instance, c.payload));
        ExpectRegistered(rig, c.sender, c.instance, c.serial, c.address, c.payload);
    }
}

TEST(DisplayHandlerTest, Registration_MalformedOrUnsafeIsIgnored)
{
    // Refused here: senders that are not displays, "RE" in lower case, a second '~', empty fields,
    // and addresses outside 172.16 or with parts that are not plain decimals from 0 to 255 without
    // leading zeros or trailing characters. Serials are refused when empty, over 64 characters, or
    // holding ',', '=', spaces, control bytes or non-ASCII bytes.
    const std::vector<std::pair<unsigned, std::string>> cases = {
        {5, "{RE~s1,172.16.1.1}"},   // not a display
        {30, "{RE~s1,172.16.1.1}"},  // not a display
        {32, "{XX~s1,172.16.1.1}"},  // not a registration
        {32, "{re~s1,172.16.1.1}"},
        {32, "{RE~s1}"},             // no ','
        {32, "{RE~s1~s2,172.16.1.1}"},
        {32, "{RE}"},
        {32, "{RE~}"},
        // Addresses outside the internal network, or not a plain dotted quad.
        {32, "{RE~s1,172.17.1.1}"},
        {32, "{RE~s1,10.0.0.1}"},
        {32, "{RE~s1,127.0.0.1}"},
        {32, "{RE~s1,172.16.1}"},
        {32, "{RE~s1,172.16.1.1.1}"},
        {32, "{RE~s1,172.16.1.256}"},
        {32, "{RE~s1,172.16.01.1}"},
        {32, "{RE~s1,172.16.1.-1}"},
        {32, "{RE~s1,172.16.1.1a}"},
        {32, "{RE~s1,172.16.1.1\n}"},
        {32, "{RE~s1,172.16.1.1\r\n172.16.1.2}"},
        {32, "{RE~s1, 172.16.1.1}"},
        {32, "{RE~s1,172.16..1}"},
        {32, "{RE~s1,}"},
        {32, "{RE~s1,../../etc}"},
        // Serials that cannot be a settings key.
        {32, "{RE~,172.16.1.1}"},
        {32, "{RE~" + std::string(65, 'a') + ",172.16.1.1}"},
        {32, "{RE~a=b,172.16.1.1}"},
        {32, "{RE~a b,172.16.1.1}"},
        {32, "{RE~a\tb,172.16.1.1}"},
        {32, "{RE~a\nb,172.16.1.1}"},
        {32, "{RE~a\x7f" "b,172.16.1.1}"},
        {32, "{RE~a\xc3\xa9" "b,172.16.1.1}"},
    };
    for (const auto& c : cases) {
        RequestRig rig;
        // Instance 0 in every case, so the sender alone decides whether it is a display.
        rig.Receive(Registration(c.first, 0, c.second));
        ExpectIgnored(rig, std::to_string(c.first) + " " + c.second);
    }
}

TEST(DisplayHandlerTest, Registration_ReadsOnlyWhatTheDatagramHolds)
{
    // The last byte read is dropped as the closing character. A claim one short of the 19 bytes
    // therefore drops '2' and yields 172.16.1.1. Claims of 0 to 2 leave too little to parse, and
    // claims beyond the datagram read only its real bytes.
    const std::string whole = "{RE~s1,172.16.1.12}";
    struct Case {
        std::string payload;
        int claimed;  // -1: the true length
        std::string address;  // empty: ignored
    } cases[] = {
        {whole, 0, ""},
        {whole, 1, ""},
        {whole, 2, ""},
        {whole, 65535, "172.16.1.12"},
        {whole, 1000, "172.16.1.12"},
        {whole, static_cast<int>(whole.size()) - 1, "172.16.1.1"},  // the claim cuts one byte more
        // The text ends at the first zero.
        {std::string("{RE~s1,172.16.1.9") + '\0' + "9}", 65535, "172.16.1.9"},
        {std::string("{RE") + '\0' + "~s1,172.16.1.1}", -1, ""},
        {std::string("\0RE~s1,172.16.1.1}", 18), -1, ""},
        {"{R", -1, ""},
        {"{RE", -1, ""},
        {"{RE", 65535, ""},
    };
    for (const Case& c : cases) {
        const std::string label = c.payload + " claimed " + std::to_string(c.claimed);
        RequestRig rig;
        // Sender 32, instance 4 throughout, so an accepted case is s1 at unit 0x2004.
        rig.Receive(Registration(32, 4, c.payload, c.claimed));
        if (c.address.empty()) {
            ExpectIgnored(rig, label);
        } else {
            ExpectRegistered(rig, 32, 4, "s1", c.address, label);
        }
    }
}

TEST(DisplayHandlerTest, Registration_NothingOfAnEarlierDatagramIsRead)
{
    RequestRig rig;
    // Version 1 keeps no check bytes, so the buffer after a short datagram
    // holds exactly the rest of the long one.
    const std::string first = "{RE~abcdef,172.16.1.1}";
    // Leaves the full text in the receive buffer, under the next, shorter datagram.
    rig.Receive(Registration(32, 0, first, -1, 1));
    ASSERT_THAT(rig.devices.Registrations(), SizeIs(1));

    // The start of the same text from another display, claiming the whole
    // length: read past its end it would register 32/1 at 172.16.1.1.
    rig.Receive(Registration(32, 1, "{RE~abcdef", static_cast<int>(first.size()), 1));
    // A third display claims the largest length; it too must be read only as far as its own bytes.
    rig.Receive(Registration(32, 2, "{RE~abcdef", 65535, 1));
    // Still only the first registration and its single reply.
    EXPECT_THAT(rig.devices.Registrations(), SizeIs(1));
    EXPECT_THAT(rig.senders.Packets(), SizeIs(1));
}

TEST(DisplayHandlerTest, Registration_FillingTheWholeBufferWithoutAZero)
{
    RequestRig rig;
    // 16 header bytes and 65,519 payload bytes: every byte of the buffer.
    const std::string start = "{RE~s1,172.16.1.1";
    // The fill is cCapacity minus the 16 header bytes, minus 1 for the '}' appended below, minus
    // the 17 bytes of start, so the datagram comes out at exactly cCapacity.
    std::string payload = start + std::string(OVProtocolBuffer::cCapacity - 16 - 1 - start.size(), '1');
    Bytes datagram = Registration(32, 0, payload, 65535, 1);
    // Appended after building, so the payload ends in '}' and no zero byte appears anywhere in the
    // buffer.
    datagram.push_back('}');
    ASSERT_EQ(datagram.size(), OVProtocolBuffer::cCapacity);
    rig.Receive(datagram);
    // Cut at 255 characters the address runs on with digits: not an address.
    ExpectIgnored(rig, "whole buffer");
}

// Leading zeros, hex, a part over 255 and an embedded zero byte are refused as addresses. For
// serials, a single visible character and 64 '~' pass when checked directly, while empty, a comma
// or an embedded zero fail.
TEST(DisplayHandlerTest, AddressAndSerialRules)
{
    EXPECT_TRUE(DisplayHandler::IsInternalAddress("172.16.0.1"));
    EXPECT_TRUE(DisplayHandler::IsInternalAddress("172.16.199.200"));
    EXPECT_FALSE(DisplayHandler::IsInternalAddress("172.016.1.1"));
    EXPECT_FALSE(DisplayHandler::IsInternalAddress("172.16.1.0x1"));
    EXPECT_FALSE(DisplayHandler::IsInternalAddress("172.16.1.1000"));
    EXPECT_FALSE(DisplayHandler::IsInternalAddress(std::string("172.16.1.1\0", 11)));
    EXPECT_TRUE(DisplayHandler::IsValidSerial("!"));
    EXPECT_TRUE(DisplayHandler::IsValidSerial(std::string(64, '~')));
    EXPECT_FALSE(DisplayHandler::IsValidSerial(""));
    EXPECT_FALSE(DisplayHandler::IsValidSerial("a,b"));
    EXPECT_FALSE(DisplayHandler::IsValidSerial(std::string("a\0b", 3)));
}

}  // namespace
