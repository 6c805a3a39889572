// The node half of the NMEA 2000 stack, with the pilot's identity as the
// binding sets it: address claim and conflicts, ISO requests, commanded
// address, retries of refused information, and the dispatch to handlers.
#include "nmea2000/stack/NMEA2000.h"
#include "tests/support/FakeClock.h"
#include "tests/support/N2kTestDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {
using n2ktest::Bytes;
using n2ktest::CanId;
using n2ktest::Concat;
using n2ktest::FastPacketFrames;
using n2ktest::Message;
using n2ktest::NameBytes;
using n2ktest::ProductText;
using n2ktest::VarStr;
using std::chrono::milliseconds;

constexpr uint64_t PilotName = 0xC078BE00FFC004D2ULL;
// The pilot NAME in little-endian order, as a claim carries it on the wire: the lowest byte 0xD2
// comes first and the highest, 0xC0, comes last.
const Bytes PilotNameBytes = {0xD2, 0x04, 0xC0, 0xFF, 0x00, 0xBE, 0x78, 0xC0};

// CAN id of an address claim (PGN 60928) at priority 6 from `source` to all (0xff); ClaimId(15) is
// the 0x18EEFF0F that other tests compare against directly.
unsigned long ClaimId(unsigned long source)
{
    return CanId(6, 60928, source, 0xff);
}

// Each fixture test starts from a node that has the pilot identity, is open and is past its claim
// at address 15. Its record of sent frames is empty, so a test sees only the frames its own steps
// cause.
class N2kNodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetPilotIdentity(driver);
        OpenAndClaim(driver, clock);
        driver.sent.clear();
    }
    // An ISO request (PGN 59904) from node 40 carries the wanted PGN in three little-endian bytes:
    // 126996 becomes 0x14 0xF0 0x01. The default destination 15 is the pilot, and 0xff makes the
    // request global.
    void Request(unsigned long pgn, unsigned char destination = 15)
    {
        driver.Receive(CanId(6, 59904, 40, destination),
                       {static_cast<unsigned char>(pgn), static_cast<unsigned char>(pgn >> 8),
                        static_cast<unsigned char>(pgn >> 16)});
        driver.ParseAll();
    }
    // Feeds in a claim from `source` as another node would send it. A NAME smaller than the
    // pilot's wins that address from the pilot.
    void ReceiveClaim(unsigned char source, uint64_t name)
    {
        driver.Receive(CanId(6, 60928, source, 0xff), NameBytes(name));
        driver.ParseAll();
    }

    // Members are built in declaration order, so the fake clock is installed before the driver
    // exists. They are destroyed in reverse order, so the driver goes while the fake clock is
    // still in place.
    FakeClock clock;
    ScopedFakeClock scopedClock{clock};
    N2kTestDriver driver;
};

// Open alone sends nothing. The claim goes out from the first ParseMessages.
TEST(N2kClaimTest, Claim_GoesOutOnOpenAndHoldsOtherSendsFor250ms)
{
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    N2kTestDriver driver;
    SetPilotIdentity(driver);
    EXPECT_EQ(driver.GetDeviceName(), PilotName);
    driver.Open();
    clock.Advance(milliseconds(200));
    driver.ParseMessages();
    ASSERT_EQ(driver.sent.size(), 1u);
    EXPECT_EQ(driver.sent[0].id, 0x18EEFF0Ful);
    EXPECT_EQ(driver.sent[0].Bytes(), PilotNameBytes);

    const tN2kMsg rudder = Message(127245, {0, 0xF8, 0xFF, 0x7F, 0xD1, 0x06, 0xFF, 0xFF}, 2);
    // The 250 ms hold counts from the claim that went out at the 200 ms parse, not from Open. The
    // send at 449 ms is refused and the send at 450 ms goes out. Id 0x09F10D0F holds priority 2,
    // PGN 0x1F10D and source 0x0F.
    clock.Advance(milliseconds(249));
    EXPECT_FALSE(driver.SendMsg(rudder));
    clock.Advance(milliseconds(1));
    EXPECT_TRUE(driver.SendMsg(rudder));
    ASSERT_EQ(driver.sent.size(), 2u);
    EXPECT_EQ(driver.sent[1].id, 0x09F10D0Ful);
}

