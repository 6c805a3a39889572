/*
 * Drives a FastnetHandler with raw Fastnet frames wrapped as data items on a SensorRig bus, then
 * checks what it publishes, logs and sends back. The first fixture pairs the handler with
 * recording sender and logger fakes, so tests see published items, logged frames and the names of
 * sender calls. The second fixture uses the real sender implementation over recording packet
 * senders, so tests compare the exact bytes put on the wire. Both fixtures share one order of
 * events: a frame is delivered, the handler decodes it against the autopilot, store and bearing
 * mode, then it publishes, acknowledges or replies.
 */
#include "fastnet/FastnetHandler.h"

#include "core/ConfigNames.h"
#include "fastnet/FastnetCompiler.h"
#include "fastnet/FastnetMenus.h"
#include "fastnet/FastnetSenderImplementation.h"
#include "fastnet/FastnetUtils.h"
#include "fastnet/ISendSystemBearingMode.h"
#include "sensors/FastnetWindSource.h"
#include "sensors/HeadingSource.h"
#include "support/CapturedLog.h"
#include "support/FastnetFrameText.h"
#include "support/RecordingFastnetLogger.h"
#include "support/RecordingFastnetSender.h"
#include "support/RecordingSenderFactory.h"
#include "support/ScopedBearings.h"
#include "support/SentFastnetFrames.h"
#include "support/SensorRig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// A frame from hexadecimal text; "cs" stands for the header checksum.
FastnetFrame Frame(const std::string& hex, const std::string& text = std::string())
{
    // Tokens split on whitespace; each is read as hex except the placeholder "cs", which becomes a
    // zero byte in the header checksum's place, byte 4.
    std::istringstream tokens(hex);
    FastnetFrame frame;
    bool checksum = false;
    for (std::string token; tokens >> token;) {
        checksum = checksum || token == "cs";
        // A token other than "cs" that is not hex makes std::stoul throw, so every spec string in
        // these tests must be clean hex.
        frame.push_back(token == "cs" ? 0 : static_cast<unsigned char>(std::stoul(token, nullptr, 16)));
    }
    frame.insert(frame.end(), text.begin(), text.end());
    // The checksum is computed after the text is appended, because it is taken over the header
    // bytes of the finished frame.
    if (checksum) {
        frame[4] = FastnetUtils::CalculateHeaderChecksum(frame);
    }
    return frame;
}

// A position frame from node 1 whose length byte counts "GP" and the text.
FastnetFrame Position(const std::string& text)
{
    // "GP" followed by the position text forms the body, so for "5130.500N00007.500W" the body is
    // 2 + 19 = 21 bytes.
    FastnetFrame frame = Frame("FF 01 00 03 00", "GP" + text);
    // The length byte counts everything after the five header bytes, so a 26-byte frame gets 21,
    // then the checksum is redone over the changed header.
    frame[2] = static_cast<unsigned char>(frame.size() - 5);
    frame[4] = FastnetUtils::CalculateHeaderChecksum(frame);
    return frame;
}

// A remote-control command to the pilot: [seq][sub][0][value high][value low].
FastnetFrame Command(int source, int command, int sequence, int subcommand, int value)
{
    // Ten bytes with a body length of 5; the value is split big-endian, so 0x0102 becomes bytes
    // 0x01, 0x02, and a negative value keeps its two's-complement low 16 bits.
    FastnetFrame frame = {0x12,
                          static_cast<unsigned char>(source),
                          0x05,
                          static_cast<unsigned char>(command),
                          0,
                          static_cast<unsigned char>(sequence),
                          static_cast<unsigned char>(subcommand),
                          0x00,
                          static_cast<unsigned char>((value >> 8) & 0xFF),
                          static_cast<unsigned char>(value & 0xFF)};
    frame[4] = FastnetUtils::CalculateHeaderChecksum(frame);
    return frame;
}

// What one published element says, for comparison.
struct Value {
    unsigned field;
    double value;
};
bool operator==(const Value& a, const Value& b)
{
    // Values are compared with a 1e-6 tolerance, so decoded fractions such as 51.5083333333 match
    // without exact floating-point equality.
    return a.field == b.field && std::fabs(a.value - b.value) < 1e-6;
}
std::ostream& operator<<(std::ostream& out, const Value& v)
{
    return out << std::hex << "0x" << v.field << std::dec << "=" << v.value;
}

std::vector<Value> Values(const DataItem& item)
{
    std::vector<Value> values;
    for (const auto& element : item.m_elements) {
        const unsigned field = element->m_fieldId;
        // These four fields are read through GetIntegerData and every other field through
        // GetFloatData, so expected values for them are whole numbers or characters such as 'N'.
        const bool integer = field == 0x0112 || field == 0x0113 || field == 0x1A51 || field == 0x1A1C;
        values.push_back({field, integer ? element->GetIntegerData() : element->GetFloatData()});
    }
    return values;
}

