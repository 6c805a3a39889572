/*
 * Checks the bytes the board output builds: the test calls NetworkDistribution's tasks and
 * OVProtocolSender's send methods directly, and each packet lands in RecordingSenderFactory with
 * its port and bytes. Each check takes the packet count before a call, runs it, and decodes what
 * was added with DecodedPacket to compare header, field ids, values and type bytes. The data store
 * and pilot state come from SensorRig, and stored items feed the drive, heading, sensor and status
 * packets. Heading mode and variation are static and shared between tests, so the fixture resets
 * them. The tiller test builds its own TillerRig for each case.
 */
#include "boards/NetworkDistribution.h"
#include "boards/OVProtocolSender.h"

#include "control/TillerRig.h"
#include "core/DataItem.h"
#include "core/OVProtocolCompiler.h"
#include "sensors/Heading.h"
#include "sensors/Variation.h"
#include "support/DecodedPacket.h"
#include "support/RecordingSenderFactory.h"
#include "support/SensorRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The board output over the real data store and pilot state, sending into a
// recorder; the tasks are run by the test, the scheduler is not started. The
// fake clock stands at UT midnight, so every header's time stamp is 0.
class BoardOutputTest : public ::testing::Test {
protected:
    // Members are built in declaration order, not in this list's order; rig and sender are
    // declared before distribution, so the pointers it receives already point at built objects.
    BoardOutputTest() : distribution(&rig.autopilot, &sender, &rig.store, nullptr) {}
    // Both are statics shared by every test, so they go back to mode 0 and no variation for
    // whatever test runs next.
    ~BoardOutputTest() override
    {
        Heading::systemBearingMode = 0;
        Variation::m_variation = 0.0;
    }

    // Moving the timestamp back by ageMs makes the store see an older item, which is how the
    // freshness cases below get an age of 100 or 101 ms.
    void StoreInt(unsigned field, int value, int ageMs = 0)
    {
        DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
        item.m_timestamp -= std::chrono::milliseconds(ageMs);
        item.AddIntegerDataElement(static_cast<eFieldId>(field), value, true);
        rig.store.Update(item);
    }
    void StoreAngle(unsigned field, double degrees) { rig.StoreAngle(cPilotSenderAddress, field, degrees); }

    // Decodes, in sent order, only the recorded packets whose port matches.
    std::vector<DecodedPacket> Sent(uint16_t port)
    {
        std::vector<DecodedPacket> packets;
        for (const auto& packet : recorder.Packets()) {
            if (packet.port == port) {
                packets.push_back(DecodedPacket::From(packet.bytes));
            }
        }
        return packets;
    }
    // The one packet sent on the port since the last Clear.
    DecodedPacket Only(uint16_t port)
    {
        const auto packets = Sent(port);
        EXPECT_EQ(packets.size(), 1u);
        return packets.empty() ? DecodedPacket() : packets.front();
    }

    SensorRig rig;
    RecordingSenderFactory recorder;
    OVProtocolSender sender;
    NetworkDistribution distribution;
};

TEST_F(BoardOutputTest, EachDriveRunSendsTheDrivePacketThenTheWatchdogToTheDriveUnit)
{
    StoreInt(0x1A11, 42);
    rig.autopilot.Engage(true);
    // Resetting the sequence counter makes the two packets compared byte for byte below the same
    // on every run.
    OVProtocolCompiler::ResetSequenceForTesting(0);
    distribution.DriveUnitTask();

    const auto packets = recorder.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].port, 2070);
    EXPECT_EQ(packets[1].port, 2070);
    const Bytes drive = {0x41, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x00, 0x18, 0xFF, 0x43, 0x30, 0x02, 0x0E, 0x00,
                         0x11, 0x1A, 0x40, 0x2A, 0x00, 0x00, 0x00, 0x14, 0x1A, 0x40, 0x01, 0x00, 0x00, 0x00};
    // The two trailing bytes are left out of the literal and checked through checkBytesMatch
    // instead.
    ASSERT_EQ(packets[0].bytes.size(), drive.size() + 2);
    EXPECT_EQ(Bytes(packets[0].bytes.begin(), packets[0].bytes.end() - 2), drive);
    EXPECT_TRUE(DecodedPacket::From(packets[0].bytes).checkBytesMatch);
    // Time stamp 0 and sequence number 1: the drive unit's watchdog, byte for byte.
    const Bytes watchdog = {0x41, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x1F, 0x00,
                            0x18, 0xFF, 0x57, 0x00, 0x00, 0x00, 0x00, 0xED, 0x52};
    EXPECT_EQ(packets[1].bytes, watchdog);
}

