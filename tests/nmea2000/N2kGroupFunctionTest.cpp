// Group functions (126208) answered by the pilot's stack, claimed at 15:
// requests, commands, read/write fields, from node 40; requests carry
// interval FFFFFFFF and offset FFFF unless a case says otherwise.
#include "nmea2000/stack/N2kGroupFunction.h"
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
using n2ktest::ProductText;
using n2ktest::VarStr;
using std::chrono::milliseconds;

// The NAME the fixture's setup leaves on the pilot. The command cases compare against it with
// single fields replaced.
constexpr uint64_t PilotName = 0xC078BE00FFC004D2ULL;

// Three bytes, least significant first, as PGNs appear inside group-function data: 127245 gives
// 0x0D, 0xF1, 0x01.
Bytes Pgn(unsigned long pgn)
{
    return {static_cast<unsigned char>(pgn), static_cast<unsigned char>(pgn >> 8),
            static_cast<unsigned char>(pgn >> 16)};
}

// Layout: function code 0, then the PGN, then interval (4 bytes) and offset (2 bytes) least
// significant first, then the pair count and the pairs. With the defaults 0xFFFFFFFF and 0xFFFF
// the cases get data; other values draw an acknowledgement instead.
Bytes Request(unsigned long pgn, uint8_t pairCount, const Bytes& pairs = {}, uint32_t interval = 0xFFFFFFFF,
              uint16_t offset = 0xFFFF)
{
    return Concat({{0}, Pgn(pgn),
                   {static_cast<unsigned char>(interval), static_cast<unsigned char>(interval >> 8),
                    static_cast<unsigned char>(interval >> 16), static_cast<unsigned char>(interval >> 24),
                    static_cast<unsigned char>(offset), static_cast<unsigned char>(offset >> 8), pairCount},
                   pairs});
}

// Layout: function code 1, the PGN, a fixed byte 0x08, the pair count, then the pairs.
Bytes Command(unsigned long pgn, uint8_t pairCount, const Bytes& pairs)
{
    return Concat({{1}, Pgn(pgn), {0x08, pairCount}, pairs});
}

// The acknowledgement the pilot sends to 40.
Bytes Acknowledgement(unsigned long pgn, uint8_t errorCodes, const Bytes& parameters)
{
    // parameters[0] is the count byte and the rest follow as given. Acknowledgement(126996, 0, {1,
    // 0xF3}) yields 2, 0x14, 0xF0, 0x01, 0x00, 1, 0xF3, and an empty list still writes a count of
    // 0.
    return Concat({{2}, Pgn(pgn), {errorCodes, static_cast<unsigned char>(parameters.empty() ? 0 : parameters[0])},
                   Bytes(parameters.begin() + (parameters.empty() ? 0 : 1), parameters.end())});
}

// One whole sent message, fast packets joined. operator<< exists so gtest failures print readably;
// std::hex stays set, so the bytes print in hex too.
struct Sent {
    unsigned long id;
    Bytes data;
    bool operator==(const Sent& o) const { return id == o.id && data == o.data; }
};

std::ostream& operator<<(std::ostream& os, const Sent& sent)
{
    os << std::hex << sent.id << ":";
    for (unsigned char byte : sent.data) {
        os << " " << static_cast<int>(byte);
    }
    return os;
}

// Recovers the PGN from an identifier. Below PF 240 the PS byte is a destination and is masked off
// (0x1ff00 keeps data page and PF); otherwise PS is part of the PGN. Only the four listed PGNs are
// joined as fast packets; any other frame counts as a whole message.
bool IsFastPacket(unsigned long id)
{
    const unsigned long pf = (id >> 16) & 0xff;
    const unsigned long pgn = pf < 240 ? ((id >> 8) & 0x1ff00) : ((id >> 8) & 0x1ffff);
    return pgn == 126208 || pgn == 126464 || pgn == 126996 || pgn == 126998;
}

// Priority 3, PF 0xED with data page 1 (PGN 126208), destination 0x28 = 40 and source 15: the
// acknowledgement the pilot sends to node 40.
const unsigned long AcknowledgementId = 0x0DED280F;
const unsigned long ProductInformationId = CanId(6, 126996, 15);
const unsigned long ConfigurationId = CanId(6, 126998, 15);
// PGN lists go back to requester 40 when the request is addressed, and to all when it was
// broadcast.
const unsigned long PGNListId = CanId(6, 126464, 15, 40);
const unsigned long PGNListToAllId = CanId(6, 126464, 15, 0xff);
const unsigned long ClaimId = CanId(6, 60928, 15, 0xff);

