// The NMEA 2000 binding and its receive handler, driven by items on the CAN
// link as the board reader makes them, with recording bus, senders and settings.
#include "config/ConfigManagerImplementation.h"
#include "config/ConfigTestDatabase.h"
#include "core/CanReceiveBound.h"
#include "core/N2KAddressLookup.h"
#include "core/Version.h"
#include "nmea2000/N2kHandler.h"
#include "nmea2000/N2kSender.h"
#include "nmea2000/stack/N2kDeviceList.h"
#include "support/N2kBindingRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {
using namespace n2ktest;

// These tests drive the NMEA 2000 binding through the N2kBindingRig fixture. Frames go in as CAN
// items, or as messages the rig splits into frames. The tests read back three results: what the
// binding published, what it sent as board packets, and what it wrote to settings. Table-driven
// cases cover single-frame and fast-packet decoding, items with several or malformed frames, and
// how drops reported through CanReceiveBound abandon fast packets in progress. Further tests cover
// the PGN lists and request answers the stack sends, product information, address lookup across
// teardown, saving of devices, unique numbers, source-type names and the reopening of a closed
// sender.
constexpr uint64_t NameN1 = 0xA0A0000000000001ULL;
constexpr uint64_t NameN2 = 0xB0B0000000000002ULL;

// The fixture inherits the rig, so test bodies call Claim, Receive, Published, binding and the
// recorders directly.
class N2kBindingTest : public ::testing::Test, public N2kBindingRig {};

// One decode case: a PGN and its payload, received from address 40, and the values expected in the
// single published item, keyed by field id. A NaN value means the field must be present and NaN.
struct PublishCase {
    const char* name;
    unsigned long pgn;
    const char* hex;
    std::map<int, double> expected;  // empty: nothing published
};

// This table is also read by the PGN-list test. That test requires every PGN here with a nonempty
// expected map to appear in the pilot's receive list.
const PublishCase kPublishCases[] = {
    {"rudder past the half turn is reduced", 127245, "00 FF FF 7F 00 7D FF FF", {{0x711, -176.65}}},
    {"rudder N/A", 127245, "FF FF FF 7F FF 7F FF FF", {}},
    // Variation and deviation only when present: the older ones stand.
    {"heading true without deviation or variation", 127250, "01 10 27 FF 7F FF 7F FC",
     {{0x500, 57.2958}, {0x501, 57.2958}}},
    {"heading above a full turn", 127250, "01 FF F5 FF 7F FF 7F FC", {}},
    {"boat speed, Doppler", 128259, "03 00 02 FF FF 02 FF FF", {}},
    {"boat speed, paddle wheel", 128259, "03 00 02 FF FF 00 FF FF", {{0x203, 5.12}, {0x202, 9.9522}}},
    {"boat speed, N/A type", 128259, "03 00 02 FF FF FF FF FF", {{0x203, 5.12}, {0x202, 9.9522}}},
    {"depth without offset", 128267, "04 D2 04 00 00 FF 7F 0A", {{0x404, 0}, {0x401, 12.34}}},
    {"system time with a date", 126992, "05 F1 20 4E 00 CC BF 19",
     {{0x1147, 20000.0 * 86400 + 43200}, {0x1146, 20000.0 * 86400 + 43200}}},
    // The N/A date would name a day in 2149.
    {"system time without a date", 126992, "05 F1 FF FF 00 CC BF 19", {{0x1147, NAN}, {0x1146, NAN}}},
    {"system time from source 2", 126992, "05 F2 20 4E 00 CC BF 19", {}},
    {"apparent wind also on the fields the wind source reads", 130306, "00 F4 01 D8 D6 FA FF FF",
     {{0x303, -44.87}, {0x306, 9.72}, {0x304, 5.0}, {0x1302, -44.87}, {0x1300, 9.72}}},
    {"apparent wind without speed", 130306, "00 FF FF D8 D6 FA FF FF", {}},
    {"position rapid update", 129025, "C0 46 B2 1E E0 43 41 FF", {{0x100, 51.5}, {0x101, -1.25}}},
    // A course of no reference is none: unset.
    {"COG of an unknown reference", 129026, "06 FE 98 3A FA 00 FF FF",
     {{0x104, NAN}, {0x105, NAN}, {0x103, 2.5 * 1.943784}}},
    {"PGN outside the table", 127258, "00 FF FF FF FF FF FF FF", {}},
};

TEST_F(N2kBindingTest, ReceivedMessages_PublishTheHandlersValuesFromTheDeviceAddress)
{
    for (const PublishCase& c : kPublishCases) {
        SCOPED_TRACE(c.name);
        // No claim is made first, so each case checks publishing from a source the device list
        // need not know.
        ReceiveMessage(c.pgn, 40, FromHex(c.hex));
        const std::vector<DataItem> published = Published();
        if (c.expected.empty()) {
            EXPECT_TRUE(published.empty());
            continue;
        }
        ASSERT_EQ(published.size(), 1u);
        // The sender instance is the frame's source address, not a NAME.
        EXPECT_EQ(published[0].m_senderInstance, 40);
        EXPECT_EQ(published[0].m_linkId, eLinkGeneral);
        const auto values = Values(published[0]);
        ASSERT_EQ(values.size(), c.expected.size());
        for (const auto& expected : c.expected) {
            ASSERT_EQ(values.count(expected.first), 1u) << std::hex << expected.first;
            // NaN never compares equal, so unset fields are checked with isnan instead of
            // EXPECT_NEAR.
            if (std::isnan(expected.second)) {
                EXPECT_TRUE(std::isnan(values.at(expected.first))) << std::hex << expected.first;
            } else {
                // The 0.01 tolerance absorbs rounding in scaled values such as 57.2958 degrees.
                EXPECT_NEAR(values.at(expected.first), expected.second, 0.01) << std::hex << expected.first;
            }
        }
    }
}

