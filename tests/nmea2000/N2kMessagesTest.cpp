/*
 * Checks the NMEA 2000 decoders and encoders against hand-written byte layouts. Each table-driven
 * test builds a message from hex with Message, looks up a decoder by PGN in Decoders() and
 * compares the Decoded values with expected numbers. Each decoder is handed a seed value, and any
 * output it leaves unwritten keeps that seed. A second table cuts every message at each length to
 * check that each field reads as its value or its N/A code. The encoder tests compare the bytes
 * from SetN2kPGN127245 and SetN2kPGN127257 with exact hex, then parse what was encoded to check
 * the round trip.
 */
#include "nmea2000/stack/N2kMessages.h"
#include "support/N2kDecoders.h"
#include "support/N2kTestDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {
using n2ktest::Decoded;
using n2ktest::Decoders;
using n2ktest::FromHex;
using Bytes = std::vector<uint8_t>;

// Renders only the first DataLen bytes as uppercase two-digit hex with single spaces between them,
// matching the tables; for example bytes 0x00 and 0xF8 give "00 F8". The buffer of 4 fits " %02X"
// plus its terminator.
std::string Hex(const tN2kMsg& message)
{
    std::string text;
    char byte[4];
    for (int i = 0; i < message.DataLen; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", message.Data[i]);
        text += byte;
    }
    return text;
}

// Builds a message for pgn whose data is exactly the bytes of hex, in order. Tests that copy it
// and lower DataLen keep the later bytes in the buffer.
tN2kMsg Message(unsigned long pgn, const std::string& hex)
{
    tN2kMsg message(40);
    message.SetPGN(pgn);
    const Bytes bytes = FromHex(hex);
    message.AddBuf(bytes.data(), bytes.size());
    return message;
}

constexpr double NA = N2kDoubleNA;

// expected lists the decoder's outputs in the order it returns them, and its size must match
// decoded.values exactly.
struct DecodeCase {
    const char* name;
    unsigned long pgn;
    const char* hex;
    std::vector<double> expected;
};