// Another node claims the pilot's own address with a NAME one below, equal to or one above the
// pilot's, either inside or after the 250 ms claim period. Each case expects exactly one claim
// back, even when the pilot keeps its address.
TEST(N2kClaimTest, Claim_ConflictsKeepMoveOrRenameTheDevice)
{
    struct Case {
        const char* name;
        unsigned char start;
        int otherName;  // -1 smaller than ours, 0 equal, +1 larger
        bool duringClaim;
        unsigned char expectedAddress;
        uint64_t expectedName;
    };
    // Instances lower 7 and upper 31: the instance byte is 0xFF.
    const uint64_t name = PilotName | 0xFF00000000ULL;
    const Case cases[] = {
        {"larger NAME: keep and claim again", 15, +1, false, 15, name},
        {"larger NAME during the claim", 15, +1, true, 15, name},
        {"smaller NAME: move on", 15, -1, false, 16, name},
        {"smaller NAME during the claim", 15, -1, true, 16, name},
        {"smaller NAME at 251: wrap to 0", 251, -1, false, 0, name},
        {"equal NAME after the claim: move on", 15, 0, false, 16, name},
        // The instance byte wraps to 0 without carrying into the function.
        {"equal NAME during the claim: new instance", 15, 0, true, 15, PilotName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ScopedFakeClock scopedClock(clock);
        N2kTestDriver driver;
        SetPilotIdentity(driver);
        driver.SetMode(tNMEA2000::N2kModeListenAndNode, c.start);
        driver.SetDeviceInformationInstances(7, 31, 0xff);
        ASSERT_EQ(driver.GetDeviceName(), name);
        driver.Open();
        clock.Advance(milliseconds(200));
        driver.ParseMessages();
        // Letting the whole claim period pass separates the after-the-claim cases from the
        // during-the-claim cases.
        if (!c.duringClaim) {
            clock.Advance(milliseconds(250));
        }
        driver.sent.clear();
        // The other NAME differs from the pilot's by otherName, so -1 is smaller, 0 is equal and
        // +1 is larger.
        driver.Receive(ClaimId(c.start), NameBytes(name + c.otherName));
        driver.ParseAll();

        EXPECT_EQ(driver.GetN2kSource(), c.expectedAddress);
        EXPECT_EQ(driver.GetDeviceName(), c.expectedName);
        ASSERT_EQ(driver.sent.size(), 1u);
        EXPECT_EQ(driver.sent[0].id, ClaimId(c.expectedAddress));
        EXPECT_EQ(driver.sent[0].Bytes(), NameBytes(c.expectedName));
    }
}

// Every claim uses PilotName - 1, so the pilot loses each address in turn. It steps 16..251 (236
// addresses), wraps to 0..14 (15 more), then lands on 254: 252 entries. Index 235 is 251, index
// 236 is 0 and index 251 is 254.
TEST_F(N2kNodeTest, Claim_WithEveryAddressTakenEndsAt254AndSendsOnlyClaims)
{
    std::vector<int> addresses;
    // The 300 cap ends the loop if 254 is never reached, so a failure shows up at the size check.
    while (driver.GetN2kSource() != 254 && addresses.size() < 300) {
        ReceiveClaim(driver.GetN2kSource(), PilotName - 1);
        addresses.push_back(driver.GetN2kSource());
    }
    ASSERT_EQ(addresses.size(), 252u) << "16..251 and 0..14, then 254";
    EXPECT_EQ(addresses[0], 16);
    EXPECT_EQ(addresses[235], 251);
    EXPECT_EQ(addresses[236], 0);
    EXPECT_EQ(addresses[250], 14);
    EXPECT_EQ(driver.sent.back().id, ClaimId(254));

    driver.sent.clear();
    // After 300 ms no claim hold remains, so any refusal comes from address 254 itself.
    clock.Advance(milliseconds(300));
    EXPECT_FALSE(driver.SendMsg(Message(127245, {0, 0xF8, 0xFF, 0x7F, 0xD1, 0x06, 0xFF, 0xFF})));
    // Of these three global requests, only the one for claims (60928) gets an answer, and it is a
    // claim from 254 with the unchanged NAME.
    Request(127245, 0xff);
    Request(126996, 0xff);
    Request(60928, 0xff);
    ASSERT_EQ(driver.sent.size(), 1u);
    EXPECT_EQ(driver.sent[0].id, ClaimId(254));
    EXPECT_EQ(driver.sent[0].Bytes(), PilotNameBytes);
}

TEST_F(N2kNodeTest, IsoRequest_SingleFrameAnswers)
{
    struct Case {
        const char* name;
        unsigned long id;
        Bytes request;
        std::vector<std::pair<unsigned long, Bytes>> answer;
    };
    // NAK (control byte 1) for PGN 127245. It goes out as 0x18E8280F, the acknowledgement PGN
    // addressed to 40 from 15.
    const Bytes nak127245 = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0D, 0xF1, 0x01};
    // Only the first three bytes name the PGN, so an 8-byte request is refused like a 3-byte one.
    // An addressed 2-byte request is refused as a request for PGN 0, and a global one gets no
    // answer. Requests for other nodes or for 254 get nothing.
    const Case cases[] = {
        {"addressed, unknown PGN", CanId(6, 59904, 40, 15), {0x0D, 0xF1, 0x01}, {{0x18E8280F, nak127245}}},
        // ISO 11783-3: a global request is never refused.
        {"broadcast, unknown PGN", CanId(6, 59904, 40, 0xff), {0x0D, 0xF1, 0x01}, {}},
        {"broadcast, 2 bytes", CanId(6, 59904, 40, 0xff), {0x0D, 0xF1}, {}},
        {"8-byte request", CanId(6, 59904, 40, 15), {0x0D, 0xF1, 0x01, 9, 9, 9, 9, 9}, {{0x18E8280F, nak127245}}},
        {"2 bytes ask for PGN 0",
         CanId(6, 59904, 40, 15),
         {0x0D, 0xF1},
         {{0x18E8280F, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}}}},
        {"address claim", CanId(6, 59904, 40, 0xff), {0x00, 0xEE, 0x00}, {{0x18EEFF0F, PilotNameBytes}}},
        {"addressed to another node", CanId(6, 59904, 40, 41), {0x0D, 0xF1, 0x01}, {}},
        {"addressed to 254", CanId(6, 59904, 40, 254), {0x0D, 0xF1, 0x01}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver.sent.clear();
        driver.Receive(c.id, c.request);
        driver.ParseAll();
        ASSERT_EQ(driver.sent.size(), c.answer.size());
        for (size_t i = 0; i < c.answer.size(); ++i) {
            EXPECT_EQ(driver.sent[i].id, c.answer[i].first);
            EXPECT_EQ(driver.sent[i].Bytes(), c.answer[i].second);
        }
    }
}