TEST_F(N2kBindingTest, Position_WithIntegrityTwoPublishesNothingAndRecordsNoKind)
{
    Claim(40, NameN1);
    Bytes good = FromHex(
        "07 38 4A 00 51 25 02 00 80 53 7B C5 A5 25 07 00 C0 4E F4 50 97 D3 FF 20 BC BE 00 00 00 00 00 31 FD 09 "
        "50 00 96 00 75 12 00 00 01 34 12 FA 00");
    // Only byte 32 differs between the two messages, so the different outcome comes from that byte
    // alone.
    Bytes unsafe = good;
    unsafe[32] = 0xFE;  // integrity 2
    ReceiveMessage(129029, 40, unsafe);
    EXPECT_TRUE(Published().empty());
    // This is checked before the good message arrives, so the kind recorded afterwards can only
    // come from the good message.
    EXPECT_EQ(NMEA2000_Impl::m_sourceTypeDevices.count(eN2KPosition), 0u);

    ReceiveMessage(129029, 40, good);
    const auto published = Published();
    ASSERT_EQ(published.size(), 1u);
    const auto values = Values(published[0]);
    EXPECT_EQ(values.at(0x106), 3600);
    EXPECT_NEAR(values.at(0x100), 51.5, 1e-9);
    EXPECT_NEAR(values.at(0x101), -1.25, 1e-9);
    // Kinds are recorded by NAME rather than address, which is why source 40 was claimed at the
    // start.
    EXPECT_EQ(NMEA2000_Impl::m_sourceTypeDevices[eN2KPosition], std::set<uint64_t>{NameN1});
}

// A CAN item built element by element, as field id and integer pairs. Field id 0 stands for a raw
// element. formsFrame says whether the binding must publish a frame from it.
struct ElementCase {
    const char* name;
    std::vector<std::pair<uint16_t, int>> elements;  // raw elements marked by field 0
    bool formsFrame;
};

TEST_F(N2kBindingTest, ReceivedElements_FormFramesWhateverTheirOrderAndSign)
{
    // A rudder frame of 40 at -2 degrees: 00 FA FF 7F A3 FE FF FF.
    const uint32_t id = CanId(2, 127245, 40);
    // The payload is packed big-endian into two words: the first payload byte is the top byte of
    // 0x6010, and the fifth byte is the top byte of 0x6011.
    const int high = static_cast<int>(0x00FAFF7Fu);
    const int low = static_cast<int>(0xA3FEFFFFu);  // arrives negative
    // Only a length of 9 and a missing identifier spoil the frame. Reversed order, bits set above
    // the 29-bit identifier, and an unrelated raw element among the fields are all accepted.
    const ElementCase cases[] = {
        {"in order", {{0x6001, int(id)}, {0x6002, 8}, {0x6010, high}, {0x6011, low}}, true},
        {"reversed", {{0x6011, low}, {0x6010, high}, {0x6002, 8}, {0x6001, int(id)}}, true},
        {"identifier with bits above 29", {{0x6001, int(id | 0xE0000000u)}, {0x6002, 8}, {0x6010, high}, {0x6011, low}},
         true},
        {"raw element between", {{0x6001, int(id)}, {0, 0}, {0x6002, 8}, {0x6010, high}, {0x6011, low}}, true},
        {"length 9", {{0x6001, int(id)}, {0x6002, 9}, {0x6010, high}, {0x6011, low}}, false},
        {"no identifier", {{0x6002, 8}, {0x6010, high}, {0x6011, low}}, false},
    };
    for (const ElementCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a fresh item, so no case's elements carry into the next.
        DataItem item = CanItem();
        for (const auto& element : c.elements) {
            if (element.first == 0) {
                // A raw element placed among the frame's integer fields; the binding has to step
                // over it.
                item.AddRawDataElement({0x01, 0xF1, 0x60}, false);
            } else {
                item.AddIntegerDataElement(eFieldId(element.first), element.second, false);
            }
        }
        binding->Update(item);
        const auto published = Published();
        if (!c.formsFrame) {
            EXPECT_TRUE(published.empty());
            continue;
        }
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].m_senderInstance, 40);
        // The case decodes to -2 degrees both when the low word arrives as a negative int and when
        // the fields come reversed.
        EXPECT_NEAR(Values(published[0]).at(0x711), -2.0, 0.01);
    }
}