class N2kGroupFunctionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetPilotIdentity(driver);
        OpenAndClaim(driver, clock);
        driver.sent.clear();
    }
    // Every incoming message is a 126208 fast packet from 40 at priority 3, addressed to 15 unless
    // given. It is parsed at once, so immediate answers are in driver.sent when Receive returns.
    void Receive(const Bytes& payload, unsigned char destination = 15)
    {
        driver.ReceiveAll(CanId(3, 126208, 40, destination), FastPacketFrames(payload));
        driver.ParseAll();
    }
    // Every message the pilot sent since the last call, fast packets joined.
    std::vector<Sent> TakeSent()
    {
        std::vector<Sent> messages;
        for (size_t i = 0; i < driver.sent.size();) {
            const N2kTestDriver::Frame& frame = driver.sent[i];
            if (!IsFastPacket(frame.id)) {
                messages.push_back({frame.id, frame.Bytes()});
                ++i;
                continue;
            }
            size_t next;
            // SentFastPacket reads the frames from i and sets next past them. If next is not
            // beyond i the frames did not form a packet, and the break keeps the loop from
            // spinning on one frame.
            const Bytes payload = n2ktest::SentFastPacket(driver.sent, i, next);
            EXPECT_GT(next, i) << "broken fast packet";
            if (next <= i) {
                break;
            }
            messages.push_back({frame.id, payload});
            i = next;
        }
        // Clearing makes each call return only what was sent after the previous one.
        driver.sent.clear();
        return messages;
    }

    FakeClock clock;
    ScopedFakeClock scopedClock{clock};
    N2kTestDriver driver;
};

// The 6-byte acknowledgement fits frame 0 exactly: index, length 6, six bytes. Only the frame
// counter (low five bits) is checked, since the sequence depends on earlier sends. The data is
// function 2, PGN 127245, error byte 0x01 and 0 parameters.
TEST_F(N2kGroupFunctionTest, RequestForPgnNotSent_IsAcknowledgedInOneFastPacketFrame)
{
    Receive(Request(127245, 0));
    ASSERT_EQ(driver.sent.size(), 1u);
    EXPECT_EQ(driver.sent[0].id, AcknowledgementId);
    EXPECT_EQ(driver.sent[0].len, 8);
    EXPECT_EQ(driver.sent[0].data[0] & 0x1f, 0);
    EXPECT_EQ(driver.sent[0].data[1], 6);
    EXPECT_EQ(Bytes(driver.sent[0].data.begin() + 2, driver.sent[0].data.end()),
              (Bytes{0x02, 0x0D, 0xF1, 0x01, 0x01, 0x00}));
}

