// The frame layer of the NMEA 2000 stack: identifiers, the frames a message is
// cut into, fast-packet sequence numbers, the send ring, the open sequence and
// the reassembly of received frames.
#include "nmea2000/stack/NMEA2000.h"
#include "tests/support/FakeClock.h"
#include "tests/support/N2kTestDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {
using n2ktest::Bytes;
using n2ktest::FastPacketFrames;
using n2ktest::Message;
using std::chrono::milliseconds;

// Builds the 29-bit identifier through the shared helper. The destination defaults to 0xff, the
// broadcast address, so PDU2 PGNs can leave it out.
unsigned long Id(unsigned long priority, unsigned long pgn, unsigned long source, unsigned long destination = 0xff)
{
    return n2ktest::CanId(priority, pgn, source, destination);
}

// Returns count bytes: first, first+1, and so on, with the cast wrapping past 255. Counting(223)
// gives 1..223 and Counting(20, 0x60) gives 0x60..0x73, so a test can tell exactly which bytes a
// frame or message carries.
Bytes Counting(int count, unsigned char first = 1)
{
    Bytes bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<unsigned char>(first + i));
    }
    return bytes;
}

// Each test starts with the node open and holding address 15, the source that every expected
// identifier below uses. SetUp clears what opening sent, so driver.sent holds only frames the test
// itself caused.
class N2kFrameLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetPilotIdentity(driver);
        OpenAndClaim(driver, clock);
        driver.sent.clear();
    }
    void Receive(unsigned long id, const Bytes& bytes) { driver.Receive(id, bytes); }
    void ReceiveAll(unsigned long id, const std::vector<Bytes>& frames) { driver.ReceiveAll(id, frames); }
    void Parse() { driver.ParseAll(); }
    static Bytes Data(const tN2kMsg& msg) { return Bytes(msg.Data, msg.Data + msg.DataLen); }

    // Members are built in declaration order. The fake clock exists before scopedClock takes it,
    // and both exist before the driver and the handler that records the driver's delivered
    // messages.
    FakeClock clock;
    ScopedFakeClock scopedClock{clock};
    N2kTestDriver driver;
    N2kRecordingHandler handler{&driver};
};

