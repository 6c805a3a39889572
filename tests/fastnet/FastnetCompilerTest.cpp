// ctest-labels: concurrency
#include "fastnet/FastnetCompiler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {
using Frame = std::vector<unsigned char>;

// Where an expected frame has the sequence byte.
constexpr int ss = -1;

// Renders each byte as two upper-case hex digits and a space, for failure messages. pair holds
// those three characters plus the NUL.
std::string Dump(const Frame& frame)
{
    std::string text;
    char pair[4];
    for (const unsigned char byte : frame) {
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
    }
    return text;
}

// Appends each character of text as its own int after the header bytes, so frame text can be
// written as a string.
std::vector<int> Bytes(std::initializer_list<int> head, const std::string& text = std::string())
{
    std::vector<int> bytes(head);
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// Compares a frame byte for byte, skipping positions marked ss, because the sequence byte depends
// on how many sequenced frames were built before.
void ExpectFrame(const Frame& frame, const std::vector<int>& expected, const std::string& name)
{
    // The size is asserted first so the loop never indexes past the frame. In a helper, a failed
    // ASSERT returns from this function only.
    ASSERT_EQ(frame.size(), expected.size()) << name << ": " << Dump(frame);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] != ss) {
            EXPECT_EQ(frame[i], expected[i]) << name << " byte " << i << ": " << Dump(frame);
        }
    }
    // The header as built always checks: offsets 0-4 sum to 0 mod 256.
    EXPECT_EQ((frame[0] + frame[1] + frame[2] + frame[3] + frame[4]) & 0xFF, 0) << name << ": " << Dump(frame);
}

TEST(FastnetCompiler, Builders_ExactBytes)
{
    // The sequence byte is offset 5 in sequenced frames. Menu and label texts are padded with
    // spaces or cut to 10 characters, and underscores become blanks. The position frame starts its
    // text with GP, so its length byte 0x11 is 2 + 7 + 8, and only 2 with null texts.
    const struct {
        const char* name;
        Frame frame;
        std::vector<int> expected;
    } cases[] = {
        {"header", FastnetCompiler::BuildHeader(0x12, 0x01), {0xFF, 0x12, 0x00, 0x01, 0xEE}},
        {"announce", FastnetCompiler::BuildAnnounce(0x12), {0xFF, 0x12, 0x02, 0x0A, 0xE3, 0x00, 0x00}},
        {"pilot status",
         FastnetCompiler::BuildPilotStatus(false, ePilotModeCompass, eTackGybeNone),
         {0xFF, 0x12, 0x02, 0x70, 0x7D, 0x60, 0x01}},
        {"pilot status engaged, true wind gybing",
         FastnetCompiler::BuildPilotStatus(true, ePilotModeTrueWind, eTackGybeGybe),
         {0xFF, 0x12, 0x02, 0x70, 0x7D, 0x61, 0x8C}},
        {"ack", FastnetCompiler::BuildAck(0x20, 7), {0x20, 0x05, 0x01, 0xFD, 0xDD, 0x07}},
        {"alarm set", FastnetCompiler::BuildAlarmSet(0x12, 6, 15), {0xFE, 0x12, 0x04, 0xE8, 0x04, ss, 6, 0, 15}},
        {"alarm clear", FastnetCompiler::BuildAlarmClear(), {0xFF, 0x12, 0x01, 0xE7, 0x07, ss}},
        // Length 5 with six bytes after the header, as displays expect.
        {"calibration change",
         FastnetCompiler::BuildCalibrationChange(0x05, 0xFF, 0x49, 0xD4, 0x31, 1),
         {0xFF, 0x05, 0x05, 0xD4, 0x23, ss, 0x49, 0x31, 0x00, 0x01, 0x00}},
        {"calibration change, value's low 16 bits",
         FastnetCompiler::BuildCalibrationChange(0x05, 0x20, 0x49, 0xD4, 0x31, -2),
         {0x20, 0x05, 0x05, 0xD4, 0x02, ss, 0x49, 0x31, 0xFF, 0xFE, 0x00}},
        {"MOB", FastnetCompiler::BuildMOB(3), {0xFF, 0x05, 0x02, 0x04, 0xF6, ss, 3}},
        {"menu, three letters padded",
         FastnetCompiler::BuildSetMenu(5, "OVP", 0x1B1, 20),
         Bytes({0xFF, 0x05, 0x10, 0xFC, 0xF0, ss, 0x00, 0xC3, 0x01, 0xB1, 0x14}, "OVP       ")},
        {"menu, 12 letters cut to 10",
         FastnetCompiler::BuildSetMenu(5, "ABCDEFGHIJKL", 0x0102, 20),
         Bytes({0xFF, 0x05, 0x10, 0xFC, 0xF0, ss, 0x00, 0xC3, 0x01, 0x02, 0x14}, "ABCDEFGHIJ")},
        {"label",
         FastnetCompiler::BuildSetLabel(0xC6, 1, "AFT DPTH M"),
         Bytes({0xFF, 0x05, 0x0C, 0x02, 0xEE, 0xC6, 0x01}, "AFT DPTH M")},
        {"label, underscores as blanks",
         FastnetCompiler::BuildSetLabel(0xC6, 1, "AFT_DPTH_M"),
         Bytes({0xFF, 0x05, 0x0C, 0x02, 0xEE, 0xC6, 0x01}, "AFT DPTH M")},
        {"label, empty",
         FastnetCompiler::BuildSetLabel(0x41, 9, ""),
         Bytes({0xFF, 0x05, 0x0C, 0x02, 0xEE, 0x41, 0x09}, "          ")},
        {"menu item",
         FastnetCompiler::BuildSetMenuItem(5, 0x1B1, 3, 0x41, "BOAT_SPEED_KN"),
         Bytes({0xFF, 0x05, 0x14, 0xFC, 0xEC, ss, 0x00, 0xC1, 0x01, 0xB1, 0x00, 0x41, 0x03, 0x00, 0x00},
               "BOAT SPEED")},
        {"position",
         FastnetCompiler::BuildLatLong(0x12, "5030.1N", "00130.5W"),
         Bytes({0xFF, 0x12, 0x11, 0x03, 0xDB}, "GP5030.1N00130.5W")},
        {"position, no texts", FastnetCompiler::BuildLatLong(0x12, nullptr, nullptr),
         Bytes({0xFF, 0x12, 0x02, 0x03, 0xEA}, "GP")},
    };
    // The case name is passed along so each failure says which builder broke.
    for (const auto& c : cases) {
        ExpectFrame(c.frame, c.expected, c.name);
    }
}

