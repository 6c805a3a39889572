/*
 * Drives FastnetSenderImplementation through a sensor rig and a recording packet factory and
 * checks each frame it hands to the board, byte for byte. The fixture builds the sender from its
 * members, so its construction announce lands in startFrames. After that, each take returns the
 * frames sent since the previous take. Frames are compared with patterns in which "ss" is any
 * sequence byte and "cs" any header that sums to zero. The tests cover direct sends, the frame
 * builders, splitting of channel enables, the Maintenance tick with its enable, menu, label and
 * bearing-mode counts, and alarm output. A second fixture makes the board send fail inside a
 * private network namespace.
 */
#include "fastnet/FastnetSenderImplementation.h"

#include "core/ConfigNames.h"
#include "core/Multicast.h"
#include "fastnet/FastnetCompiler.h"
#include "fastnet/FastnetLoggerImplementation.h"
#include "fastnet/FastnetMenus.h"
#include "sensors/Heading.h"
#include "sensors/Variation.h"
#include "support/BlockedEventLog.h"
#include "support/CapturedLog.h"
#include "support/DecodedPacket.h"
#include "support/FastnetFrameText.h"
#include "support/NetworkNamespace.h"
#include "support/RecordingSenderFactory.h"
#include "support/ScopedBearings.h"
#include "support/SentFastnetFrames.h"
#include "support/SensorRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

class FastnetSenderTest : public testing::Test {
protected:
    // startFrames is declared after sender and m_sent, so this initializer runs once the sender
    // has announced itself; declaring it earlier would take from an m_sent not yet built.
    FastnetSenderTest() : startFrames(TakeFrames()) {}

    // Frames sent since the previous call, as the board receives them.
    std::vector<FastnetFrame> TakeFrames() { return m_sent.Take(); }
    std::vector<std::string> TakeHex()
    {
        std::vector<std::string> lines;
        for (const FastnetFrame& frame : TakeFrames()) {
            lines.push_back(FastnetHex(frame));
        }
        return lines;
    }

    SensorRig rig;
    RecordingSenderFactory packets;
    FastnetLoggerImplementation log{&rig.bus};
    FastnetMenus menus{&rig.config};
    // Members are built in declaration order, so the rig, factory, log and menus handed to the
    // sender all exist before it does.
    FastnetSenderImplementation sender{&rig.config, &rig.alarms, &log, &menus, &rig.bus};

private:
    SentFastnetFrames m_sent{packets};

protected:
    const std::vector<FastnetFrame> startFrames;
};

// Each frame matches its pattern ("ss" any sequence byte, "cs" a header that sums to 0).
void ExpectFrames(const std::vector<FastnetFrame>& frames, const std::vector<std::string>& patterns,
                  const std::string& name)
{
    // Frames and patterns are matched by index, so a count mismatch ends the check for this call.
    ASSERT_EQ(frames.size(), patterns.size()) << name;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(FastnetHex(frames[i], patterns[i]), FastnetPattern(patterns[i])) << name << ", frame " << i;
        // Whatever the builder left there, the sender sends a correct header checksum.
        ASSERT_GE(frames[i].size(), 5u);
        // Bytes 0 to 4 must sum to a multiple of 256; for the announce FF 12 02 0A E3 the sum is
        // 0x200.
        EXPECT_EQ((frames[i][0] + frames[i][1] + frames[i][2] + frames[i][3] + frames[i][4]) % 256, 0)
            << name << ", frame " << i;
    }
}

TEST_F(FastnetSenderTest, Construction_AnnouncesThePilot)
{
    ExpectFrames(startFrames, {"FF 12 02 0A E3 00 00"}, "announce");
    EXPECT_THAT(rig.bus.Items(), IsEmpty());  // a command frame is only logged
    EXPECT_THAT(log.GetHTMLString(), HasSubstr("FF 12 02 0A E3 -- 00 00 "));
}