// Each case checks the identifiers that go out, in order, and the acknowledgement payload where
// one is given. Interval 1000 gives error byte 0x10 and no data. A matching field-3 model gives
// the 134-byte product information. PGN lists without pairs give list 0, then the receive list 1.
// Broadcasts draw data only when they match and never an acknowledgement. Requests to 41 or 254
// are ignored, and 6 bytes ending inside the interval draw nothing.
TEST_F(N2kGroupFunctionTest, Requests_AnsweredWithDataOrAcknowledgement)
{
    struct Case {
        const char* name;
        Bytes request;
        unsigned char destination;
        std::vector<unsigned long> ids;  // what goes out, in order
        Bytes acknowledgement;           // when one is expected: its data
    };
    const Bytes model = ProductText("Orvane Autopilot");
    const Case cases[] = {
        {"product information, no pairs", Request(126996, 0), 15, {ProductInformationId}, {}},
        {"product information, interval 1000",
         Request(126996, 0, {}, 1000),
         15,
         {AcknowledgementId},
         Acknowledgement(126996, 0x10, {0})},
        {"product information, offset 5", Request(126996, 0, {}, 0xFFFFFFFF, 5), 15, {AcknowledgementId}, {}},
        {"product information, matching model", Request(126996, 1, Concat({{3}, model})), 15, {ProductInformationId}, {}},
        {"product information, other model",
         Request(126996, 1, Concat({{3}, ProductText("Other")})),
         15,
         {AcknowledgementId},
         Acknowledgement(126996, 0x00, {1, 0xF3})},
        // A text that matches after a pair out of range still gets 3.
        {"product information, wrong code then matching model",
         Request(126996, 2, Concat({{2, 0x34, 0x12, 3}, model})),
         15,
         {AcknowledgementId},
         Acknowledgement(126996, 0x00, {2, 0x33})},
        {"product information, unknown field stops the walk",
         Request(126996, 3, {9, 0, 1, 0x35, 0x08}),
         15,
         {AcknowledgementId},
         Acknowledgement(126996, 0x00, {3, 0x21, 0xF2})},
        {"product information, value past the message",
         Request(126996, 1, {1, 0x35}),
         15,
         {AcknowledgementId},
         Acknowledgement(126996, 0x00, {1, 0xF1})},
        {"PGN lists, no pairs", Request(126464, 0), 15, {PGNListId, PGNListId}, {}},
        {"PGN lists, receive list only", Request(126464, 1, {1, 1}), 15, {PGNListId}, {}},
        {"PGN lists, kind 2", Request(126464, 1, {1, 2}), 15, {AcknowledgementId}, Acknowledgement(126464, 0, {1, 0xF3})},
        {"configuration, matching manufacturer", Request(126998, 1, Concat({{3}, VarStr("Orvane Autopilot")})), 15,
         {ConfigurationId}, {}},
        {"configuration, other description",
         Request(126998, 1, Concat({{1}, VarStr("Bow")})),
         15,
         {AcknowledgementId},
         Acknowledgement(126998, 0, {1, 0xF3})},
        {"configuration, text with length byte 1",
         Request(126998, 2, {1, 0x01, 0x01, 2, 0x02, 0x01}),
         15,
         {AcknowledgementId},
         Acknowledgement(126998, 0, {2, 0x21})},
        {"address claim, other industry group",
         Request(60928, 1, {9, 3}),
         15,
         {AcknowledgementId},
         Acknowledgement(60928, 0, {1, 0xF3})},
        {"address claim, unique number and function",
         Request(60928, 2, {1, 0xD2, 0x04, 0x00, 5, 190}),
         15,
         {},
         {}},
        {"sent PGN without its own handler", Request(126208, 0), 15, {AcknowledgementId},
         Acknowledgement(126208, 0x02, {0})},
        {"sent PGN, interval 1000", Request(126208, 2, {}, 1000), 15, {AcknowledgementId},
         Acknowledgement(126208, 0x10, {2, 0x00})},
        {"broadcast, matching", Request(126996, 0), 0xff, {ProductInformationId}, {}},
        {"broadcast, PGN lists go to all", Request(126464, 0), 0xff, {PGNListToAllId, PGNListToAllId}, {}},
        {"broadcast, not matching", Request(126996, 1, Concat({{3}, ProductText("Other")})), 0xff, {}, {}},
        {"broadcast, PGN not sent", Request(127245, 0), 0xff, {}, {}},
        {"to another node", Request(127245, 0), 41, {}, {}},
        {"to 254", Request(127245, 0), 254, {}, {}},
        {"too short for its fields", {0, 0x0D, 0xF1, 0x01, 0xFF, 0xFF}, 15, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receive(c.request, c.destination);
        const std::vector<Sent> sent = TakeSent();
        ASSERT_EQ(sent.size(), c.ids.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].id, c.ids[i]);
        }
        if (!c.acknowledgement.empty()) {
            EXPECT_EQ(sent[0].data, c.acknowledgement);
        }
        if (c.ids.size() == 1 && c.ids[0] == PGNListId) {
            EXPECT_EQ(sent[0].data[0], 1) << "the receive list";
        }
        if (c.ids.size() == 2 && c.ids[0] == PGNListId) {
            EXPECT_EQ(sent[0].data[0], 0);
            EXPECT_EQ(sent[1].data[0], 1);
        }
        if (!c.ids.empty() && c.ids[0] == ProductInformationId) {
            EXPECT_EQ(sent[0].data.size(), 134u);
        }
        // A matching claim request goes out with the pending claim.
        clock.Advance(milliseconds(2));
        driver.ParseMessages();
        driver.sent.clear();
    }
}

// A matching claim request is answered by the claim only 2 ms later: nothing at 1 ms, the claim at
// 2.
TEST_F(N2kGroupFunctionTest, ClaimRequestMatchingIndustryGroup_ClaimsTwoMillisecondsLater)
{
    Receive(Request(60928, 1, {9, 4}));
    EXPECT_TRUE(driver.sent.empty());
    clock.Advance(milliseconds(1));
    driver.ParseMessages();
    EXPECT_TRUE(driver.sent.empty());
    clock.Advance(milliseconds(1));
    driver.ParseMessages();
    const std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, ClaimId);
}

