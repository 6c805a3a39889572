/*
 * Checks the board request handler through RequestRig. A type 'R' packet from a board is answered
 * with baud-rate text or drive-unit settings and may record the board as a requester, and later
 * baud-rate or drive-unit reloads reach only recorded boards. The static helpers that build the
 * baud-rate text and the drive-unit packet are also called directly. These calls pin the port each
 * board reads, which rates are refused, and how voltages become hundredths. Logged errors are read
 * back through CapturedLog.
 */
#include "boards/RequestHandler.h"
#include "core/OutsideLog.h"

#include "RequestRig.h"
#include "support/CapturedLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using Requesters = RequestHandler::Requesters;

eSenderId S(unsigned sender)
{
    return static_cast<eSenderId>(sender);
}
eSenderInstance I(unsigned instance)
{
    return static_cast<eSenderInstance>(instance);
}

// A text service packet from the pilot to `sender`/`instance`.
void ExpectText(const DecodedPacket& packet, unsigned sender, unsigned instance, const std::string& text,
                unsigned bitField = 0)
{
    EXPECT_EQ(packet.header.LinkLetter(), 'A');
    EXPECT_EQ(packet.header.Version(), 2);
    EXPECT_EQ(packet.header.Sender(), eSenderPilot);
    EXPECT_EQ(packet.header.Instance(), 0);
    EXPECT_EQ(packet.header.MessageType(), 'S');
    // Text packets carry bit field 0 by default. The drive-unit settings packets use 0x31, which
    // the drive tests check instead.
    EXPECT_EQ(packet.header.BitField(), bitField);
    EXPECT_EQ(packet.header.Recipient(), sender);
    EXPECT_EQ(packet.header.RecipientInstance(), instance);
    // One raw data item, even when empty.
    EXPECT_EQ(packet.header.FieldCount(), 1);
    EXPECT_EQ(packet.header.PayloadLength(), text.size());
    EXPECT_EQ(packet.payload, text);
}

TEST(RequestHandlerTest, Request_AnsweredAndRecordedBySender)
{
    // answered says whether a packet goes out at once, and recorded says whether the board then
    // appears in GetRequesters. Senders 0 and 31 are recorded but unanswered, and sender 12 is
    // answered with empty text.
    struct Case {
        unsigned sender, instance;
        std::map<int, std::string> rates;
        bool answered;
        std::string text;
        bool recorded;
    } cases[] = {
        {30, 0, {}, true, "<MF=1>", true},
        {30, 2, {{1, "4800"}, {3, "38400"}, {5, "9600"}}, true, "<BR1=4800><BR3=38400><MF=1>", true},
        {12, 0, {{1, "4800"}}, true, "", true},
        {12, 7, {}, true, "", true},
        {0, 0, {{1, "4800"}}, false, "", true},
        {31, 0, {{1, "4800"}}, false, "", true},
        // Boards that hear their rates only once their status has been seen.
        {14, 0, {{1, "4800"}}, false, "", false},
        {1, 1, {{5, "4800"}}, false, "", false},
        {2, 0, {{8, "4800"}}, false, "", false},
        {5, 0, {}, false, "", false},
        {32, 0, {}, false, "", false},
    };
    // A fresh rig for each case, so no requester or sent packet from an earlier case leaks in.
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.sender) + "/" + std::to_string(c.instance);
        RequestRig rig;
        rig.baudRates.Set(c.rates);
        // For 30/2 with ports 1, 3 and 5 set, the answer holds only ports 1 and 3, since port 5 is
        // read by sender 1 instance 1. A first answer ends in <MF=1>.
        rig.Request(c.sender, c.instance);

        const std::vector<DecodedPacket> sent = rig.Sent();
        // An ASSERT ends the whole test on a wrong count, so sent[0] is never read when nothing
        // was sent.
        ASSERT_THAT(sent, SizeIs(c.answered ? 1 : 0)) << label;
        if (c.answered) {
            ExpectText(sent[0], c.sender, c.instance, c.text);
        }
        const Requesters want =
            c.recorded ? Requesters{{S(c.sender), {I(c.instance)}}} : Requesters{};
        EXPECT_EQ(rig.handler.GetRequesters(), want) << label;
    }
}

