// Codecs of the network-management PGNs: what the node sends, and the readers
// the device list uses on what other nodes send.
#include "nmea2000/stack/N2kNetworkMessages.h"
#include "tests/support/FakeClock.h"
#include "tests/support/N2kTestDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
using n2ktest::Bytes;
using n2ktest::Message;

// Copies the payload up to DataLen, which the messages here keep within capacity.
Bytes Data(const tN2kMsg& msg)
{
    return Bytes(msg.Data, msg.Data + msg.DataLen);
}

// Every output starts as a sentinel, so a refused parse can be shown to leave the fields
// untouched. modelIDSize is passed apart from the buffer so a test can claim a smaller buffer.
struct ProductTexts {
    uint16_t version = 1;
    uint16_t code = 2;
    char modelID[33] = "sentinel";
    char swCode[33] = "sentinel";
    char modelVersion[33] = "sentinel";
    char serialCode[33] = "sentinel";
    unsigned char certification = 7;
    unsigned char load = 7;

    bool Parse(const tN2kMsg& msg, size_t modelIDSize = 33)
    {
        return ParseN2kPGN126996(msg, version, code, modelIDSize, modelID, sizeof swCode, swCode,
                                 sizeof modelVersion, modelVersion, sizeof serialCode, serialCode, certification,
                                 load);
    }
};

TEST(N2kNetworkMessagesTest, ProductInformation_TextsEndAtFFPaddingOrZero)
{
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    tN2kMsg msg;
    // Each of the four texts fills a 32-byte field, so 2 + 2 + 4 × 32 + 1 + 1 = 134 bytes.
    SetN2kPGN126996(msg, 2101, 0, "Orvane Autopilot", "1.12.9", "OVAP1", "", 0, 1);
    ASSERT_EQ(msg.DataLen, 134);
    EXPECT_EQ(msg.Priority, 6);
    ProductTexts texts;
    ASSERT_TRUE(texts.Parse(msg));
    EXPECT_EQ(texts.version, 2101);
    EXPECT_EQ(texts.code, 0);
    EXPECT_STREQ(texts.modelID, "Orvane Autopilot");
    EXPECT_STREQ(texts.swCode, "1.12.9");
    EXPECT_STREQ(texts.modelVersion, "OVAP1");
    // The empty serial code is all padding and must read back as an empty string.
    EXPECT_STREQ(texts.serialCode, "");
    EXPECT_EQ(texts.certification, 0);
    EXPECT_EQ(texts.load, 1);

    // Zero padding from another sender, and a buffer shorter than the text.
    Bytes zeroPadded = {0x35, 0x08, 0x9A, 0x02};
    for (const char* text : {"Depth sounder", "2.0", "B", "SN42"}) {
        Bytes field(32, 0x00);
        std::memcpy(field.data(), text, std::strlen(text));
        zeroPadded.insert(zeroPadded.end(), field.begin(), field.end());
    }
    zeroPadded.push_back(1);
    zeroPadded.push_back(3);
    // A claimed model buffer of 6 keeps five characters, "Depth", while the other texts read in
    // full.
    ASSERT_TRUE(texts.Parse(Message(126996, zeroPadded), 6));
    EXPECT_EQ(texts.code, 666);
    EXPECT_STREQ(texts.modelID, "Depth");
    EXPECT_STREQ(texts.serialCode, "SN42");
    EXPECT_EQ(texts.load, 3);
}

TEST(N2kNetworkMessagesTest, ProductInformation_RefusesAnotherPGNAndAShortMessage)
{
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    tN2kMsg msg;
    SetN2kPGN126996(msg, 2101, 0, "A", "B", "C", "D", 0, 1);
    // A message under another PGN is refused before any output is written.
    msg.PGN = 126998;
    ProductTexts untouched;
    EXPECT_FALSE(untouched.Parse(msg));
    EXPECT_STREQ(untouched.modelID, "sentinel");
    EXPECT_EQ(untouched.version, 1);

    msg.PGN = 126996;
    // One byte short of the 134 needed, so the parse fails.
    msg.DataLen = 133;
    ProductTexts texts;
    EXPECT_FALSE(texts.Parse(msg));
}

struct ConfigurationTexts {
    char manufacturer[71] = "sentinel";
    char description1[71] = "sentinel";
    char description2[71] = "sentinel";
    // The sizes go in as buffer sizes and come back as the text lengths found in the message.
    size_t manufacturerSize = sizeof manufacturer;
    size_t description1Size = sizeof description1;
    size_t description2Size = sizeof description2;

    bool Parse(const tN2kMsg& msg)
    {
        return ParseN2kPGN126998(msg, manufacturerSize, manufacturer, description1Size, description1,
                                 description2Size, description2);
    }
};