TEST_F(FastnetSenderTest, Send_RefusesBadSizes_RewritesTheChecksum)
{
    // Builds a zero-filled frame of the given size; only frames longer than 4 bytes get a header
    // with the given length byte.
    const auto sized = [](std::size_t size, unsigned char length) {
        FastnetFrame frame(size, 0);
        if (size > 4) {
            frame[0] = 0xFF;
            frame[1] = 0x12;
            frame[2] = length;
            frame[3] = 0x01;
            frame[4] = 0x55;  // not the checksum
        }
        return frame;
    };
    const struct {
        const char* name;
        FastnetFrame frame;
        const char* error;  // nullptr: sent
    } cases[] = {
        {"empty", {}, "Error: Fastnet message size (0) invalid"},
        {"4 bytes", sized(4, 0), "Error: Fastnet message size (4) invalid"},
        {"65 bytes", sized(65, 59), "Error: Fastnet message size (65) invalid"},
        {"length byte 60", sized(10, 60), "Error: Fastnet header size (60) invalid"},
        {"length byte 255", sized(64, 255), "Error: Fastnet header size (255) invalid"},
        {"5 bytes", sized(5, 0), nullptr},
        {"64 bytes, length byte 59", sized(64, 59), nullptr},
    };
    // A fresh CapturedLog for each case keeps one case's error lines out of the next case's check.
    for (const auto& c : cases) {
        CapturedLog captured;
        sender.Send(c.frame);
        const std::string lines = captured.Take();
        const std::vector<FastnetFrame> sent = TakeFrames();
        // A refused frame logs the size it rejects and sends nothing. The cases bound a frame at 5
        // to 64 bytes and the length byte at 59, so 64 bytes with length 59 passes while 65 bytes
        // or length 60 fails.
        if (c.error) {
            EXPECT_THAT(lines, HasSubstr(c.error)) << c.name;
            EXPECT_THAT(sent, IsEmpty()) << c.name;
        } else {
            EXPECT_THAT(lines, Not(HasSubstr("Error"))) << c.name;
            ASSERT_EQ(sent.size(), 1u) << c.name;
            FastnetFrame expected = c.frame;
            // The sender rewrites byte 4 as the negated sum of bytes 0 to 3. For length 0 that is
            // -(0xFF+0x12+0x00+0x01) = -0x112, which is 0xEE as a byte.
            expected[4] = static_cast<unsigned char>(-(0xFF + 0x12 + c.frame[2] + 0x01));
            EXPECT_EQ(sent[0], expected) << c.name;
        }
    }
    // Only the two frames sent came back on the bus.
    EXPECT_EQ(rig.bus.Items().size(), 2u);
}

TEST_F(FastnetSenderTest, Send_PacketForTheBoard_DataFramesAlsoPublished)
{
    // A data frame holding one channel value and an acknowledgement, sent in that order.
    FastnetFrame data = FastnetCompiler::BuildHeader(0x12, 0x01);
    FastnetCompiler::AddDataToBuffer(data, 0x0B, 0x1234, 0x61);
    const FastnetFrame command = FastnetCompiler::BuildAck(0x20, 7);
    sender.Send(data);
    sender.Send(command);

    const auto sent = packets.Packets();
    ASSERT_EQ(sent.size(), 3u);  // the announce first
    std::vector<std::vector<uint8_t>> afterHeader;
    // Packet 0 is the construction announce, so only the two sends are checked; both go to the
    // board traffic port with identical header fields.
    for (std::size_t i = 1; i < sent.size(); ++i) {
        const DecodedPacket packet = DecodedPacket::From(sent[i].bytes);
        EXPECT_EQ(sent[i].port, Multicast::cBoardTrafficPort);
        EXPECT_EQ(packet.header.LinkLetter(), 'F');
        EXPECT_EQ(packet.header.Version(), 2);
        EXPECT_EQ(packet.header.MessageType(), 'D');
        EXPECT_EQ(packet.header.BitField(), 0);
        EXPECT_EQ(packet.header.Sender(), 31);
        EXPECT_EQ(packet.header.Instance(), 0);
        EXPECT_EQ(packet.header.Recipient(), 30);
        EXPECT_EQ(packet.header.RecipientInstance(), 0);
        EXPECT_TRUE(packet.checkBytesMatch);
        // Strips the protocol header, which leaves the Fastnet frame followed by two check bytes.
        afterHeader.emplace_back(sent[i].bytes.begin() + OVProtocolHeader::cSize, sent[i].bytes.end());
    }
    // Send rewrote byte 4, so the expected frame is rewritten too: -(0xFF+0x12+0x04+0x01) =
    // -0x116, which is 0xEA as a byte.
    data[4] = 0xEA;  // the checksum over length 4
    EXPECT_EQ(FastnetHex(FastnetFrame(afterHeader[0].begin(), afterHeader[0].end() - 2)),
              "FF 12 04 01 EA 0B 61 12 34");
    // The acknowledgement reaches the board unchanged, because 20 05 01 FD DD already sums to
    // 0x200.
    EXPECT_EQ(FastnetFrame(afterHeader[1].begin(), afterHeader[1].end() - 2), command);

    // Only the data frame comes back on the bus: frame and check bytes, as the board delivers one.
    const std::vector<DataItem> items = rig.bus.Items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].SenderAddress(), 0x1F00);
    EXPECT_EQ(items[0].m_linkId, eLinkFastnet);
    EXPECT_EQ(items[0].m_originator, nullptr);
    EXPECT_EQ(items[0].m_configId, eConfigNone);
    ASSERT_EQ(items[0].m_elements.size(), 1u);
    const auto* raw = dynamic_cast<const RawDataElement*>(items[0].m_elements[0].get());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->m_value, afterHeader[0]);
    EXPECT_TRUE(raw->m_ages);

    // Both are logged, with the check bytes.
    const std::string page = log.GetHTMLString();
    EXPECT_THAT(page, HasSubstr(FastnetLoggerImplementation::FrameText(afterHeader[0])));
    EXPECT_THAT(page, HasSubstr(FastnetLoggerImplementation::FrameText(afterHeader[1])));
}