// Hand-written bytes per PGN: one with values, one with every field's N/A code.
const DecodeCase kDecodeCases[] = {
    {"system time", 126992, "05 F1 20 4E 00 CC BF 19", {5, 1, 20000, 43200}},
    {"system time N/A", 126992, "05 FF FF FF FF FF FF FF", {5, 15, 0xFFFF, NA}},
    {"rudder", 127245, "00 FA FF 7F A3 FE FF FF", {-0.0349, 0, 2, NA}},
    {"rudder N/A", 127245, "FF FF FF 7F FF 7F FF FF", {NA, 255, 7, NA}},
    {"heading", 127250, "01 10 27 FF 7F 0C FE FD", {1, 1.0, NA, -0.05, 1}},
    {"heading N/A", 127250, "FF FF FF FF 7F FF 7F FF", {255, NA, NA, NA, 3}},
    {"heading of three bytes", 127250, "01 10 27", {1, 1.0, NA, NA, 3}},
    {"rate of turn", 127251, "02 00 1E FB FF FF FF FF", {2, -0.01}},
    {"rate of turn N/A", 127251, "02 FF FF FF 7F FF FF FF", {2, NA}},
    {"attitude", 127257, "00 00 00 A3 FE 69 03 FF", {0, 0, -0.0349, 0.0873}},
    {"attitude N/A", 127257, "00 FF 7F FF 7F FF 7F FF", {0, NA, NA, NA}},
    {"speed", 128259, "03 00 02 FF FF F2 FF FF", {3, 5.12, NA, 2}},
    {"speed N/A", 128259, "03 FF FF FF FF FF FF FF", {3, NA, NA, 15}},
    {"water depth", 128267, "04 D2 04 00 00 0C FE 0A", {4, 12.34, -0.5, 100}},
    {"water depth N/A", 128267, "04 FF FF FF FF FF 7F FF", {4, NA, NA, NA}},
    {"position rapid", 129025, "C0 46 B2 1E E0 43 41 FF", {51.5, -1.25}},
    {"position rapid N/A", 129025, "FF FF FF 7F FF FF FF 7F", {NA, NA}},
    {"COG and SOG", 129026, "06 FD 98 3A FA 00 FF FF", {6, 1, 1.5, 2.5}},
    {"COG and SOG N/A", 129026, "06 FF FF FF FF FF FF FF", {6, 3, NA, NA}},
    {"GNSS position", 129029,
     "07 38 4A 00 51 25 02 00 80 53 7B C5 A5 25 07 00 C0 4E F4 50 97 D3 FF 20 BC BE 00 00 00 00 00 31 FD 09 "
     "50 00 96 00 75 12 00 00 01 34 12 FA 00",
     {7, 19000, 3600, 51.5, -1.25, 12.5, 1, 3, 1, 9, 0.8, 1.5, 47.25, 1, 4, 0x123, 2.5}},
    {"GNSS position N/A", 129029,
     "07 FF FF FF FF FF FF FF FF FF FF FF FF FF 7F FF FF FF FF FF FF FF 7F FF FF FF FF FF FF FF 7F FF FF FF FF 7F "
     "FF 7F FF FF FF 7F FF",
     {7, 0xFFFF, NA, NA, NA, NA, 15, 15, 3, 255, NA, NA, NA, 255, 77, 77, 77}},
    {"time and date", 129033, "20 4E 00 CC BF 19 C4 FF", {20000, 43200, -60}},
    {"time and date N/A", 129033, "FF FF FF FF FF FF FF 7F", {0xFFFF, NA, 0x7FFF}},
    {"cross-track error", 129283, "08 41 1E FB FF FF FF FF", {8, 1, 1, -12.5}},
    {"cross-track error N/A", 129283, "08 FF FF FF FF 7F FF FF", {8, 15, 1, NA}},
    {"navigation", 129284,
     "09 70 D3 02 00 45 00 2A 75 15 21 4E 30 75 B8 7A 05 01 00 00 06 02 00 00 C0 46 B2 1E E0 43 41 FF 06 FF",
     {9, 1852, 1, 1, 0, 1, 36000, 20001, 3.0, 3.1416, 5, 6, 51.5, -1.25, -2.5}},
    {"navigation N/A", 129284,
     "09 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF 7F FF FF FF 7F FF 7F",
     {9, NA, 1, 1, 1, 1, NA, 0xFFFF, NA, NA, 255, 255, NA, NA, NA}},
    {"wind", 130306, "00 F4 01 D8 D6 FA FF FF", {0, 5.0, 5.5, 2}},
    {"wind N/A", 130306, "00 FF FF FF FF FF FF FF", {0, NA, NA, 7}},
    {"environment legacy", 130310, "01 8F 70 83 72 F5 03 FF", {1, 288.15, 293.15, 101300}},
    {"environment legacy N/A", 130310, "01 FF FF FF FF FF FF FF", {1, NA, NA, NA}},
    {"environment", 130311, "02 41 83 72 B6 35 F5 03", {2, 1, 1, 293.15, 55.0, 101300}},
    {"environment N/A", 130311, "02 FF FF FF FF 7F FF FF", {2, 63, 3, NA, NA, NA}},
};

TEST(N2kMessagesTest, EachDecoderReadsItsLayout)
{
    for (const auto& c : kDecodeCases) {
        // The seed 77 appears in expected only for 129029's station outputs in the N/A case, where
        // the count output is 255 and those outputs are left as seeded.
        const Decoded decoded = Decoders().at(c.pgn)(Message(c.pgn, c.hex), 77);
        EXPECT_TRUE(decoded.ok) << c.name;
        ASSERT_EQ(decoded.values.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            // The tolerance is relative with a floor of 1: an expected 101300 allows about 1.0e-4,
            // while -0.0349 allows 1e-9.
            EXPECT_NEAR(decoded.values[i], c.expected[i], 1e-9 * std::max(1.0, std::fabs(c.expected[i])))
                << c.name << ", output " << i;
        }
    }
}

TEST(N2kMessagesTest, EveryDecoderRefusesOtherPGNs)
{
    // Three foreign PGNs are tried for each decoder: 0, the next number, and 127245 or 127250,
    // whichever is not the decoder's own. The ten data bytes fill the 8-byte layouts, so for those
    // the length gives no reason to refuse.
    for (const auto& [pgn, decode] : Decoders()) {
        // Another PGN with data that would decode: nothing may be written.
        for (const unsigned long other : {0UL, pgn + 1, 127245UL == pgn ? 127250UL : 127245UL}) {
            const Decoded decoded = decode(Message(other, "01 02 03 04 05 06 07 08 09 0A"), 1);
            EXPECT_FALSE(decoded.ok) << pgn << " given " << other;
            for (size_t i = 0; i < decoded.values.size(); ++i) {
                // Because every output is seeded with 1, any value other than 1 written by the
                // decoder shows here.
                EXPECT_EQ(decoded.values[i], 1) << pgn << " given " << other << ", output " << i;
            }
        }
    }
}