class FastnetHandlerTest : public testing::Test {
protected:
    FastnetHandlerTest()
    {
        // Starting in Compass and then clearing the bus keeps the mode announcement from this
        // setup out of every test's checks.
        rig.autopilot.ChangeMode(ePilotModeCompass);
        rig.bus.Clear();
    }

    void Receive(const FastnetFrame& frame, eSenderId from = eSenderInterfaceBoard)
    {
        // Frames arrive as a single raw element on the Fastnet link, from the interface board
        // unless a test passes another sender.
        DataItem item(from, static_cast<eSenderInstance>(0), eLinkFastnet, nullptr, eConfigNone);
        item.AddRawDataElement(frame, true);
        rig.bus.Deliver(item);
    }
    // Published items from one sender, in order.
    std::vector<DataItem> ItemsFrom(eSenderId sender)
    {
        std::vector<DataItem> found;
        // Items are moved out of the bus's list as they match, so each call hands over the items
        // it selected.
        for (DataItem& item : rig.bus.Items()) {
            if (item.m_senderId == sender) {
                found.push_back(std::move(item));
            }
        }
        return found;
    }
    std::vector<DataItem> Received() { return ItemsFrom(eSenderFastnet); }
    // Pilot commands are picked out by sender 152, which these tests expect to carry address
    // 0x9800.
    std::vector<DataItem> PilotCommands() { return ItemsFrom(static_cast<eSenderId>(152)); }
    // The modes the pilot announced, in order.
    std::vector<int> Modes() { return rig.bus.IntegerValues(0x1A50); }
    bool Engaged()
    {
        // Only the last reported value of field 0x1A14 counts, so a later disengage overrides an
        // earlier engage.
        const auto states = rig.bus.IntegerValues(0x1A14);
        return !states.empty() && states.back() != 0;
    }

    SensorRig rig;
    RecordingFastnetSender sender;
    RecordingFastnetLogger log;
    FastnetMenus menus{&rig.config};
    FastnetHandler handler{&rig.autopilot, &rig.store, &rig.alarms, &log, &menus, &sender, &rig.bus};
};

TEST_F(FastnetHandlerTest, KeepAlivePublishesTheDisplayHeartbeatFromSenderElevenInstanceZero)
{
    // A five-byte frame with an empty body and command 0x0E is enough to give one item carrying
    // field 0x1A51 = 1 with ageing set.
    Receive(Frame("FF 20 00 0E D3"));

    const auto items = Received();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].SenderAddress(), 0x0B00);
    EXPECT_EQ(items[0].m_linkId, eLinkGeneral);
    EXPECT_EQ(items[0].m_configId, eConfigNone);
    EXPECT_THAT(Values(items[0]), ElementsAre(Value{0x1A51, 1}));
    EXPECT_TRUE(items[0].m_elements[0]->m_ages);
    EXPECT_EQ(log.Frames().size(), 1u);
}

TEST_F(FastnetHandlerTest, ShortFramesAndBadHeaderChecksumsAreDroppedButLogged)
{
    // Four bytes, a checksum off by one (D4 where D3 is right), an empty frame, and a command
    // frame whose checksum byte F7 differs from the F6 that the engage test uses.
    for (const FastnetFrame& frame : {Frame("FF 20 00 0E"), Frame("FF 20 00 0E D4"), Frame(""),
                                      Frame("12 20 05 D3 F7 07 B5 00 00 01")}) {
        Receive(frame);
    }
    EXPECT_THAT(Received(), IsEmpty());
    EXPECT_THAT(sender.Calls(), IsEmpty());
    EXPECT_FALSE(Engaged());
    // Rejected frames are still logged, one entry each.
    EXPECT_EQ(log.Frames().size(), 4u);
}

TEST_F(FastnetHandlerTest, EachDataRecordTravelsInAnItemOfItsOwnWithTheNodeAsInstance)
{
    // The body is 12 bytes, three four-byte records, and each record gives its own item, even the
    // middle one, which decodes to no elements.
    Receive(Frame("FF 07 0C 01 cs 41 61 00 41 99 01 12 34 55 81 02 58"));

    const auto items = Received();
    ASSERT_EQ(items.size(), 3u);
    for (const DataItem& item : items) {
        EXPECT_EQ(item.SenderAddress(), 0x0B07);
        EXPECT_EQ(item.m_linkId, eLinkGeneral);
    }
    EXPECT_THAT(Values(items[0]), ElementsAre(Value{0x0202, 6.5}));
    EXPECT_THAT(Values(items[1]), IsEmpty());
    EXPECT_THAT(Values(items[2]), ElementsAre(Value{0x1320, 6.0}));
}