TEST(RequestHandlerTest, BaudRateReload_GoesToEveryBoardHeardWithItsOwnPorts)
{
    RequestRig rig;
    const std::map<int, std::string> rates{{1, "4800"}, {2, "9600"}, {5, "4800"}, {11, "38400"}};
    rig.Request(14, 0);  // ignored: not recorded
    // Sender 14 is recorded only once its status is seen, so this reload reaches nobody.
    rig.handler.UpdateBaudRates(rates);
    EXPECT_THAT(rig.Sent(), IsEmpty());

    // A 'W' status packet records the board. Here 1/1 reads port 5, 2/3 reads port 11, and 14
    // reads ports 1 and 2.
    rig.Status(14, 0);
    rig.Status(1, 1);
    rig.Status(2, 3);
    rig.Status(24, 0);  // no baud-rate text for the drive unit
    rig.Request(12, 0);
    rig.Request(30, 0);
    const std::size_t answers = rig.Sent().size();  // the answers to 12 and 30
    ASSERT_EQ(answers, 2u);

    // Of the six recorded boards, 12 and 24 would get empty text, so they get no packet and four
    // packets follow the two answers.
    rig.handler.UpdateBaudRates(rates);
    std::vector<DecodedPacket> sent = rig.Sent();
    ASSERT_THAT(sent, SizeIs(answers + 4));
    // Ascending sender, then instance; no "<MF=1>" on a reload.
    ExpectText(sent[answers + 0], 1, 1, "<BR5=4800>");
    ExpectText(sent[answers + 1], 2, 3, "<BR11=38400>");
    ExpectText(sent[answers + 2], 14, 0, "<BR1=4800><BR2=9600>");
    ExpectText(sent[answers + 3], 30, 0, "<BR1=4800><BR2=9600>");

    // Port 5 gone: the speed board gets nothing.
    rig.handler.UpdateBaudRates({{11, "4800"}});
    // Only 2/3 still has a port set. Boards whose text is now empty get no packet, so exactly one
    // packet is added.
    sent = rig.Sent();
    ASSERT_THAT(sent, SizeIs(answers + 5));
    ExpectText(sent.back(), 2, 3, "<BR11=4800>");
}

TEST(RequestHandlerTest, BaudRateText_PortsOfEachBoardAndOnlyDigitRates)
{
    // Sender 1 instance i reads port i + 4 and sender 2 instance i reads port i + 8, so 2/255
    // reads port 263. Senders 30 and 14 read ports 1, 2 and 3 here. Only rates of one to seven
    // digits pass.
    const std::map<int, std::string> rates{{1, "4800"},   {2, "4800><MF=0"}, {3, "1234567"}, {4, "12345678"},
                                           {5, "9600"},   {6, ""},           {7, "-4800"},   {8, "48 00"},
                                           {9, "115200"}, {259, "4800"}, {263, "38400"}};
    struct Case {
        unsigned sender, instance;
        std::string text;
        bool errorLine;
    } cases[] = {
        {30, 0, "<BR1=4800><BR3=1234567>", true},  // port 2 would inject a command
        {14, 3, "<BR1=4800><BR3=1234567>", true},
        {1, 0, "", true},         // port 4: eight digits
        {1, 1, "<BR5=9600>", false},
        {1, 2, "", true},         // port 6: empty
        {1, 3, "", true},         // port 7: a sign
        {1, 255, "<BR259=4800>", false},
        {2, 0, "", true},         // port 8: a space
        {2, 1, "<BR9=115200>", false},
        {2, 255, "<BR263=38400>", false},
        {2, 4, "", false},        // port 12 not set
        {12, 0, "", false},
        {24, 0, "", false},
        {32, 0, "", false},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        EXPECT_EQ(RequestHandler::GetBaudRateConfigString(S(c.sender), I(c.instance), rates), c.text)
            << c.sender << "/" << c.instance;
        const std::string lines = log.Take();
        // The Error line appears exactly when a port the board reads holds a refused rate. An
        // unset port, such as port 12 for 2/4, is silent.
        EXPECT_EQ(lines.find(" Error: Invalid baud rate") != std::string::npos, c.errorLine)
            << c.sender << "/" << c.instance << ": " << lines;
        // The refused value is never echoed, so the injected <MF=0> cannot reach the log.
        EXPECT_THAT(lines, Not(HasSubstr("MF=0")));
    }
}