TEST_F(N2kFrameLayerTest, SendMsg_CutsMessagesIntoExactFrames)
{
    struct Case {
        const char* name;
        unsigned long pgn;
        int length;
        std::vector<Bytes> frames;
        bool waitSent;
    };
    // A 9-byte trace: frame 0 holds index 0x00, length 9 and bytes 1-6. Frame 1 holds index 0x01
    // and bytes 7-9, then 0xff up to 8 bytes. Single-frame PGNs go out at their own length,
    // unpadded and without waitSent.
    const Case cases[] = {
        {"9-byte fast packet", 126996, 9, {{0x00, 9, 1, 2, 3, 4, 5, 6}, {0x01, 7, 8, 9, 0xff, 0xff, 0xff, 0xff}}, true},
        {"6-byte fast packet", 126996, 6, {{0x00, 6, 1, 2, 3, 4, 5, 6}}, true},
        {"empty fast packet", 126996, 0, {{0x00, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}, true},
        {"8-byte single frame", 127250, 8, {{1, 2, 3, 4, 5, 6, 7, 8}}, false},
        {"3-byte single frame", 127250, 3, {{1, 2, 3}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh driver per case keeps the sequence of 126996 at 0, so every first byte is 0x00
        // whatever order the cases run in.
        N2kTestDriver fresh;
        SetPilotIdentity(fresh);
        OpenAndClaim(fresh, clock);
        fresh.sent.clear();
        ASSERT_TRUE(fresh.SendMsg(Message(c.pgn, Counting(c.length))));
        ASSERT_EQ(fresh.sent.size(), c.frames.size());
        for (size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(fresh.sent[i].id, Id(6, c.pgn, 15));
            EXPECT_EQ(fresh.sent[i].Bytes(), c.frames[i]) << "frame " << i;
            EXPECT_EQ(fresh.sent[i].waitSent, c.waitSent);
        }
    }
}

// 223 bytes fill frames exactly: 6 in frame 0 plus 7 in each of 31 more, 6 + 31*7 = 223, so 32
// frames with no padding. The last index byte is 0x1f (sequence 0, frame 31), and that frame
// carries the values 217..223.
TEST_F(N2kFrameLayerTest, SendMsg_LongestMessageTakes32FullFrames)
{
    ASSERT_TRUE(driver.SendMsg(Message(126996, Counting(223))));
    ASSERT_EQ(driver.sent.size(), 32u);
    EXPECT_EQ(driver.sent[0].Bytes(), (Bytes{0x00, 223, 1, 2, 3, 4, 5, 6}));
    Bytes last = {0x1f};
    for (int i = 216; i < 223; ++i) {
        last.push_back(static_cast<unsigned char>(1 + i));
    }
    EXPECT_EQ(driver.sent[31].Bytes(), last);
}

TEST_F(N2kFrameLayerTest, SendMsg_ShortFastPacketNeverCarriesBytesOfAnEarlierMessage)
{
    tN2kMsg msg = Message(126996, Counting(9, 0xa0));
    ASSERT_TRUE(driver.SendMsg(msg));
    // The same record reused: bytes 3..8 of the earlier data are still in it.
    msg.SetPGN(126996);
    msg.AddByte(1);
    msg.AddByte(2);
    msg.AddByte(3);
    ASSERT_TRUE(driver.SendMsg(msg));
    ASSERT_EQ(driver.sent.size(), 3u);
    // 0x20 is sequence 1 in the top three bits with frame 0. After the length 3 and bytes 1, 2, 3
    // the frame is filled with 0xff, not with the 0xa3..0xa8 left from the 9-byte message.
    EXPECT_EQ(driver.sent[2].Bytes(), (Bytes{0x20, 3, 1, 2, 3, 0xff, 0xff, 0xff}));
}

// Each PGN keeps its own 3-bit counter, so 126996 and 126998 show the same value on each round.
// The ninth round (message 8) wraps back to 0, and the shift by 5 keeps the top three bits of byte
// 0.
TEST_F(N2kFrameLayerTest, SendMsg_SequenceNumbersCountPerPGN)
{
    for (int message = 0; message < 9; ++message) {
        driver.sent.clear();
        ASSERT_TRUE(driver.SendMsg(Message(126996, Counting(6))));
        ASSERT_TRUE(driver.SendMsg(Message(126998, Counting(6))));
        ASSERT_EQ(driver.sent.size(), 2u);
        const int expected = message % 8;
        EXPECT_EQ(driver.sent[0].data[0] >> 5, expected) << "126996, message " << message;
        EXPECT_EQ(driver.sent[1].data[0] >> 5, expected) << "126998, message " << message;
    }
}

// Trace of 0x18EA0F28: bits 28-26 give priority 6 and PF is 0xEA (234, below 240, so PDU1). The PS
// byte 0x0F is therefore the destination, the PGN is 0xEA00 = 59904 and the source is 0x28. From
// PF 240 up the PS byte belongs to the PGN and the destination reads 0xff. Bit 25, set in
// 0x0BF11228 and 0x1AEA0F28, must change neither priority nor PGN.
TEST_F(N2kFrameLayerTest, Identifiers_DecodeBothPDUFormatsAndIgnoreBit25)
{
    struct Case {
        const char* name;
        unsigned long id;
        unsigned char priority;
        unsigned long pgn;
        unsigned char source;
        unsigned char destination;
    };
    const Case cases[] = {
        {"PDU1 addressed", 0x18EA0F28, 6, 59904, 0x28, 0x0F},
        {"PDU1 at PF 239", 0x0CEF2A10, 3, 61184, 0x10, 0x2A},
        {"PDU2 at PF 240", 0x09F01428, 2, 126996, 0x28, 0xff},
        {"PDU2 with data page 0", 0x08FD0205, 2, 64770, 0x05, 0xff},
        {"bit 25 set", 0x0BF11228, 2, 127250, 0x28, 0xff},
        {"bit 25 set, PDU1", 0x1AEA0F28, 6, 59904, 0x28, 0x0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char priority = 0;
        unsigned long pgn = 0;
        unsigned char source = 0;
        unsigned char destination = 0;
        tNMEA2000::CanIdToN2k(c.id, priority, pgn, source, destination);
        EXPECT_EQ(priority, c.priority);
        EXPECT_EQ(pgn, c.pgn);
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(destination, c.destination);
    }
    // Encoding reverses this. Destination 40 (0x28) goes into PS for PDU1 PGN 59904, while PDU2
    // PGN 127250 keeps PS 0x12 from its PGN and drops the destination. 59905 has a nonzero low
    // byte under PF 0xEA, so it has no identifier and 0 comes back.
    EXPECT_EQ(tNMEA2000::N2ktoCanID(6, 59904, 15, 40), 0x18EA280Ful);
    EXPECT_EQ(tNMEA2000::N2ktoCanID(2, 127250, 15, 40), 0x09F1120Ful);
    EXPECT_EQ(tNMEA2000::N2ktoCanID(6, 59905, 15, 40), 0ul);
}

TEST_F(N2kFrameLayerTest, SendMsg_RefusesWhatHasNoValidIdentifierOrSource)
{
    // A PDU1 PGN whose low byte is not 0 has no identifier.
    EXPECT_FALSE(driver.SendMsg(Message(59905, Counting(3))));
    // Sent with its own source 254: only an address claim goes out.
    tN2kMsg rudder = Message(127245, Counting(8));
    rudder.Source = 254;
    EXPECT_FALSE(driver.SendMsg(rudder, -1));
    tN2kMsg claim = Message(60928, Counting(8));
    claim.Source = 254;
    EXPECT_TRUE(driver.SendMsg(claim, -1));
    ASSERT_EQ(driver.sent.size(), 1u);
    // 0x18EEFFFE is priority 6, PF 0xEE, destination 0xff and source 0xFE, so the message's own
    // source 254 is used instead of the node's 15.
    EXPECT_EQ(driver.sent[0].id, 0x18EEFFFEul);
    // A PDU2 message keeps its identifier whatever destination it names.
    tN2kMsg heading = Message(127250, Counting(8));
    heading.Destination = 40;
    EXPECT_TRUE(driver.SendMsg(heading));
    EXPECT_EQ(driver.sent.back().id, Id(6, 127250, 15));
    EXPECT_EQ(heading.Destination, 40) << "the caller's message is left as it was";
}

// With every driver send refused, each frame goes to the send ring; 39 fit and the fortieth
// SendMsg fails. Once sends are accepted, the next SendMsg first sends the 39 queued frames in
// queue order and only then its own, so frame 39 carries 200.
TEST_F(N2kFrameLayerTest, SendRing_QueuesRefusedFramesAndSendsThemFirstInOrder)
{
    driver.refuseSends = true;
    for (int i = 0; i < 39; ++i) {
        EXPECT_TRUE(driver.SendMsg(Message(127245, {static_cast<unsigned char>(i)}))) << "frame " << i;
    }
    EXPECT_FALSE(driver.SendMsg(Message(127245, {39}))) << "the ring holds 39 frames";
    EXPECT_TRUE(driver.sent.empty());

    driver.refuseSends = false;
    ASSERT_TRUE(driver.SendMsg(Message(127245, {200})));
    ASSERT_EQ(driver.sent.size(), 40u);
    for (int i = 0; i < 39; ++i) {
        EXPECT_EQ(driver.sent[i].data[0], i);
    }
    EXPECT_EQ(driver.sent[39].data[0], 200);
}

// ParseMessages flushes the ring before it handles received frames, so the two queued frames go
// out ahead of the reply. The request asks, least significant byte first, for PGN 0x01F10D =
// 127245. The reply identifier 0x18E8280F has PF 0xE8 and goes to 40 (0x28) from 15.
TEST_F(N2kFrameLayerTest, SendRing_ParseMessagesDrainsBeforeAnsweringReceivedFrames)
{
    driver.refuseSends = true;
    ASSERT_TRUE(driver.SendMsg(Message(127245, {1})));
    ASSERT_TRUE(driver.SendMsg(Message(127245, {2})));
    driver.refuseSends = false;
    Receive(Id(6, 59904, 40, 15), {0x0D, 0xF1, 0x01});
    driver.ParseMessages();
    ASSERT_EQ(driver.sent.size(), 3u);
    EXPECT_EQ(driver.sent[0].Bytes(), Bytes{1});
    EXPECT_EQ(driver.sent[1].Bytes(), Bytes{2});
    EXPECT_EQ(driver.sent[2].id, 0x18E8280Ful);
}

// Timing: a refused Open is tried again only once 1000 ms have passed, so nothing happens at 999
// and a second Open comes through SendMsg at 1000. After Open succeeds the stack settles for 200
// ms. During that time SendMsg fails and a frame parsed at 199 ms is taken from the driver without
// being delivered or answered. At 200 ms a new frame is delivered and the address claim 0x18EEFF0F
// (PGN 60928 from 15 to all) goes out.
TEST(N2kOpenSequenceTest, Open_DiscardsFramesWhileSettlingAndRetriesARefusedOpen)
{
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    // Built without the fixture, whose SetUp already opens and claims, because here Open must
    // first be seen failing.
    N2kTestDriver driver;
    SetPilotIdentity(driver);
    N2kRecordingHandler handler(&driver);
    const unsigned char heading[] = {1, 2, 3, 4, 5, 6, 7, 8};

    driver.refuseOpen = true;
    EXPECT_FALSE(driver.Open());
    EXPECT_EQ(driver.openCalls, 1);
    clock.Advance(milliseconds(999));
    driver.ParseMessages();
    EXPECT_EQ(driver.openCalls, 1) << "the next try waits 1000 ms";
    driver.refuseOpen = false;
    clock.Advance(milliseconds(1));
    EXPECT_FALSE(driver.SendMsg(Message(127250, Counting(8)))) << "settling";
    EXPECT_EQ(driver.openCalls, 2);

    driver.Receive(Id(2, 127250, 40), 8, heading);
    clock.Advance(milliseconds(199));
    driver.ParseMessages();
    EXPECT_EQ(driver.ReceivedWaiting(), 0u);
    EXPECT_TRUE(handler.messages.empty()) << "a frame received while settling is dropped";
    EXPECT_TRUE(driver.sent.empty());

    clock.Advance(milliseconds(1));
    driver.Receive(Id(2, 127250, 40), 8, heading);
    driver.ParseMessages();
    ASSERT_EQ(handler.messages.size(), 1u);
    ASSERT_EQ(driver.sent.size(), 1u);
    EXPECT_EQ(driver.sent[0].id, 0x18EEFF0Ful) << "the claim goes out once open";
}

// Buffers are kept apart per source: 20 bytes take three frames (6 + 7 + 7), and interleaving 40's
// and 41's frames completes both. In the restart, 40's frames 0 and 1 of a are followed by b's
// frame 0, which starts over, so only b is delivered and never a mix.
TEST_F(N2kFrameLayerTest, Reassembly_CompletesInOrderInterleavedAndRestartedMessages)
{
    const Bytes a = Counting(20, 0x10);
    const Bytes b = Counting(20, 0x60);
    const auto framesA = FastPacketFrames(a, 1);
    const auto framesB = FastPacketFrames(b, 2);
    const unsigned long from40 = Id(3, 129029, 40);
    const unsigned long from41 = Id(3, 129029, 41);

    ReceiveAll(from40, framesA);
    Parse();
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(Data(handler.messages[0]), a);
    EXPECT_EQ(handler.messages[0].Source, 40);
    EXPECT_EQ(handler.messages[0].Priority, 3);
    EXPECT_EQ(handler.messages[0].PGN, 129029ul);

    // Two sources interleaved.
    for (size_t i = 0; i < framesA.size(); ++i) {
        Receive(from40, framesA[i]);
        Receive(from41, framesB[i]);
    }
    Parse();
    ASSERT_EQ(handler.messages.size(), 3u);
    EXPECT_EQ(Data(handler.messages[1]), a);
    EXPECT_EQ(handler.messages[1].Source, 40);
    EXPECT_EQ(Data(handler.messages[2]), b);
    EXPECT_EQ(handler.messages[2].Source, 41);

    // A new frame 0 restarts the message of that source.
    Receive(from40, framesA[0]);
    Receive(from40, framesA[1]);
    ReceiveAll(from40, framesB);
    Parse();
    ASSERT_EQ(handler.messages.size(), 4u);
    EXPECT_EQ(Data(handler.messages[3]), b);
}

// Frame 2 arriving straight after frame 0 frees the buffer rather than being skipped. The later
// frames 1 and 2 then find no message in progress, since neither is a frame 0.
TEST_F(N2kFrameLayerTest, Reassembly_OutOfOrderFrameFreesTheBuffer)
{
    const auto frames = FastPacketFrames(Counting(20));
    const unsigned long id = Id(3, 129029, 40);
    // Had frame 2 only been dropped, frames 1 and 2 would now complete it.
    ReceiveAll(id, {frames[0], frames[2], frames[1], frames[2]});
    Parse();
    EXPECT_TRUE(handler.messages.empty());
}

// The driver lost frames: every fast packet begun before is abandoned, so
// that frames after the loss neither complete it (A's frames 0-3 and C's frame
// 4, both of sequence 2, would read as one navigation message) nor keep it
// from starting again; other sources' messages begin afresh as well.
TEST_F(N2kFrameLayerTest, Reassembly_AbandonedFastPacketsAreNeverCompleted)
{
    const unsigned long navigation = Id(2, 129284, 110);
    const unsigned long position = Id(3, 129029, 41);
    const auto framesA = FastPacketFrames(
        n2ktest::GreatCircleNavigation(n2ktest::cNavigationBearingA, n2ktest::cNavigationLatitudeA), 2);
    const auto framesC = FastPacketFrames(
        n2ktest::GreatCircleNavigation(n2ktest::cNavigationBearingC, n2ktest::cNavigationLatitudeC), 2);
    const auto framesP = FastPacketFrames(Counting(20));
    ReceiveAll(navigation, {framesA[0], framesA[1], framesA[2], framesA[3]});
    ReceiveAll(position, {framesP[0], framesP[1]});
    Parse();
    // With no arguments every message in progress is dropped, both 110's navigation and 41's
    // position. Their later frames, C's frame 4 and P's frame 2, then complete nothing.
    driver.AbandonFastPackets();
    ReceiveAll(navigation, {framesC[4]});
    ReceiveAll(position, {framesP[2]});
    Parse();
    EXPECT_TRUE(handler.messages.empty());
    // A single frame is whole in itself; fast packets start again.
    Receive(Id(2, 127250, 40), {1, 2, 3, 4, 5, 6, 7, 8});
    ReceiveAll(navigation, framesC);
    Parse();
    ASSERT_EQ(handler.messages.size(), 2u);
    EXPECT_EQ(handler.messages[0].PGN, 127250u);
    EXPECT_EQ(Data(handler.messages[1]), n2ktest::GreatCircleNavigation(n2ktest::cNavigationBearingC,
                                                                         n2ktest::cNavigationLatitudeC));
}

// Abandoning one source's PGN frees only its fast packet: the same PGN from
// another source and another PGN from the same source complete.
TEST_F(N2kFrameLayerTest, Reassembly_AbandoningOneSourceAndPgnLeavesTheOthers)
{
    const auto frames = FastPacketFrames(Counting(20));
    const unsigned long cut = Id(3, 129029, 41);
    const unsigned long otherSource = Id(3, 129029, 42);
    const unsigned long otherPgn = Id(2, 129284, 41);
    for (const unsigned long id : {cut, otherSource, otherPgn}) {
        ReceiveAll(id, {frames[0], frames[1]});
    }
    Parse();
    // Arguments are source then PGN, so only 41's 129029 is dropped. 42's 129029 and 41's 129284
    // each complete with their frame 2, in the order those frames were parsed.
    driver.AbandonFastPackets(41, 129029);
    for (const unsigned long id : {cut, otherSource, otherPgn}) {
        ReceiveAll(id, {frames[2]});
    }
    Parse();
    ASSERT_EQ(handler.messages.size(), 2u);
    EXPECT_EQ(handler.messages[0].Source, 42);
    EXPECT_EQ(handler.messages[0].PGN, 129029u);
    EXPECT_EQ(handler.messages[1].Source, 41);
    EXPECT_EQ(handler.messages[1].PGN, 129284u);
    EXPECT_EQ(Data(handler.messages[1]), Counting(20));
}

// A first frame that completes its message at once (6 bytes or fewer) still
// needs a buffer: the probe of whether one is free.
Bytes OneFrameFastPacket()
{
    return FastPacketFrames(Counting(6))[0];
}

// Five messages in progress fill the buffers, and a new fast packet then gets one only once the
// oldest is 100 ms old. At 99 ms 51's one-frame packet is dropped while a single frame still
// passes; at 100 ms it is delivered. The wrap case checks that this age holds when the 32-bit
// millisecond stamp turns over in between.
TEST_F(N2kFrameLayerTest, Reassembly_FullBuffersTakeNewFastPacketsOnlyWhenTheOldestIs100msOld)
{
    struct Case {
        const char* name;
        bool acrossWrap;
    };
    // Across the wrap the five start 50 ms before the 32-bit stamp turns over.
    const Case cases[] = {{"plain", false}, {"across the 32-bit wrap", true}};
    const Bytes single = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.acrossWrap) {
            const uint64_t now = N2kMillis64();
            // With now's high word h, start = (h+1)*2^32 - 50, whose low 32 bits are 2^32 - 50 =
            // 0xFFFFFFFF - 49. Advancing by the difference lands there.
            const uint64_t start = ((now >> 32) + 1) * 0x100000000ULL - 50;
            clock.Advance(milliseconds(start - now));
            ASSERT_EQ(N2kMillis(), 0xFFFFFFFFu - 49);
        }
        handler.messages.clear();
        for (unsigned char source = 40; source < 45; ++source) {
            Receive(Id(3, 129029, source), FastPacketFrames(Counting(20))[0]);
        }
        Parse();
        clock.Advance(milliseconds(99));
        Receive(Id(3, 129029, 51), OneFrameFastPacket());
        Receive(Id(2, 127250, 50), single);
        Parse();
        ASSERT_EQ(handler.messages.size(), 1u) << "five in progress, none 100 ms old: only the single frame";
        EXPECT_EQ(handler.messages[0].PGN, 127250ul);

        clock.Advance(milliseconds(1));
        if (c.acrossWrap) {
            // 50 ms past the turnover the 32-bit stamp reads 50. The delivery below therefore
            // needs the age reckoned across the wrap.
            ASSERT_LT(N2kMillis(), 100u);
        }
        Receive(Id(3, 129029, 51), OneFrameFastPacket());
        Parse();
        ASSERT_EQ(handler.messages.size(), 2u);
        EXPECT_EQ(handler.messages[1].PGN, 129029ul);
        EXPECT_EQ(handler.messages[1].Source, 51);
        // Leave the buffers free for the next case.
        driver.AbandonFastPackets();
    }
}

// Five sources each repeat frame 0 of a position every 50 ms and never finish
// it, so none of their buffers grows 100 ms old. Every single frame gets
// through beside them (a heading at 10 Hz, each new; an address-claim
// request, which the node answers; a PGN of no list), while a sixth fast
// packet is dropped as before; the five stay as they were, each completed by
// its own later frames.
TEST_F(N2kFrameLayerTest, Reassembly_SingleFramesNeedNoBufferBesideFiveUnfinishedFastPackets)
{
    const auto orphan = FastPacketFrames(Counting(20), 3);
    const auto position = FastPacketFrames(Counting(20, 0x40));
    int headings = 0;
    // 100 rounds of 50 ms cover 5000 ms. Each round refreshes the five orphan buffers with frame 0
    // again. Every second round sends a heading and a whole position from 61. The rounds at 500,
    // 1500 ... 4500 add a request and a 65300 frame, five of each.
    for (int ms = 0; ms < 5000; ms += 50) {
        for (unsigned char source = 150; source < 155; ++source) {
            Receive(Id(3, 129029, source), orphan[0]);
        }
        if (ms % 100 == 0) {
            const auto sequence = static_cast<unsigned char>(headings++);
            // Byte 0 numbers each heading so the check below finds every one exactly once and in
            // order.
            Receive(Id(2, 127250, 60), {sequence, sequence, 0x10, 0xFF, 0x7F, 0xFF, 0x7F, 0xFC});
            ReceiveAll(Id(3, 129029, 61), position);
        }
        if (ms % 1000 == 500) {
            // Request from 40 to 15 for PGN 0x00EE00 = 60928, which the node answers with its
            // claim 0x18EEFF0F.
            Receive(Id(6, 59904, 40, 15), {0x00, 0xEE, 0x00});
            Receive(Id(6, 65300, 41), {0x99, 0x01, 0x02});
        }
        Parse();
        clock.Advance(milliseconds(50));
    }
    std::map<unsigned long, std::vector<tN2kMsg>> byPgn;
    for (const tN2kMsg& msg : handler.messages) {
        byPgn[msg.PGN].push_back(msg);
    }
    const std::vector<tN2kMsg>& headingMessages = byPgn[127250];
    ASSERT_EQ(headingMessages.size(), 50u) << "headings";
    for (size_t i = 0; i < headingMessages.size(); ++i) {
        EXPECT_EQ(headingMessages[i].Data[0], static_cast<unsigned char>(i)) << "heading " << i;
        EXPECT_EQ(headingMessages[i].Source, 60);
    }
    EXPECT_EQ(byPgn[59904].size(), 5u) << "address-claim requests";
    EXPECT_EQ(byPgn[65300].size(), 5u) << "single frames of no list";
    EXPECT_EQ(byPgn[129029].size(), 0u) << "the sixth fast packet finds no buffer";
    // operator[] inserts a missing key, so the four keys include 129029 even with no messages; any
    // other PGN delivered would make it five.
    EXPECT_EQ(byPgn.size(), 4u) << "nothing else";
    size_t claims = 0;
    for (const auto& frame : driver.sent) {
        claims += frame.id == 0x18EEFF0Ful ? 1 : 0;
    }
    EXPECT_EQ(claims, 5u) << "each request answered";

    // The five are intact: their own frames complete them.
    handler.messages.clear();
    // Frames 1 and 2 completing each orphan show that the repeated frame 0s and the sixth source's
    // failed tries left those buffers as they were.
    for (unsigned char source = 150; source < 155; ++source) {
        ReceiveAll(Id(3, 129029, source), {orphan[1], orphan[2]});
    }
    Parse();
    ASSERT_EQ(handler.messages.size(), 5u);
    for (const tN2kMsg& msg : handler.messages) {
        EXPECT_EQ(Data(msg), Counting(20)) << "from " << int(msg.Source);
    }
}

// 223 is the longest length that fits 32 frames, so length bytes 224 and 255 must be dropped at
// frame 0. The probe counts buffers: 41-44 plus a buffer held by 40 would be five in progress, so
// 50's one-frame packet is delivered only if 40 took none.
TEST_F(N2kFrameLayerTest, Reassembly_LengthByteAbove223IsDroppedAndHoldsNoBuffer)
{
    struct Case {
        int lengthByte;
        bool delivered;
    };
    const Case cases[] = {{223, true}, {224, false}, {255, false}};
    const Bytes payload = Counting(223);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lengthByte);
        handler.messages.clear();
        ReceiveAll(Id(3, 129029, 40), FastPacketFrames(payload, 0, c.lengthByte));
        Parse();
        if (c.delivered) {
            ASSERT_EQ(handler.messages.size(), 1u);
            EXPECT_EQ(Data(handler.messages[0]), payload);
            continue;
        }
        EXPECT_TRUE(handler.messages.empty());
        // Had it taken a buffer, four more messages in progress would leave
        // none for the next one.
        for (unsigned char source = 41; source < 45; ++source) {
            Receive(Id(3, 129029, source), FastPacketFrames(Counting(20))[0]);
        }
        Receive(Id(3, 129029, 50), OneFrameFastPacket());
        Parse();
        ASSERT_EQ(handler.messages.size(), 1u);
        EXPECT_EQ(handler.messages[0].Source, 50);
        // Leave the buffers free for the next case.
        driver.AbandonFastPackets();
    }
}