TEST_F(FastnetHandlerTest, DataAndPositionFromNodeFFPublishNothing)
{
    // Published under instance 0xFF they would answer a read of any node.
    FastnetFrame position = Position("5130.500N00007.500W");
    // The sender byte is changed after the length byte was set, so only the header checksum has to
    // be redone.
    position[1] = 0xFF;
    position[4] = FastnetUtils::CalculateHeaderChecksum(position);
    Receive(Frame("FF FF 0C 01 cs 41 61 00 41 99 01 12 34 55 81 02 58"));
    Receive(position);
    EXPECT_THAT(Received(), IsEmpty());
    EXPECT_EQ(log.Frames().size(), 2u);

    // Node 0xFE is still a node.
    position[1] = 0xFE;
    position[4] = FastnetUtils::CalculateHeaderChecksum(position);
    // A four-byte body holds just the first record, so node 0xFE gives one data item and then one
    // position item with four elements.
    Receive(Frame("FF FE 04 01 cs 41 61 00 41"));
    Receive(position);
    const auto items = Received();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].SenderAddress(), 0x0BFE);
    EXPECT_THAT(Values(items[0]), ElementsAre(Value{0x0202, 6.5}));
    EXPECT_EQ(items[1].SenderAddress(), 0x0BFE);
    EXPECT_EQ(Values(items[1]).size(), 4u);
}

TEST_F(FastnetHandlerTest, BoatSpeedFromNodeOne)
{
    // The checksum is written out as FB here instead of computed, so this frame also confirms the
    // checksum routine's result for node 1.
    Receive(Frame("FF 01 04 01 FB 41 61 00 41"));

    const auto items = Received();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].SenderAddress(), 0x0B01);
    EXPECT_THAT(Values(items[0]), ElementsAre(Value{0x0202, 6.5}));
}

TEST_F(FastnetHandlerTest, RecordsAreReadOnlyWithinTheFrameAndTheBody)
{
    struct Case {
        const char* frame;
        std::size_t items;
    } cases[] = {
        {"FF 07 08 01 cs 41 61 00 41 55 81 02", 1},           // second value cut by the frame's end
        {"FF 07 04 01 cs 41 61 00 41 55 81 02 58", 1},        // second record beyond the body
        {"FF 07 07 01 cs 41 61 00 41 55 81 02 58", 1},        // second value ends past byte L+4
        {"FF 07 01 01 cs 41 61 00 41", 0},                    // body shorter than a record head
        {"FF 07 15 01 cs 41", 0},                             // six bytes claiming 21
        {"FF 07 0A 01 cs 4A 0A 00 00 40 00 41 61 00 41", 2},  // a four-byte value, then a two-byte one
    };
    // The bus is cleared before each case so that Received counts only the items from that case's
    // frame.
    for (const Case& c : cases) {
        rig.bus.Clear();
        Receive(Frame(c.frame));
        EXPECT_EQ(Received().size(), c.items) << c.frame;
    }
}

TEST_F(FastnetHandlerTest, HeadingRecordGivesTrueAndMagneticInTheSystemBearingModesOrder)
{
    {
        // ScopedBearings holds a bearing mode and a value for the rest of the block; here mode 0
        // and 5.0.
        ScopedBearings bearings(0, 5.0);
        // The record's third and fourth bytes are 00 00 here and 12 34 below, yet both give 90, so
        // only the final two bytes set the bearing.
        Receive(Frame("FF 07 06 01 cs 4A 0A 00 00 40 00"));
    }
    {
        ScopedBearings bearings(1, 5.0);
        Receive(Frame("FF 07 06 01 cs 4A 0A 12 34 40 00"));
    }
    Receive(Frame("FF 07 04 01 cs 4A 08 00 5A"));  // another format adds nothing

    const auto items = Received();
    ASSERT_EQ(items.size(), 3u);
    // In mode 0 the decoded 90 goes to 0x0500 and 0x0501 gets 90 - 5 = 85; in mode 1 the roles
    // swap and 0x0500 gets 90 + 5 = 95.
    EXPECT_THAT(Values(items[0]), ElementsAre(Value{0x0500, 90.0}, Value{0x0501, 85.0}));
    EXPECT_THAT(Values(items[1]), ElementsAre(Value{0x0501, 90.0}, Value{0x0500, 95.0}));
    EXPECT_THAT(Values(items[2]), IsEmpty());
}

TEST_F(FastnetHandlerTest, WindRecordsDecodeTheirValues)
{
    struct Case {
        const char* record;  // channel, format, value
        std::vector<Value> expected;
    } cases[] = {
        {"52 05 80 00 00 00", {{0x1302, 180.0}}},
        {"52 05 80 01 00 00", {{0x1302, 180.0 / 32768.0 * 32769.0 - 360.0}}},
        {"52 05 40 00 00 00", {{0x1302, 90.0}}},
        {"4E 04 FF FF FF FF", {{0x1300, 655.35}}},  // 2^32 - 1 decoded
        {"4E 54 FF FF FF FF", {{0x1300, 65.53}}},
        {"4E 05 03 E8 00 00", {{0x1300, 10.0}}},
        {"4E 02 12 34", {}},  // unknown format: nothing, the item still goes
        {"52 02 12 34", {}},
        {"59 01 01 0E", {{0x1322, -90.0}}},
        {"59 81 FF 9C", {{0x1322, -1.0}}},
        {"6E 01 7E 90", {{0x1325, 180.0}}},
    };
    for (const Case& c : cases) {
        rig.bus.Clear();
        const FastnetFrame record = Frame(c.record);
        // A header with a zero length is built first, then the record is appended, so the length
        // byte can be set to the record's own size, four or six bytes.
        FastnetFrame frame = Frame("FF 09 00 01 00");
        frame.insert(frame.end(), record.begin(), record.end());
        frame[2] = static_cast<unsigned char>(record.size());
        frame[4] = FastnetUtils::CalculateHeaderChecksum(frame);
        Receive(frame);
        const auto items = Received();
        ASSERT_EQ(items.size(), 1u) << c.record;
        EXPECT_EQ(items[0].SenderAddress(), 0x0B09);
        EXPECT_EQ(Values(items[0]), c.expected) << c.record;
    }
}