// PGN 126464 (0x00 0xEE 0x01) is answered with two fast packets: the transmit list, led by 0, and
// the receive list, led by 1. Each entry is a 3-byte little-endian PGN. The answer is addressed to
// 40 (0x19EE280F), or goes to all (0x19EEFF0F) when the request was global.
TEST_F(N2kNodeTest, IsoRequest_PGNListsAreSentToTheRequesterOrToAllForAGlobalRequest)
{
    for (const unsigned char destination : {0x0F, 0xFF}) {
        SCOPED_TRACE(int(destination));
        driver.sent.clear();
        Request(126464, destination);
        size_t next = 0;
        const Bytes transmit = n2ktest::SentFastPacket(driver.sent, 0, next);
        const Bytes receive = n2ktest::SentFastPacket(driver.sent, next, next);
        // `next` reaching the end shows the two lists are the whole answer, sent back to back.
        EXPECT_EQ(next, driver.sent.size());
        const unsigned long answerId = destination == 0xFF ? 0x19EEFF0Ful : 0x19EE280Ful;
        EXPECT_EQ(driver.sent[0].id, answerId);
        EXPECT_EQ(driver.sent.back().id, answerId);
        EXPECT_EQ(transmit, (Bytes{0, 0x00, 0xE8, 0x00, 0x00, 0xEA, 0x00, 0x00, 0xEE, 0x00, 0x00, 0xED, 0x01,
                                   0x00, 0xEE, 0x01, 0x14, 0xF0, 0x01, 0x16, 0xF0, 0x01}));
        EXPECT_EQ(receive,
                  (Bytes{1, 0x00, 0xE8, 0x00, 0x00, 0xEA, 0x00, 0x00, 0xEE, 0x00, 0xD8, 0xFE, 0x00, 0x00, 0xED, 0x01}));
    }
}