TEST_F(BoardOutputTest, DriveValueIsSentOnlyWhileFreshAndZeroOtherwise)
{
    // Each case replaces the stored value; the first stores none.
    const struct {
        const char* name;
        bool store;
        int value;
        int ageMs;
        Bytes field;
    } cases[] = {
        {"no drive value", false, 0, 0, {0x11, 0x1A, 0x40, 0x00, 0x00, 0x00, 0x00}},
        {"fresh -25", true, -25, 0, {0x11, 0x1A, 0x48, 0xE7, 0xFF, 0xFF, 0xFF}},
        {"100 ms old, still within the limit", true, -25, 100, {0x11, 0x1A, 0x48, 0xE7, 0xFF, 0xFF, 0xFF}},
        {"101 ms old: the control step has stopped", true, -25, 101, {0x11, 0x1A, 0x40, 0x00, 0x00, 0x00, 0x00}},
        {"full drive, a second old", true, 100, 1000, {0x11, 0x1A, 0x40, 0x00, 0x00, 0x00, 0x00}},
        {"full drive, fresh", true, 100, 0, {0x11, 0x1A, 0x40, 0x64, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.store) {
            // Cases with store set replace the previous value; the first case runs with nothing
            // stored.
            StoreInt(0x1A11, c.value, c.ageMs);
        }
        const size_t before = recorder.Packets().size();
        distribution.DriveUnitTask();
        const auto packets = recorder.Packets();
        ASSERT_EQ(packets.size(), before + 2) << "drive and watchdog leave whatever the value";
        const Bytes& bytes = packets[before].bytes;
        ASSERT_GE(bytes.size(), 30u);
        // Compares the seven bytes at offsets 16 to 22 of the drive packet with the case's
        // expected bytes.
        EXPECT_EQ(Bytes(bytes.begin() + 16, bytes.begin() + 23), c.field);
        // This test never engages the pilot, so 0x1A14 reads 0 in every case.
        EXPECT_EQ(DecodedPacket::From(bytes).Value(0x1A14), 0) << "disengaged";
        EXPECT_EQ(packets[before + 1].bytes[11], 'W');
    }
}

TEST_F(BoardOutputTest, HeadingIsCutToHundredthsAndMagneticModeAppliesTheVariation)
{
    const struct {
        double heading;
        int bearingMode;
        double variation;
        uint16_t field;
        int64_t sent;
        int64_t demand;  // the same angle as demand: always true
    } cases[] = {
        {359.996, 0, 0.0, 0x0500, 0, 0},  // rounds to 360.00, which is 0.00
        {12.3456, 0, 0.0, 0x0500, 1235, 1235},
        {0.29, 0, 0.0, 0x0500, 28, 28},  // 0.29 * 100 lies just below 29
        {12.3456, 1, 10.5, 0x0501, 185, 1235},
        {5.0, 1, -3.25, 0x0501, 825, 500},
        {1.0, 1, 2.5, 0x0501, 35850, 100},  // wraps below 0
    };
    for (const auto& c : cases) {
        // In mode 1 the heading field becomes 0x0501 and carries heading minus variation, while
        // 0x1A16 keeps the unchanged heading: 12.3456 - 10.5 = 1.8456 gives 185, 5.0 + 3.25 gives
        // 825, and 1.0 - 2.5 = -1.5 wraps to 358.5, giving 35850.
        SCOPED_TRACE(testing::Message() << c.heading << " mode " << c.bearingMode);
        Heading::systemBearingMode = c.bearingMode;
        Variation::m_variation = c.variation;
        const size_t before = recorder.Packets().size();
        HeadingDistributionData data;
        data.heading = Angle(c.heading);
        data.demandHeading = Angle(c.heading);
        sender.SendHeading(data);
        const auto sent = recorder.Packets();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().port, 2030);
        const DecodedPacket packet = DecodedPacket::From(sent.back().bytes);
        EXPECT_TRUE(packet.checkBytesMatch);
        EXPECT_EQ(packet.header.MessageType(), 'D');
        EXPECT_EQ(packet.header.BitField(), 0);
        EXPECT_EQ(packet.header.Recipient(), 0xFF);
        EXPECT_EQ(packet.header.RecipientInstance(), 0xFF);
        ASSERT_EQ(packet.Identifiers(), (std::vector<uint16_t>{c.field, 0x1A16}));
        EXPECT_EQ(packet.Value(c.field), c.sent);
        EXPECT_EQ(packet.Find(c.field)->type, 0x42);
        EXPECT_EQ(packet.Value(0x1A16), c.demand);
    }
}