TEST_F(FastnetHandlerTest, PositionTextGivesLatitudeLongitudeAndHemispheres)
{
    struct Case {
        std::string text;
        std::vector<Value> expected;
    } cases[] = {
        {"5130.500N00007.500W", {{0x0100, 51.5083333333}, {0x0101, -0.125}, {0x0112, 'N'}, {0x0113, 'W'}}},
        {"5130.500s00007.500e", {{0x0100, -51.5083333333}, {0x0101, 0.125}, {0x0112, 's'}, {0x0113, 'e'}}},
        {"5130.500n00007.500w", {{0x0100, 51.5083333333}, {0x0101, -0.125}, {0x0112, 'n'}, {0x0113, 'w'}}},
        // Fifteen characters are allowed.
        {"05130.500000000S00007.500W", {{0x0100, -51.5083333333}, {0x0101, -0.125}, {0x0112, 'S'}, {0x0113, 'W'}}},
    };
    for (const Case& c : cases) {
        rig.bus.Clear();
        Receive(Position(c.text));
        const auto items = Received();
        ASSERT_EQ(items.size(), 1u) << c.text;
        EXPECT_EQ(items[0].SenderAddress(), 0x0B01);
        EXPECT_EQ(Values(items[0]), c.expected) << c.text;
    }
}

TEST_F(FastnetHandlerTest, InvalidPositionTextAddsNothingButTheItemIsPublished)
{
    const std::string pad(10, '\0');
    for (const std::string& text :
         {"ABCN00007.500W" + pad, "N00007.500W" + pad, "51.3.0N00007.500W" + pad, "5130.500N00007.5x0W" + pad,
          std::string("9130.000N00007.500W"), std::string("5130.000N18100.000E"), std::string("inf0N00007.500W") + pad,
          std::string("051300.500000000N00007.500W"), std::string("5130.500N0000000000007.500W"),
          std::string("5130.500N0000000000007.50")}) {
        rig.bus.Clear();
        Receive(Position(text));
        const auto items = Received();
        ASSERT_EQ(items.size(), 1u) << text;
        EXPECT_THAT(Values(items[0]), IsEmpty()) << text;
    }
}

TEST_F(FastnetHandlerTest, PositionTextIsScannedOnlyWithinTheFrameAndTheClaimedBody)
{
    // Six bytes claiming 21: byte 6 is not there, nothing is done.
    Receive(Frame("FF 01 15 03 cs 47"));
    EXPECT_THAT(Received(), IsEmpty());

    // Claims 21, ends in the longitude: no hemisphere within the frame.
    Receive(Frame("FF 01 15 03 cs", "GP5130.500N0000"));
    // Claims 21; the longitude's hemisphere lies past byte L+4.
    FastnetFrame pastBody = Position("5130.500N00007.50000W");
    // The body is really 23 bytes, but a length of 21 puts the W hemisphere outside the claimed
    // body, so no elements are added.
    pastBody[2] = 21;
    pastBody[4] = FastnetUtils::CalculateHeaderChecksum(pastBody);
    Receive(pastBody);

    const auto items = Received();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_THAT(Values(items[0]), IsEmpty());
    EXPECT_THAT(Values(items[1]), IsEmpty());
}

TEST_F(FastnetHandlerTest, BodyTooShortOrNoPositionMarkerDoesNothing)
{
    // Length 0x13 is 19, two bytes short of the 21 a position body needs, so neither an item nor a
    // log line comes from it.
    Receive(Frame("FF 01 13 03 cs", "GP5130.5N00007.500W"));  // 19 < 21
    FastnetFrame noMarker = Position("5130.500N00007.500W");
    // Bytes 5 and 6 hold the "GP" marker; changing byte 6 to 'Q' removes the marker.
    noMarker[6] = 'Q';
    Receive(noMarker);
    EXPECT_THAT(Received(), IsEmpty());
}