TEST(FastnetCompiler, ChannelEnable_CutToNineChannels)
{
    // Each channel adds three bytes (the channel, then two zeros), and the length byte is 1 + 3
    // per channel. Nine channels give 28 and a 33-byte frame (five header bytes, the sequence byte
    // and 27 channel bytes). The twelve are cut to nine.
    const Frame twelve = FastnetCompiler::BuildChannelEnable(0x05, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    ExpectFrame(twelve,
                {0xFF, 0x05, 28,   0xFC, 0xE4, ss,   1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0,
                 0,    5,    0,    0,    6,    0,    0, 7, 0, 0, 8, 0, 0, 9, 0, 0},
                "12 channels");

    const Frame nine = FastnetCompiler::BuildChannelEnable(0x05, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(nine.size(), 33u);
    EXPECT_EQ(nine[2], 28);

    const Frame two = FastnetCompiler::BuildChannelEnable(0x05, {0x41, 0x4E});
    // Two channels: 1 + 6 = 7.
    ExpectFrame(two, {0xFF, 0x05, 7, 0xFC, 0xF9, ss, 0x41, 0, 0, 0x4E, 0, 0}, "2 channels");

    ExpectFrame(FastnetCompiler::BuildChannelEnable(0x05, {}), {0xFF, 0x05, 1, 0xFC, 0xFF, ss}, "no channels");
}

TEST(FastnetCompiler, DataRecords_AppendValueBytesAndRewriteLength)
{
    Frame frame = FastnetCompiler::BuildHeader(0x12, 0x01);
    // A record is the channel, the format byte and then the value with its high byte first. Format
    // 0x61 carries two value bytes, so the length byte becomes 4.
    FastnetCompiler::AddDataToBuffer(frame, 0x41, 0x1234, 0x61);
    EXPECT_EQ(frame, (Frame{0xFF, 0x12, 0x04, 0x01, 0xEE, 0x41, 0x61, 0x12, 0x34}));

    // Format 0x0A carries four value bytes, adding six to the length: 4 + 6 = 10.
    FastnetCompiler::AddDataToBuffer(frame, 0xCD, 0x01020304, 0x0A);
    EXPECT_EQ(frame, (Frame{0xFF, 0x12, 0x0A, 0x01, 0xEE, 0x41, 0x61, 0x12, 0x34, 0xCD, 0x0A, 0x01, 0x02, 0x03, 0x04}));

    // A 2-byte format sends the value's low 16 bits only.
    FastnetCompiler::AddDataToBuffer(frame, 0x49, 0xABCD1234, 0x08);
    // A single byte counts toward the length too: 10 + 4 + 1 = 15.
    FastnetCompiler::AddByteToBuffer(frame, 0x7F);
    EXPECT_EQ(frame, (Frame{0xFF, 0x12, 0x0F, 0x01, 0xEE, 0x41, 0x61, 0x12, 0x34, 0xCD, 0x0A, 0x01, 0x02, 0x03, 0x04,
                            0x49, 0x08, 0x12, 0x34, 0x7F}));
    // The checksum stays as built for length 0: the sender recomputes it.
    EXPECT_EQ(frame[4], 0xEE);
}

TEST(FastnetCompiler, Sequence_ConsecutiveAndWrapping)
{
    // Every sequenced builder draws from the one counter.
    const std::vector<std::function<Frame()>> builders = {
        [] { return FastnetCompiler::BuildAlarmClear(); },
        [] { return FastnetCompiler::BuildAlarmSet(0x12, 6, 1); },
        [] { return FastnetCompiler::BuildCalibrationChange(0x05, 0xFF, 0x49, 0xD4, 0x31, 0); },
        [] { return FastnetCompiler::BuildChannelEnable(0x05, {1}); },
        [] { return FastnetCompiler::BuildMOB(0); },
        [] { return FastnetCompiler::BuildSetMenu(0x05, "M", 1, 20); },
        [] { return FastnetCompiler::BuildSetMenuItem(0x05, 1, 0, 1, "I"); },
    };
    // The counter is shared by all tests, so its start is read from a fresh frame rather than
    // assumed.
    unsigned previous = FastnetCompiler::BuildAlarmClear()[5];
    bool wrapped = false;
    // 300 frames exceed the 256 byte values, so the counter must pass from 255 to 0 at least once.
    // Each frame must be exactly one past the frame before it.
    for (int i = 0; i < 300; ++i) {
        const Frame frame = builders[i % builders.size()]();
        EXPECT_EQ(frame[5], (previous + 1) & 0xFF) << "frame " << i;
        wrapped = wrapped || (previous == 255 && frame[5] == 0);
        previous = frame[5];
    }
    EXPECT_TRUE(wrapped);

    // Frames that carry no sequence leave the counter alone.
    FastnetCompiler::BuildAck(0x20, 0x33);
    FastnetCompiler::BuildAnnounce(0x12);
    FastnetCompiler::BuildPilotStatus(true, ePilotModeCompass, eTackGybeNone);
    FastnetCompiler::BuildSetLabel(1, 1, "X");
    // The next sequence is still previous + 1 after the four builders above.
    EXPECT_EQ(FastnetCompiler::BuildAlarmClear()[5], (previous + 1) & 0xFF);
}

TEST(FastnetCompiler, Sequence_ThreadsNeverShareAByte)
{
    // 4 × 64 = 256 frames, exactly one per byte value. If two threads ever received the same
    // sequence byte, the set would hold fewer than 256.
    constexpr int cThreads = 4;
    constexpr int cFramesEach = 64;
    std::vector<std::vector<unsigned char>> seen(cThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < cThreads; ++t) {
        // Each thread writes only its own seen entry, so the vectors need no lock. Even threads
        // build alarm clears and odd ones alarm sets, mixing two sequenced builders.
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < cFramesEach; ++i) {
                const Frame frame = t % 2 == 0 ? FastnetCompiler::BuildAlarmClear()
                                               : FastnetCompiler::BuildAlarmSet(0x12, 6, static_cast<uint8_t>(i));
                seen[t].push_back(frame[5]);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<unsigned char> distinct;
    for (const auto& bytes : seen) {
        distinct.insert(bytes.begin(), bytes.end());
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(cThreads * cFramesEach));
}
}  // namespace