// Where each output's field ends in the data (the byte after it), and what
// the output is when the message stops before that: its N/A code, or for
// 129029's station the value passed in when even the count is missing.
struct CutField {
    // The offset just past the field. For example, 126992's date in bytes 2 and 3 has end 4, and
    // fields packed into one byte share the same end.
    int end;
    // Expected whenever the data is shorter than end and the leftUnlessPast rule does not apply.
    double missing;
    int leftUnlessPast = 0;  // the output is untouched when the data ends before this
};

struct CutCase {
    unsigned long pgn;
    const char* hex;  // every field present and not N/A, so that a cut shows
    // One entry per decoder output, in the decoder's order.
    std::vector<CutField> fields;
};

// Seed handed to every decoder in the cut test. It is expected only where the length is below
// leftUnlessPast.
constexpr double kPassedIn = 77;

// Trace for 129029's station type {45, 15, 43}: at DataLen 42 the count byte at index 42 is
// absent, so the output stays 77; at 43 or 44 it reads 15; from 45 on it reads the whole value.
const CutCase kCutCases[] = {
    {126992, "05 F1 20 4E 00 CC BF 19", {{1, 255}, {2, 15}, {4, 0xFFFF}, {8, NA}}},
    {127245, "03 FA 10 27 A3 FE FF FF", {{6, NA}, {1, 255}, {2, 7}, {4, NA}}},
    {127250, "01 10 27 05 00 0C FE FD", {{1, 255}, {3, NA}, {5, NA}, {7, NA}, {8, 3}}},
    {127251, "02 00 1E FB FF FF FF FF", {{1, 255}, {5, NA}}},
    {127257, "00 10 27 A3 FE 69 03 FF", {{1, 255}, {3, NA}, {5, NA}, {7, NA}}},
    {128259, "03 00 02 2C 01 F2 FF FF", {{1, 255}, {3, NA}, {5, NA}, {6, 15}}},
    {128267, "04 D2 04 00 00 0C FE 0A", {{1, 255}, {5, NA}, {7, NA}, {8, NA}}},
    {129025, "C0 46 B2 1E E0 43 41 FF", {{4, NA}, {8, NA}}},
    {129026, "06 FD 98 3A FA 00 FF FF", {{1, 255}, {2, 3}, {4, NA}, {6, NA}}},
    {129029,
     "07 38 4A 00 51 25 02 00 80 53 7B C5 A5 25 07 00 C0 4E F4 50 97 D3 FF 20 BC BE 00 00 00 00 00 31 FD 09 "
     "50 00 96 00 75 12 00 00 01 34 12 FA 00",
     {{1, 255},
      {3, 0xFFFF},
      {7, NA},
      {15, NA},
      {23, NA},
      {31, NA},
      {32, 15},
      {32, 15},
      {33, 3},
      {34, 255},
      {36, NA},
      {38, NA},
      {42, NA},
      {43, 255},
      {45, 15, 43},
      {45, 0xFFF, 43},
      {47, NA, 43}}},
    {129033, "20 4E 00 CC BF 19 C4 FF", {{2, 0xFFFF}, {6, NA}, {8, 0x7FFF}}},
    {129283, "08 01 1E FB FF FF FF FF", {{1, 255}, {2, 15}, {2, 1}, {6, NA}}},
    {129284,
     "09 70 D3 02 00 00 00 2A 75 15 21 4E 30 75 B8 7A 05 01 00 00 06 02 00 00 C0 46 B2 1E E0 43 41 FF 06 FF",
     {{1, 255},
      {5, NA},
      {6, 1},
      {6, 1},
      {6, 1},
      {6, 1},
      {10, NA},
      {12, 0xFFFF},
      {14, NA},
      {16, NA},
      {20, 255},
      {24, 255},
      {28, NA},
      {32, NA},
      {34, NA}}},
    {130306, "00 F4 01 D8 D6 FA FF FF", {{1, 255}, {3, NA}, {5, NA}, {6, 7}}},
    {130310, "01 8F 70 83 72 F5 03 FF", {{1, 255}, {3, NA}, {5, NA}, {7, NA}}},
    {130311, "02 01 83 72 B6 35 F5 03", {{1, 255}, {2, 63}, {2, 3}, {4, NA}, {6, NA}, {8, NA}}},
};