TEST_F(FastnetHandlerTest, ThePilotsOwnFramesPublishNothingAndAreNotLoggedAgain)
{
    const FastnetFrame ownHeading = Frame("FF 12 06 01 cs 4A 0A 40 00 40 00");
    // The same bytes count as the pilot's own only when they come from eSenderPilot; from the
    // interface board they are published and logged once.
    Receive(ownHeading, eSenderPilot);
    EXPECT_THAT(Received(), IsEmpty());
    EXPECT_THAT(log.Frames(), IsEmpty());

    Receive(ownHeading, eSenderInterfaceBoard);
    EXPECT_EQ(Received().size(), 1u);
    EXPECT_THAT(log.Frames(), ElementsAre(ownHeading));
}

TEST_F(FastnetHandlerTest, ConfigurationNoticesForFastnetOrAllAreasAreLogged)
{
    // Areas 5 and 31 produce the Fastnet loading message and area 7 does not; none of the three
    // publishes anything.
    for (int area : {5, 31, 7}) {
        CapturedLog captured;
        rig.bus.DeliverConfigNotice(area);
        const std::string text = captured.Take();
        if (area == 7) {
            EXPECT_THAT(text, Not(HasSubstr("Fastnet"))) << area;
        } else {
            EXPECT_THAT(text, HasSubstr("Loading configuration for Fastnet Module")) << area;
        }
    }
    EXPECT_THAT(rig.bus.Items(), IsEmpty());
}

TEST_F(FastnetHandlerTest, NothingThrowsOutOfUpdate)
{
    // Making the logger throw checks that the handler catches the failure, logs it, and still
    // publishes the item.
    log.ThrowOnStore(true);
    CapturedLog captured;
    EXPECT_NO_THROW(Receive(Frame("FF 20 00 0E D3")));
    EXPECT_THAT(captured.Take(), HasSubstr("Fastnet frame not handled"));
    EXPECT_EQ(Received().size(), 1u);
}

TEST_F(FastnetHandlerTest, EachNodeKeepsItsOwnCommandSequence)
{
    // The first command after a start may carry 0.
    Receive(Command(0x20, 0xD3, 0, 0xB5, 1));
    EXPECT_TRUE(Engaged());
    // Its retry is not acted on again.
    rig.autopilot.Engage(false);
    // The test disengages the pilot, then the repeated frame with the same sequence leaves it
    // disengaged and gets no second acknowledgement.
    Receive(Command(0x20, 0xD3, 0, 0xB5, 1));
    EXPECT_FALSE(Engaged());

    Receive(Command(0x20, 0xD3, 7, 0xB6, 2));
    Receive(Command(0x21, 0xD3, 7, 0xB6, 3));  // another display's counter
    // Sequence 7 was already used by node 0x20 on command 0xD3, so 0xD4 and 0xD6 with 7 are
    // neither acted on nor acknowledged; node 0x21 has its own counter.
    Receive(Command(0x20, 0xD4, 7, 0xA6, 2));  // shared by 0xD3, 0xD4 and 0xD6 of a node
    Receive(Command(0x20, 0xD6, 7, 0xAF, 2));

    EXPECT_THAT(sender.Calls(), ElementsAre("Ack 32 0", "Ack 32 7", "Ack 33 7"));
    // Only the two new 0xB6 commands publish 0x1A1C, with their values 2 and 3.
    EXPECT_EQ(rig.bus.IntegerValues(0x1A1C), (std::vector<int>{2, 3}));
}

TEST_F(FastnetHandlerTest, UnknownSubcommandsAndShortCommandsAreNotAcknowledged)
{
    // An unknown subcommand uses up sequence 1 without an acknowledgement, so the engage that
    // follows with sequence 1 is ignored.
    Receive(Command(0x20, 0xD3, 1, 0x99, 0));
    Receive(Command(0x20, 0xD3, 1, 0xB5, 1));  // the sequence was consumed
    Receive(Command(0x20, 0xD4, 2, 0x99, 0));
    Receive(Command(0x20, 0xD6, 3, 0x99, 0));
    FastnetFrame shortFrame = Command(0x20, 0xD3, 4, 0xB5, 1);
    // Dropping the last value byte leaves a nine-byte frame, which is ignored, so only sequence 9
    // is acknowledged and engages.
    shortFrame.pop_back();
    Receive(shortFrame);
    Receive(Command(0x20, 0xD3, 9, 0xB5, 1));

    EXPECT_THAT(sender.Calls(), ElementsAre("Ack 32 9"));
    EXPECT_TRUE(Engaged());
}