// Only messages addressed to 15 are answered. Commands and read or write fields get one
// acknowledgement, while read replies (4), acknowledgements (2) and unknown code 7 get none.
// Read/write frames here carry unique id 7, selections 0 and a parameter count after the PGN, and
// that count is echoed in the acknowledgement.
TEST_F(N2kGroupFunctionTest, OtherFunctions_OfTheGenericHandler)
{
    struct Case {
        const char* name;
        Bytes message;
        unsigned char destination;
        Bytes acknowledgement;  // empty: no answer
    };
    const Case cases[] = {
        {"command for a PGN not sent", Command(127245, 1, {1, 5}), 15, Acknowledgement(127245, 0x11, {1, 0xF0})},
        {"command for a sent PGN", Command(126208, 0, {}), 15, Acknowledgement(126208, 0x10, {0})},
        {"broadcast command", Command(127245, 1, {1, 5}), 0xff, {}},
        {"read fields, PGN not sent", {3, 0x0D, 0xF1, 0x01, 7, 0, 2}, 15, Acknowledgement(127245, 0x01, {2, 0x00})},
        {"write fields, sent PGN", {5, 0x00, 0xED, 0x01, 7, 0, 1}, 15, Acknowledgement(126208, 0x06, {1, 0xF0})},
        {"read fields, broadcast", {3, 0x0D, 0xF1, 0x01, 7, 0, 1}, 0xff, {}},
        {"read fields reply", {4, 0x0D, 0xF1, 0x01, 7, 0, 1}, 15, {}},
        {"acknowledgement", Acknowledgement(127245, 0x01, {0}), 15, {}},
        {"unknown function code", {7, 0x0D, 0xF1, 0x01, 0, 0, 0}, 15, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receive(c.message, c.destination);
        const std::vector<Sent> sent = TakeSent();
        if (c.acknowledgement.empty()) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], (Sent{AcknowledgementId, c.acknowledgement}));
    }
}

// Parameter codes pack two to a byte, the first in the low nibble. An odd count fills the spare
// high nibble with F, so codes 0, 1, 2 give 0x10, 0xF2. Byte 4 holds the PGN code in its low
// nibble and the transmission code in its high one. Changing the PGN code turns 0x10 into 0x12,
// and changing the transmission code then gives 0x02.
TEST(N2kGroupFunctionCodecTest, AcknowledgementParameters_PackTwoToAByte)
{
    tN2kMsg msg;
    tN2kGroupFunctionHandler::SetStartAcknowledge(msg, 40, 126996, N2kgfPGNec_Acknowledge,
                                                  N2kgfTPec_TransmitIntervalOrPriorityNotSupported, 3);
    tN2kGroupFunctionHandler::AddAcknowledgeParameter(msg, 0, N2kgfpec_Acknowledge);
    tN2kGroupFunctionHandler::AddAcknowledgeParameter(msg, 1, N2kgfpec_InvalidRequestOrCommandParameterField);
    tN2kGroupFunctionHandler::AddAcknowledgeParameter(msg, 2, N2kgfpec_TemporarilyUnableToComply);
    EXPECT_EQ(msg.PGN, 126208u);
    EXPECT_EQ(msg.Priority, 3);
    EXPECT_EQ(msg.Destination, 40);
    EXPECT_EQ(Bytes(msg.Data, msg.Data + msg.DataLen), (Bytes{2, 0x14, 0xF0, 0x01, 0x10, 3, 0x10, 0xF2}));

    tN2kGroupFunctionHandler::ChangePNGErrorCode(msg, N2kgfPGNec_PGNTemporarilyNotAvailable);
    EXPECT_EQ(msg.Data[4], 0x12);
    tN2kGroupFunctionHandler::ChangeTransmissionOrPriorityErrorCode(msg, N2kgfTPec_Acknowledge);
    EXPECT_EQ(msg.Data[4], 0x02);
}