// An item is taken whole or not at all, as the board reader publishes a
// packet: with a frame in it the binding cannot take whole, none of its frames
// reaches the stack and every fast packet in progress is abandoned, so that
// frames on both sides of it never make one message. Here the item holds the
// last two frames of a navigation message begun before it and a rudder frame
// from another source, then the spoilt fields.
TEST_F(N2kBindingTest, AnItemWithAFrameNotWhole_PassesNoneOfItsFramesAndAbandonsEveryFastPacket)
{
    const uint32_t navigationId = static_cast<uint32_t>(CanId(2, 129284, 110));
    const uint32_t rudderId = static_cast<uint32_t>(CanId(2, 127245, 40));
    // The navigation message is framed with sequence number 2 into five frames. Three are received
    // singly before the item and the last two go inside it.
    const std::vector<Bytes> navigation =
        FastPacketFrames(GreatCircleNavigation(cNavigationBearingA, cNavigationLatitudeA), 2);
    ASSERT_EQ(navigation.size(), 5u);
    // integer(field, value) makes an adder for one integer element. Each case's spoilt list is a
    // sequence of adders, run in order after the good frames.
    const auto integer = [](uint16_t field, int value) {
        return [=](DataItem& item) { item.AddIntegerDataElement(eFieldId(field), value, false); };
    };
    using Add = std::function<void(DataItem&)>;
    // The unspoilt cases complete the navigation message and publish the rudder, giving "NR".
    // Every spoilt case publishes nothing: the item's good frames are refused, and the re-sent
    // last frames find no message to finish.
    const struct {
        const char* name;
        std::vector<Add> spoilt;
        const char* published;  // 'N' navigation, 'R' rudder
    } cases[] = {
        {"nothing spoilt", {}, "NR"},
        {"another field and a raw element", {integer(0x6003, 1), [](DataItem& item) {
                                                 item.AddRawDataElement({0x01}, false);
                                             }},
         "NR"},
        {"a frame of length 9", {[&](DataItem& item) { AddFrame(item, rudderId, Bytes(8, 0), 9); }}, ""},
        {"a frame of length 256", {[&](DataItem& item) { AddFrame(item, rudderId, Bytes(8, 0), 256); }}, ""},
        {"a frame without its identifier",
         {integer(0x6002, 8), integer(0x6010, 0), integer(0x6011, 0)}, ""},
        {"an identifier alone", {integer(0x6001, int(rudderId))}, ""},
        {"a frame with its length twice",
         {integer(0x6001, int(rudderId)), integer(0x6002, 8), integer(0x6002, 8), integer(0x6010, 0),
          integer(0x6011, 0)},
         ""},
        {"a length with decimals",
         {integer(0x6001, int(rudderId)), [](DataItem& item) { item.AddFloatDataElement(eFieldId(0x6002), 8.0, false); },
          integer(0x6010, 0), integer(0x6011, 0)},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Frames 0 to 2 begin the message outside the item, so only the item's frames 3 and 4
        // could complete it.
        for (size_t frame = 0; frame < 3; ++frame) {
            Receive(navigationId, navigation[frame]);
        }
        DataItem item = CanItem();
        AddFrame(item, navigationId, navigation[3]);
        AddFrame(item, navigationId, navigation[4]);
        // The rudder frame comes from another source and PGN. Its absence in a spoilt case shows
        // the whole item was refused, not just the navigation frames.
        AddFrame(item, rudderId, FromHex("00 FA FF 7F A3 FE FF FF"));
        for (const Add& add : c.spoilt) {
            add(item);
        }
        binding->Update(item);
        // The message's last frames once more: what was begun before is gone.
        Receive(navigationId, navigation[3]);
        Receive(navigationId, navigation[4]);
        std::string published;
        for (const DataItem& each : Published()) {
            const auto values = Values(each);
            // Field 0x711 marks the rudder item and 0x12d the navigation item; any other item
            // shows as "?".
            published += values.count(0x711) != 0 ? "R" : values.count(0x12d) != 0 ? "N" : "?";
        }
        EXPECT_EQ(published, c.published);
    }
}

TEST_F(N2kBindingTest, OneItem_MayCarrySeveralFrames)
{
    DataItem item = CanItem();
    AddFrame(item, CanId(2, 127245, 40), FromHex("00 FA FF 7F A3 FE FF FF"));
    AddFrame(item, CanId(2, 127245, 41), FromHex("00 FA FF 7F 5D 01 FF FF"));
    binding->Update(item);
    const auto published = Published();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].m_senderInstance, 40);
    EXPECT_EQ(published[1].m_senderInstance, 41);
    EXPECT_NEAR(Values(published[1]).at(0x711), 2.0, 0.01);
}

// Navigation data (129284) from 88 sent with ETA time and date N/A, both
// bearings 1.0 rad and the destination at 9.2 N, whose frame 1 arrives with
// CAN length 3: the bytes after it would land two places early.
TEST_F(N2kBindingTest, FastPacket_ShortMiddleFrameEndsTheMessageAndAShortLastFrameStands)
{
    const uint32_t id = 0x0DF90458;
    // A fast packet holds 6 payload bytes in frame 0 and 7 in each later frame. So 0x22 = 34 bytes
    // fill frames 0 to 4 exactly (6 + 4 × 7). With 0x21 = 33 bytes the last frame carries only 6,
    // which is CAN length 7. A short frame 1 carries 2 bytes instead of 7, and the extra frame 5
    // must not make up the count.
    const struct {
        const char* name;
        std::vector<const char*> frames;
        bool published;
    } cases[] = {
        {"frame 1 of CAN length 3",
         {"00 22 01 C0 09 0E 00 40", "01 FF FF", "02 27 10 27 01 00 00 00", "03 02 00 00 00 00 CF 7B",
          "04 05 40 1E 1B FF FA 00", "05 00 00 00 00 00 00 00"},
         false},
        {"every frame whole",
         {"00 22 01 C0 09 0E 00 40", "01 FF FF FF FF FF FF 10", "02 27 10 27 01 00 00 00", "03 02 00 00 00 00 CF 7B",
          "04 05 40 1E 1B FF FA 00"},
         true},
        {"33 bytes, the last frame of CAN length 7",
         {"00 21 01 C0 09 0E 00 40", "01 FF FF FF FF FF FF 10", "02 27 10 27 01 00 00 00", "03 02 00 00 00 00 CF 7B",
          "04 05 40 1E 1B FF FA"},
         true},
    };
    // The cases run back to back on one binding, so the refused case must leave nothing behind
    // that a later case could complete.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* frame : c.frames) {
            Receive(id, FromHex(frame));
        }
        const auto published = Published();
        if (!c.published) {
            EXPECT_TRUE(published.empty());
            continue;
        }
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].m_senderInstance, 88);
        const auto values = Values(published[0]);
        EXPECT_NEAR(values.at(0x122), 9200.0, 1e-6);
        EXPECT_NEAR(values.at(0x123), 57.2958, 1e-4);  // position to destination, true
        EXPECT_NEAR(values.at(0x131), 57.2958, 1e-4);  // origin to destination, true
        EXPECT_NEAR(values.at(0x12d), 9.2, 1e-9);
        EXPECT_NEAR(values.at(0x12e), -1.5, 1e-9);
    }
}