TEST_F(FastnetHandlerTest, DemandCommandsByPilotMode)
{
    struct Case {
        ePilotMode mode;
        int bearingMode;
        int subcommand;
        int value;
        std::vector<Value> command;  // the pilot-command item's values; absent when none is published
        bool published;
        bool acknowledged;
    } cases[] = {
        {ePilotModeCompass, 0, 0xA6, 90, {{0x1A1D, 90.0}}, true, true},
        {ePilotModeCompass, 1, 0xA6, 355, {{0x1A1D, 351.5}}, true, true},  // plus variation, not wrapped
        {ePilotModePowerSteer, 0, 0xA6, 1, {{0x1A1C, 1}}, true, true},
        {ePilotModePowerSteer, 0, 0xA6, 10, {{0x1A1C, 5}}, true, true},
        {ePilotModePowerSteer, 0, 0xA6, 350, {{0x1A1C, -5}}, true, true},
        {ePilotModePowerSteer, 0, 0xA6, 359, {{0x1A1C, -1}}, true, true},
        {ePilotModePowerSteer, 0, 0xA6, 180, {{0x1A1D, 0.0}}, true, true},
        {ePilotModePowerSteer, 0, 0xA6, 5, {}, false, false},
        {ePilotModeTrueWind, 0, 0xA6, 90, {}, true, true},
        {ePilotModeCompass, 0, 0xB6, -3, {{0x1A1C, -3}}, true, true},
        {ePilotModeApparentWind, 0, 0xB6, 4, {{0x1A1C, 4}}, true, true},
        {ePilotModeTrueWind, 0, 0x53, 200, {{0x1A1D, -160.0}}, true, true},
        {ePilotModeApparentWind, 0, 0x53, -30, {{0x1A1D, -30.0}}, true, true},
        {ePilotModeCompass, 0, 0x53, 200, {}, false, true},
    };
    // The value stored for field 0x1502 under the pilot's address, -3.5, is what bearing-mode 1
    // adds: 355 + -3.5 = 351.5, left unwrapped.
    rig.StoreFloatNotAgeing(cPilotSenderAddress, 0x1502, -3.5);
    int sequence = 0;
    for (const Case& c : cases) {
        ScopedBearings bearings(c.bearingMode, 0.0);
        rig.autopilot.ChangeMode(c.mode);
        rig.bus.Clear();
        sender.Clear();
        // The sequence goes up for every case, so no command is treated as a retry of the one
        // before.
        Receive(Command(0x20, 0xD3, ++sequence, c.subcommand, c.value));
        const auto commands = PilotCommands();
        const std::string what = std::to_string(c.mode) + "/" + std::to_string(c.subcommand) + "/" +
                                 std::to_string(c.value);
        // When a case expects nothing published, the ASSERT also keeps commands[0] from being
        // read.
        ASSERT_EQ(commands.size(), c.published ? 1u : 0u) << what;
        if (c.published) {
            EXPECT_EQ(commands[0].SenderAddress(), 0x9800) << what;
            EXPECT_EQ(commands[0].m_linkId, eLinkPilot) << what;
            EXPECT_EQ(commands[0].m_configId, 22) << what;
            EXPECT_EQ(Values(commands[0]), c.command) << what;
        }
        EXPECT_EQ(sender.Calls().size(), c.acknowledged ? 1u : 0u) << what;
    }
}

TEST_F(FastnetHandlerTest, CompassDemandWithoutAStoredVariationIsTakenAsGiven)
{
    ScopedBearings bearings(1, 0.0);
    // With no stored 0x1502 value, bearing mode 1 passes the demand of 90 through unchanged.
    Receive(Command(0x20, 0xD3, 1, 0xA6, 90));
    EXPECT_EQ(rig.bus.FloatValues(0x1A1D), (std::vector<double>{90.0}));
}

TEST_F(FastnetHandlerTest, WindModeAskedOutsideTheWindModesIsRememberedUntilAnEngage)
{
    // Apparent wind asked in Compass: only remembered; the mode request then takes it.
    Receive(Command(0x20, 0xD6, 1, 0xAF, 2));
    EXPECT_THAT(Modes(), IsEmpty());
    Receive(Command(0x20, 0xD4, 2, 0xA6, 4));
    EXPECT_THAT(Modes(), ElementsAre(ePilotModeApparentWind));

    // An engage in between clears it: the choice falls back to the current mode.
    rig.autopilot.ChangeMode(ePilotModeCompass);
    rig.bus.Clear();
    Receive(Command(0x20, 0xD6, 3, 0xAF, 2));
    // The engage between them clears the recorded choice, so the same mode request 4 now gives
    // TrueWind.
    Receive(Command(0x20, 0xD3, 4, 0xB5, 1));
    Receive(Command(0x20, 0xD4, 5, 0xA6, 4));
    EXPECT_THAT(Modes(), ElementsAre(ePilotModeTrueWind));

    // In a wind mode the wind-mode command changes the mode at once.
    rig.bus.Clear();
    Receive(Command(0x20, 0xD6, 6, 0xAF, 2));
    Receive(Command(0x20, 0xD6, 7, 0xAF, 1));
    EXPECT_THAT(Modes(), ElementsAre(ePilotModeApparentWind, ePilotModeTrueWind));

    // Mode bytes 12, 2 and any other.
    rig.bus.Clear();
    // Mode bytes 2, 12 and 77 give PowerSteer, TrueWind and Compass; all ten commands use new
    // sequences, hence ten acknowledgements.
    Receive(Command(0x20, 0xD4, 8, 0xA6, 2));
    Receive(Command(0x20, 0xD4, 9, 0xA6, 12));
    Receive(Command(0x20, 0xD4, 10, 0xA6, 77));
    EXPECT_THAT(Modes(), ElementsAre(ePilotModePowerSteer, ePilotModeTrueWind, ePilotModeCompass));
    EXPECT_EQ(sender.Calls().size(), 10u);
}