// Parse needs PGN 126208 and at least four bytes, the function code and the PGN. Three bytes or
// another PGN fail.
TEST(N2kGroupFunctionCodecTest, Parse_OnlyA126208WithCodeAndPgn)
{
    tN2kGroupFunctionCode code;
    unsigned long pgn;
    tN2kMsg msg = n2ktest::Message(126208, {1, 0x0D, 0xF1, 0x01});
    ASSERT_TRUE(tN2kGroupFunctionHandler::Parse(msg, code, pgn));
    EXPECT_EQ(code, N2kgfc_Command);
    EXPECT_EQ(pgn, 127245u);
    EXPECT_FALSE(tN2kGroupFunctionHandler::Parse(n2ktest::Message(126208, {1, 0x0D, 0xF1}), code, pgn));
    EXPECT_FALSE(tN2kGroupFunctionHandler::Parse(n2ktest::Message(126464, {1, 0x0D, 0xF1, 0x01}), code, pgn));

    // Read and write fields: a proprietary PGN carries the manufacturer first.
    uint16_t manufacturer;
    uint8_t group;
    uint8_t uniqueId;
    uint8_t selections;
    uint8_t parameters;
    // After code 3 and the PGN, bytes 0x89, 0x99 read as 0x9989. The low 11 bits give manufacturer
    // 0x189 and the top three bits give group 4, followed by unique id 7, selections 2 and
    // parameters 1. Parameters then start at byte 9 when marked proprietary, and at 7 otherwise (1
    // + 3 + 3).
    msg = n2ktest::Message(126208, {3, 0x00, 0xEF, 0x00, 0x89, 0x99, 7, 2, 1});
    ASSERT_TRUE(tN2kGroupFunctionHandler::ParseReadOrWriteParams(msg, true, manufacturer, group, uniqueId, selections,
                                                                  parameters));
    EXPECT_EQ(manufacturer, 0x189);
    EXPECT_EQ(group, 4);
    EXPECT_EQ(uniqueId, 7);
    EXPECT_EQ(selections, 2);
    EXPECT_EQ(parameters, 1);
    EXPECT_EQ(tN2kGroupFunctionHandler::StartParseReadOrWriteParameters(true), 9);
    EXPECT_EQ(tN2kGroupFunctionHandler::StartParseReadOrWriteParameters(false), 7);
}