// One source sends two navigation messages in turn, both framed with sequence
// number 2, while the board reader's bound drops other frames. No message may
// be made of frames from both sides of a drop (the values neither carried,
// see GreatCircleNavigation). Frames let through before a drop and taken
// after it still make their message.
TEST_F(N2kBindingTest, FastPacket_NeverJoinsFramesFromBothSidesOfADrop)
{
    const uint32_t id = static_cast<uint32_t>(CanId(2, 129284, 110));
    const std::map<char, std::vector<Bytes>> frames = {
        {'A', FastPacketFrames(GreatCircleNavigation(cNavigationBearingA, cNavigationLatitudeA), 2)},
        {'C', FastPacketFrames(GreatCircleNavigation(cNavigationBearingC, cNavigationLatitudeC), 2)},
    };
    // Bearings travel in units of 1e-4 radian. This factor turns them into the published degrees
    // for comparison.
    const double degreesPerUnit = 1e-4 * 180.0 / M_PI;
    // The latitude and bearing each message really carries. A published item matching neither pair
    // shows frames joined across a drop.
    const std::map<char, std::pair<double, double>> carried = {
        {'A', {cNavigationLatitudeA * 1e-7, cNavigationBearingA * degreesPerUnit}},
        {'C', {cNavigationLatitudeC * 1e-7, cNavigationBearingC * degreesPerUnit}}};
    // For example, A0 to A3, then a drop, then C4 publishes nothing, because C4 would otherwise
    // complete a packet begun with A's frames. A drop between A0 and the rest loses A, but C,
    // framed wholly after the drop, is published.
    const struct {
        const char* name;
        // Frames in the order the bound lets them through ("A3": A's frame 3);
        // "drop": a packet the bound drops.
        std::vector<std::string> script;
        // Every item taken only once the script has run, after its drops.
        bool takenAtEnd;
        std::string published;
    } cases[] = {
        {"no drop", {"A0", "A1", "A2", "A3", "A4", "C0", "C1", "C2", "C3", "C4"}, false, "AC"},
        {"A's frames 0-3, a drop, C's frame 4", {"A0", "A1", "A2", "A3", "drop", "C4"}, false, ""},
        {"C's frames 0-1, a drop, A's frames 2-4", {"C0", "C1", "drop", "A2", "A3", "A4"}, false, ""},
        {"the same, all taken after the drop", {"C0", "C1", "drop", "A2", "A3", "A4"}, true, ""},
        {"a drop between frame 0 and the rest", {"A0", "drop", "A1", "A2", "A3", "A4", "C0", "C1", "C2", "C3", "C4"},
         false, "C"},
        {"two drops in a row, then A again", {"A0", "A1", "A2", "drop", "drop", "A0", "A1", "A2", "A3", "A4"}, false,
         "A"},
        {"A whole before a drop, taken after it, and C", {"A0", "A1", "A2", "A3", "A4", "drop", "C0", "C1", "C2", "C3",
                                                          "C4"},
         true, "AC"},
        {"drops between messages", {"drop", "A0", "A1", "A2", "A3", "A4", "drop", "C0", "C1", "C2", "C3", "C4", "drop"},
         true, "AC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the bound open afresh and a full allowance.
        CanReceiveBound::Open();
        std::vector<DataItem> pending;
        for (const std::string& step : c.script) {
            if (step == "drop") {
                // More frames than the whole queue holds: always dropped.
                EXPECT_FALSE(CanReceiveBound::Admit(CanReceiveBound::cMaxFramesWaiting + 1));
                continue;
            }
            DataItem item = CanItem();
            AddFrame(item, id, frames.at(step[0]).at(static_cast<size_t>(step[1] - '0')));
            // Each kept frame passes the bound before it is handed on, as the reader does before
            // it publishes an item.
            ASSERT_TRUE(CanReceiveBound::Admit(1));
            pending.push_back(std::move(item));
            // With takenAtEnd, every item reaches the binding only after all of the script's
            // drops. The outcome must therefore follow where each frame was admitted relative to a
            // drop, not when the binding handled it.
            if (!c.takenAtEnd) {
                binding->Update(pending.back());
                pending.clear();
            }
        }
        for (const DataItem& item : pending) {
            binding->Update(item);
        }
        std::string published;
        for (const DataItem& item : Published()) {
            const auto values = Values(item);
            std::string which = "?";
            // An item is named after the message whose latitude and bearing both match within
            // 1e-6.
            for (const auto& [name, latitudeAndBearing] : carried) {
                if (std::fabs(values.at(0x12d) - latitudeAndBearing.first) < 1e-6 &&
                    std::fabs(values.at(0x12f) - latitudeAndBearing.second) < 1e-6) {
                    which = std::string(1, name);
                }
            }
            // "?" means the published values match neither message, so frames of A and C were
            // joined.
            EXPECT_NE(which, "?") << "latitude " << values.at(0x12d) << ", bearing " << values.at(0x12f);
            published += which;
        }
        EXPECT_EQ(published, c.published);
    }
}

// A drop at the bound abandons only the fast packets in progress of the
// sources and PGNs whose frames it dropped: a device that lost nothing keeps
// its message, whoever else floods. Where what was lost is not known (lost
// at the reader's socket, thrown away by the reader, across a replacement of
// its sockets, or more kinds at one place than a mark names), every one is
// abandoned. Single frames are never held back.
TEST_F(N2kBindingTest, FastPacket_ADropAbandonsOnlyTheMessagesItCut)
{
    const auto navigationFrom = [](uint8_t source) { return static_cast<uint32_t>(CanId(2, 129284, source)); };
    const std::vector<Bytes> navigation =
        FastPacketFrames(GreatCircleNavigation(cNavigationBearingA, cNavigationLatitudeA), 2);
    // Frames of other kinds than those sent here.
    const std::map<std::string, std::vector<uint32_t>> dropped = {
        {"flood", {static_cast<uint32_t>(CanId(2, 127258, 111))}},
        {"110 nav", {navigationFrom(110)}},
        {"110 position", {static_cast<uint32_t>(CanId(3, 129029, 110))}},
        {"112 nav", {navigationFrom(112)}},
        {"113 heading", {static_cast<uint32_t>(CanId(2, 127250, 113))}},
        // As many kinds as a mark names, and one more.
        {"4 kinds", {static_cast<uint32_t>(CanId(2, 127258, 111)), static_cast<uint32_t>(CanId(2, 127258, 114)),
                     static_cast<uint32_t>(CanId(2, 127258, 115)), static_cast<uint32_t>(CanId(2, 127258, 116))}},
        {"5 kinds", {static_cast<uint32_t>(CanId(2, 127258, 111)), static_cast<uint32_t>(CanId(2, 127258, 114)),
                     static_cast<uint32_t>(CanId(2, 127258, 115)), static_cast<uint32_t>(CanId(2, 127258, 116)),
                     static_cast<uint32_t>(CanId(2, 127258, 117))}},
    };
    // The 4-kinds case keeps 110's message, while 5 kinds abandon it, because a mark can name only
    // four kinds. Four kinds and then 110's own kind, dropped in two packets at one place, also
    // abandon everything.
    const struct {
        const char* name;
        // "110:2": frame 2 of the navigation message from 110; "H": a heading
        // single frame from 113; "drop <kind>": a packet of those frames the
        // bound drops; "lost": packets lost before the reader; "thrown
        // away": a packet the reader read and threw away; "replaced": the
        // reader replaced its sockets.
        std::vector<std::string> script;
        // The sources whose messages were published, in order.
        std::string published;
    } cases[] = {
        {"another source's frame dropped mid-way", {"110:0", "110:1", "drop flood", "110:2", "110:3", "110:4"}, "110"},
        {"its own source and PGN dropped mid-way", {"110:0", "110:1", "drop 110 nav", "110:2", "110:3", "110:4"}, ""},
        {"its own source, another PGN", {"110:0", "110:1", "drop 110 position", "110:2", "110:3", "110:4"}, "110"},
        {"two mid-way, one of them cut",
         {"110:0", "112:0", "112:1", "drop 110 nav", "110:1", "112:2", "110:2", "112:3", "110:3", "112:4", "110:4"},
         "112"},
        {"the cut source's next message", {"110:0", "110:1", "drop 110 nav", "110:0", "110:1", "110:2", "110:3",
                                           "110:4"},
         "110"},
        {"a single frame of the dropped kind", {"drop 113 heading", "H", "drop 113 heading", "H"}, "113 113"},
        {"single frames during fast packets", {"110:0", "H", "drop 110 nav", "H", "110:1", "110:2", "110:3", "110:4"},
         "113 113"},
        {"as many kinds as a mark names", {"110:0", "110:1", "drop 4 kinds", "110:2", "110:3", "110:4"}, "110"},
        {"more kinds than a mark names", {"110:0", "110:1", "drop 5 kinds", "110:2", "110:3", "110:4"}, ""},
        {"kinds dropped at one place over several packets",
         {"110:0", "110:1", "drop 4 kinds", "drop 112 nav", "110:2", "110:3", "110:4"}, ""},
        {"unknown frames dropped", {"110:0", "110:1", "drop", "110:2", "110:3", "110:4"}, ""},
        {"packets lost before the reader", {"110:0", "112:0", "lost", "110:1", "110:2", "110:3", "110:4", "112:1",
                                            "112:2", "112:3", "112:4"},
         ""},
        {"a packet thrown away by the reader", {"110:0", "112:0", "thrown away", "110:1", "110:2", "110:3", "110:4",
                                                "112:1", "112:2", "112:3", "112:4"},
         ""},
        {"sockets replaced", {"110:0", "110:1", "replaced", "110:2", "110:3", "110:4"}, ""},
        {"after either, messages begun anew", {"thrown away", "110:0", "110:1", "replaced", "112:0", "112:1",
                                               "112:2", "112:3", "112:4", "110:0", "110:1", "110:2", "110:3",
                                               "110:4"},
         "112 110"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CanReceiveBound::Open();
        for (const std::string& step : c.script) {
            if (step == "drop") {
                EXPECT_FALSE(CanReceiveBound::Admit(CanReceiveBound::cMaxFramesWaiting + 1));
                continue;
            }
            if (step == "lost") {
                // Frames lost before the reader are unknown, so every packet in progress is
                // abandoned.
                CanReceiveBound::Lost(3);
                continue;
            }
            if (step == "thrown away") {
                // A packet thrown away at the reader also names no frames, so it too abandons
                // every packet in progress.
                CanReceiveBound::Lost(1, CanReceiveBound::LossPlace::Reader);
                continue;
            }
            if (step == "replaced") {
                // Replacing the sockets may have lost frames, with no count and no kinds.
                CanReceiveBound::MayHaveLost();
                continue;
            }
            if (step.rfind("drop ", 0) == 0) {
                // The padding repeats the last identifier until there is one per dropped frame. A
                // drop of one kind thus still names only that kind.
                std::vector<uint32_t> identifiers = dropped.at(step.substr(5));
                // More frames than the whole queue holds: always dropped.
                const uint32_t frames = CanReceiveBound::cMaxFramesWaiting + 1;
                identifiers.resize(frames, identifiers.back());
                // The identifiers tell the bound which source and PGN pairs the drop cut.
                EXPECT_FALSE(CanReceiveBound::Admit(frames, identifiers.data(), frames));
                continue;
            }
            DataItem item = CanItem();
            // "H" is a single-frame heading from 113. No drop may hold it back.
            if (step == "H") {
                AddFrame(item, static_cast<uint32_t>(CanId(2, 127250, 113)), FromHex("01 10 27 FF 7F FF 7F FC"));
            } else {
                // A step such as "110:2" gives the source from its first three characters and the
                // frame index from what follows the colon.
                AddFrame(item, navigationFrom(static_cast<uint8_t>(std::stoi(step.substr(0, 3)))),
                         navigation.at(static_cast<size_t>(std::stoi(step.substr(4)))));
            }
            ASSERT_TRUE(CanReceiveBound::Admit(1));
            binding->Update(item);
        }
        std::string published;
        for (const DataItem& item : Published()) {
            // Sources are joined with spaces, so a repeated source stays visible, as in "113 113".
            published += (published.empty() ? "" : " ") + std::to_string(item.m_senderInstance);
        }
        EXPECT_EQ(published, c.published);
    }
}

TEST_F(N2kBindingTest, SentFrames_TravelAsBoardPacketsToTheInterfaceBoard)
{
    const unsigned char data[3] = {0x11, 0x22, 0x33};
    const size_t before = senders.Packets().size();
    // A length of 9 exceeds a CAN frame, so the call fails and no packet is sent.
    EXPECT_FALSE(binding->CANSendFrame(0x09F10D0F, 9, data, false));
    EXPECT_EQ(senders.Packets().size(), before);
    EXPECT_TRUE(binding->CANSendFrame(0x09F10D0F, 3, data, false));
    const auto packets = senders.Packets();
    ASSERT_EQ(packets.size(), before + 1);
    EXPECT_EQ(packets.back().port, 2060);
    const DecodedPacket packet = DecodedPacket::From(packets.back().bytes);
    EXPECT_TRUE(packet.checkBytesMatch);
    ASSERT_EQ(packet.fields.size(), 4u);
    EXPECT_EQ(packet.fields[0].identifier, 0x6001);
    EXPECT_EQ(packet.fields[0].value, 0x09F10D0F);
    EXPECT_EQ(packet.fields[1].value, 3);
    // Data bytes are packed big-endian into the high word with unused bytes zero. 11 22 33 becomes
    // 0x11223300, and the low word stays 0.
    EXPECT_EQ(static_cast<uint32_t>(packet.fields[2].value), 0x11223300u);
    EXPECT_EQ(packet.fields[3].value, 0);
}

TEST_F(N2kBindingTest, PilotClaim_CarriesItsIdentity)
{
    // Our claim went out at open: 0x18EEFF0F with the NAME of serial "" (unique number 1234).
    bool found = false;
    // Searches every frame sent since open for the claim identifier. Fields 1 to 3 hold the length
    // and the two data words.
    for (const DecodedPacket& packet : SentFrames()) {
        if (packet.fields.size() == 4 && packet.fields[0].value == 0x18EEFF0F) {
            found = true;
            EXPECT_EQ(packet.fields[1].value, 8);
            EXPECT_EQ(static_cast<uint32_t>(packet.fields[2].value), 0xD204C0FFu);
            EXPECT_EQ(static_cast<uint32_t>(packet.fields[3].value), 0x00BE78C0u);
        }
    }
    EXPECT_TRUE(found);
}

// The frames of the board packets sent since `from`, as the stack sent them.
std::vector<N2kTestDriver::Frame> FramesSince(const std::vector<DecodedPacket>& packets, size_t from)
{
    std::vector<N2kTestDriver::Frame> frames;
    for (size_t i = from; i < packets.size(); ++i) {
        const auto& fields = packets[i].fields;
        // A packet without exactly four fields is not a CAN frame and is skipped.
        if (fields.size() != 4) {
            continue;
        }
        N2kTestDriver::Frame frame;
        frame.id = static_cast<unsigned long>(fields[0].value);
        frame.len = static_cast<unsigned char>(fields[1].value);
        // Rebuilds the eight data bytes, high word first and top byte first. So 0x11223300 and 0
        // give 11 22 33 00 00 00 00 00.
        const uint64_t bytes = (uint64_t(uint32_t(fields[2].value)) << 32) | uint32_t(fields[3].value);
        for (int b = 0; b < 8; ++b) {
            frame.data[b] = static_cast<unsigned char>(bytes >> (56 - 8 * b));
        }
        frames.push_back(frame);
    }
    return frames;
}

// The PGNs of a 126464 payload after its list kind.
std::vector<unsigned long> ListedPGNs(const Bytes& payload)
{
    std::vector<unsigned long> pgns;
    // Reads three little-endian bytes per PGN, starting after byte 0, and ignores a trailing
    // partial entry. For example, bytes 00 E8 00 give 0x00E800 = 59392.
    for (size_t at = 1; at + 3 <= payload.size(); at += 3) {
        pgns.push_back(payload[at] | (payload[at + 1] << 8) | (payload[at + 2] << 16));
    }
    return pgns;
}

TEST_F(N2kBindingTest, PGNLists_NameWhatThePilotSendsAndWhatItsHandlerTakes)
{
    size_t from = SentFrames().size();
    Receive(CanId(6, 59904, 40, 15), {0x00, 0xEE, 0x01});
    const auto frames = FramesSince(SentFrames(), from);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].id, 0x19EE280Ful);
    size_t next = 0;
    // The first fast packet sent is the transmit list (kind 0) and the next is the receive list
    // (kind 1). next carries the frame index where the second one starts.
    const Bytes transmit = SentFastPacket(frames, 0, next);
    const Bytes receive = SentFastPacket(frames, next, next);
    ASSERT_FALSE(transmit.empty());
    ASSERT_FALSE(receive.empty());
    EXPECT_EQ(transmit[0], 0);
    EXPECT_EQ(receive[0], 1);
    const std::vector<unsigned long> transmitted = ListedPGNs(transmit);
    const std::vector<unsigned long> received = ListedPGNs(receive);
    EXPECT_EQ(transmitted, (std::vector<unsigned long>{59392, 59904, 60928, 126208, 126464, 126996, 126998, 127245,
                                                       127257}));
    EXPECT_EQ(received, (std::vector<unsigned long>{59392, 59904, 60928, 65240, 126208, 126992, 127245, 127250,
                                                    127251, 127257, 128259, 128267, 129025, 129026, 129029, 129033,
                                                    129283, 129284, 130306, 130310, 130311}));

    // Every PGN the handler publishes from is in the receive list.
    for (const PublishCase& c : kPublishCases) {
        if (!c.expected.empty()) {
            EXPECT_NE(std::find(received.begin(), received.end(), c.pgn), received.end()) << c.pgn;
        }
    }
    // Every PGN the sender sends, rudder and attitude, is in the transmit list.
    N2kSender sender(&config, &bus, &logger, binding.get());
    SensorDistributionData data;
    data.rudderAngle = SignedAngle(5.0);
    data.thirdAngle = SignedAngle(1.0);
    data.fourthAngle = SignedAngle(2.0);
    from = SentFrames().size();
    sender.SendSensorData(data);
    const auto sent = FramesSince(SentFrames(), from);
    // A rudder angle plus the two attitude angles produce two frames. Each one's PGN must appear
    // in the transmit list.
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& frame : sent) {
        // Shifting off the source byte and keeping 18 bits gives the PGN of these broadcast
        // frames.
        const unsigned long pgn = (frame.id >> 8) & 0x3FFFF;
        EXPECT_NE(std::find(transmitted.begin(), transmitted.end(), pgn), transmitted.end()) << pgn;
    }
}