TEST(RequestHandlerTest, DriveUnitRequest_SettingsAsFieldsForInstancesWithARecord)
{
    RequestRig rig;
    rig.SetCommissioning("2", "9.5", "7.25", "3");
    rig.driveUnit.LoadConfig();  // no drive unit has asked yet
    EXPECT_THAT(rig.Sent(), IsEmpty());

    rig.Request(24, 0);
    rig.Request(24, 1);  // no record for instance 1: no answer
    const std::vector<DecodedPacket> sent = rig.Sent();
    ASSERT_THAT(sent, SizeIs(1));
    const DecodedPacket& packet = sent[0];
    EXPECT_EQ(packet.header.LinkLetter(), 'A');
    EXPECT_EQ(packet.header.Sender(), eSenderPilot);
    EXPECT_EQ(packet.header.MessageType(), 'S');
    EXPECT_EQ(packet.header.BitField(), 0x31);
    EXPECT_EQ(packet.header.Recipient(), 24);
    EXPECT_EQ(packet.header.RecipientInstance(), 0);
    // The settings go out as four numeric fields in this identifier order, not as text. "9.5" and
    // "7.25" become 950 and 725 hundredths, while the clutch mode and drive type stay whole.
    EXPECT_THAT(packet.Identifiers(), ElementsAre(0x1B10, 0x1B11, 0x1B12, 0x1B0F));
    EXPECT_THAT((std::vector<int64_t>{packet.Value(0x1B10), packet.Value(0x1B11), packet.Value(0x1B12),
                                      packet.Value(0x1B0F)}),
                ElementsAre(2, 950, 725, 3));
    EXPECT_THAT((std::vector<unsigned>{packet.fields[0].type, packet.fields[1].type, packet.fields[2].type,
                                       packet.fields[3].type}),
                ElementsAre(0x40u, 0x42u, 0x42u, 0x40u));
    // Instance 1 is recorded even though it had no record to be answered with.
    EXPECT_EQ(rig.handler.GetRequesters(), (Requesters{{eSenderDriveUnit, {I(0), I(1)}}}));
}

TEST(RequestHandlerTest, DriveUnitVoltages_HundredthsRoundedOrNoPacket)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Voltages are scaled to hundredths and rounded half away from zero, so 0.125 gives 12.5 and
    // then 13. NaN, infinities and 1e300 are refused. 21474836.48 gives 2147483648 and
    // -21474836.49 gives -2147483649, and both are refused too.
    struct Case {
        double clutch, hold;
        bool sent;
        int64_t clutchHundredths, holdHundredths;
        std::string key;  // named in the Error line when not sent
    } cases[] = {
        {9.5, 7.25, true, 950, 725, ""},
        {0.125, -0.125, true, 13, -13, ""},  // half away from zero
        {0.0, 1e7, true, 0, 1000000000, ""},
        {nan, 12.0, false, 0, 0, "clutchvoltage"},
        {12.0, nan, false, 0, 0, "holdvoltage"},
        {inf, 12.0, false, 0, 0, "clutchvoltage"},
        {12.0, -inf, false, 0, 0, "holdvoltage"},
        {1e300, 12.0, false, 0, 0, "clutchvoltage"},
        {12.0, 21474836.48, false, 0, 0, "holdvoltage"},  // 2^31 hundredths
        {-21474836.49, 12.0, false, 0, 0, "clutchvoltage"},
    };
    for (const Case& c : cases) {
        DriveUnitConfigurationMap units;
        units[I(3)] = DriveUnitConfiguration{1, c.clutch, c.hold, 2};
        CapturedLog log;
        OVProtocolBuffer packet;
        const bool built = RequestHandler::GetDriveUnitConfig(eSenderDriveUnit, I(3), units, packet);
        const std::string lines = log.Take();
        ASSERT_EQ(built, c.sent) << c.clutch << " " << c.hold;
        if (c.sent) {
            const DecodedPacket decoded =
                DecodedPacket::From(std::vector<uint8_t>(packet.m_bytes, packet.m_bytes + packet.m_byteCount));
            EXPECT_TRUE(decoded.checkBytesMatch);
            EXPECT_EQ(decoded.Value(0x1B11), c.clutchHundredths);
            EXPECT_EQ(decoded.Value(0x1B12), c.holdHundredths);
            EXPECT_EQ(decoded.header.RecipientInstance(), 3);
            EXPECT_THAT(lines, Not(HasSubstr("Error")));
        } else {
            EXPECT_THAT(lines, HasSubstr(" Error: Drive unit 3: invalid " + c.key)) << lines;
        }
    }
    // There is no record for instance 4, so nothing is built even though the map is not empty.
    OVProtocolBuffer packet;
    EXPECT_FALSE(RequestHandler::GetDriveUnitConfig(eSenderDriveUnit, I(4), {{I(3), DriveUnitConfiguration{}}},
                                                    packet));
}

