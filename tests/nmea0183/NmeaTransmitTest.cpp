/*
 * Tests the transmit path of NmeaSenderImplementation. Heading and sensor data are formatted into
 * NMEA 0183 sentences, each sentence is checked against every port's cTxFilter from the config,
 * and it is then sent as a packet to the interface board port and recorded by the NMEA logger. The
 * fixture builds the sender on first use, so each test can set its filters before construction,
 * and a RecordingSenderFactory captures the packets for Sent to decode. Config notices delivered
 * on the fake bus decide when the filters are read again.
 */
#include "nmea0183/NmeaSenderImplementation.h"

#include "core/ConfigNames.h"
#include "core/Distribution.h"
#include "core/Multicast.h"
#include "sensors/Variation.h"
#include "support/CapturedLog.h"
#include "support/DecodedPacket.h"
#include "support/FakeConfigManager.h"
#include "support/FakeNmeaBaud.h"
#include "support/NmeaSentenceText.h"
#include "support/RecordingBus.h"
#include "support/RecordingNmeaLogger.h"
#include "support/RecordingSenderFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {
class NmeaTransmitTest : public ::testing::Test {
protected:
    // Variation::m_variation is static, shared by every test, so it is reset to 0 here after tests
    // that change it.
    ~NmeaTransmitTest() override { Variation::m_variation = 0.0; }

    // The sender is built lazily because the filters are read when it is constructed; config set
    // after this call has no effect until a notice makes the sender read it again.
    NmeaSenderImplementation& Sender()
    {
        if (!sender) {
            sender = std::make_unique<NmeaSenderImplementation>(&config, &bus, &baud, &log);
        }
        return *sender;
    }
    void Heading(double degrees, double rate)
    {
        HeadingDistributionData data;
        // A NaN heading becomes a default Angle, the missing-heading case; a NaN rate is passed on
        // unchanged as a missing rate.
        data.heading = std::isnan(degrees) ? Angle() : Angle(degrees);
        data.rateOfTurn = rate;
        Sender().SendHeadingData(data);
    }
    void Rudder(double degrees)
    {
        SensorDistributionData data;
        data.rudderAngle = SignedAngle(degrees);
        Sender().SendSensorData(data);
    }
    // The sentences sent so far, each checked to be a whole NMEA 0183 packet
    // on 2060 from the pilot to the interface board; `ports` gets their bit fields.
    std::vector<std::string> Sent(std::vector<int>* ports = nullptr)
    {
        std::vector<std::string> sentences;
        // Packets holds everything sent since the fixture began, so Sent is cumulative, and later
        // tests compare growing totals.
        for (const auto& packet : senders.Packets()) {
            EXPECT_EQ(packet.port, Multicast::cInterfaceBoardPort);
            const DecodedPacket decoded = DecodedPacket::From(packet.bytes);
            EXPECT_TRUE(decoded.checkBytesMatch);
            EXPECT_EQ(decoded.header.LinkLetter(), '3');
            EXPECT_EQ(decoded.header.Version(), 2);
            EXPECT_EQ(decoded.header.MessageType(), 'D');
            EXPECT_EQ(decoded.header.Sender(), 31);
            EXPECT_EQ(decoded.header.Instance(), 0);
            EXPECT_EQ(decoded.header.Recipient(), 30);
            EXPECT_EQ(decoded.header.RecipientInstance(), 0);
            if (ports) {
                ports->push_back(decoded.header.BitField());
            }
            sentences.push_back(decoded.payload);
        }
        return sentences;
    }

    RecordingSenderFactory senders;
    FakeConfigManager config;
    RecordingBus bus;
    FakeNmeaBaud baud;
    RecordingNmeaLogger log;
    // Declared last, so it is destroyed before the fakes it holds pointers to.
    std::unique_ptr<NmeaSenderImplementation> sender;
};