TEST_F(FastnetSenderTest, Frames_ExactBytes)
{
    // Each builder fills only the fields a case varies and leaves the rest at their defaults.
    const auto pilot = [](bool engaged, ePilotMode mode, eTackGybe tackGybe) {
        PilotStatusData data;
        data.engaged = engaged;
        data.mode = mode;
        data.tackGybe = tackGybe;
        return data;
    };
    const auto sensor = [](Angle rudder, Angle demand) {
        SensorDistributionData data;
        data.rudderAngle = rudder;
        data.rudderDemand = demand;
        return data;
    };
    const auto heading = [](Angle heading, Angle demand) {
        HeadingDistributionData data;
        data.heading = heading;
        data.demandHeading = demand;
        return data;
    };
    const auto wind = [](Angle angle) {
        WindDistributionData data;
        data.windAngle = angle;
        return data;
    };
    // A default Angle is unset, and each case with an unset rudder, wind angle or heading expects
    // no frames at all; an unset rudder demand is still sent.
    const Angle unset;
    // The alarm record that pilot data carries when no alarm is showing; the alarm test reads the
    // same bytes back.
    const std::string noAlarm = "06 06 00 62 72 00";

    // Where the shown bytes bear it out, angles go as signed tenths of a degree. 12.34 gives
    // 0x007B (123), 179.96 rounds to 0x0708 (1800), and rudder 355 and -5 both give 0xFFCE (-50).
    // Wind 330 and -30 give identical frames. Without a demand, a heading frame goes out only when
    // the system-processor key is "1".
    const struct {
        const char* name;
        std::function<void()> send;
        std::vector<std::string> frames;
        // With these defaults, cases that omit them run with bearing mode 0, no variation and no
        // system-processor key.
        int bearingMode = 0;
        double variation = 0.0;
        const char* processor = nullptr;
    } cases[] = {
        {"pilot data, disengaged Compass",
         [&] { sender.SendPilotData(pilot(false, ePilotModeCompass, eTackGybeNone)); },
         {"FF 12 02 70 7D 60 01", "FF 12 0A 01 E4 B5 01 60 01 " + noAlarm}},
        {"pilot data, engaged True Wind gybing",
         [&] { sender.SendPilotData(pilot(true, ePilotModeTrueWind, eTackGybeGybe)); },
         {"FF 12 02 70 7D 61 8C", "FF 12 0A 01 E4 B5 01 61 8C " + noAlarm}},
        // The damped rudder arrives wrapped: port 5 degrees as 355.
        {"sensor, rudder port 5 as damped, demand unset", [&] { sender.SendSensorData(sensor(Angle(355.0), unset)); },
         {"FF 12 08 01 E6 0B 61 FF CE 0D 61 00 00"}},
        {"sensor, rudder -5, demand port 10 as 350",
         [&] { sender.SendSensorData(sensor(SignedAngle(-5.0), Angle(350.0))); },
         {"FF 12 08 01 E6 0B 61 FF CE 0D 61 FF 9C"}},
        {"sensor, rounded to tenths", [&] { sender.SendSensorData(sensor(Angle(12.34), Angle(179.96))); },
         {"FF 12 08 01 E6 0B 61 00 7B 0D 61 07 08"}},
        {"sensor, rudder unset", [&] { sender.SendSensorData(sensor(unset, Angle(3.0))); }, {}},
        {"wind -30", [&] { sender.SendWindData(wind(SignedAngle(-30.0))); }, {"FF 12 04 01 EA 53 13 A0 1E"}},
        {"wind +30", [&] { sender.SendWindData(wind(Angle(30.0))); }, {"FF 12 04 01 EA 53 13 20 1E"}},
        {"wind 0", [&] { sender.SendWindData(wind(Angle(0.0))); }, {"FF 12 04 01 EA 53 13 A0 00"}},
        {"wind 330 is port 30", [&] { sender.SendWindData(wind(Angle(330.0))); }, {"FF 12 04 01 EA 53 13 A0 1E"}},
        {"wind 180", [&] { sender.SendWindData(wind(Angle(180.0))); }, {"FF 12 04 01 EA 53 13 20 B4"}},
        {"wind unset", [&] { sender.SendWindData(wind(unset)); }, {}},
        {"heading, system processor, true, no demand", [&] { sender.SendHeading(heading(Angle(123.0), unset)); },
         {"FF 12 0B 01 E3 4A 0A 57 77 57 77 49 08 CC 7B 00"}, 0, 0.0, "1"},
        {"heading, not the system processor, no demand", [&] { sender.SendHeading(heading(Angle(123.0), unset)); },
         {}},
        {"heading, processor 0", [&] { sender.SendHeading(heading(Angle(123.0), unset)); }, {}, 0, 0.0, "0"},
        {"heading with demand, not the system processor",
         [&] { sender.SendHeading(heading(Angle(123.0), Angle(100.0))); },
         {"FF 12 0A 01 E4 A6 07 00 00 00 64 AF 03 00 17"}},
        {"heading error across north, starboard", [&] { sender.SendHeading(heading(Angle(5.0), Angle(355.0))); },
         {"FF 12 0A 01 E4 A6 07 00 00 01 63 AF 03 00 0A"}},
        {"heading error across north, port", [&] { sender.SendHeading(heading(Angle(355.0), Angle(5.0))); },
         {"FF 12 0A 01 E4 A6 07 00 00 00 05 AF 03 FF F6"}},
        // Magnetic: demand and heading shown less the variation; the error stays true.
        {"heading and demand, magnetic, system processor",
         [&] { sender.SendHeading(heading(Angle(123.0), Angle(100.0))); },
         {"FF 12 15 01 cs A6 07 00 00 00 5A AF 03 00 17 4A 0A 50 5A 50 5A 49 08 CC 71 01"}, 1, 10.0, "1"},
        {"heading rounding up to north", [&] { sender.SendHeading(heading(Angle(359.6), unset)); },
         {"FF 12 0B 01 cs 4A 0A 00 00 00 00 49 08 CC 00 00"}, 0, 0.0, "1"},
        {"heading unset", [&] { sender.SendHeading(heading(unset, Angle(100.0))); }, {}, 0, 0.0, "1"},
        {"bearing mode true, to every node", [&] { sender.SendSystemBearingMode(0xFF, eBearingModeTrue); },
         {"FF 05 05 D4 23 ss 49 31 00 01 00"}},
        {"bearing mode magnetic, to a display",
         [&] { sender.SendSystemBearingMode(0x20, eBearingModeMagnetic); }, {"20 05 05 D4 cs ss 49 31 00 00 00"}},
        {"ack", [&] { sender.SendAck(0x20, 7); }, {"20 05 01 FD DD 07"}},
        {"system time", [&] { sender.SendSystemTime(TimeDistributionData{3725, 90000}); },
         {"FF 05 0C 01 cs DD 05 01 01 02 05 DC 05 01 01 00 00"}},
    };
    for (const auto& c : cases) {
        // ScopedBearings holds the case's bearing mode and variation for this iteration only.
        ScopedBearings bearings(c.bearingMode, c.variation);
        // A processor value is written only when the case names one, and the key is deleted after
        // every case, so cases without one run with no key.
        if (c.processor) {
            rig.config.Set(Section::cSettings, Key::cSystemProcessor, c.processor);
        }
        c.send();
        ExpectFrames(TakeFrames(), c.frames, c.name);
        rig.config.DeleteKey(Section::cSettings, Key::cSystemProcessor);
    }
}