TEST_F(FastnetHandlerTest, AnnounceFromADisplayResendsLabelsAndMenusAndTheBearingMode)
{
    // The counter is static and shared, so the test keeps its value and puts it back at the end.
    const int savedCount = ISendSystemBearingMode::bearingModeSentCount.load();
    // After three cycles a fourth SendChannelEnable sends nothing, which lets the test see whether
    // an announce turns sending back on.
    for (int cycle = 0; cycle < 3; ++cycle) {
        menus.SendChannelEnable(&sender);
    }
    sender.Clear();
    ISendSystemBearingMode::bearingModeSentCount = 7;

    // Announces from nodes 0x1F and 0xFB leave the counter at 7 and do not turn sending back on;
    // the one from node 0x20 below resets it to 0 and does.
    Receive(Frame("FF 1F 00 0A cs"));
    Receive(Frame("FF FB 00 0A cs"));
    menus.SendChannelEnable(&sender);
    EXPECT_THAT(sender.Calls(), IsEmpty());
    EXPECT_EQ(ISendSystemBearingMode::bearingModeSentCount.load(), 7);

    CapturedLog captured;
    Receive(Frame("FF 20 00 0A cs"));
    EXPECT_THAT(captured.Take(), HasSubstr("Received Fastnet announce from node 32"));
    EXPECT_EQ(ISendSystemBearingMode::bearingModeSentCount.load(), 0);
    menus.SendChannelEnable(&sender);
    EXPECT_THAT(sender.Calls(), Not(IsEmpty()));
    EXPECT_THAT(Received(), IsEmpty());
    ISendSystemBearingMode::bearingModeSentCount = savedCount;
}

TEST_F(FastnetHandlerTest, BearingModeRequestIsAnsweredWhenTheModeIsKnown)
{
    struct Case {
        int mode;
        const char* frame;
        std::vector<std::string> calls;
    } cases[] = {
        {1, "FF 23 02 D0 cs 00 49", {"BearingMode 35 1"}},
        {0, "FF 23 02 D0 cs 00 49", {"BearingMode 35 0"}},
        {-1, "FF 23 02 D0 cs 00 49", {}},
        {1, "FF 23 02 D0 cs 00 48", {}},
        {1, "FF 23 01 D0 cs 00", {}},
    };
    for (const Case& c : cases) {
        ScopedBearings bearings(c.mode, 0.0);
        sender.Clear();
        Receive(Frame(c.frame));
        EXPECT_EQ(sender.Calls(), c.calls) << c.mode << " " << c.frame;
    }
}

TEST_F(FastnetHandlerTest, AddressClaimIsAnsweredWithThePilotsAnnounce)
{
    // An address claim (command 0xFB) gets back exactly the announce frame built for 0x12, and
    // nothing is published.
    Receive(Frame("FF 30 00 FB cs"));
    EXPECT_THAT(sender.Frames(), ElementsAre(FastnetCompiler::BuildAnnounce(0x12)));
    EXPECT_THAT(Received(), IsEmpty());
}

// The real sender on recording multicast senders: the frames as the board gets them.
class FastnetHandlerFramesTest : public testing::Test {
protected:
    void Receive(const FastnetFrame& frame, eSenderId from = eSenderInterfaceBoard)
    {
        DataItem item(from, static_cast<eSenderInstance>(0), eLinkFastnet, nullptr, eConfigNone);
        item.AddRawDataElement(frame, true);
        rig.bus.Deliver(item);
    }
    // Frames sent since the previous call.
    std::vector<std::string> TakeSent()
    {
        std::vector<std::string> lines;
        for (const FastnetFrame& frame : m_sent.Take()) {
            lines.push_back(FastnetHex(frame));
        }
        return lines;
    }
    static std::string Hex(FastnetFrame frame)
    {
        // The checksum is set on a copy, so a frame built with a zero byte 4 can be compared with
        // what was really sent.
        frame[4] = FastnetUtils::CalculateHeaderChecksum(frame);
        return FastnetHex(frame);
    }

    SensorRig rig;
    RecordingSenderFactory packets;
    RecordingFastnetLogger log;
    FastnetMenus menus{&rig.config};
    FastnetSenderImplementation sender{&rig.config, &rig.alarms, nullptr, &menus, &rig.bus};
    FastnetHandler handler{&rig.autopilot, &rig.store, &rig.alarms, &log, &menus, &sender, &rig.bus};

private:
    // Declared after packets so it is constructed after the factory it records from.
    SentFastnetFrames m_sent{packets};
};