TEST_F(NmeaTransmitTest, HeadingSentencesGoOutInOrderWithExactBytes)
{
    config.Set("NMEA1", Key::cTxFilter, "HDG,HDM,HDT,ROT");
    Variation::m_variation = -3.5;
    // Magnetic heading is true minus variation: 123.4 − (−3.5) = 126.9 for HDG and HDM. A rate of
    // 2.0 goes out as ROT 120.00, which is 2.0 × 60.
    Heading(123.4, 2.0);
    // The HDG heading is magnetic: a receiver adds the 3.5 W itself.
    EXPECT_EQ(Sent(), (std::vector<std::string>{"$IIHDG,126.9,,,3.5,W*3A\r\n", "$IIHDM,126.9,M*2E\r\n",
                                                "$IIHDT,123.4,T*26\r\n", "$IIROT,120.00,A*15\r\n"}));
}

TEST_F(NmeaTransmitTest, ValuesAreRoundedAndMissingOnesSendNothing)
{
    const struct {
        const char* what;
        const char* filter;
        double variation;
        double heading;
        double rate;
        double rudder;
        std::vector<std::string> sent;
    } cases[] = {
        {"wrapped", "HDT", 0.0, 359.96, NAN, NAN, {"$IIHDT,0.0,T*22\r\n"}},
        {"no heading", "HDG,HDM,HDT,ROT", 0.0, NAN, 2.0, NAN, {"$IIROT,120.00,A*15\r\n"}},
        {"no rate", "ROT", 0.0, 10.0, NAN, NAN, {}},
        {"variation 0", "HDG", 0.0, 10.0, NAN, NAN, {WithNmeaChecksum("$IIHDG,10.0,,,0.0,W") + "\r\n"}},
        {"variation east", "HDG", 2.0, 10.0, NAN, NAN, {WithNmeaChecksum("$IIHDG,8.0,,,2.0,E") + "\r\n"}},
        {"rudder", "RSA", 0.0, NAN, NAN, -12.34, {"$IIRSA,-12.3,A,,V*64\r\n"}},
        {"no rudder", "RSA", 0.0, NAN, NAN, NAN, {}},
        {"not in the filter", "RSA", 0.0, 10.0, 2.0, NAN, {}},
    };
    for (const auto& c : cases) {
        // Each case gets its own recorder and reads its packets from it rather than from the
        // fixture's `senders`.
        RecordingSenderFactory recorder;
        config.Set("NMEA1", Key::cTxFilter, c.filter);
        Variation::m_variation = c.variation;
        // The sender is rebuilt after the filter changes because the filter is read only at
        // construction; it is reset at the end of each case so the next case starts fresh.
        sender = std::make_unique<NmeaSenderImplementation>(&config, &bus, &baud, &log);
        Heading(c.heading, c.rate);
        Rudder(c.rudder);
        std::vector<std::string> sent;
        for (const auto& packet : recorder.Packets()) {
            sent.push_back(DecodedPacket::From(packet.bytes).payload);
        }
        EXPECT_EQ(sent, c.sent) << c.what;
        sender.reset();
    }
}

TEST_F(NmeaTransmitTest, EachServedPortGetsItsPacketAndLogRecord)
{
    config.Set("NMEA0", Key::cTxFilter, "HDT");
    // The empty entry between RSA and ROT is allowed and does not stop RSA matching.
    config.Set("NMEA1", Key::cTxFilter, "RSA,,ROT");
    config.Set("NMEA2", Key::cTxFilter, "RSA");
    config.Set("NMEA3", Key::cTxFilter, "RSA,HDT");  // never read
    Rudder(5.0);
    std::vector<int> ports;
    EXPECT_EQ(Sent(&ports).size(), 2u);
    // NMEA0 does not list RSA and NMEA3 is not read, so only ports 1 and 2 get the rudder
    // sentence.
    EXPECT_EQ(ports, (std::vector<int>{1, 2}));
    const auto entries = log.Entries();
    ASSERT_EQ(entries.size(), 2u);
    // 0x1F01 is the packet's sender 31 (0x1F) in the high byte and port 1 in the low byte.
    EXPECT_EQ(entries[0].sender, 0x1F01);
    EXPECT_EQ(entries[1].sender, 0x1F02);
    EXPECT_EQ(entries[0].type, RSA);
    EXPECT_EQ(entries[0].sentence, WithNmeaChecksum("$IIRSA,5.0,A,,V") + "\r\n");

    // HDT only in NMEA0 (and NMEA3): formatted, but neither sent nor logged.
    Heading(10.0, NAN);
    EXPECT_EQ(Sent().size(), 2u);
    EXPECT_EQ(log.Entries().size(), 2u);
}