// The 20 channels split into groups of nine, nine and two, and the last group is sent first.
TEST_F(FastnetSenderTest, SendChannelEnable_NineChannelsAFrame_LastGroupFirst)
{
    std::vector<unsigned char> channels;
    for (unsigned char channel = 1; channel <= 20; ++channel) {
        channels.push_back(channel);
    }
    sender.SendChannelEnable(0x01, channels);
    const std::vector<FastnetFrame> frames = TakeFrames();
    EXPECT_THAT(DescribeFastnetFrames(frames), ElementsAre("enable 1: 13 14", "enable 1: 0A 0B 0C 0D 0E 0F 10 11 12",
                                                           "enable 1: 01 02 03 04 05 06 07 08 09"));
    // Each length byte counts the sequence byte plus three bytes per channel: 1 + 2×3 = 7 for the
    // short group, and 1 + 9×3 = 28 = 0x1C for a full group.
    ExpectFrames(frames,
                 {"FF 01 07 FC cs ss 13 00 00 14 00 00",
                  "FF 01 1C FC cs ss 0A 00 00 0B 00 00 0C 00 00 0D 00 00 0E 00 00 0F 00 00 10 00 00 11 00 00 12 00 00",
                  "FF 01 1C FC cs ss 01 00 00 02 00 00 03 00 00 04 00 00 05 00 00 06 00 00 07 00 00 08 00 00 09 00 00"},
                 "20 channels");
}

