/*
 * Runs FastnetDistribution's periodic tasks against a real FastnetSenderImplementation and checks
 * which frames reach the board. Values come from a FakeDataStore. The frames are captured through
 * a RecordingSenderFactory and taken after each step. Outline shortens a data frame to its source
 * and channel list, and any other frame to its command byte, so whole cycles compare as short
 * strings. The fixture's members are built in declaration order: the menus and sender take the
 * rig's config, and the output takes the autopilot, the store and the sender.
 */
#include "fastnet/FastnetDistribution.h"

#include "core/ConfigNames.h"
#include "fastnet/FastnetMenus.h"
#include "fastnet/FastnetSenderImplementation.h"
#include "support/FakeDataStore.h"
#include "support/FastnetFrameText.h"
#include "support/RecordingSenderFactory.h"
#include "support/ScopedBearings.h"
#include "support/SentFastnetFrames.h"
#include "support/SensorRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {
using testing::ElementsAre;

// The frame as the board gets it, shortly: a data frame as its source and
// channels ("data 12: 0B 0D"), any other by its command ("command 70").
std::string Outline(const FastnetFrame& frame)
{
    // Sixteen bytes hold the longest piece written here, "command XX" plus its NUL.
    char text[16];
    // A frame shorter than five bytes prints command 00, since its byte 3 is not read.
    if (frame.size() < 5 || frame[3] != 0x01) {
        std::snprintf(text, sizeof text, "command %02X", frame.size() > 3 ? frame[3] : 0);
        return text;
    }
    std::snprintf(text, sizeof text, "data %02X:", frame[1]);
    std::string outline = text;
    // Records start after the five header bytes. The loop stops when fewer than two bytes remain
    // for a channel and format.
    for (std::size_t at = 5; at + 1 < frame.size();) {
        std::snprintf(text, sizeof text, " %02X", frame[at]);
        outline += text;
        // Each step skips the channel and format bytes plus the value. The value is four bytes for
        // format 0x0A or any format with bit 0x04 set, and two bytes otherwise.
        at += 2 + static_cast<std::size_t>(frame[at + 1] == 0x0A || (frame[at + 1] & 0x04) != 0 ? 4 : 2);
    }
    return outline;
}

// The output's tasks called in turn, their records going to the real sender.
class FastnetDistributionTest : public testing::Test {
protected:
    // Draining the sent frames here drops those caused by the mode change, so each test sees only
    // what its own calls send. Heading and rudder are stored for every test.
    FastnetDistributionTest()
    {
        rig.autopilot.ChangeMode(ePilotModeCompass);
        Sent();
        store.Put(0x1500, 100.0);  // heading
        store.Put(0x0711, 355.0);  // rudder, 5 degrees to port
    }

    // One 250 ms cycle: the frames it sent.
    std::vector<FastnetFrame> Cycle()
    {
        // The four tasks run in this fixed order. Each test expects frames in the order these
        // tasks produce them.
        output.HeadingTask();
        output.WindTask();
        output.SensorTask();
        output.SystemDataTask();
        return Sent();
    }
    std::vector<std::string> CycleOutline()
    {
        std::vector<std::string> lines;
        for (const FastnetFrame& frame : Cycle()) {
            lines.push_back(Outline(frame));
        }
        return lines;
    }
    // Take empties the recording, so consecutive calls never return the same frame twice.
    std::vector<FastnetFrame> Sent() { return m_sent.Take(); }

    ScopedBearings bearings{0, 0.0};
    SensorRig rig;
    RecordingSenderFactory packets;
    FakeDataStore store;
    FastnetMenus menus{&rig.config};
    FastnetSenderImplementation sender{&rig.config, &rig.alarms, nullptr, &menus, &rig.bus};
    FastnetDistribution output{&rig.autopilot, &store, &sender};

private:
    // Declared last, it is built after packets and every other member.
    SentFastnetFrames m_sent{packets};
};