TEST_F(N2kNodeTest, IsoRequest_ForAPeriodicPGNIsAnsweredWithItsLastCopy)
{
    // The trailing 0 ends the array. Only 127245 and 127257 join the transmit list, as its last
    // six bytes show.
    static const unsigned long periodic[] = {127245, 127257, 0};
    driver.ExtendTransmitMessages(periodic);
    const Bytes nak127245 = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0D, 0xF1, 0x01};

    // Listed, but nothing sent yet: refused when addressed, silence when global.
    Request(126464);
    size_t next = 0;
    const Bytes transmit = n2ktest::SentFastPacket(driver.sent, 0, next);
    ASSERT_GE(transmit.size(), 7u);
    EXPECT_EQ(Bytes(transmit.end() - 6, transmit.end()), (Bytes{0x0D, 0xF1, 0x01, 0x19, 0xF1, 0x01}));
    driver.sent.clear();
    Request(127245);
    ASSERT_EQ(driver.sent.size(), 1u);
    EXPECT_EQ(driver.sent[0].Bytes(), nak127245);
    driver.sent.clear();
    Request(127245, 0xff);
    EXPECT_TRUE(driver.sent.empty());

    const Bytes rudder = {0x00, 0xF8, 0xFF, 0x7F, 0xD1, 0x06, 0xFF, 0xFF};
    ASSERT_TRUE(driver.SendMsg(Message(127245, rudder, 2)));
    // The copy sent at time 0 is answered at 400 ms and again at 800 ms. It goes out to all with
    // its own id 0x09F10D0F, even when the request was addressed.
    for (const unsigned char destination : {0x0F, 0xFF}) {
        SCOPED_TRACE(int(destination));
        driver.sent.clear();
        clock.Advance(milliseconds(400));
        Request(127245, destination);
        ASSERT_EQ(driver.sent.size(), 1u);
        EXPECT_EQ(driver.sent[0].id, 0x09F10D0Ful);
        EXPECT_EQ(driver.sent[0].Bytes(), rudder);
    }
    // Answering does not make the copy newer: a second after it was sent it is
    // no longer what the node sends.
    driver.sent.clear();
    // This makes 1000 ms since the send. Now an addressed request gets the NAK again and a global
    // one gets nothing.
    clock.Advance(milliseconds(200));
    Request(127245);
    ASSERT_EQ(driver.sent.size(), 1u);
    EXPECT_EQ(driver.sent[0].Bytes(), nak127245);
    driver.sent.clear();
    Request(127245, 0xff);
    EXPECT_TRUE(driver.sent.empty());
}

// 134 is 0x86, the length in the first frame. The first fast-packet frame carries 6 data bytes and
// each later frame 7, so 6 + 19 * 7 = 139 covers 134 and 19 frames (132) would not: 20 frames.
TEST_F(N2kNodeTest, IsoRequest_ProductInformationIs134BytesPaddedWithFF)
{
    Request(126996);
    ASSERT_EQ(driver.sent.size(), 20u);
    EXPECT_EQ(driver.sent[0].id, 0x19F0140Ful);
    EXPECT_EQ(driver.sent[0].Bytes(), (Bytes{0x00, 0x86, 0x35, 0x08, 0x00, 0x00, 0x4F, 0x72}));
    size_t next = 0;
    const Bytes payload = n2ktest::SentFastPacket(driver.sent, 0, next);
    ASSERT_EQ(payload.size(), 134u);
    // A 4-byte header and 2 closing bytes leave 128 bytes for the four product texts. The last
    // text is empty.
    const Bytes expected = Concat({{0x35, 0x08, 0x00, 0x00},
                                   ProductText("Orvane Autopilot"),
                                   ProductText("1.12.9"),
                                   ProductText("OVAP1"),
                                   ProductText(""),
                                   {0x00, 0x01}});
    EXPECT_EQ(payload, expected);
}