// The frames of one housekeeping tick after start-up: channel enables (the
// last group of each node first), the "OVP" menu and its 15 items.
const std::vector<std::string> cEnables = {
    "enable 1: C7 C8 CD CF FD",
    "enable 1: 1E 1F 36 37 41 C1 C2 C3 C6",
    "enable 5: DD E9 EA EB FE",
    "enable 5: 86 87 8D 9C 9E D4 D5 D6 DC",
    "enable 5: 55 56 57 59 5A 69 6D 7F 82",
    "enable 5: 1C 1D 34 3C 48 49 4D 4F 51",
    "enable 9: F3 F4 F5 F6 F7 F8",
    "enable 9: 10 38 39 3A 3B EF F0 F1 F2",
};
const std::vector<std::string> cLabels = {
    "label 3C 5 ROLL RATE",  "label 48 5 MAG.VAR %",  "label 57 5 MEAS W/SKT", "label 5A 5 MEAS W/A %",
    "label 9E 5 PTCH RATE",  "label C6 1 AFT DPTH M", "label C7 1 AFT DPTHFT", "label C8 1 AFT DPTHFM",
    "label D4 5 MOB TIME",   "label D5 5 MOB BRG",    "label D6 5 MOB RANGE",  "label DC 5 LOC TIME",
    "label DD 5 UTC TIME",   "label FD 1 DPTH REL",   "label FE 5 IP ADDR",
};
const std::vector<std::string> cMenus = {
    "menu 5 1B1 20 OVP",           "item 1 104 4 C6 AFT DPTH M", "item 1 104 5 C7 AFT DPTHFT",
    "item 1 104 6 C8 AFT DPTHFM",  "item 5 105 6 48 MAG.VAR %",  "item 5 106 6 57 MEAS W/SKT",
    "item 5 106 10 5A MEAS W/A %", "item 5 107 20 3C ROLL RATE", "item 5 107 20 9E PTCH RATE",
    "item 5 10B 6 DC LOC TIME",    "item 5 10B 6 DD UTC TIME",   "item 1 112 20 FD DPTH REL",
    "item 5 1B1 1 D4 MOB TIME",    "item 5 1B1 3 D5 MOB BRG",    "item 5 1B1 2 D6 MOB RANGE",
    "item 5 1B1 0 FE IP ADDR",
};

