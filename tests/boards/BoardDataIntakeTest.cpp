// What a board can do to the pilot's values through the real packet reader,
// data store and rudder: packets go in as datagrams, the bus hands every item
// to its subscribers on the spot.
#include "boards/OVProtocolHandler.h"
#include "control/Rudder.h"
#include "core/Angle.h"
#include "core/Autopilot.h"
#include "core/DataStoreImplementation.h"
#include "core/ErrorHandler.h"
#include "support/BoardPacketBuilder.h"
#include "support/ControlSettings.h"
#include "support/FakeConfigManager.h"
#include "support/ReaderBuffer.h"
#include "support/RecordingBus.h"
#include "support/TestIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <vector>
#include <unistd.h>

namespace {

constexpr unsigned cRudderFeedback = 0x0801;
constexpr unsigned cRudderAngle = 0x0711;
constexpr unsigned short cDriveUnitAddress = 0x1800;

// Resident set size of this process in bytes.
long ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Freed allocations are held back by the sanitizer, so the resident size
// follows what was allocated, not what is kept.
constexpr bool cResidentSizeMeaningful = false;
#else
constexpr bool cResidentSizeMeaningful = true;
#endif

class BoardDataIntakeTest : public ::testing::Test {
protected:
    BoardDataIntakeTest()
    {
        SetValidRudderCalibration(config);
        rudder = std::make_unique<Rudder>(&config, &store, &errors, &bus);
        bus.onPublish = [this](const DataItem& item) { bus.Deliver(item); };
    }

    void Receive(const std::vector<uint8_t>& datagram) { buffer.Feed(reader, datagram); }
    // The angle the pilot steers by, NaN when it has none.
    double SteeringAngle()
    {
        Angle angle;
        return rudder->GetRudder(angle) ? angle.Degrees() : NAN;
    }
    double Stored(unsigned field, unsigned short sender)
    {
        double value = NAN;
        store.RetrieveFloatData(F(field), sender, value, 0);
        return value;
    }

    FakeConfigManager config;
    RecordingBus bus{RecordingBus::Keep::Nothing};
    Autopilot autopilot{&config, &bus};
    ErrorHandler errors{&autopilot, &config, &bus};
    DataStoreImplementation store{nullptr, nullptr, nullptr, &bus};
    std::unique_ptr<Rudder> rudder;
    OVProtocolHandler reader{&bus, nullptr};
    ReaderBuffer buffer;
};

// The pilot publishes the calibrated angle under the drive unit's own address;
// only the drive unit's raw feedback may lead to it.
TEST_F(BoardDataIntakeTest, RudderAngleFromTheLinkNeverBecomesTheSteeringAngle)
{
    for (unsigned instance : {0u, 0xFFu}) {
        SCOPED_TRACE(instance);
        Receive(BoardPacketBuilder('A').From(24, instance).Field(cRudderAngle, 3300, 2).Bytes());
        EXPECT_TRUE(std::isnan(SteeringAngle()));
        EXPECT_TRUE(std::isnan(Stored(cRudderAngle, 0x18FF)));
    }

    // The feedback count in the same packet as a forged angle still counts:
    // 2800 is 17.5 degrees on the calibration 400/2000/3600 for -35/0/+35.
    Receive(BoardPacketBuilder('A').From(24, 0).Field(cRudderAngle, 3300, 2).Field(cRudderFeedback, 2800).Bytes());
    EXPECT_DOUBLE_EQ(SteeringAngle(), 17.5);
}

// A board sending every instance byte of 928 fields, as a flood did: 7,424
// datagrams of 32 fields.
TEST_F(BoardDataIntakeTest, FloodOfNewKeysLeavesTheStoreAtItsCapAndThePilotsFieldsUpdating)
{
    // A running boat first: rudder feedback, a heading and a speed.
    Receive(BoardPacketBuilder('A').From(24, 0).Field(cRudderFeedback, 2000).Bytes());
    Receive(BoardPacketBuilder('A').From(30, 1).Field(0x0500, 12000, 2).Bytes());
    Receive(BoardPacketBuilder('A').From(1, 0).Field(0x0100, 650, 2).Bytes());
    ASSERT_DOUBLE_EQ(SteeringAngle(), 0.0);

    constexpr int cFieldSets = 29;
    constexpr int cFieldsPerPacket = 32;
    auto flood = [&](int firstSet, int endSet) {
        for (int set = firstSet; set < endSet; ++set) {
            for (unsigned instance = 0; instance < 256; ++instance) {
                BoardPacketBuilder packet('A');
                packet.From(5, instance);
                for (int k = 0; k < cFieldsPerPacket; ++k) {
                    packet.Field(0x3000 + static_cast<unsigned>(set * cFieldsPerPacket + k), k);
                }
                Receive(packet.Bytes());
            }
        }
    };
    flood(0, 4);  // 32,768 new keys offered: the cap is reached here
    EXPECT_EQ(store.EntryCount(), DataStoreImplementation::cMaxEntries);
    const long residentAtCap = ResidentBytes();
    flood(4, cFieldSets);
    EXPECT_EQ(store.EntryCount(), DataStoreImplementation::cMaxEntries);
    if (cResidentSizeMeaningful) {
        // Unbounded, the 204,800 further entries take some 35 MB.
        EXPECT_LT(ResidentBytes() - residentAtCap, 4L * 1024 * 1024);
    }

    Receive(BoardPacketBuilder('A').From(24, 0).Field(cRudderFeedback, 2800).Bytes());
    Receive(BoardPacketBuilder('A').From(30, 1).Field(0x0500, 12100, 2).Bytes());
    Receive(BoardPacketBuilder('A').From(1, 0).Field(0x0100, 700, 2).Bytes());
    EXPECT_DOUBLE_EQ(SteeringAngle(), 17.5);
    EXPECT_DOUBLE_EQ(Stored(cRudderAngle, cDriveUnitAddress), 17.5);
    EXPECT_DOUBLE_EQ(Stored(cRudderFeedback, cDriveUnitAddress), 2800.0);
    EXPECT_DOUBLE_EQ(Stored(0x0500, 0x1E01), 121.0);
    EXPECT_DOUBLE_EQ(Stored(0x0100, 0x0100), 7.0);
}

}  // namespace