TEST_F(N2kNodeTest, IsoRequest_ConfigurationInformationAsVariableTexts)
{
    // The manufacturer text ends every configuration answer, so it has to be non-empty for that
    // check to mean something.
    char manufacturer[80] = {};
    driver.GetManufacturerInformation(manufacturer, sizeof manufacturer);
    ASSERT_NE(manufacturer[0], 0);

    Request(126998);
    size_t next = 0;
    EXPECT_EQ(driver.sent[0].id, 0x19F0160Ful);
    // With no installation descriptions set, each description goes out as the two bytes 0x02 0x01
    // before the manufacturer text.
    EXPECT_EQ(n2ktest::SentFastPacket(driver.sent, 0, next),
              Concat({{0x02, 0x01, 0x02, 0x01}, VarStr(manufacturer)}));

    driver.sent.clear();
    driver.SetInstallationDescription1("Port locker");
    driver.SetInstallationDescription2(std::string(90, 'x').c_str());
    // The 90-character second description comes back cut to 70 characters.
    Request(126998);
    EXPECT_EQ(n2ktest::SentFastPacket(driver.sent, 0, next),
              Concat({VarStr("Port locker"), VarStr(std::string(70, 'x')), VarStr(manufacturer)}));
}

// The three requests arrive 449 ms after Open, within the claim period that began at the 200 ms
// parse. The addressed request at 450 ms gets its NAK. The second of ParseMessages afterwards
// shows that nothing held back is answered late.
TEST(N2kClaimTest, IsoRequest_DuringTheClaimGetsNoAnswer)
{
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    N2kTestDriver driver;
    SetPilotIdentity(driver);
    driver.Open();
    clock.Advance(milliseconds(200));
    driver.ParseMessages();
    driver.sent.clear();
    clock.Advance(milliseconds(249));
    // Not answered, and not left behind to be answered later either.
    driver.Receive(CanId(6, 59904, 40, 15), {0x0D, 0xF1, 0x01});
    driver.Receive(CanId(6, 59904, 40, 15), {0x14, 0xF0, 0x01});
    driver.Receive(CanId(6, 59904, 40, 0xff), {0x00, 0xEE, 0x00});
    driver.ParseAll();
    EXPECT_TRUE(driver.sent.empty());
    clock.Advance(milliseconds(1));
    driver.Receive(CanId(6, 59904, 40, 15), {0x0D, 0xF1, 0x01});
    driver.ParseAll();
    clock.Advance(milliseconds(1000));
    driver.ParseMessages();
    ASSERT_EQ(driver.sent.size(), 1u);
    EXPECT_EQ(driver.sent[0].id, 0x18E8280Ful);
}