// Builds the described frames of one Maintenance tick: enables, then labels when due, then the
// menu and its items, then the bearing-mode frame when due.
std::vector<std::string> Tick(bool labels, bool bearing)
{
    std::vector<std::string> lines = cEnables;
    if (labels) {
        lines.insert(lines.end(), cLabels.begin(), cLabels.end());
    }
    lines.insert(lines.end(), cMenus.begin(), cMenus.end());
    if (bearing) {
        lines.push_back("bearing FF 1");
    }
    return lines;
}

TEST_F(FastnetSenderTest, Maintenance_ThreeTicksAfterStart_EnablesMenusAndBearingMode)
{
    // bearingModeSentCount is static, so one value is shared by every sender; each test sets it
    // before ticking, and 0 here lets the three bearing-mode ticks run.
    ISendSystemBearingMode::bearingModeSentCount = 0;
    for (int tick = 1; tick <= 3; ++tick) {
        sender.Maintenance();
        const std::vector<FastnetFrame> frames = TakeFrames();
        EXPECT_THAT(DescribeFastnetFrames(frames), ElementsAreArray(Tick(false, true))) << "tick " << tick;
        // 25 frames = 8 enables (node 1 in 2, node 5 in 4, node 9 in 2) + 1 menu + 15 items + 1
        // bearing mode. Frames 0, 1, 8, 9 and 24 are checked in full.
        ASSERT_EQ(frames.size(), 25u);
        ExpectFrames({frames[0], frames[1], frames[8], frames[9], frames[24]},
                     {"FF 01 10 FC F4 ss C7 00 00 C8 00 00 CD 00 00 CF 00 00 FD 00 00",
                      "FF 01 1C FC E8 ss 1E 00 00 1F 00 00 36 00 00 37 00 00 41 00 00 C1 00 00 C2 00 00 C3 00 00 C6 "
                      "00 00",
                      "FF 05 10 FC cs ss 00 C3 01 B1 14" + FastnetHexOf("OVP       "),
                      "FF 01 14 FC F0 ss 00 C1 01 04 00 C6 04 00 00" + FastnetHexOf("AFT DPTH M"),
                      "FF 05 05 D4 23 ss 49 31 00 01 00"},
                     "tick " + std::to_string(tick));
        // Every frame of the tick is sequenced, one after another.
        for (std::size_t i = 1; i < frames.size(); ++i) {
            // Sequence bytes rise by one per frame across the whole tick and wrap as an unsigned
            // char.
            EXPECT_EQ(frames[i][5], static_cast<unsigned char>(frames[0][5] + i)) << "tick " << tick << ", frame " << i;
        }
    }
    // The fourth tick sends nothing, and none of the maintenance frames was published on the bus.
    sender.Maintenance();
    EXPECT_THAT(TakeFrames(), IsEmpty());
    EXPECT_THAT(rig.bus.Items(), IsEmpty());
}

TEST_F(FastnetSenderTest, Maintenance_AfterResend_LabelsOnceATickForThreeTicks)
{
    ISendSystemBearingMode::bearingModeSentCount = 3;  // no bearing-mode frames here
    // Four ticks use up the three start-up cycles of enables and menus, so the Resend below starts
    // from a quiet sender.
    for (int tick = 1; tick <= 4; ++tick) {
        sender.Maintenance();
    }
    TakeFrames();

    // Resend re-arms enables, menus and labels, each for three ticks.
    menus.Resend();
    for (int tick = 1; tick <= 3; ++tick) {
        sender.Maintenance();
        const std::vector<FastnetFrame> frames = TakeFrames();
        EXPECT_THAT(DescribeFastnetFrames(frames), ElementsAreArray(Tick(true, false))) << "tick " << tick;
        // 39 frames = 8 enables + 15 labels + 16 menu frames; frame 8 is the first label, right
        // after the enables.
        ASSERT_EQ(frames.size(), 39u);
        ExpectFrames({frames[8]}, {"FF 05 0C 02 EE 3C 05" + FastnetHexOf("ROLL RATE ")}, "first label");
    }
    sender.Maintenance();
    EXPECT_THAT(TakeFrames(), IsEmpty());

}