TEST_F(N2kBindingTest, Requests_APeriodicPGNIsAnsweredWithItAndAGlobalRequestIsNeverRefused)
{
    Claim(40, NameN1);  // known: the device list asks it nothing yet
    N2kSender sender(&config, &bus, &logger, binding.get());
    SensorDistributionData data;
    data.rudderAngle = SignedAngle(10.0);
    // The rudder is sent once, so that a later request for it has a value to answer with.
    sender.SendSensorData(data);
    // The rudder is answered whether it was asked for directly or globally. An addressed request
    // for a PGN the pilot doesn't send gets one refusal frame, while a global request for it gets
    // no answer at all.
    const struct {
        const char* name;
        unsigned long id;
        Bytes request;
        std::vector<std::pair<uint32_t, Bytes>> answer;
    } cases[] = {
        {"rudder, addressed", CanId(6, 59904, 40, 15), {0x0D, 0xF1, 0x01},
         {{0x09F10D0F, {0x00, 0xF8, 0xFF, 0x7F, 0xD1, 0x06, 0xFF, 0xFF}}}},
        {"rudder, global", CanId(6, 59904, 40, 0xff), {0x0D, 0xF1, 0x01},
         {{0x09F10D0F, {0x00, 0xF8, 0xFF, 0x7F, 0xD1, 0x06, 0xFF, 0xFF}}}},
        {"PGN not sent, addressed", CanId(6, 59904, 40, 15), {0x02, 0xFA, 0x01},
         {{0x18E8280F, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0xFA, 0x01}}}},
        {"PGN not sent, global", CanId(6, 59904, 40, 0xff), {0x02, 0xFA, 0x01}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = SentFrames().size();
        Receive(c.id, c.request);
        const auto frames = FramesSince(SentFrames(), from);
        // Frame counts are compared first, so a missing or extra frame fails before the per-frame
        // comparison.
        ASSERT_EQ(frames.size(), c.answer.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].id, c.answer[i].first);
            EXPECT_EQ(frames[i].Bytes(), c.answer[i].second);
        }
    }
}