TEST_F(NmeaTransmitTest, SentenceLengthIsBoundedAt92Bytes)
{
    config.Set("NMEA1", Key::cTxFilter, "XDR");
    // 92 bytes is the largest sentence accepted; 93 is refused and logged, and no packet or log
    // record is added.
    std::string longest(92, 'x');
    Sender().Send(XDR, &longest[0], 92);
    EXPECT_EQ(Sent(), (std::vector<std::string>{longest}));

    std::string tooLong(93, 'x');
    CapturedLog captured;
    Sender().Send(XDR, &tooLong[0], 93);
    EXPECT_NE(captured.Take().find("Max NMEA Sentence Size exceeded 93 XDR"), std::string::npos);
    EXPECT_EQ(Sent().size(), 1u);
    EXPECT_EQ(log.Entries().size(), 1u);
}

TEST_F(NmeaTransmitTest, FilterEntriesNameTheirTypes)
{
    const struct {
        const char* entry;
        int sentType;  // the type that goes out; -1 none
    } cases[] = {
        {"XDR-b", 37}, {"XDR-B", 37}, {"XDR", 36}, {"xdr-b", -1}, {"XDRxb", 36}, {"RSA", 24},
    };
    for (const auto& c : cases) {
        config.Set("NMEA1", Key::cTxFilter, c.entry);
        sender = std::make_unique<NmeaSenderImplementation>(&config, &bus, &baud, &log);
        log.Clear();
        std::string text = "$IIXDR,A,1.0,D,X*00\r\n";
        // Each of types 24, 36 and 37 is offered once, so a single log entry shows that the filter
        // let exactly one type through.
        for (int type : {24, 36, 37}) {
            Sender().Send(static_cast<eNMEASentenceType>(type), &text[0], static_cast<int>(text.size()));
        }
        const auto entries = log.Entries();
        if (c.sentType < 0) {
            EXPECT_TRUE(entries.empty()) << c.entry;
        } else {
            ASSERT_EQ(entries.size(), 1u) << c.entry;
            EXPECT_EQ(entries[0].type, c.sentType) << c.entry;
        }
    }
}

TEST_F(NmeaTransmitTest, OnlyNmeaNoticesReloadTheFilters)
{
    config.Set("NMEA1", Key::cTxFilter, "RSA");
    Sender();
    config.Set("NMEA1", Key::cTxFilter, "HDT");
    // Area 5 does not reload the filter: RSA still goes out even though the config now says HDT.
    bus.DeliverConfigNotice(5);
    Rudder(1.0);
    EXPECT_EQ(Sent().size(), 1u);
    for (int area : {7, 31}) {
        config.Set("NMEA1", Key::cTxFilter, area == 7 ? "HDT" : "RSA");
        bus.DeliverConfigNotice(area);
    }
    Rudder(1.0);
    EXPECT_EQ(Sent().size(), 2u);
    config.Set("NMEA1", Key::cTxFilter, "");
    // Area 7 reloads the filter: the emptied filter stops RSA, so the total stays at 2.
    bus.DeliverConfigNotice(7);
    Rudder(1.0);
    EXPECT_EQ(Sent().size(), 2u);
}
}  // namespace
