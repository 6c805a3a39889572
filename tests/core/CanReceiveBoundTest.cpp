#include "core/CanReceiveBound.h"

#include "core/DataItem.h"
#include "core/OVProtocolCompiler.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr uint32_t cMax = CanReceiveBound::cMaxFramesWaiting;

size_t LinesWith(const std::string& log, const std::string& text)
{
    size_t count = 0;
    for (const std::string& line : LogLines(log)) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

class CanReceiveBoundTest : public testing::Test {
protected:
    void SetUp() override { CanReceiveBound::Open(); }
    void TearDown() override { CanReceiveBound::Close(); }
};

TEST_F(CanReceiveBoundTest, FramesBeyondTheBoundAreDroppedAndCountedUntilTheStackTakesSome)
{
    CapturedLog capture;
    EXPECT_TRUE(CanReceiveBound::Admit(cMax - 8));
    EXPECT_TRUE(CanReceiveBound::Admit(8));
    EXPECT_EQ(CanReceiveBound::FramesWaiting(), cMax);
    // Full: a packet of 8 and even one of a single frame go.
    EXPECT_FALSE(CanReceiveBound::Admit(8));
    EXPECT_FALSE(CanReceiveBound::Admit(1));
    EXPECT_EQ(CanReceiveBound::FramesDropped(), 9u);
    EXPECT_EQ(CanReceiveBound::FramesWaiting(), cMax);
    // The stack takes one item of 8: room for 8, not 9.
    CanReceiveBound::Taken(8);
    EXPECT_FALSE(CanReceiveBound::Admit(9));
    EXPECT_TRUE(CanReceiveBound::Admit(8));
    EXPECT_EQ(CanReceiveBound::MostFramesWaiting(), cMax);
    CanReceiveBound::Taken(cMax);
    EXPECT_EQ(CanReceiveBound::FramesWaiting(), 0u);
    // A packet larger than the whole bound never passes.
    EXPECT_FALSE(CanReceiveBound::Admit(cMax + 1));
    EXPECT_EQ(CanReceiveBound::FramesDropped(), 9u + 9u + cMax + 1);
    const std::string log = capture.Take();
    EXPECT_EQ(LinesWith(log, "dropping CAN frames"), 1u) << log;
}

// Dropping stops at the first once-a-second upkeep that finds no drop since
// the one before, with one line giving the count of that episode; packets let
// through at the queue's edge, or a queue emptied between bursts, do not end it.
TEST_F(CanReceiveBoundTest, OneLineWhenDroppingStartsAndOneWithTheCountWhenItStops)
{
    CapturedLog capture;
    for (int second = 0; second < 3; ++second) {
        ASSERT_TRUE(CanReceiveBound::Admit(cMax));
        for (int round = 0; round < 50; ++round) {
            EXPECT_FALSE(CanReceiveBound::Admit(8));
            CanReceiveBound::Taken(8);
            EXPECT_TRUE(CanReceiveBound::Admit(8));
        }
        CanReceiveBound::Taken(cMax);
        CanReceiveBound::Upkeep();
    }
    std::string log = capture.Take();
    EXPECT_EQ(LinesWith(log, "dropping CAN frames"), 1u) << log;
    EXPECT_EQ(LinesWith(log, "dropping stopped"), 0u) << log;

    CapturedLog after;
    EXPECT_TRUE(CanReceiveBound::Admit(1));
    CanReceiveBound::Upkeep();
    CanReceiveBound::Upkeep();
    log = after.Take();
    EXPECT_EQ(LinesWith(log, "dropping stopped, 1200 CAN frames dropped"), 1u) << log;
    EXPECT_EQ(LinesWith(log, "dropping"), 1u) << log;
    EXPECT_EQ(CanReceiveBound::FramesDropped(), 1200u);

    // A second flood: its own start line and count.
    CapturedLog second;
    EXPECT_FALSE(CanReceiveBound::Admit(cMax));
    CanReceiveBound::Upkeep();
    CanReceiveBound::Upkeep();
    log = second.Take();
    EXPECT_EQ(LinesWith(log, "dropping CAN frames"), 1u) << log;
    EXPECT_EQ(LinesWith(log, "dropping stopped, 1024 CAN frames dropped"), 1u) << log;
    EXPECT_EQ(CanReceiveBound::FramesDropped(), 1200u + cMax);
}

TEST_F(CanReceiveBoundTest, ClosedLetsEverythingThroughAndTakingNeverGoesBelowNothing)
{
    CanReceiveBound::Taken(5);
    EXPECT_EQ(CanReceiveBound::FramesWaiting(), 0u);
    CanReceiveBound::Close();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(CanReceiveBound::Admit(cMax));
    }
    EXPECT_EQ(CanReceiveBound::FramesWaiting(), 0u);
    EXPECT_EQ(CanReceiveBound::FramesDropped(), 0u);
}

TEST(CanReceiveBoundFrames, OneFramePerIdentifierField)
{
    DataItem item(eSenderInterfaceBoard, static_cast<eSenderInstance>(0), eLinkCan, nullptr, eConfigNone);
    EXPECT_EQ(CanReceiveBound::FramesIn(item), 0u);
    for (int frame = 0; frame < 3; ++frame) {
        item.AddIntegerDataElement(eFieldId(OVProtocolCompiler::cCanIdentifierField), 0x09F10D0F, true);
        item.AddIntegerDataElement(eFieldId(OVProtocolCompiler::cCanLengthField), 8, true);
        item.AddIntegerDataElement(eFieldId(OVProtocolCompiler::cCanDataBytes0To3Field), 0, true);
        item.AddIntegerDataElement(eFieldId(OVProtocolCompiler::cCanDataBytes4To7Field), 0, true);
    }
    item.AddRawDataElement({1, 2, 3}, true);
    EXPECT_EQ(CanReceiveBound::FramesIn(item), 3u);
}

}  // namespace
