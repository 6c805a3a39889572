#include "core/CanReceiveBound.h"

#include "core/DataItem.h"
#include "core/OVProtocolBuffer.h"
#include "core/OVProtocolCompiler.h"
#include "core/OVProtocolHeader.h"
#include "support/CapturedLog.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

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
    // Long enough for the whole allowance to come back.
    void Later() { m_clock.Advance(1s); }

    FakeClock m_clock;
    ScopedFakeClock m_scopedClock{m_clock};
};

TEST_F(CanReceiveBoundTest, FramesBeyondTheBoundAreDroppedAndCountedUntilTheStackTakesSome)
{
    CapturedLog capture;
    EXPECT_TRUE(CanReceiveBound::Admit(cMax - 8));
    Later();
    EXPECT_TRUE(CanReceiveBound::Admit(8));
    EXPECT_EQ(CanReceiveBound::FramesWaiting(), cMax);
    // Full: a packet of 8 and even one of a single frame go.
    Later();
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
    Later();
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
        Later();
        ASSERT_TRUE(CanReceiveBound::Admit(cMax));
        for (int round = 0; round < 50; ++round) {
            EXPECT_FALSE(CanReceiveBound::Admit(8));
            CanReceiveBound::Taken(8);
            m_clock.Advance(1ms);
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
    Later();
    EXPECT_FALSE(CanReceiveBound::Admit(cMax));
    CanReceiveBound::Upkeep();
    CanReceiveBound::Upkeep();
    log = second.Take();
    EXPECT_EQ(LinesWith(log, "dropping CAN frames"), 1u) << log;
    EXPECT_EQ(LinesWith(log, "dropping stopped, " + std::to_string(cMax) + " CAN frames dropped"), 1u) << log;
    EXPECT_EQ(CanReceiveBound::FramesDropped(), 1200u + cMax);
}

// Taken at once, so that only the rate limits: the whole allowance at once,
// then cMaxFramesPerSecond; after a quiet second, the whole allowance again.
TEST_F(CanReceiveBoundTest, FramesLetThroughAreLimitedPerSecond)
{
    CapturedLog capture;
    const auto floodFor = [this](std::chrono::milliseconds span) {
        uint32_t admitted = 0;
        for (auto elapsed = 0ms; elapsed < span; elapsed += 1ms) {
            for (int packet = 0; packet < 125; ++packet) {
                if (CanReceiveBound::Admit(8)) {
                    admitted += 8;
                    CanReceiveBound::Taken(8);
                }
            }
            m_clock.Advance(1ms);
        }
        return admitted;
    };
    const uint32_t firstSecond = floodFor(1000ms);
    const uint64_t dropped = CanReceiveBound::FramesDropped();
    m_clock.Advance(999ms);
    const bool wholeAllowance = CanReceiveBound::Admit(cMax);
    CanReceiveBound::Taken(cMax);
    const bool nothingLeft = !CanReceiveBound::Admit(8);
    capture.Take();
    const uint32_t refilled = CanReceiveBound::cMaxFramesPerSecond * 999 / 1000;
    EXPECT_GE(firstSecond, cMax + refilled - 8);
    EXPECT_LE(firstSecond, cMax + refilled);
    EXPECT_EQ(dropped, 1000u * 125 * 8 - firstSecond);
    EXPECT_TRUE(wholeAllowance);
    EXPECT_TRUE(nothingLeft);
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

// Counted in the packet as the reader will build the item: numeric identifier
// fields only, as far as the header's counts and the bytes received reach.
TEST(CanReceiveBoundFrames, InAPacketTheSameWithoutBuildingTheItem)
{
    const struct {
        const char* what;
        int frames;
        bool text;
        int cutBytes;
        uint32_t expected;
    } cases[] = {
        {"no frame", 0, true, 0, 0}, {"one frame", 1, false, 0, 1}, {"eight frames and a text", 8, true, 0, 8},
        // Its identifier came: the item will carry it.
        {"the last frame's data cut off", 8, false, 21, 8},
        {"the last frame cut off", 8, false, 28, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OVProtocolBuffer packet;
        OVProtocolCompiler::BuildHeader(packet, 'C', eSenderInterfaceBoard, static_cast<eSenderInstance>(0), 2,
                                        eMessageData, eBitFieldNone);
        if (c.text) {
            OVProtocolCompiler::AddTextField(packet, "text");
        }
        for (int frame = 0; frame < c.frames; ++frame) {
            const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            OVProtocolCompiler::AddCanFrame(packet, 0x09F10D28, 8, data);
        }
        OVProtocolHeader header;
        ASSERT_TRUE(header.Assign(packet.m_bytes, packet.m_byteCount));
        EXPECT_EQ(CanReceiveBound::FramesIn(packet.m_bytes + OVProtocolHeader::cSize,
                                            packet.m_byteCount - OVProtocolHeader::cSize - c.cutBytes,
                                            header.PayloadLength(), header.FieldCount()),
                  c.expected);
    }
}

}  // namespace
