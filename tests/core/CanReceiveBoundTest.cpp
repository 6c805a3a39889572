#include "core/CanReceiveBound.h"

#include "core/DataItem.h"
#include "core/OVProtocolBuffer.h"
#include "core/OVProtocolCompiler.h"
#include "core/OVProtocolHeader.h"
#include "core/OutsideLog.h"
#include "support/CapturedLog.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Each line names the limit that dropped: the queue when it is full, whatever
// the rate; the rate when the queue had room. The stop line splits its count.
TEST_F(CanReceiveBoundTest, DropLinesNameTheLimitThatDropped)
{
    const struct {
        const char* name;
        bool queueFirst;
        const char* startLine;
        const char* stopLine;
    } cases[] = {
        {"queue full first", true, "NMEA 2000 receive queue full (512 frames): dropping CAN frames",
         "dropping stopped, 24 CAN frames dropped (16 with the queue full, 8 over the rate)"},
        {"rate first", false, "NMEA 2000 receive rate over 10000 frames a second: dropping CAN frames",
         "dropping stopped, 24 CAN frames dropped (16 with the queue full, 8 over the rate)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CanReceiveBound::Open();
        CapturedLog capture;
        const auto dropWithQueueFull = [] {
            ASSERT_TRUE(CanReceiveBound::Admit(cMax));
            EXPECT_FALSE(CanReceiveBound::Admit(8));
            EXPECT_FALSE(CanReceiveBound::Admit(8));
            CanReceiveBound::Taken(cMax);
        };
        // The whole allowance let through and taken at once: the queue is
        // empty and the rate drops.
        const auto dropOverTheRate = [] {
            ASSERT_TRUE(CanReceiveBound::Admit(cMax));
            CanReceiveBound::Taken(cMax);
            EXPECT_FALSE(CanReceiveBound::Admit(8));
        };
        Later();
        if (c.queueFirst) {
            dropWithQueueFull();
            Later();
            dropOverTheRate();
        } else {
            dropOverTheRate();
            Later();
            dropWithQueueFull();
        }
        CanReceiveBound::Upkeep();
        CanReceiveBound::Upkeep();
        const std::string log = capture.Take();
        EXPECT_EQ(LinesWith(log, "dropping CAN frames"), 1u) << log;
        EXPECT_EQ(LinesWith(log, c.startLine), 1u) << log;
        EXPECT_EQ(LinesWith(log, c.stopLine), 1u) << log;
    }
}

// Taking reports a drop where it fell among the frames let through: at the
// first item let through after it, however late the items are taken, and
// only once. An item of no frames takes the report with it.
TEST_F(CanReceiveBoundTest, TakingReportsEachDropAtTheFirstItemLetThroughAfterIt)
{
    const struct {
        const char* name;
        // Sizes of the packets in the order they come; -1: a packet dropped.
        std::vector<int> packets;
        // After each packet let through, the items are taken at once;
        // otherwise all of them at the end.
        bool takenAtOnce;
        // Per item let through: whether taking it reports a drop.
        std::vector<bool> afterDrop;
    } cases[] = {
        {"no drop", {3, 1, 8}, true, {false, false, false}},
        {"one drop, taken at once", {3, -1, 1, 8}, true, {false, true, false}},
        {"one drop, taken after later packets", {3, -1, 1, 8}, false, {false, true, false}},
        {"let through before the drop, taken after it", {3, 2, -1}, false, {false, false}},
        {"drops in a row count as one", {1, -1, -1, -1, 2}, false, {false, true}},
        {"a drop before the first", {-1, 2, 2}, false, {true, false}},
        {"an item of no frames takes it", {1, -1, 0, 4}, false, {false, true, false}},
        {"several drops while none is taken", {1, -1, 1, -1, 1, 1, -1, 1}, false, {false, true, true, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CanReceiveBound::Open();
        std::vector<uint32_t> waiting;
        std::vector<bool> reported;
        for (const int packet : c.packets) {
            if (packet < 0) {
                EXPECT_FALSE(CanReceiveBound::Admit(cMax + 1));
                continue;
            }
            ASSERT_TRUE(CanReceiveBound::Admit(static_cast<uint32_t>(packet)));
            waiting.push_back(static_cast<uint32_t>(packet));
            if (c.takenAtOnce) {
                reported.push_back(CanReceiveBound::Taken(waiting.back()));
                waiting.clear();
            }
        }
        for (const uint32_t frames : waiting) {
            reported.push_back(CanReceiveBound::Taken(frames));
        }
        EXPECT_EQ(reported, c.afterDrop);
        EXPECT_EQ(CanReceiveBound::FramesWaiting(), 0u);
    }
}

// Over many times the marks' span, with the stack up to a full queue behind
// the reader: each drop is reported once, at the first item after it.
TEST_F(CanReceiveBoundTest, TakingReportsEveryDropOfALongFloodOnceWhereItFell)
{
    CapturedLog capture;
    std::vector<std::pair<uint32_t, bool>> letThrough;  // frames, a drop just before
    size_t taken = 0;
    bool dropPending = false;
    uint64_t drops = 0;
    uint64_t reports = 0;
    for (uint32_t packet = 0; packet < 20000; ++packet) {
        m_clock.Advance(std::chrono::microseconds(400));
        const uint32_t frames = 1 + packet * 7 % 8;
        if (CanReceiveBound::Admit(frames)) {
            letThrough.emplace_back(frames, dropPending);
            dropPending = false;
        } else {
            dropPending = true;
            ++drops;
        }
        // The stack takes in bursts, now and then all it finds.
        if (packet % 97 == 0 || CanReceiveBound::FramesWaiting() > cMax - 8) {
            for (; taken < letThrough.size(); ++taken) {
                const bool reported = CanReceiveBound::Taken(letThrough[taken].first);
                ASSERT_EQ(reported, letThrough[taken].second) << "item " << taken;
                reports += reported ? 1 : 0;
            }
        }
    }
    EXPECT_GT(drops, 1000u);
    EXPECT_GT(reports, 100u);
    EXPECT_GT(letThrough.size(), 2u * 1024);
}

// A drop names the source and PGN of each frame it dropped, so that only the
// messages that lost a frame are abandoned: a device sending its fast packets
// beside a flood from another is told nothing of the flood's drops. What is
// not known (no identifiers, packets lost before the reader, more kinds at
// one place than a mark names) is a loss of everything.
TEST_F(CanReceiveBoundTest, TakingNamesTheSourcesAndPgnsDroppedBeforeIt)
{
    const uint32_t gnss = 0x0DF80532;     // 129029 from 50
    const uint32_t flood = 0x09F11A6F;    // 127258 from 111
    const uint32_t addressed = 0x18EA3233;  // 59904 from 51 to 50: the PGN without its destination
    const auto kind = [](uint32_t pgn, uint32_t source) { return pgn << 8 | source; };
    EXPECT_EQ(CanReceiveBound::Kind(gnss), kind(129029, 50));
    EXPECT_EQ(CanReceiveBound::Kind(flood), kind(127258, 111));
    EXPECT_EQ(CanReceiveBound::Kind(addressed), kind(59904, 51));
    EXPECT_EQ(CanReceiveBound::Kind(gnss | 1u << 25), kind(129029, 50));
    EXPECT_EQ(CanReceiveBound::SourceOf(kind(129029, 50)), 50);
    EXPECT_EQ(CanReceiveBound::PgnOf(kind(129029, 50)), 129029u);

    struct Drop {
        std::vector<uint32_t> identifiers;
        bool named;  // false: the packet's identifiers are not given
    };
    const struct {
        const char* name;
        // Per step: frames let through (>= 0), or a drop (the index into
        // drops), or -1: packets lost at the socket, -2: one thrown away by
        // the reader, -3: sockets replaced, with nothing left unread, -4:
        // with datagrams left unread.
        std::vector<int> steps;
        std::vector<Drop> drops;
        // Taken item by item; the loss reported with each item.
        std::vector<std::string> losses;
    } cases[] = {
        {"the flood's frame dropped while the GNSS sends", {1, 100, 1}, {{{flood}, true}}, {"", "127258/111"}},
        {"both sources' frames dropped", {1, 100, 101, 1}, {{{flood}, true}, {{gnss}, true}},
         {"", "127258/111 129029/50"}},
        {"one kind dropped again and again", {1, 100, 100, 100, 1}, {{{flood, flood, flood}, true}},
         {"", "127258/111"}},
        {"kinds dropped at two places", {1, 100, 1, 101, 1}, {{{flood}, true}, {{gnss}, true}},
         {"", "127258/111", "129029/50"}},
        {"as many kinds as a mark names", {1, 100, 1},
         {{{flood, flood + 1, flood + 2, flood + 3}, true}}, {"", "127258/111 127258/112 127258/113 127258/114"}},
        {"one kind more", {1, 100, 1}, {{{flood, flood + 1, flood + 2, flood + 3, flood + 4}, true}},
         {"", "everything"}},
        {"identifiers not given", {1, 100, 1}, {{{}, false}}, {"", "everything"}},
        {"packets lost before the reader", {1, -1, 1}, {}, {"", "everything"}},
        {"lost and dropped at one place", {1, 100, -1, 1}, {{{flood}, true}}, {"", "everything"}},
        {"a packet thrown away by the reader", {1, -2, 1}, {}, {"", "everything"}},
        {"sockets replaced", {1, -3, 1}, {}, {"", "everything"}},
        {"datagrams left in replaced sockets", {1, -4, 1}, {}, {"", "everything"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CanReceiveBound::Open();
        std::vector<std::string> losses;
        for (const int step : c.steps) {
            if (step == -1) {
                CanReceiveBound::Lost(2);
            } else if (step == -2) {
                CanReceiveBound::Lost(1, CanReceiveBound::LossPlace::Reader);
            } else if (step == -3) {
                CanReceiveBound::MayHaveLost();
            } else if (step == -4) {
                CanReceiveBound::Lost(3, CanReceiveBound::LossPlace::OldSockets);
            } else if (step >= 100) {
                const Drop& drop = c.drops.at(static_cast<size_t>(step - 100));
                // More frames than the queue holds, all of the kinds given.
                std::vector<uint32_t> identifiers(cMax + 1, drop.identifiers.empty() ? 0 : drop.identifiers.back());
                std::copy(drop.identifiers.begin(), drop.identifiers.end(), identifiers.begin());
                EXPECT_FALSE(CanReceiveBound::Admit(cMax + 1, drop.named ? identifiers.data() : nullptr,
                                                    drop.named ? cMax + 1 : 0));
            } else {
                ASSERT_TRUE(CanReceiveBound::Admit(static_cast<uint32_t>(step), &gnss, 1));
                CanReceiveBound::Loss loss;
                const bool afterDrop = CanReceiveBound::Taken(static_cast<uint32_t>(step), &loss);
                EXPECT_EQ(afterDrop, loss.Any());
                std::string text = loss.everything ? "everything" : "";
                for (uint32_t i = 0; !loss.everything && i < loss.kindCount; ++i) {
                    text += (text.empty() ? "" : " ") + std::to_string(CanReceiveBound::PgnOf(loss.kinds[i])) + "/" +
                            std::to_string(CanReceiveBound::SourceOf(loss.kinds[i]));
                }
                losses.push_back(text);
            }
        }
        EXPECT_EQ(losses, c.losses);
    }
}

// An item taken at once over the frames of several packets gathers the kinds
// of every drop within it, up to what a loss holds; beyond that, everything.
TEST_F(CanReceiveBoundTest, AnItemOverSeveralDropsGathersTheirKinds)
{
    for (const uint32_t drops : {4u, 5u}) {
        SCOPED_TRACE(drops);
        CanReceiveBound::Open();
        ASSERT_TRUE(CanReceiveBound::Admit(1));
        uint32_t source = 0;
        for (uint32_t drop = 0; drop < drops; ++drop) {
            uint32_t identifiers[cMax + 1];
            for (uint32_t i = 0; i < cMax + 1; ++i) {
                identifiers[i] = 0x09F11A00 + source + i % CanReceiveBound::cMaxKindsPerMark;
            }
            source += CanReceiveBound::cMaxKindsPerMark;
            EXPECT_FALSE(CanReceiveBound::Admit(cMax + 1, identifiers, cMax + 1));
            ASSERT_TRUE(CanReceiveBound::Admit(1));
        }
        CanReceiveBound::Loss loss;
        EXPECT_TRUE(CanReceiveBound::Taken(drops + 1, &loss));
        EXPECT_EQ(loss.everything, drops * CanReceiveBound::cMaxKindsPerMark > CanReceiveBound::Loss::cMaxKinds);
        if (!loss.everything) {
            EXPECT_EQ(loss.kindCount, drops * CanReceiveBound::cMaxKindsPerMark);
        }
    }
}

// Packets lost at the reader's socket are told like the bound's own drops:
// one line when they start an episode, none within one, and their count in
// the episode's stop line.
TEST_F(CanReceiveBoundTest, PacketsLostBeforeTheReaderAreLoggedAndCountedWithTheDrops)
{
    CapturedLog capture;
    CanReceiveBound::Lost(3);
    CanReceiveBound::Lost(2);
    ASSERT_TRUE(CanReceiveBound::Admit(cMax));
    CanReceiveBound::Taken(cMax);
    EXPECT_FALSE(CanReceiveBound::Admit(8));
    EXPECT_EQ(CanReceiveBound::PacketsLost(), 5u);
    CanReceiveBound::Upkeep();
    CanReceiveBound::Upkeep();
    // A drop first, then a loss within the episode.
    Later();
    ASSERT_TRUE(CanReceiveBound::Admit(cMax));
    CanReceiveBound::Taken(cMax);
    EXPECT_FALSE(CanReceiveBound::Admit(8));
    CanReceiveBound::Lost(1);
    CanReceiveBound::Upkeep();
    CanReceiveBound::Lost(1);
    CanReceiveBound::Upkeep();
    CanReceiveBound::Upkeep();
    const std::string log = capture.Take();
    EXPECT_EQ(LinesWith(log, "NMEA 2000 receive socket full: board packets lost, unfinished fast packets dropped"),
              1u)
        << log;
    EXPECT_EQ(LinesWith(log, "NMEA 2000 receive rate over 10000 frames a second: dropping CAN frames"), 1u) << log;
    EXPECT_EQ(LinesWith(log, "dropping stopped, 8 CAN frames dropped (0 with the queue full, 8 over the rate), 5 "
                             "board packets lost at the socket"),
              1u)
        << log;
    EXPECT_EQ(LinesWith(log, "dropping stopped, 8 CAN frames dropped (0 with the queue full, 8 over the rate), 2 "
                             "board packets lost at the socket"),
              1u)
        << log;
    EXPECT_EQ(LinesWith(log, "dropping stopped"), 2u) << log;
}

// Each place where whole packets went unread has a start line of its own and
// its count in the stop line; losses at several places within one episode
// are each counted there. Replaced sockets with nothing left unread are a
// loss of everything for the stack, but no line and no count.
TEST_F(CanReceiveBoundTest, EachPlaceOfALossIsNamedInTheDropLines)
{
    using Place = CanReceiveBound::LossPlace;
    const struct {
        const char* name;
        Place place;
        const char* startLine;
        const char* stopLine;
    } cases[] = {
        {"socket", Place::Socket, "NMEA 2000 receive socket full: board packets lost, unfinished fast packets dropped",
         "dropping stopped, 0 CAN frames dropped (0 with the queue full, 0 over the rate), 4 board packets lost at "
         "the socket"},
        {"reader", Place::Reader,
         "NMEA 2000 receive: corrupt or cut-short board packet discarded, unfinished fast packets dropped",
         "dropping stopped, 0 CAN frames dropped (0 with the queue full, 0 over the rate), 4 corrupt or cut-short "
         "board packets discarded"},
        {"old sockets", Place::OldSockets,
         "NMEA 2000 receive sockets rebuilt: unread board packets discarded, unfinished fast packets dropped",
         "dropping stopped, 0 CAN frames dropped (0 with the queue full, 0 over the rate), 4 unread board packets "
         "discarded with the old sockets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CanReceiveBound::Open();
        OutsideLog::Reset();
        CapturedLog capture;
        CanReceiveBound::Lost(3, c.place);
        CanReceiveBound::Upkeep();
        CanReceiveBound::Lost(1, c.place);
        CanReceiveBound::Upkeep();
        CanReceiveBound::Upkeep();
        EXPECT_EQ(CanReceiveBound::PacketsLost(), 4u);
        const std::string log = capture.Take();
        EXPECT_EQ(LinesWith(log, c.startLine), 1u) << log;
        EXPECT_EQ(LinesWith(log, c.stopLine), 1u) << log;
        EXPECT_EQ(LogLines(log).size(), 2u) << log;
    }

    CanReceiveBound::Open();
    OutsideLog::Reset();
    CapturedLog capture;
    CanReceiveBound::Lost(2, Place::Reader);
    CanReceiveBound::Lost(1, Place::Socket);
    CanReceiveBound::MayHaveLost();
    CanReceiveBound::Lost(5, Place::OldSockets);
    CanReceiveBound::Upkeep();
    CanReceiveBound::Upkeep();
    CanReceiveBound::MayHaveLost();
    CanReceiveBound::Lost(0, Place::OldSockets);
    CanReceiveBound::Upkeep();
    CanReceiveBound::Upkeep();
    EXPECT_EQ(CanReceiveBound::PacketsLost(), 8u);
    const std::string log = capture.Take();
    EXPECT_EQ(LinesWith(log, "NMEA 2000 receive: corrupt or cut-short board packet discarded"), 1u) << log;
    EXPECT_EQ(LinesWith(log, "dropping stopped, 0 CAN frames dropped (0 with the queue full, 0 over the rate), 1 "
                             "board packets lost at the socket, 2 corrupt or cut-short board packets discarded, 5 "
                             "unread board packets discarded with the old sockets"),
              1u)
        << log;
    EXPECT_EQ(LogLines(log).size(), 2u) << log;

    // Old sockets closed with datagrams still in them, uncounted: a loss that
    // keeps the episode going and is said, even with nothing counted; one
    // second with no loss at all ends it.
    for (const uint32_t counted : {0u, 7u}) {
        SCOPED_TRACE(counted);
        CanReceiveBound::Open();
        OutsideLog::Reset();
        CapturedLog whileLosing;
        CanReceiveBound::Lost(counted, Place::OldSockets, true);
        CanReceiveBound::Upkeep();
        CanReceiveBound::Lost(0, Place::OldSockets, true);
        CanReceiveBound::Upkeep();
        const std::string during = whileLosing.Take();
        EXPECT_EQ(LinesWith(during, "dropping stopped"), 0u) << "a loss goes on\n" << during;
        EXPECT_EQ(LinesWith(during, "NMEA 2000 receive sockets rebuilt: unread board packets discarded"), 1u)
            << during;
        CapturedLog once;
        CanReceiveBound::Upkeep();
        EXPECT_EQ(CanReceiveBound::PacketsLost(), counted);
        const std::string after = once.Take();
        EXPECT_EQ(LinesWith(after, ", " + std::to_string(counted) +
                                       " unread board packets discarded with the old sockets (and more left unread, "
                                       "not counted)"),
                  1u)
            << after;
    }
}

TEST_F(CanReceiveBoundTest, ClosedLetsEverythingThroughAndTakingNeverGoesBelowNothing)
{
    CanReceiveBound::Taken(5);
    EXPECT_EQ(CanReceiveBound::FramesWaiting(), 0u);
    CanReceiveBound::Close();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(CanReceiveBound::Admit(cMax));
    }
    EXPECT_FALSE(CanReceiveBound::Taken(cMax));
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
        uint32_t identifiers[8] = {};
        EXPECT_EQ(CanReceiveBound::FramesIn(packet.m_bytes + OVProtocolHeader::cSize,
                                            packet.m_byteCount - OVProtocolHeader::cSize - c.cutBytes,
                                            header.PayloadLength(), header.FieldCount(), identifiers, 8),
                  c.expected);
        for (uint32_t frame = 0; frame < c.expected; ++frame) {
            EXPECT_EQ(identifiers[frame], 0x09F10D28u);
        }
    }
}

}  // namespace