// Each case builds its own clock and driver, so a NAME changed by one case cannot carry into the
// next. Pairs apply in order until the first that cannot be used: field 3 sets the lower instance
// (low three bits of NAME bits 32-39), field 4 the upper instance, field 8 bits 56-59. A changed
// NAME is claimed again 2 ms later; an unchanged one sends no claim.
TEST(N2kGroupFunctionCommandTest, CommandForInstances_AppliesOnlyThePairsBeforeAnUnknownField)
{
    struct Case {
        const char* name;
        Bytes command;
        Bytes acknowledgement;
        uint64_t name_;
        bool claims;
    };
    // Lower instance 5 and upper 2: instance byte 0x15.
    const uint64_t instances52 = (PilotName & ~0xFF00000000ULL) | (0x15ULL << 32);
    const Case cases[] = {
        {"lower 5, upper 2", Command(60928, 2, {3, 5, 4, 2}), Acknowledgement(60928, 0, {2, 0x00}), instances52, true},
        {"system instance", Command(60928, 1, {8, 9}), Acknowledgement(60928, 0, {1, 0xF0}),
         (PilotName & ~(0xFULL << 56)) | (9ULL << 56), true},
        {"unknown field first", Command(60928, 2, {11, 1, 3, 5}), Acknowledgement(60928, 0, {2, 0x21}), PilotName,
         false},
        {"lower 5, then an unknown field", Command(60928, 3, {3, 5, 7, 1, 4, 2}),
         Acknowledgement(60928, 0, {3, 0x10, 0xF2}), (PilotName & ~0x700000000ULL) | (5ULL << 32), true},
        {"value past the message", Command(60928, 1, {3}), Acknowledgement(60928, 0, {1, 0xF1}), PilotName, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ScopedFakeClock scopedClock(clock);
        N2kTestDriver driver;
        SetPilotIdentity(driver);
        OpenAndClaim(driver, clock);
        driver.sent.clear();
        driver.ReceiveAll(CanId(3, 126208, 40, 15), FastPacketFrames(c.command));
        driver.ParseAll();
        EXPECT_EQ(driver.GetDeviceName(), c.name_);
        size_t next;
        // The acknowledgement is checked as a whole joined packet, so its bytes must match
        // exactly, counts and padding nibbles included.
        EXPECT_EQ(n2ktest::SentFastPacket(driver.sent, 0, next), c.acknowledgement);
        EXPECT_EQ(driver.sent[0].id, AcknowledgementId);
        driver.sent.clear();

        clock.Advance(milliseconds(2));
        driver.ParseMessages();
        if (c.claims) {
            ASSERT_EQ(driver.sent.size(), 1u);
            EXPECT_EQ(driver.sent[0].id, ClaimId);
            // The claim payload is the NAME, least significant byte first.
            uint64_t claimed = 0;
            for (int i = 0; i < 8; ++i) {
                claimed |= static_cast<uint64_t>(driver.sent[0].data[i]) << (8 * i);
            }
            EXPECT_EQ(claimed, c.name_);
        } else {
            EXPECT_TRUE(driver.sent.empty());
        }
    }
}

// A command sent to all is neither acknowledged nor applied. The NAME and description 1 stay as
// set up, and no claim follows even after 10 ms.
TEST_F(N2kGroupFunctionTest, BroadcastCommand_GetsNoAnswerAndChangesNothing)
{
    Receive(Command(60928, 1, {3, 5}), 0xff);
    Receive(Command(126998, 1, Concat({{1}, VarStr("Bow")})), 0xff);
    clock.Advance(milliseconds(10));
    driver.ParseMessages();
    EXPECT_TRUE(driver.sent.empty());
    EXPECT_EQ(driver.GetDeviceName(), PilotName);
    char description[71];
    driver.GetInstallationDescription1(description, sizeof description);
    EXPECT_STREQ(description, "");
}

TEST_F(N2kGroupFunctionTest, CommandForDescriptions_SetsThemAndTheNextConfigurationCarriesThem)
{
    // Field 1 of 126998 sets installation description 1. A request for 126998 then returns three
    // strings: description 1, description 2 (empty) and the manufacturer text.
    Receive(Command(126998, 1, Concat({{1}, VarStr("Port locker")})));
    std::vector<Sent> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Sent{AcknowledgementId, Acknowledgement(126998, 0x10, {1, 0xF0})}));

    // Request from 40 to 15 at priority 6, with the PGN in its three-byte form.
    driver.Receive(CanId(6, 59904, 40, 15), Pgn(126998));
    driver.ParseAll();
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, ConfigurationId);
    EXPECT_EQ(sent[0].data, Concat({VarStr("Port locker"), VarStr(""), VarStr("Orvane Autopilot")}));

    // 90 characters keep 70; a second pair whose text fails sets nothing.
    const std::string text90(90, 'd');
    Receive(Command(126998, 3, Concat({{2}, VarStr(text90), {1, 0x01, 0x01}, {2}, VarStr("late")})));
    sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    // The acknowledgement shows the first pair applied and the second failed; the walk stops
    // there, so the third pair's "late" is never set.
    EXPECT_EQ(sent[0].data, Acknowledgement(126998, 0x10, {3, 0x10, 0xF2}));
    char description[100];
    driver.GetInstallationDescription1(description, sizeof description);
    EXPECT_STREQ(description, "Port locker") << "a text that fails to read never empties a description";
    driver.GetInstallationDescription2(description, sizeof description);
    EXPECT_EQ(std::string(description), text90.substr(0, 70));
}

// The owner's teardown removes the chain: nothing answers from then on, and
// the handlers are gone (the sanitizer build sees a leak otherwise).
TEST_F(N2kGroupFunctionTest, RemovedHandlers_AnswerNothing)
{
    // Registered for 127245, this handler counts requests and returns true as handled, so no
    // acknowledgement follows.
    class CountingHandler : public tN2kGroupFunctionHandler {
    public:
        CountingHandler(tNMEA2000* stack, int& count) : tN2kGroupFunctionHandler(stack, 127245), m_count(count) {}
        bool HandleRequest(const tN2kMsg&, uint32_t, uint16_t, uint8_t, int) override
        {
            ++m_count;
            return true;
        }

    private:
        int& m_count;
    };
    int count = 0;
    // The reference to count is used only while the handler is in the chain, which ends at
    // RemoveGroupFunctionHandlers below.
    driver.AddGroupFunctionHandler(new CountingHandler(&driver, count));
    Receive(Request(127245, 0));
    EXPECT_EQ(count, 1) << "a PGN's own handler goes before the generic one";
    EXPECT_TRUE(TakeSent().empty());

    // After removal even 126996, which the generic handler answered before, draws nothing.
    driver.RemoveGroupFunctionHandlers();
    Receive(Request(127245, 0));
    Receive(Request(126996, 0));
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(TakeSent().empty());
}
}  // namespace