// ISO 11783-5: 255 is never a source, and a node at 254 may send only an
// address claim or a request for one. Nothing else from them is answered or
// handed on; a request for claims from 254 is answered to all.
TEST_F(N2kNodeTest, Sources254And255_OnlyAClaimOrAClaimRequestFrom254IsTaken)
{
    // A copy of 127245 exists, so a request from 254 or 255 could not go unanswered merely for
    // lack of data.
    static const unsigned long periodic[] = {127245, 0};
    driver.ExtendTransmitMessages(periodic);
    ASSERT_TRUE(driver.SendMsg(Message(127245, {0x00, 0xF8, 0xFF, 0x7F, 0xD1, 0x06, 0xFF, 0xFF}, 2)));
    N2kRecordingHandler handler(&driver);
    // Group function request (PGN 126208) for 127245, 11 bytes long, so it goes out as fast-packet
    // frames.
    const Bytes groupRequest = {0, 0x0D, 0xF1, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    struct Case {
        std::string name;
        unsigned long id;
        std::vector<Bytes> frames;
        bool answered;  // with our claim, to all
        bool handed;    // to the attached handlers
    };
    std::vector<Case> cases;
    for (const unsigned long source : {254ul, 255ul}) {
        const std::string from = " from " + std::to_string(source);
        for (const unsigned long destination : {15ul, 255ul}) {
            const bool from254 = source == 254;
            const std::string to = from + " to " + std::to_string(destination);
            cases.push_back({"request for 130306" + to, CanId(6, 59904, source, destination),
                             {{0x02, 0xFD, 0x01}}, false, false});
            cases.push_back({"request for the PGN lists" + to, CanId(6, 59904, source, destination),
                             {{0x00, 0xEE, 0x01}}, false, false});
            cases.push_back({"request for product information" + to, CanId(6, 59904, source, destination),
                             {{0x14, 0xF0, 0x01}}, false, false});
            cases.push_back({"request for the rudder's last copy" + to, CanId(6, 59904, source, destination),
                             {{0x0D, 0xF1, 0x01}}, false, false});
            cases.push_back({"group function request" + to, CanId(3, 126208, source, destination),
                             FastPacketFrames(groupRequest), false, false});
            cases.push_back({"request for claims" + to, CanId(6, 59904, source, destination), {{0x00, 0xEE, 0x00}},
                             from254, from254});
        }
        // Commanded address carries the pilot's own NAME and address 20, yet from 254 or 255 it
        // must not move the node.
        cases.push_back({"commanded address" + from, CanId(6, 65240, source),
                         FastPacketFrames(Concat({PilotNameBytes, {20}})), false, false});
        // This claim carries a NAME below the pilot's. From 254 it reaches the handlers, from 255
        // it is dropped, and in neither case does the pilot leave 15.
        cases.push_back({"claim for our address" + from, ClaimId(source), {NameBytes(PilotName - 1)}, false,
                         source == 254});
        cases.push_back({"data" + from, CanId(2, 127250, source), {{1, 2, 3, 4, 5, 6, 7, 8}}, false, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver.sent.clear();
        handler.messages.clear();
        driver.ReceiveAll(c.id, c.frames);
        driver.ParseAll();
        if (c.answered) {
            ASSERT_EQ(driver.sent.size(), 1u);
            EXPECT_EQ(driver.sent[0].id, 0x18EEFF0Ful);
            EXPECT_EQ(driver.sent[0].Bytes(), PilotNameBytes);
        } else {
            EXPECT_TRUE(driver.sent.empty()) << std::hex << driver.sent[0].id;
        }
        EXPECT_EQ(handler.messages.size(), c.handed ? 1u : 0u);
        EXPECT_EQ(driver.GetN2kSource(), 15);
    }
}

// The node moves only for a 9-byte commanded address (PGN 65240): the pilot's NAME followed by a
// new address below 252. Wrong length, another NAME, 252 or the current address leave it at 15.
TEST_F(N2kNodeTest, CommandedAddress_MovesOnlyForOurNameAndAValidAddress)
{
    struct Case {
        const char* name;
        Bytes payload;
        unsigned char expectedAddress;
    };
    const Case cases[] = {
        {"our NAME, address 20", Concat({PilotNameBytes, {20}}), 20},
        {"address 252", Concat({PilotNameBytes, {252}}), 15},
        {"8 bytes", PilotNameBytes, 15},
        {"10 bytes", Concat({PilotNameBytes, {20, 0}}), 15},
        {"another NAME", Concat({NameBytes(PilotName + 1), {20}}), 15},
        {"our own address", Concat({PilotNameBytes, {15}}), 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock caseClock;
        ScopedFakeClock scopedClock(caseClock);
        N2kTestDriver node;
        SetPilotIdentity(node);
        OpenAndClaim(node, caseClock);
        node.sent.clear();
        node.ReceiveAll(CanId(6, 65240, 40), FastPacketFrames(c.payload));
        node.ParseAll();
        EXPECT_EQ(node.GetN2kSource(), c.expectedAddress);
        // A refused command sends nothing at all, not even a fresh claim.
        if (c.expectedAddress == 15) {
            EXPECT_TRUE(node.sent.empty());
            continue;
        }
        ASSERT_EQ(node.sent.size(), 1u);
        EXPECT_EQ(node.sent[0].id, ClaimId(c.expectedAddress));
        // A new claim period: other sends wait 250 ms.
        EXPECT_FALSE(node.SendMsg(Message(127250, {1, 2, 3, 4, 5, 6, 7, 8})));
        caseClock.Advance(milliseconds(250));
        EXPECT_TRUE(node.SendMsg(Message(127250, {1, 2, 3, 4, 5, 6, 7, 8})));
        EXPECT_EQ(node.sent.back().id, CanId(6, 127250, c.expectedAddress));
    }
}

TEST_F(N2kNodeTest, Retry_RefusedProductInformationGoesOutFromParseMessagesAfter307ms)
{
    // Fill the ring so that the answer cannot even be queued.
    driver.refuseSends = true;
    // While refuseSends holds, SendMsg still reports success for the 39 messages, which wait in
    // the ring. The product answer then finds no room.
    for (int i = 0; i < 39; ++i) {
        ASSERT_TRUE(driver.SendMsg(Message(127250, {static_cast<unsigned char>(i)})));
    }
    Request(126996);
    driver.refuseSends = false;

    // At 306 ms ParseMessages only drains the 39 waiting frames. At 307 ms the next ParseMessages
    // sends the 20 frames of product information, at indexes 40 to 59.
    clock.Advance(milliseconds(306));
    driver.ParseMessages();
    EXPECT_EQ(driver.sent.size(), 39u) << "only the ring drained";
    clock.Advance(milliseconds(1));
    ASSERT_TRUE(driver.SendMsg(Message(127250, {99})));
    EXPECT_EQ(driver.sent.size(), 40u) << "SendMsg does not send pending information";
    driver.ParseMessages();
    ASSERT_EQ(driver.sent.size(), 60u);
    EXPECT_EQ(driver.sent[40].id, 0x19F0140Ful);
    driver.ParseMessages();
    EXPECT_EQ(driver.sent.size(), 60u) << "sent once";
}

TEST_F(N2kNodeTest, Instances_ChangedOnceOpenAreClaimedFromParseMessages2msLater)
{
    // Instances set after Open cause no claim from ParseMessages right away. A claim follows once
    // 2 ms have passed, while the SendMsg before it still goes out first.
    driver.SetDeviceInformationInstances(3, 1, 2);
    driver.ParseMessages();
    EXPECT_TRUE(driver.sent.empty());
    clock.Advance(milliseconds(2));
    ASSERT_TRUE(driver.SendMsg(Message(127250, {1})));
    driver.ParseMessages();
    ASSERT_EQ(driver.sent.size(), 2u);
    EXPECT_EQ(driver.sent[1].id, ClaimId(15));
    // Lower 3 and upper 1 give 3 + 1 * 8 = 11, so byte 4 becomes 0x0B. System instance 2 turns the
    // top byte 0xC0 into 0xC2.
    EXPECT_EQ(driver.sent[1].Bytes(), NameBytes(0xC278BE0BFFC004D2ULL));
}

// In listen-only mode the request is neither answered nor refused, SendMsg fails, and the request
// itself reaches the handler.
TEST(N2kModeTest, ListenOnly_SendsNothingAndLeavesSystemMessagesToHandlers)
{
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    N2kTestDriver driver;
    SetPilotIdentity(driver);
    driver.SetMode(tNMEA2000::N2kModeListenOnly, 15);
    N2kRecordingHandler handler(&driver);
    OpenAndClaim(driver, clock);
    driver.Receive(CanId(6, 59904, 40, 15), {0x0D, 0xF1, 0x01});
    driver.ParseAll();
    EXPECT_FALSE(driver.SendMsg(Message(127250, {1})));
    EXPECT_TRUE(driver.sent.empty());
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(handler.messages[0].PGN, 59904ul);
}

// Appends its name to `m_log` on each message. The log is held by reference, so it has to outlive
// the handler.
class LoggingHandler : public tNMEA2000::tMsgHandler {
public:
    LoggingHandler(const char* name, unsigned long pgn, std::vector<std::string>& log)
        : tMsgHandler(pgn), m_name(name), m_log(log)
    {
    }
    void HandleMsg(const tN2kMsg&) override { m_log.push_back(m_name); }

private:
    const char* m_name;
    std::vector<std::string>& m_log;
};

// Handlers attached with PGN 0 run first, in attach order: device list (attached second) before
// receiver (attached fourth). Handlers for the message's PGN follow, and handlers for other PGNs
// never run.
TEST_F(N2kNodeTest, Dispatch_AllPGNHandlersInAttachOrderThenThoseOfTheMessagePGN)
{
    std::vector<std::string> log;
    LoggingHandler deviceList("device list", 0, log);
    LoggingHandler heading("heading", 127250, log);
    LoggingHandler receiver("receiver", 0, log);
    LoggingHandler rudder("rudder", 127245, log);
    for (tNMEA2000::tMsgHandler* handler :
         std::initializer_list<tNMEA2000::tMsgHandler*>{&heading, &deviceList, &rudder, &receiver}) {
        driver.AttachMsgHandler(handler);
    }
    driver.Receive(CanId(2, 127250, 40), {1, 2, 3, 4, 5, 6, 7, 8});
    driver.ParseAll();
    EXPECT_EQ(log, (std::vector<std::string>{"device list", "receiver", "heading"}));

    log.clear();
    // After the detach, device list no longer runs. 127245 now reaches receiver and then rudder.
    driver.DetachMsgHandler(&deviceList);
    driver.Receive(CanId(2, 127245, 40), {1, 2, 3, 4, 5, 6, 7, 8});
    driver.ParseAll();
    EXPECT_EQ(log, (std::vector<std::string>{"receiver", "rudder"}));
}

// Each of the two heading messages triggers one answer: two rudder frames, the first with id
// 0x09F10D0F. The nested ParseMessages consumes neither heading frame, as the recorder's count of
// 2 shows.
TEST_F(N2kNodeTest, Dispatch_HandlersMaySendAndOutliveOrMoveBetweenStacks)
{
    // A handler answering from within ParseMessages, which it cannot re-enter.
    class Answering : public tNMEA2000::tMsgHandler {
    public:
        explicit Answering(tNMEA2000* stack) : tMsgHandler(127250, stack) {}
        void HandleMsg(const tN2kMsg&) override
        {
            GetNMEA2000()->ParseMessages();
            sent = GetNMEA2000()->SendMsg(Message(127245, {1, 2, 3, 4, 5, 6, 7, 8}, 2));
        }
        bool sent = false;
    };
    Answering answering(&driver);
    N2kRecordingHandler recording(&driver);
    driver.Receive(CanId(2, 127250, 40), {1, 2, 3, 4, 5, 6, 7, 8});
    driver.Receive(CanId(2, 127250, 41), {1, 2, 3, 4, 5, 6, 7, 8});
    driver.ParseMessages();
    EXPECT_TRUE(answering.sent);
    EXPECT_EQ(recording.messages.size(), 2u) << "the nested call took no frame";
    ASSERT_EQ(driver.sent.size(), 2u);
    EXPECT_EQ(driver.sent[0].id, 0x09F10D0Ful);

    {
        N2kTestDriver other;
        // Attaching to a second stack moves the handler there, so frames parsed by `driver` no
        // longer reach it.
        other.AttachMsgHandler(&recording);
        EXPECT_EQ(recording.GetNMEA2000(), &other);
        recording.messages.clear();
        driver.Receive(CanId(2, 127250, 40), {1, 2, 3, 4, 5, 6, 7, 8});
        driver.ParseAll();
        EXPECT_TRUE(recording.messages.empty()) << "moved to the other stack";
    }
    EXPECT_EQ(recording.GetNMEA2000(), nullptr) << "the stack let go of it when destroyed";
    {
        // This handler is attached and destroyed within the block. The parse that follows runs
        // with it gone, while `answering` still gets its message.
        N2kRecordingHandler shortLived(&driver);
    }
    driver.Receive(CanId(2, 127250, 40), {1, 2, 3, 4, 5, 6, 7, 8});
    driver.ParseAll();
    EXPECT_TRUE(answering.sent);
}
}  // namespace