// A message cut at any length: each output is its field's value when the
// field lies wholly within the data, and its N/A code otherwise, never a value
// made of another field's bytes. The bytes after the cut stay in the buffer,
// so a read past DataLen would show as well.
TEST(N2kMessagesTest, CutMessagesGiveEachFieldOrItsNA)
{
    for (const auto& c : kCutCases) {
        const tN2kMsg full = Message(c.pgn, c.hex);
        // The uncut decode gives the reference value for each output.
        const Decoded whole = Decoders().at(c.pgn)(full, kPassedIn);
        ASSERT_TRUE(whole.ok) << c.pgn;
        ASSERT_EQ(whole.values.size(), c.fields.size()) << c.pgn;
        int lastEnd = 0;
        for (size_t i = 0; i < c.fields.size(); ++i) {
            // A whole value equal to its missing code would make a cut field indistinguishable
            // from an intact one.
            ASSERT_NE(whole.values[i], c.fields[i].missing) << c.pgn << ", output " << i << ": pick another value";
            lastEnd = std::max(lastEnd, c.fields[i].end);
        }
        // Every end must lie inside the data, or some outputs would never be seen whole.
        ASSERT_LE(lastEnd, full.DataLen) << c.pgn;

        // Length 0 is included. Even an empty message must decode with ok true, each output
        // holding its N/A code or the seed.
        for (int length = 0; length <= full.DataLen; ++length) {
            tN2kMsg cut = full;
            cut.DataLen = length;
            const Decoded decoded = Decoders().at(c.pgn)(cut, kPassedIn);
            EXPECT_TRUE(decoded.ok) << c.pgn << " cut at " << length;
            for (size_t i = 0; i < c.fields.size(); ++i) {
                const CutField& field = c.fields[i];
                // For example, 126992 cut at 3 gives 0xFFFF for the date ending at 4, and cut at 4
                // gives the whole 20000.
                const double expected = field.end <= length                ? whole.values[i]
                                        : length < field.leftUnlessPast ? kPassedIn
                                                                          : field.missing;
                EXPECT_EQ(decoded.values[i], expected) << c.pgn << " cut at " << length << ", output " << i;
            }
        }
    }
}

TEST(N2kMessagesTest, GnssPositionWithoutStationsLeavesTheStationOutputs)
{
    // Station bytes follow the count of 0 but must not be read.
    const tN2kMsg message = Message(129029,
                                    "07 38 4A 00 51 25 02 00 80 53 7B C5 A5 25 07 00 C0 4E F4 50 97 D3 FF 20 BC "
                                    "BE 00 00 00 00 00 31 FD 09 50 00 96 00 75 12 00 00 00 34 12 FA 00");
    const Decoded decoded = Decoders().at(129029)(message, 77);
    ASSERT_TRUE(decoded.ok);
    // The count byte at index 42 is 00, so the four station bytes after it are present but must
    // not be read.
    EXPECT_EQ(decoded.values[13], 0);   // stations
    EXPECT_EQ(decoded.values[14], 77);  // type
    EXPECT_EQ(decoded.values[15], 77);  // identifier
    EXPECT_EQ(decoded.values[16], 77);  // age
    // The field just before the count still decodes normally.
    EXPECT_NEAR(decoded.values[12], 47.25, 1e-9);

    // A count with the station itself cut off: the station reads as N/A.
    const tN2kMsg cut = Message(129029,
                                "07 38 4A 00 51 25 02 00 80 53 7B C5 A5 25 07 00 C0 4E F4 50 97 D3 FF 20 BC BE 00 "
                                "00 00 00 00 31 FD 09 50 00 96 00 75 12 00 00 02");
    // The data ends right after a count of 02 at 43 bytes. Because the count is present, the
    // station outputs take their N/A codes instead of the seed.
    const Decoded short_ = Decoders().at(129029)(cut, 77);
    ASSERT_TRUE(short_.ok);
    EXPECT_EQ(short_.values[14], 15);
    EXPECT_EQ(short_.values[15], 0xFFF);
    EXPECT_EQ(short_.values[16], NA);
}