TEST(RequestHandlerTest, DriveUnitReload_OnePacketPerRecordedInstanceWithARecord)
{
    RequestRig rig;
    // Drive units 0 and 3 are recorded through their status. Boards 30 and 1 are recorded too but
    // never get a drive packet.
    rig.Status(24, 0);
    rig.Status(24, 3);
    rig.Request(30, 0);
    rig.Status(1, 0);
    const std::size_t before = rig.Sent().size();

    // Through the drive unit's own load: only instance 0 has a record.
    rig.SetCommissioning("1", "12.5", "6", "0");
    // After the load only instance 0 has a record, so one packet goes out, with "12.5" and "6" as
    // 1250 and 600 hundredths.
    rig.driveUnit.LoadConfig();
    std::vector<DecodedPacket> sent = rig.Sent();
    ASSERT_THAT(sent, SizeIs(before + 1));
    EXPECT_EQ(sent.back().header.Recipient(), 24);
    EXPECT_EQ(sent.back().header.RecipientInstance(), 0);
    EXPECT_EQ(sent.back().Value(0x1B11), 1250);
    EXPECT_EQ(sent.back().Value(0x1B12), 600);

    // A map with records for 3 and 5 (5 never asked), and a bad one for 0.
    DriveUnitConfigurationMap units;
    units[I(0)] = DriveUnitConfiguration{1, std::nan(""), 12.0, 0};
    units[I(3)] = DriveUnitConfiguration{4, 24.0, 13.5, 2};
    units[I(5)] = DriveUnitConfiguration{};
    CapturedLog log;
    // Instance 0 fails on its NaN clutch voltage and is logged, instance 3 is sent, and instance 5
    // has a record but never asked. So exactly one packet is added.
    rig.handler.UpdateDriveUnit(units);
    EXPECT_THAT(log.Take(), HasSubstr(" Error: Drive unit 0: invalid clutchvoltage"));
    sent = rig.Sent();
    ASSERT_THAT(sent, SizeIs(before + 2));
    EXPECT_EQ(sent.back().header.RecipientInstance(), 3);
    EXPECT_EQ(sent.back().header.BitField(), 0x31);
    EXPECT_THAT((std::vector<int64_t>{sent.back().Value(0x1B10), sent.back().Value(0x1B11),
                                      sent.back().Value(0x1B12), sent.back().Value(0x1B0F)}),
                ElementsAre(4, 2400, 1350, 2));
}

TEST(RequestHandlerTest, DriveUnitSetting_WithoutIntegerHundredthsInTheStoreSendsNothing)
{
    // The store's number parser takes all of these; none has an int form.
    for (const char* bad : {"nan", "inf", "-inf", "1e300"}) {
        // Each case's line must be written, not held back by the burst the
        // cases before it (and the earlier tests of this program) used.
        OutsideLog::Reset();
        RequestRig rig;
        rig.SetCommissioning("1", "12", bad, "0");
        // The log is captured only from the request on, so the Error line checked is the one
        // written when the answer is built.
        rig.driveUnit.LoadConfig();
        CapturedLog log;
        rig.Request(24, 0);
        EXPECT_THAT(log.Take(), HasSubstr(" Error: Drive unit 0: invalid holdvoltage")) << bad;
        EXPECT_THAT(rig.Sent(), IsEmpty()) << bad;
    }
}

TEST(RequestHandlerTest, SenderThatCannotBeOpened_LosesTheAnswerOnly)
{
    RequestRig rig;
    // With sender creation failing as EMFILE, the requests below are still recorded, but nothing
    // is sent.
    rig.senders.Fail(EMFILE);
    {
        CapturedLog log;
        rig.Request(30, 0);
        rig.Request(24, 0);
    }
    EXPECT_THAT(rig.senders.Packets(), IsEmpty());
    EXPECT_EQ(rig.handler.GetRequesters(), (Requesters{{eSenderDriveUnit, {I(0)}}, {eSenderInterfaceBoard, {I(0)}}}));

    rig.senders.Fail(0);
    // Once senders open again, the recorded interface board gets port 1, and the drive unit gets
    // no text.
    rig.handler.UpdateBaudRates({{1, "4800"}});
    ASSERT_THAT(rig.Sent(), SizeIs(1));
    ExpectText(rig.Sent()[0], 30, 0, "<BR1=4800>");
}

TEST(RequestHandlerTest, RequestMessage_TextPacketOfTypeR)
{
    RequestRig rig;
    // Unlike the answers, this goes out as type 'R' with the caller's text.
    rig.handler.SendRequestMessage(eSenderInterfaceBoard, I(1), "<X>", eBitFieldNone);
    const std::vector<DecodedPacket> sent = rig.Sent();
    ASSERT_THAT(sent, SizeIs(1));
    EXPECT_EQ(sent[0].header.MessageType(), 'R');
    EXPECT_EQ(sent[0].header.RecipientInstance(), 1);
    EXPECT_EQ(sent[0].payload, "<X>");
}

}  // namespace