TEST(N2kNetworkMessagesTest, ConfigurationInformation_RoundTripAndLengthsOnly)
{
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    tN2kMsg msg;
    const std::string longText(100, 'm');
    SetN2kPGN126998(msg, longText.c_str(), "Port locker", nullptr);
    // The 100-character text is cut to 71 characters plus a 2-byte header, 73 bytes. "Port locker"
    // takes 11 + 2 and the null text 2, so the message holds 13 bytes more than these texts.
    EXPECT_EQ(Data(msg).size(), 13u + 2u + 73u) << "each text cut to 71 characters";
    ConfigurationTexts texts;
    ASSERT_TRUE(texts.Parse(msg));
    EXPECT_STREQ(texts.description1, "Port locker");
    EXPECT_STREQ(texts.description2, "");
    // A 71-byte buffer holds 70 characters, while manufacturerSize reports the 71 sent.
    EXPECT_EQ(std::string(texts.manufacturer), std::string(70, 'm')) << "cut to the buffer";
    EXPECT_EQ(texts.description1Size, 11u);
    EXPECT_EQ(texts.description2Size, 0u);
    EXPECT_EQ(texts.manufacturerSize, 71u) << "the length in the message";

    size_t manufacturerSize = 0;
    size_t description1Size = 0;
    size_t description2Size = 0;
    // Null buffers with size 0 only report each text's length.
    ASSERT_TRUE(ParseN2kPGN126998(msg, manufacturerSize, nullptr, description1Size, nullptr, description2Size,
                                  nullptr));
    EXPECT_EQ(description1Size, 11u);
    EXPECT_EQ(description2Size, 0u);
    EXPECT_EQ(manufacturerSize, 71u);
}

TEST(N2kNetworkMessagesTest, ConfigurationInformation_AFailedTextFailsTheParse)
{
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    struct Case {
        const char* name;
        Bytes data;
    };
    // Each case damages one of the three variable texts, and any one failure fails the whole
    // parse.
    const Case cases[] = {
        {"length byte 0", {0x00, 0x01, 0x02, 0x01, 0x02, 0x01}},
        {"length byte 1", {0x01, 0x01, 0x02, 0x01, 0x02, 0x01}},
        {"length byte 250", {0xFA, 0x01, 'a', 'b', 0x02, 0x01, 0x02, 0x01}},
        {"type byte 0", {0x03, 0x00, 'a', 0x02, 0x01, 0x02, 0x01}},
        {"last text past the data", {0x02, 0x01, 0x02, 0x01, 0x05, 0x01, 'a', 'b'}},
        {"third text missing", {0x02, 0x01, 0x02, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigurationTexts texts;
        EXPECT_FALSE(texts.Parse(Message(126998, c.data)));
    }
    ConfigurationTexts texts;
    // The wrong PGN is refused before the first text is read.
    EXPECT_FALSE(texts.Parse(Message(126996, {0x02, 0x01, 0x02, 0x01, 0x02, 0x01})));
    EXPECT_STREQ(texts.manufacturer, "sentinel");
}

TEST(N2kNetworkMessagesTest, PGNList_HoldsAtMost74PGNs)
{
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    // Both lists end at a 0 entry, which is not sent. That makes 2 + 80 = 82 PGNs, cut to 74, so
    // the data is 1 + 74 × 3 = 223 bytes, the full capacity.
    const unsigned long standard[] = {59392, 126996, 0};
    std::vector<unsigned long> extra;
    for (unsigned long pgn = 130000; pgn < 130080; ++pgn) {
        extra.push_back(pgn);
    }
    extra.push_back(0);
    tN2kMsg msg;
    SetN2kPGN126464(msg, 40, N2kPGNListReceive, standard, extra.data());
    EXPECT_EQ(msg.Destination, 40);
    ASSERT_EQ(msg.DataLen, 1 + 74 * 3);
    // The first byte is the list kind, 1 for the receive list and 0 for the transmit list below.
    EXPECT_EQ(msg.Data[0], 1);
    EXPECT_EQ(Bytes(msg.Data + 1, msg.Data + 10), (Bytes{0x00, 0xE8, 0x00, 0x14, 0xF0, 0x01, 0xD0, 0xFB, 0x01}));
    // The 74th entry comes after the two standard PGNs and 72 extras, so it is 130000 + 71.
    int index = 1 + 73 * 3;
    EXPECT_EQ(msg.Get3ByteUInt(index), 130071u);

    // A null extra list sends only the standard PGNs.
    SetN2kPGN126464(msg, 40, N2kPGNListTransmit, standard, nullptr);
    EXPECT_EQ(Data(msg), (Bytes{0, 0x00, 0xE8, 0x00, 0x14, 0xF0, 0x01}));
}

TEST(N2kNetworkMessagesTest, IsoRequestAndClaim_ReadTheirFields)
{
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    struct Case {
        Bytes data;
        unsigned long requested;
    };
    // A request shorter than three bytes, even an empty one, parses as true with PGN 0. Bytes
    // after the third are ignored. 0x01F10D is 127245.
    const Case cases[] = {
        {{0x0D, 0xF1}, 0}, {{0x0D, 0xF1, 0x01}, 127245}, {{0x0D, 0xF1, 0x01, 0, 0, 0, 0, 0}, 127245}, {{}, 0}};
    for (const Case& c : cases) {
        unsigned long requested = 1;
        ASSERT_TRUE(ParseN2kPGN59904(Message(59904, c.data), requested));
        EXPECT_EQ(requested, c.requested) << c.data.size() << " bytes";
    }
    unsigned long requested = 1;
    EXPECT_FALSE(ParseN2kPGN59904(Message(59905, {0x0D, 0xF1, 0x01}), requested));

    tN2kMsg request;
    SetN2kPGN59904(request, 40, 126996);
    EXPECT_EQ(Data(request), (Bytes{0x14, 0xF0, 0x01}));
    EXPECT_EQ(request.Destination, 40);

    uint64_t name = 0;
    // The NAME needs all eight bytes, and they are read low byte first.
    EXPECT_FALSE(ParseN2kPGN60928(Message(60928, {1, 2, 3, 4, 5, 6, 7}), name));
    ASSERT_TRUE(ParseN2kPGN60928(Message(60928, {1, 2, 3, 4, 5, 6, 7, 8}), name));
    EXPECT_EQ(name, 0x0807060504030201ULL);
}
}  // namespace