TEST(N2kMessagesTest, EncodersWriteTheExactBytes)
{
    tN2kMsg message(15, 6, 130306, 8);  // reused: the encoder starts afresh
    message.Destination = 0xFF;

    // Trace: byte 1 is F8, direction 0 with the upper bits set. The N/A angle order is FF 7F. The
    // position 0.1745 becomes 1745 steps of 0.0001, which is 0x06D1, written low byte first as D1
    // 06.
    SetN2kPGN127245(message, 0.1745, 0, N2kRudderNoDirectionOrder, N2kDoubleNA);
    EXPECT_EQ(message.PGN, 127245u);
    EXPECT_EQ(message.Priority, 2);
    EXPECT_EQ(Hex(message), "00 F8 FF 7F D1 06 FF FF");

    // The direction 0x0A keeps only its low three bits, giving 2, which is ORed with 0xF8 to make
    // FA. The position 0.0349 becomes 349, which is 0x015D.
    SetN2kPGN127245(message, 0.0349, 3, static_cast<tN2kRudderDirectionOrder>(0x0A), 4.0);
    EXPECT_EQ(Hex(message), "03 FA FE 7F 5D 01 FF FF");  // 4 rad does not fit: out of range

    // Values round to the nearest step: -0.0349066 gives -349, which is 0xFEA3, and 0.0872665
    // gives 873, which is 0x0369.
    SetN2kPGN127257(message, 0, 0.0, -0.0349066, 0.0872665);
    EXPECT_EQ(message.PGN, 127257u);
    EXPECT_EQ(message.Priority, 3);
    EXPECT_EQ(Hex(message), "00 00 00 A3 FE 69 03 FF");

    // The N/A yaw encodes as FF 7F, while both NaN and the unfittable -4.0 encode as FE 7F.
    SetN2kPGN127257(message, 250, N2kDoubleNA, std::numeric_limits<double>::quiet_NaN(), -4.0);
    EXPECT_EQ(Hex(message), "FA FF 7F FE 7F FE 7F FF");
}

TEST(N2kMessagesTest, EncodedValuesDecodeWithinHalfAStep)
{
    // Half of the 0.0001 resolution, plus a little slack for floating-point rounding.
    const double halfStep = 0.00005 + 1e-12;
    // 3.2765 and -3.2768 are the edges 0x7FFD and 0x8000, just below the codes 0x7FFE and 0x7FFF
    // seen above.
    for (const double position : {0.0, 0.1745, -0.6108, 3.2765, -3.2768, 1.23456, N2kDoubleNA}) {
        // 0.00004 rounds to 0, which lies within half a step.
        for (const double order : {N2kDoubleNA, -0.5, 0.00004}) {
            tN2kMsg message;
            SetN2kPGN127245(message, position, 7, static_cast<tN2kRudderDirectionOrder>(2), order);
            double decodedPosition = 0, decodedOrder = 0;
            unsigned char instance = 0;
            tN2kRudderDirectionOrder direction = N2kRudderNoDirectionOrder;
            ASSERT_TRUE(ParseN2kPGN127245(message, decodedPosition, instance, direction, decodedOrder));
            EXPECT_NEAR(decodedPosition, position, halfStep) << position;
            EXPECT_NEAR(decodedOrder, order, halfStep) << order;
            EXPECT_EQ(instance, 7);
            EXPECT_EQ(direction, 2);
        }
    }
    for (const double angle : {0.0, 0.0872665, -0.0349066, 3.1415, -3.1415, N2kDoubleNA}) {
        // Negating NA would give a number that is no longer the N/A code, so NA is passed through
        // unchanged.
        const double negated = angle == N2kDoubleNA ? angle : -angle;
        tN2kMsg message;
        SetN2kPGN127257(message, 42, angle, negated, angle);
        unsigned char sid = 0;
        double yaw = 0, pitch = 0, roll = 0;
        ASSERT_TRUE(ParseN2kPGN127257(message, sid, yaw, pitch, roll));
        EXPECT_EQ(sid, 42);
        EXPECT_NEAR(yaw, angle, halfStep);
        EXPECT_NEAR(pitch, negated, halfStep);
        EXPECT_NEAR(roll, angle, halfStep);
    }
}
}  // namespace