// Each record carries 8 bytes, but len says how many count. A fast-packet frame needs its index
// byte, and a first frame needs its length byte as well. So 0- and 1-byte frames are dropped even
// where the stale bytes would form a valid header, as 0x00, 0x00 would read as an empty message.
// Lengths above 8 are dropped for single frames and fast packets alike.
TEST_F(N2kFrameLayerTest, Reassembly_DropsFramesShorterThanTheirHeaderAndLongerThan8)
{
    struct Case {
        const char* name;
        unsigned long id;
        unsigned char len;
        Bytes record;  // all 8 bytes; those beyond len are stale
    };
    const unsigned long position = Id(3, 129029, 40);
    const Case cases[] = {
        {"0-byte fast-packet frame", position, 0, {0x00, 0x06, 1, 2, 3, 4, 5, 6}},
        {"1-byte first frame", position, 1, {0x00, 0x00, 1, 2, 3, 4, 5, 6}},
        {"1-byte first frame, longer length", position, 1, {0x00, 0x06, 1, 2, 3, 4, 5, 6}},
        {"9-byte single frame", Id(2, 127250, 40), 9, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"15-byte fast-packet frame", position, 15, {0x00, 0x06, 1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        N2kTestDriver::Frame frame;
        frame.id = c.id;
        frame.len = c.len;
        // All eight bytes are copied, stale ones included, so only len separates them from real
        // data.
        std::copy(c.record.begin(), c.record.end(), frame.data.begin());
        driver.ReceiveRecord(frame);
        Parse();
        EXPECT_TRUE(handler.messages.empty());
    }

    // A 0-byte continuation whose stale byte 0 names the next frame.
    const Bytes payload = Counting(13);
    const auto frames = FastPacketFrames(payload);
    Receive(position, frames[0]);
    N2kTestDriver::Frame empty;
    empty.id = position;
    empty.data = {0x01, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
    driver.ReceiveRecord(empty);
    Parse();
    EXPECT_TRUE(handler.messages.empty());
    Receive(position, frames[1]);
    Parse();
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(Data(handler.messages[0]), payload);
}

// Only the last frame of a fast packet may be shorter than 8 bytes; any other
// short frame ends its message unpublished, never shifting later bytes.
TEST_F(N2kFrameLayerTest, Reassembly_ShortFrameEndsItsMessageUnlessItIsTheLast)
{
    const unsigned long id = Id(3, 129284, 88);
    const Bytes payload = Counting(18);  // frames carry 6 + 7 + 5 bytes
    const auto full = FastPacketFrames(payload);
    // cut keeps the first length bytes, index byte included, so cut(full[2], 6) is the index plus
    // the five remaining payload bytes.
    const auto cut = [](Bytes frame, size_t length) {
        frame.resize(length);
        return frame;
    };
    // Frames past the end: without the rule, bytes missing earlier would let
    // them complete the message.
    const Bytes extra = {0x03, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        bool delivered;
    };
    // A 7-byte middle frame is one byte short and ends the message like any other. Frame 2 needs
    // 18 - 13 = 5 bytes after its index, so cut to 5 it holds only 4. A short frame 0 (length 18,
    // two bytes) replaces the message in progress and ends it, leaving full[1] and full[2] nothing
    // to join.
    const Case cases[] = {
        {"whole frames", full, true},
        {"short last frame holding just its bytes", {full[0], full[1], cut(full[2], 6)}, true},
        {"short middle frame", {full[0], cut(full[1], 3), full[2], extra}, false},
        {"middle frame of 7 bytes", {full[0], cut(full[1], 7), full[2]}, false},
        {"middle frame of its sequence byte alone", {full[0], cut(full[1], 1), full[2], extra}, false},
        {"short first frame of a longer message", {cut(full[0], 5), full[1], full[2], extra}, false},
        {"short last frame missing a byte", {full[0], full[1], cut(full[2], 5)}, false},
        {"short first frame ends the message in progress", {full[0], cut(full[0], 4), full[1], full[2], extra},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handler.messages.clear();
        ReceiveAll(id, c.frames);
        Parse();
        if (c.delivered) {
            ASSERT_EQ(handler.messages.size(), 1u);
            EXPECT_EQ(Data(handler.messages[0]), payload);
        } else {
            EXPECT_TRUE(handler.messages.empty());
        }
    }

    // A short first frame that holds the whole message stands.
    handler.messages.clear();
    // Index 0x00, length 3 and three bytes: these five bytes hold the whole message, so the short
    // frame is also its last.
    Receive(id, {0x00, 3, 7, 8, 9});
    Parse();
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(Data(handler.messages[0]), Bytes({7, 8, 9}));
}

// ParseMessages handles at most 20 received frames per call and leaves the rest waiting: 25 frames
// give 20 messages with 5 left.
TEST_F(N2kFrameLayerTest, ParseMessages_TakesAtMost20FramesPerCall)
{
    for (int i = 0; i < 25; ++i) {
        Receive(Id(2, 127250, 40), {1, 2, 3, 4, 5, 6, 7, 8});
    }
    driver.ParseMessages();
    EXPECT_EQ(handler.messages.size(), 20u);
    EXPECT_EQ(driver.ReceivedWaiting(), 5u);
}
}  // namespace