TEST_F(N2kBindingTest, ProductInformation_ComesFromTheVersionConstants)
{
    EXPECT_STREQ(binding->GetModelID(), PRODUCT);
    EXPECT_STREQ(binding->GetSwCode(), VERSION);
    EXPECT_STREQ(binding->GetModelVersion(), PRODUCT_CODE);
    const size_t from = SentFrames().size();
    Receive(CanId(6, 59904, 40, 15), {0x14, 0xF0, 0x01});
    const auto frames = FramesSince(SentFrames(), from);
    size_t next = 0;
    const Bytes payload = SentFastPacket(frames, 0, next);
    // The product information payload is 134 bytes. Its text fields are 32 bytes each, starting at
    // 4, 36 and 68.
    ASSERT_EQ(payload.size(), 134u);
    const auto text = [&payload](size_t at) {
        const std::string field(payload.begin() + at, payload.begin() + at + 32);
        // Text fields are padded with 0xFF; each is compared up to its first pad byte.
        return field.substr(0, field.find('\xFF'));
    };
    EXPECT_EQ(text(4), PRODUCT);
    EXPECT_EQ(text(36), VERSION);
    EXPECT_EQ(text(68), PRODUCT_CODE);
}

TEST_F(N2kBindingTest, AddressLookup_FindsListedDevicesOnly)
{
    EXPECT_EQ(N2KAddressLookup::Find(NameN1), std::nullopt);
    // GetSourceFromUniqueId gives 0 for an unknown NAME, which can't be told apart from address 0.
    // Find gives nullopt instead, as NameN2 at address 0 shows.
    EXPECT_EQ(NMEA2000_Impl::GetSourceFromUniqueId(NameN1), 0);
    Claim(40, NameN1);
    Claim(0, NameN2);
    EXPECT_EQ(N2KAddressLookup::Find(NameN1), std::optional<uint8_t>(40));
    EXPECT_EQ(N2KAddressLookup::Find(NameN2), std::optional<uint8_t>(0));
    // A new claim by the same NAME at 41 moves it, and lookups follow the latest address.
    Claim(41, NameN1);
    EXPECT_EQ(NMEA2000_Impl::GetSourceFromUniqueId(NameN1), 41);
    // Once the binding is destroyed, lookups find nothing and the shared device-list pointer is
    // cleared.
    binding.reset();
    EXPECT_EQ(N2KAddressLookup::Find(NameN1), std::nullopt);
    EXPECT_EQ(NMEA2000_Impl::m_pN2kDeviceList, nullptr);
}