TEST_F(FastnetHandlerFramesTest, EngageIsActedOnOnceAndAcknowledged)
{
    TakeSent();
    // Engage from node 0x20 with sequence 7; the acknowledgement names node 0x20 and echoes 07.
    const FastnetFrame engage = Frame("12 20 05 D3 F6 07 B5 00 00 01");
    Receive(engage);
    EXPECT_THAT(rig.bus.IntegerValues(0x1A14), ElementsAre(1));
    EXPECT_THAT(TakeSent(), ElementsAre("20 05 01 FD DD 07"));

    rig.autopilot.Engage(false);
    Receive(engage);
    // The trailing 0 comes from the test's own Engage(false); the repeated frame adds no state and
    // sends nothing.
    EXPECT_THAT(rig.bus.IntegerValues(0x1A14), ElementsAre(1, 0));
    EXPECT_THAT(TakeSent(), IsEmpty());
}

TEST_F(FastnetHandlerFramesTest, AlarmResetClearsTheDisplaysOnlyWhenSentToThePilot)
{
    TakeSent();
    const std::string ack = "20 05 01 FD DD 09";
    // The alarm-clear frame, whatever its sequence byte.
    const std::string clearHeader = Hex(FastnetCompiler::BuildAlarmClear()).substr(0, 15);
    const auto clear = testing::StartsWith(clearHeader);

    // Sent to FF, the reset is only acknowledged; destinations 0x12 and 0x01 below also get the
    // clear frame.
    Receive(Frame("FF 20 01 E7 cs 09"));
    EXPECT_THAT(TakeSent(), ElementsAre(ack));
    Receive(Frame("12 20 01 E7 cs 09"));  // a repeated sequence
    EXPECT_THAT(TakeSent(), IsEmpty());
    Receive(Frame("12 20 01 E7 cs 0A"));
    EXPECT_THAT(TakeSent(), ElementsAre("20 05 01 FD DD 0A", clear));
    // Sequences are kept per node, so 0x0A from node 0x21 counts as new; its acknowledgement
    // carries node 0x21 and checksum DC.
    Receive(Frame("01 21 01 E7 cs 0A"));  // another node, the same sequence
    EXPECT_THAT(TakeSent(), ElementsAre("21 05 01 FD DC 0A", clear));
    // A body length of 0 has no sequence byte, so nothing is sent.
    Receive(Frame("12 22 00 E7 cs"));  // too short
    EXPECT_THAT(TakeSent(), IsEmpty());
}

// The inputs of the sensor modules read what the handler publishes.
TEST_F(FastnetHandlerFramesTest, TheInputsReadTheirNodesValuesAndNeverThePilotsOwnHeading)
{
    rig.config.Set(Section::cSettings, Key::cSystemProcessor, "1");
    ScopedBearings bearings(0, 0.0);
    // The pilot's own heading frame, as the sender puts it back on the bus.
    HeadingDistributionData own;
    own.heading = Angle(200.0);
    // The pilot's heading goes out through the real sender and comes back on the bus as a
    // Fastnet-link item.
    sender.SendHeading(own);
    // Node 1's heading, apparent wind speed and angle.
    Receive(Frame("FF 01 12 01 cs 4A 0A 00 00 40 00 4E 05 03 E8 00 00 52 05 40 00 00 00"));
    // Each Fastnet-link item is delivered again so the handler sees the pilot's echo as well as
    // node 1's frame.
    for (const DataItem& item : rig.bus.Items()) {
        if (item.m_linkId == eLinkFastnet) {
            rig.bus.Deliver(item);
        }
    }
    for (const DataItem& item : rig.bus.Items()) {
        if (item.m_senderId == eSenderFastnet) {
            rig.store.Update(item);
        }
    }

    Angle heading;
    // No heading is stored under address 0x0B12, so the echo from the pilot was never published.
    EXPECT_FALSE(rig.store.RetrieveAngleData(F(0x0500), 0x0B12, heading, 0)) << "the pilot's echo";
    for (int node : {1, 0}) {
        SourceDescriptor input;
        input.sender = eSenderFastnet;
        // Node 0 stands for any instance; both lookups must give node 1's 90 degrees.
        input.instance = static_cast<eSenderInstance>(node == 0 ? eInstanceAny : node);
        HeadingSource source(&rig.config, &rig.store, &rig.alarms, input);
        ASSERT_TRUE(source.GetHeading(heading)) << node;
        EXPECT_NEAR(heading.Degrees(), 90.0, 1e-6) << node;
    }
    FastnetWindSource wind(&rig.config, &rig.store, &rig.alarms, &rig.bus, 1, static_cast<eSenderInstance>(1));
    double knots = 0.0;
    Angle angle;
    // Node 1's wind records come back as 10 knots and 90 degrees through the wind source.
    ASSERT_TRUE(wind.GetApparentWindSpeed(knots));
    EXPECT_NEAR(knots, 10.0, 1e-6);
    ASSERT_TRUE(wind.GetApparentWindAngle(angle));
    EXPECT_NEAR(angle.Degrees(), 90.0, 1e-6);
}
}  // namespace