// With mode 1 set, a bad variation loses only the heading field and keeps the demand; when no
// field is left, nothing is sent.
TEST_F(BoardOutputTest, HeadingFieldsThatDoNotConvertAreLeftOut)
{
    const struct {
        const char* name;
        double variation;
        double heading;
        double demand;
        std::vector<uint16_t> fields;
    } cases[] = {
        {"NaN variation", NAN, 12.0, 20.0, {0x1A16}},
        {"absurd variation", 1e12, 12.0, 20.0, {0x1A16}},
        {"infinite variation", INFINITY, 12.0, NAN, {}},
        {"unset heading", 0.0, NAN, 20.0, {0x1A16}},
        {"absurd demand", 0.0, 12.0, 1e12, {0x0501}},
        {"nothing", 0.0, NAN, NAN, {}},
    };
    // Set once for all cases here; the fixture's destructor resets it.
    Heading::systemBearingMode = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Variation::m_variation = c.variation;
        const size_t before = recorder.Packets().size();
        HeadingDistributionData data;
        data.heading = Angle(c.heading);
        data.demandHeading = Angle(0.0);
        data.demandHeading += c.demand;  // kept unwrapped
        sender.SendHeading(data);
        const auto sent = recorder.Packets();
        if (c.fields.empty()) {
            EXPECT_EQ(sent.size(), before) << "a packet without fields is not sent";
            continue;
        }
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(DecodedPacket::From(sent.back().bytes).Identifiers(), c.fields);
    }
}

// Rudder values round to hundredths with their sign kept, e.g. -3.456 gives -346 and 0.29 gives
// 29; an unusable angle or demand drops only its own field.
TEST_F(BoardOutputTest, RudderIsRoundedToHundredthsAndUnusableValuesAreLeftOut)
{
    const struct {
        const char* name;
        double rudder;
        double demand;
        std::vector<uint16_t> fields;
        int64_t rudderSent;
        int64_t demandSent;
    } cases[] = {
        {"negative angle", -3.456, 2.0, {0x0711, 0x1A10}, -346, 200},
        {"rounding keeps the hundredth", 0.29, -0.29, {0x0711, 0x1A10}, 29, -29},
        {"unset angle and demand", NAN, NAN, {}, 0, 0},
        {"unset demand", 10.0, NAN, {0x0711}, 1000, 0},
        {"absurd rudder", 1e12, 5.0, {0x1A10}, 0, 500},
        {"infinite rudder", INFINITY, NAN, {}, 0, 0},
        {"absurd demand", -4.0, -1e12, {0x0711}, -400, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = recorder.Packets().size();
        SensorDistributionData data;
        data.rudderAngle = Angle(0.0);
        data.rudderAngle += c.rudder;  // a board's signed angle, unwrapped
        data.rudderDemand = Angle(0.0);
        data.rudderDemand += c.demand;
        sender.SendSensorData(data);
        const auto sent = recorder.Packets();
        if (c.fields.empty()) {
            EXPECT_EQ(sent.size(), before) << "a packet without fields is not sent";
            continue;
        }
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().port, 2030);
        const DecodedPacket packet = DecodedPacket::From(sent.back().bytes);
        ASSERT_EQ(packet.Identifiers(), c.fields);
        if (packet.Has(0x0711)) {
            EXPECT_EQ(packet.Value(0x0711), c.rudderSent);
            // The expected type byte depends on the sign of the sent value.
            EXPECT_EQ(packet.Find(0x0711)->type, c.rudderSent < 0 ? 0x4A : 0x42);
        }
        if (packet.Has(0x1A10)) {
            EXPECT_EQ(packet.Value(0x1A10), c.demandSent);
        }
    }
}

// The same four angles stay stored in both passes; only engagement changes, so the demand ids
// 0x1A16 and 0x1A10 show up only while engaged.
TEST_F(BoardOutputTest, DemandsAreSentOnlyWhileEngaged)
{
    StoreAngle(0x1500, 90.0);
    StoreAngle(0x1A16, 95.0);
    StoreAngle(0x0711, 3.0);
    StoreAngle(0x1A10, 4.0);
    for (const bool engaged : {false, true}) {
        SCOPED_TRACE(engaged ? "engaged" : "disengaged");
        rig.autopilot.Engage(engaged);
        const size_t before = recorder.Packets().size();
        // The heading task's packet is expected before the sensor task's, so sent[before] is
        // decoded as heading and sent[before + 1] as sensor.
        distribution.HeadingTask();
        distribution.SensorTask();
        const auto sent = recorder.Packets();
        ASSERT_EQ(sent.size(), before + 2);
        const std::vector<uint16_t> heading = DecodedPacket::From(sent[before].bytes).Identifiers();
        const std::vector<uint16_t> sensor = DecodedPacket::From(sent[before + 1].bytes).Identifiers();
        if (engaged) {
            EXPECT_EQ(heading, (std::vector<uint16_t>{0x0500, 0x1A16}));
            EXPECT_EQ(sensor, (std::vector<uint16_t>{0x0711, 0x1A10}));
        } else {
            EXPECT_EQ(heading, std::vector<uint16_t>{0x0500});
            EXPECT_EQ(sensor, std::vector<uint16_t>{0x0711});
        }
    }
}