TEST_F(N2kBindingTest, PersistDevices_SavesAddressesKindsAndIgnoresClaimOnlyDevices)
{
    Claim(0, NameN1);
    Claim(41, NameN2);  // sends nothing else
    ReceiveMessage(127245, 0, FromHex("00 FA FF 7F A3 FE FF FF"));
    // Earlier writes are discarded, so only this save's writes are compared.
    config.TakeWrites();
    binding->PersistN2KDevices();
    const std::string section = "candevices:" + std::to_string(NameN1);
    const auto writes = config.TakeWrites();
    // Only NameN1, which sent a rudder message, is saved: its address and the cansource Rudder
    // key. NameN2 only claimed an address and is skipped.
    const std::vector<FakeConfigManager::Write> expected = {
        {section, "Address", "0", eConfigNone},
        {"cansource", "Rudder", std::to_string(NameN1), eConfigNone},
    };
    EXPECT_EQ(writes, expected);
    // Nothing changed: nothing written again.
    binding->PersistN2KDevices();
    EXPECT_TRUE(config.TakeWrites().empty());
}

// While the settings database refuses writes (a full disk), the saving of the
// bus devices on every maintenance pass finds them unsaved each time; its
// records take one place each in the queue instead of piling up.
TEST_F(N2kBindingTest, PersistDevices_RefusedWritesDoNotPileUp)
{
    // Removing the database file makes the store start from a fresh one.
    std::filesystem::remove(TestHome() + "/autopilot/config/config.db");
    ConfigManagerImplementation store(nullptr);
    ASSERT_TRUE(store.ProcessQueue());
    // One binding at a time: the device list is the process's.
    binding.reset();
    // These maps are static and would carry into the new binding, so they are emptied before it is
    // built on the real store.
    NMEA2000_Impl::m_receivedPGNs.clear();
    NMEA2000_Impl::m_sourceTypeDevices.clear();
    binding = std::make_unique<NMEA2000_Impl>(&store, &bus, &logger, &timeSync);
    clock.Advance(std::chrono::milliseconds(250));
    Tick();
    clock.Advance(std::chrono::milliseconds(300));
    Tick();
    Claim(0, NameN1);
    Claim(41, NameN2);
    ReceiveMessage(127245, 0, FromHex("00 FA FF 7F A3 FE FF FF"));

    // A second connection holds an exclusive transaction, so the store's writes are refused for as
    // long as it stays open.
    RawDatabase locker;
    locker.Exec("BEGIN EXCLUSIVE");
    const std::size_t before = store.QueuedRecordCount();
    binding->PersistN2KDevices();
    const std::size_t queued = store.QueuedRecordCount();
    EXPECT_EQ(queued, before + 2);  // the rudder source's address and its kind
    // Three hundred passes run while the writes are refused. An unchanged count shows that each
    // record keeps its one place in the queue.
    for (int pass = 0; pass < 300; ++pass) {
        binding->PersistN2KDevices();
    }
    EXPECT_EQ(store.QueuedRecordCount(), queued);
    locker.Exec("COMMIT");
    // After the lock is released the queue flushes, and both values read back under lowercase
    // keys.
    ASSERT_TRUE(store.ProcessQueue());
    EXPECT_EQ(store.GetStringValue("candevices:" + std::to_string(NameN1), "address"), "0");
    EXPECT_EQ(store.GetStringValue("cansource", "rudder"), std::to_string(NameN1));
    // Saved: nothing is queued again.
    binding->PersistN2KDevices();
    // Once saved, nothing is queued again, unlike during the refused passes.
    EXPECT_EQ(store.QueuedRecordCount(), 0u);
    // The binding holds a pointer to store, which is local to this test, so the binding is
    // destroyed before store goes out of scope.
    binding.reset();
}