TEST_F(FastnetDistributionTest, DisengagedCycleSendsNoDemandNoWindAndAnUnsetRudderDemand)
{
    store.Put(0x1A16, 120.0);  // demand heading
    store.Put(0x1A60, 30.0);   // wind set-point
    store.Put(0x1A10, 4.0);    // rudder demand

    // While disengaged, the stored demand heading and wind set-point produce no frame of their
    // own.
    const auto frames = Cycle();
    std::vector<std::string> lines;
    for (const FastnetFrame& frame : frames) {
        lines.push_back(Outline(frame));
    }
    EXPECT_THAT(lines, ElementsAre("data 12: 0B 0D", "command 70", "data 12: B5 06"));
    EXPECT_EQ(FastnetHex(frames[0], "FF 12 08 01 cs"), "FF 12 08 01 cs 0B 61 FF CE 0D 61 00 00");

    // Only the system processor sends the heading itself.
    rig.config.Set(Section::cSettings, Key::cSystemProcessor, "1");
    // With the system-processor setting on, an extra record leads the cycle.
    EXPECT_THAT(CycleOutline(), ElementsAre("data 12: 4A 49", "data 12: 0B 0D", "command 70", "data 12: B5 06"));
}

TEST_F(FastnetDistributionTest, EngagedCycleSendsDemandWindAndRudderDemand)
{
    rig.autopilot.Engage(true);
    store.Put(0x1A16, 120.0);
    store.Put(0x1A60, 30.0);
    store.Put(0x1A10, 4.0);

    const auto frames = Cycle();
    // Engaged, the demand and wind frames come first, then the three frames of the disengaged
    // cycle. In the third frame, the last value bytes now carry the rudder demand.
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(Outline(frames[0]), "data 12: A6 AF");
    EXPECT_EQ(Outline(frames[1]), "data 12: 53");
    EXPECT_EQ(FastnetHex(frames[2], "FF 12 08 01 cs"), "FF 12 08 01 cs 0B 61 FF CE 0D 61 00 28");
    EXPECT_EQ(Outline(frames[3]), "command 70");
    EXPECT_EQ(Outline(frames[4]), "data 12: B5 06");

    // Set-points older than 5 s are left out.
    store.Put(0x1A16, 120.0, 5001);
    store.Put(0x1A60, 30.0, 5001);
    EXPECT_THAT(CycleOutline(), ElementsAre("data 12: 0B 0D", "command 70", "data 12: B5 06"));
}

TEST_F(FastnetDistributionTest, NoHeadingInTheStoreSendsNoHeadingFrame)
{
    // This store holds a demand heading but no heading or rudder.
    FakeDataStore empty;
    empty.Put(0x1A16, 120.0);
    FastnetDistribution bare(&rig.autopilot, &empty, &sender);
    rig.config.Set(Section::cSettings, Key::cSystemProcessor, "1");
    rig.autopilot.Engage(true);

    bare.HeadingTask();
    bare.SensorTask();  // no rudder either
    // The output is engaged and is the system processor, and still nothing is sent because there
    // is no heading or rudder to send.
    EXPECT_TRUE(Sent().empty());
}

// The heading record as the output fills it.
class RecordingOutput : public FastnetDistribution {
public:
    using FastnetDistribution::FastnetDistribution;
    // Keeps each heading record's rate of turn instead of sending it.
    void SendHeadingData(const HeadingDistributionData& data) override { rates.push_back(data.rateOfTurn); }
    std::vector<double> rates;
};

TEST_F(FastnetDistributionTest, RateOfTurnFallsBackToTheGyroRate)
{
    RecordingOutput recording(&rig.autopilot, &store, &sender);
    store.Put(0x0768, 1.5);
    store.Put(0x0520, 3.0);
    recording.HeadingTask();
    store.Put(0x0520, 3.0, 5001);
    recording.HeadingTask();
    store.Put(0x0768, 1.5, 5001);
    recording.HeadingTask();

    ASSERT_EQ(recording.rates.size(), 3u);
    // The 0x0520 value is used while it is fresh. Once it is 5001 ms old, 0x0768 supplies the
    // rate. When both are old, the rate is left as NaN.
    EXPECT_EQ(recording.rates[0], 3.0);
    EXPECT_EQ(recording.rates[1], 1.5);
    EXPECT_TRUE(std::isnan(recording.rates[2]));
}
}  // namespace