TEST_F(BoardOutputTest, StatusCarriesTheCountsInOrderAndTheVersion)
{
    // With nothing stored the counts go out as 0; the three values are stored only after this, so
    // the second packet carries them.
    distribution.StatusTask();  // nothing stored: all 0
    StoreInt(0x5120, 3600);
    StoreInt(0x5101, 214);
    StoreInt(0x5100, 57);
    distribution.StatusTask();

    const auto packets = Sent(2030);
    ASSERT_EQ(packets.size(), 2u);
    const struct {
        int64_t uptime, sent, received;
    } expected[] = {{0, 0, 0}, {3600, 214, 57}};
    for (size_t i = 0; i < packets.size(); ++i) {
        const DecodedPacket& packet = packets[i];
        EXPECT_TRUE(packet.checkBytesMatch);
        EXPECT_EQ(packet.header.MessageType(), 'W');
        EXPECT_EQ(packet.header.Recipient(), 0xFF);
        const std::string version = "Version: 1.12.9";
        // The ids come in a fixed order, ending with a text field whose id is 0xFF00 | length:
        // "Version: 1.12.9" has 15 characters, so 0xFF0F.
        ASSERT_EQ(packet.Identifiers(),
                  (std::vector<uint16_t>{0x5120, 0x5132, 0x5101, 0x5100,
                                         static_cast<uint16_t>(0xFF00 | version.size())}));
        EXPECT_EQ(packet.Value(0x5120), expected[i].uptime);
        // 0x5132 is never stored, yet both packets are expected to carry 65535 in it.
        EXPECT_EQ(packet.Value(0x5132), 65535);
        EXPECT_EQ(packet.Value(0x5101), expected[i].sent);
        EXPECT_EQ(packet.Value(0x5100), expected[i].received);
        EXPECT_EQ(packet.fields.back().text, version);
        // Only the four numeric fields are checked for type 0x40; the text field is not.
        for (size_t f = 0; f < 4; ++f) {
            EXPECT_EQ(packet.fields[f].type, 0x40);
        }
    }
}
}  // namespace

namespace {
// Only the case where lever 0x2003 is in control and engaged sends 3; every other case sends 0,
// and a packet goes out in all four.
TEST(BoardOutputTiller, DisplayGetsTheLeverInstanceOnlyWhileEngagedUnderItsControl)
{
    const struct {
        const char* name;
        bool external;
        bool engaged;
        int64_t sent;
    } cases[] = {
        {"pilot in control, disengaged", false, false, 0},
        {"pilot in control (0x1F00), engaged", false, true, 0},
        {"lever 0x2003 in control, disengaged", true, false, 0},
        {"lever 0x2003 in control, engaged", true, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh rig, so no controller or pilot state carries over from the
        // previous case.
        TillerRig rig;
        rig.SetInput(1, TillerRig::cInterfaceBoard, 0, "", 3);
        TillerManager& tillers = rig.Make();
        if (c.external) {
            // Lever cases switch controller 1 on or off; pilot cases engage compass mode only when
            // engaged, leaving 0x1F00 as the indicator either way.
            tillers.SetControllerActive(1, c.engaged);
        } else if (c.engaged) {
            rig.SetPilot(ePilotModeCompass, true);
        }
        ASSERT_EQ(tillers.GetActiveTillerIndicator(), c.external ? 0x2003 : 0x1F00);
        ASSERT_EQ(rig.pilot.PilotEngaged(), c.engaged);

        OVProtocolSender sender;
        // The distribution is built after the tiller state is set, and its TillerTask sends
        // exactly one packet on port 2050.
        NetworkDistribution distribution(&rig.autopilot, &sender, &rig.store, &tillers);
        const size_t before = rig.senders.Packets().size();
        distribution.TillerTask();
        const auto sent = rig.senders.Packets();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().port, 2050);
        const DecodedPacket packet = DecodedPacket::From(sent.back().bytes);
        EXPECT_TRUE(packet.checkBytesMatch);
        EXPECT_EQ(packet.header.MessageType(), 'S');
        EXPECT_EQ(packet.header.BitField(), 0x32);
        EXPECT_EQ(packet.header.Recipient(), 32);
        EXPECT_EQ(packet.header.RecipientInstance(), 0xFF);
        EXPECT_EQ(packet.Identifiers(), std::vector<uint16_t>{0x1A01});
        EXPECT_EQ(packet.Value(0x1A01), c.sent);
    }
}
}  // namespace