TEST_F(FastnetSenderTest, Maintenance_SecondResendKeepsPendingLabels_LoadConfigDropsThem)
{
    ISendSystemBearingMode::bearingModeSentCount = 3;
    // A second announce after one label tick: the enables and menus start
    // over, the labels keep the two sends they had left.
    menus.Resend();
    // This tick uses one of the three label sends.
    sender.Maintenance();
    EXPECT_THAT(DescribeFastnetFrames(TakeFrames()), ElementsAreArray(Tick(true, false)));
    // This Resend restarts the enable and menu cycles at three, but the labels keep their
    // remaining two, so the third tick after it carries no labels.
    menus.Resend();
    const bool labelsDue[] = {true, true, false};
    for (const bool labels : labelsDue) {
        sender.Maintenance();
        EXPECT_THAT(DescribeFastnetFrames(TakeFrames()), ElementsAreArray(Tick(labels, false)));
    }
    sender.Maintenance();
    EXPECT_THAT(TakeFrames(), IsEmpty());

    // Reloading the tables puts the labelled channels back to no sends pending.
    menus.Resend();
    sender.Maintenance();
    EXPECT_THAT(DescribeFastnetFrames(TakeFrames()), ElementsAreArray(Tick(true, false)));
    // LoadConfig drops the two pending label sends, while the enable and menu cycle begun by the
    // Resend continues.
    menus.LoadConfig();
    sender.Maintenance();
    EXPECT_THAT(DescribeFastnetFrames(TakeFrames()), ElementsAreArray(Tick(false, false)));
}