TEST(N2kUniqueNumber, ComesFromTheSerialNumberInUnsignedArithmetic)
{
    const struct {
        std::string serial;
        uint32_t expected;
    } cases[] = {
        {"", 1234},
        {"ABCDE12345", 1234},
        {"ABCDE123456", 0x133456},
        {std::string("ABCDE123") + char(0xE9) + "56", 0x1FE956},
        {"ABCDE1234/6", 0x1FFFF6},
    };
    for (const auto& c : cases) {
        // The 0xE9 case checks that a byte above 127 is taken as unsigned, as the test name
        // requires.
        EXPECT_EQ(NMEA2000_Impl::UniqueNumberFromSerial(c.serial), c.expected) << c.serial;
    }
}

TEST(N2kSourceTypes, NamesAreTheCansourceKeys)
{
    EXPECT_EQ(NMEA2000_Impl::N2KSourceTypeToString(eN2KAny), "Any");
    EXPECT_EQ(NMEA2000_Impl::N2KSourceTypeToString(eN2KSystemTime), "System Time");
    EXPECT_EQ(NMEA2000_Impl::N2KSourceTypeToString(eN2KRudder), "Rudder");
    // A value outside the named kinds gives an empty string.
    EXPECT_EQ(NMEA2000_Impl::N2KSourceTypeToString(static_cast<eN2KSourceType>(17)), "");
    EXPECT_EQ(PGNTypeMap().size(), 28u);
    EXPECT_FALSE(PGNTypeMap().at(127258).first);
    EXPECT_EQ(PGNTypeMap().at(129033).second, "Time & Date");
}

TEST(N2kBindingSender, ClosedSenderIsAskedForAgainAtMostOnceASecond)
{
    FakeClock clock;
    ScopedFakeClock scopedClock{clock};
    RecordingSenderFactory senders;
    // The factory refuses senders with ENETDOWN, so the first send finds no sender and sends
    // nothing.
    senders.Fail(ENETDOWN);
    FakeConfigManager config;
    RecordingBus bus;
    N2kLogger logger{&bus};
    FixedOffsetTimeSync timeSync;
    NMEA2000_Impl binding(&config, &bus, &logger, &timeSync);
    const unsigned char data[1] = {0};
    binding.CANSendFrame(0x09F10D0F, 1, data, false);
    EXPECT_TRUE(senders.Packets().empty());
    // From here senders open. The binding still asks again only a second after its last attempt,
    // so nothing is sent at 500 ms and the frame goes out at 1000 ms.
    senders.Fail(0);
    clock.Advance(std::chrono::milliseconds(500));
    binding.CANSendFrame(0x09F10D0F, 1, data, false);
    EXPECT_TRUE(senders.Packets().empty());
    clock.Advance(std::chrono::milliseconds(500));
    binding.CANSendFrame(0x09F10D0F, 1, data, false);
    EXPECT_EQ(senders.Packets().size(), 1u);
}
}  // namespace