TEST_F(FastnetSenderTest, Maintenance_BearingModeOnTheThreeTicksAfterEachReset)
{
    // Keeps only the bearing-mode lines among the frames since the last take.
    const auto bearingFrames = [this] {
        std::vector<std::string> lines;
        for (const std::string& line : DescribeFastnetFrames(TakeFrames())) {
            if (line.rfind("bearing", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    // Holds bearing mode 1 for the whole test.
    ScopedBearings bearings(1, 0.0);
    ISendSystemBearingMode::bearingModeSentCount = 0;
    for (int tick = 1; tick <= 3; ++tick) {
        sender.Maintenance();
        EXPECT_THAT(bearingFrames(), ElementsAre("bearing FF 0")) << "tick " << tick;  // magnetic: 0
    }
    sender.Maintenance();
    EXPECT_THAT(bearingFrames(), IsEmpty());

    // A display announces itself after one more tick.
    sender.Maintenance();
    ISendSystemBearingMode::bearingModeSentCount = 0;
    // With Heading::systemBearingMode back at 0, the frames carry 1 again, the same as the
    // default-mode ticks in the first Maintenance test.
    Heading::systemBearingMode = 0;
    for (int tick = 1; tick <= 3; ++tick) {
        sender.Maintenance();
        EXPECT_THAT(bearingFrames(), ElementsAre("bearing FF 1")) << "tick " << tick << " after the reset";
    }
    sender.Maintenance();
    EXPECT_THAT(bearingFrames(), IsEmpty());
}

TEST_F(FastnetSenderTest, Alarms_SetAndClearFrames_PilotDataShowsTheAlarm)
{
    // Sends default pilot data and returns its second frame from byte 9 on, or "no frame" if the
    // pilot data was not two frames.
    const auto alarmRecord = [this] {
        sender.SendPilotData(PilotStatusData{});
        const std::vector<FastnetFrame> frames = TakeFrames();
        return frames.size() == 2 ? FastnetHex(FastnetFrame(frames[1].begin() + 9, frames[1].end())) : "no frame";
    };
    // Raising an alarm sends one set frame straight away.
    rig.alarms.Error(eErrorNoPhdHeartbeat, true, eSeverityAlarm);
    ExpectFrames(TakeFrames(), {"FE 12 04 E8 cs ss 06 00 0F"}, "alarm set");
    rig.alarms.Error(eErrorRudderMissing, true, eSeverityAlarm);  // one alarm shows at a time
    EXPECT_THAT(TakeFrames(), IsEmpty());
    // The record still shows the first alarm (0F, as in its set frame) and not the rudder alarm
    // raised after it.
    EXPECT_EQ(alarmRecord(), "06 01 00 0F");

    // Acknowledging with false sends no clear frame, yet the record returns to no alarm.
    rig.alarms.AcknowledgeAlarms(false);
    EXPECT_THAT(TakeFrames(), IsEmpty());
    EXPECT_EQ(alarmRecord(), "06 06 00 62 72 00");

    rig.alarms.Error(eErrorTest, true, eSeveritySevere);
    ExpectFrames(TakeFrames(), {"FE 12 04 E8 cs ss 06 00 63"}, "second alarm set");
    EXPECT_EQ(alarmRecord(), "06 01 00 63");
    // Acknowledging with true sends the clear frame, and the record returns to no alarm.
    rig.alarms.AcknowledgeAlarms(true);
    ExpectFrames(TakeFrames(), {"FF 12 01 E7 cs ss"}, "alarm clear");
    EXPECT_EQ(alarmRecord(), "06 06 00 62 72 00");
}

TEST_F(FastnetSenderTest, Destroyed_NoLongerAnAlarmOutput)
{
    {
        // A second sender announces itself just as the fixture's sender did.
        FastnetSenderImplementation second(&rig.config, &rig.alarms, &log, &menus, &rig.bus);
        ExpectFrames(TakeFrames(), {"FF 12 02 0A E3 00 00"}, "second announce");
    }
    // With the second sender destroyed, one alarm yields one set frame, not two.
    rig.alarms.Error(eErrorNoPhdHeartbeat, true, eSeverityAlarm);
    // Only the fixture's sender is left to send it.
    ExpectFrames(TakeFrames(), {"FE 12 04 E8 cs ss 06 00 0F"}, "alarm set");
}
}  // namespace

namespace {

// The board network fails (lo down in a namespace of the test's own): every
// board packet's send fails from then on, and the send of an alarm runs under
// the alarm lock, which the steering thread takes too.
class FastnetAlarmSendFailureTest : public PrivateNetworkTest {};

TEST_F(FastnetAlarmSendFailureTest, AFailedAlarmSendNeverKeepsTheSteeringThreadWaitingForTheEventLog)
{
    CountingSocketFactory sockets;
    SensorRig rig;
    FastnetLoggerImplementation log{&rig.bus};
    FastnetMenus menus{&rig.config};
    FastnetSenderImplementation sender{&rig.config, &rig.alarms, &log, &menus, &rig.bus};
    // Down only now: the alarm's send is the first to fail, so its line is
    // logged there, under the alarm lock.
    NetworkNamespace::Ip({"link", "set", "lo", "down"});
    // The socket count is sampled before the alarm, so the second action below can tell when it
    // has moved.
    const int sentBefore = sockets.returned;
    std::string text;
    // Runs three actions while the event log is blocked: the alarm whose send fails, a test for
    // the socket count having moved, and a second alarm call that takes the alarm lock. The result
    // is false if the last action waited for the event log.
    const bool steered = SteersWhileTheEventLogIsBlocked(
        [&rig] { rig.alarms.Error(eErrorNoPhdHeartbeat, true, eSeverityAlarm); },
        [&] { return sockets.returned != sentBefore; },
        // Takes the alarm lock, as a steering task's alarm does.
        [&rig] { rig.alarms.Error(eErrorRudderMissing, false); }, text);
    EXPECT_TRUE(steered) << "the steering thread waited for the event log under the alarm lock";
    // The failed send must have logged its error line.
    EXPECT_THAT(text, HasSubstr(" Error: MulticastSender::Send() failed on port "));
}

}  // namespace
