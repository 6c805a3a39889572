// The rudder and attitude messages the pilot sends, as the board packets that
// carry their frames.
#include "control/Rudder.h"
#include "core/ErrorHandler.h"
#include "nmea2000/N2kDistribution.h"
#include "nmea2000/N2kSender.h"
#include "core/N2KAddressLookup.h"
#include "support/BlockedEventLog.h"
#include "support/CapturedLog.h"
#include "support/ControlSettings.h"
#include "support/FakeDataStore.h"
#include "support/N2kBindingRig.h"
#include "support/NetworkNamespace.h"
#include "core/Autopilot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {
using namespace n2ktest;

struct SentFrame {
    uint32_t id, high, low;
};

class N2kSenderTest : public ::testing::Test, public N2kBindingRig {
protected:
    // Frames sent since the last call.
    std::vector<SentFrame> NewFrames()
    {
        std::vector<SentFrame> frames;
        const auto packets = senders.Packets();
        for (size_t i = m_seen; i < packets.size(); ++i) {
            const DecodedPacket packet = DecodedPacket::From(packets[i].bytes);
            if (packet.fields.size() == 4) {
                frames.push_back({uint32_t(packet.fields[0].value), uint32_t(packet.fields[2].value),
                                  uint32_t(packet.fields[3].value)});
            }
        }
        m_seen = packets.size();
        return frames;
    }

    SensorDistributionData Record(double rudder, double third = NAN, double fourth = NAN)
    {
        SensorDistributionData data;
        data.rudderAngle = SignedAngle(rudder);
        data.thirdAngle = SignedAngle(third);
        data.fourthAngle = SignedAngle(fourth);
        return data;
    }

    N2kSender sender{&config, &bus, &logger, binding.get()};
    size_t m_seen = senders.Packets().size();
};

TEST_F(N2kSenderTest, Rudder_GoesOutReducedIntoTheHalfTurn)
{
    const struct {
        double degrees;
        uint32_t low;
    } cases[] = {
        {10.0, 0xD106FFFF},
        {-10.0, 0x2FF9FFFF},
        {350.0, 0x2FF9FFFF},  // a wrapped port angle
        {180.0, 0xB87AFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        sender.SendSensorData(Record(c.degrees));
        const auto frames = NewFrames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].id, 0x09F10D0Fu);
        EXPECT_EQ(frames[0].high, 0x00F8FF7Fu);
        EXPECT_EQ(frames[0].low, c.low);
    }
}

TEST_F(N2kSenderTest, NoRudderValue_SendsTheFrameWithPositionNotAvailable)
{
    for (const double none : {double(NAN), double(INFINITY)}) {
        SCOPED_TRACE(none);
        sender.SendSensorData(Record(none));
        const auto frames = NewFrames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].id, 0x09F10D0Fu);
        // Instance 0, no direction order, angle order N/A; position N/A.
        EXPECT_EQ(frames[0].high, 0x00F8FF7Fu);
        EXPECT_EQ(frames[0].low, 0xFF7FFFFFu);
    }
}

TEST_F(N2kSenderTest, Attitude_CarriesRollPitchAndARunningSequence)
{
    const auto attitudeFrames = [this] {
        std::vector<SentFrame> attitude;
        for (const SentFrame& frame : NewFrames()) {
            if (frame.id == 0x0DF1190Fu) {
                attitude.push_back(frame);
            }
        }
        return attitude;
    };
    sender.SendSensorData(Record(NAN, 5.0, -2.0));
    auto frames = attitudeFrames();
    ASSERT_EQ(frames.size(), 1u);
    const uint8_t first = frames[0].high >> 24;
    // yaw 0, pitch -0.0349 rad (A3 FE), roll 0.0873 rad (69 03)
    EXPECT_EQ(frames[0].high & 0x00FFFFFF, 0x000000A3u);
    EXPECT_EQ(frames[0].low, 0xFE6903FFu);
    std::vector<uint8_t> sids;
    for (int i = 0; i < 252; ++i) {
        sender.SendSensorData(Record(NAN, 5.0, -2.0));
        sids.push_back(attitudeFrames().at(0).high >> 24);
    }
    // 251 values, then again from 0.
    EXPECT_EQ(sids[0], uint8_t(first + 1));
    const auto wrap = std::find(sids.begin(), sids.end(), 250);
    ASSERT_NE(wrap, sids.end());
    ASSERT_NE(wrap + 1, sids.end());
    EXPECT_EQ(*(wrap + 1), 0);
}

TEST_F(N2kSenderTest, ConfigurationNotices_ReloadOnlyForItsArea)
{
    for (const int area : {7, 3, 31}) {
        CapturedLog log;
        DataItem notice(eSenderConfigNotice, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr,
                        static_cast<eConfigId>(area));
        bus.Deliver(notice);
        const bool reloaded = log.Take().find("Loading configuration for N2K Sender Module") != std::string::npos;
        EXPECT_EQ(reloaded, area != 7) << area;
    }
}

struct RudderSettings {
    explicit RudderSettings(bool calibrated)
    {
        if (calibrated) {
            SetValidRudderCalibration(settings);
        }
    }
    FakeConfigManager settings;
};

// The pilot's rudder, calibrated or not: the settings come first.
struct RudderFeedback : RudderSettings {
    explicit RudderFeedback(bool calibrated) : RudderSettings(calibrated) {}
    RecordingBus bus;
    FakeDataStore store;
    Autopilot autopilot{&settings, &bus};
    ErrorHandler errors{&autopilot, &settings, &bus};
    Rudder rudder{&settings, &store, &errors, &bus};
};

TEST_F(N2kSenderTest, Distribution_SendsThePositionOnlyWhileThePilotHasAValidAngle)
{
    constexpr uint32_t cTenDegrees = 0xD106FFFF;
    constexpr uint32_t cNotAvailable = 0xFF7FFFFF;
    const struct {
        const char* name;
        bool calibrated;
        int ageMs;  // of the pilot's angle; negative: none
        uint32_t low;
    } cases[] = {
        {"fresh", true, 0, cTenDegrees},
        {"as old as the control step takes", true, 100, cTenDegrees},
        {"older than the control step takes (alarm 2)", true, 150, cNotAvailable},
        {"older than the feedback's window", true, 600, cNotAvailable},
        {"still within the damped fallback", true, 4000, cNotAvailable},
        {"none", true, -1, cNotAvailable},
        {"not calibrated", false, 0, cNotAvailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RudderFeedback feedback(c.calibrated);
        ASSERT_EQ(feedback.rudder.IsConfigurationValid(), c.calibrated);
        if (c.ageMs >= 0) {
            feedback.store.Put(0x0711, 10.0, c.ageMs);
        }
        N2kDistribution distribution(&feedback.autopilot, &feedback.store, &sender, &feedback.rudder);
        distribution.SensorTask();
        const auto frames = NewFrames();
        ASSERT_EQ(frames.size(), 1u) << "the frame goes at its rate either way";
        EXPECT_EQ(frames[0].id, 0x09F10D0Fu);
        EXPECT_EQ(frames[0].high, 0x00F8FF7Fu);
        EXPECT_EQ(frames[0].low, c.low);
    }
}

TEST_F(N2kSenderTest, Distribution_SendsTheRudderEveryTenthOfASecond)
{
    // Real time on the output thread: wait for two frames, never a fixed sleep.
    RudderFeedback feedback(true);
    FakeDataStore& store = feedback.store;
    store.Put(0x0711, 10.0);
    Autopilot autopilot(&config, &bus);
    N2kDistribution distribution(&autopilot, &store, &sender, &feedback.rudder);
    ASSERT_TRUE(distribution.StartThread());
    const auto packets = senders.WaitForPackets(m_seen + 2, std::chrono::seconds(5));
    EXPECT_GE(packets.size(), m_seen + 2);
    const DecodedPacket last = DecodedPacket::From(packets.back().bytes);
    ASSERT_EQ(last.fields.size(), 4u);
    EXPECT_EQ(uint32_t(last.fields[3].value), 0xD106FFFFu);
}
}  // namespace

namespace {

// The board network fails (lo down in a namespace of the test's own): every
// CAN frame's send fails from then on. Frames are sent under the stack's lock,
// which the heading source's address look-up on the calculation thread takes.
class N2kSendFailureTest : public PrivateNetworkTest {};

TEST_F(N2kSendFailureTest, AFailedFrameSendNeverKeepsTheSteeringThreadWaitingForTheEventLog)
{
    CountingSocketFactory sockets;
    n2ktest::N2kBindingRig rig;
    // The rig's binding sends through recorders: a binding on real sockets in its place.
    MulticastSenderFactory::Set(&sockets);
    rig.binding.reset();
    rig.binding = std::make_unique<NMEA2000_Impl>(&rig.config, &rig.bus, &rig.logger, &rig.timeSync);
    rig.clock.Advance(std::chrono::milliseconds(250));
    rig.Tick();
    rig.clock.Advance(std::chrono::milliseconds(300));
    rig.Tick();
    N2kSender sender{&rig.config, &rig.bus, &rig.logger, rig.binding.get()};
    NetworkNamespace::Ip({"link", "set", "lo", "down"});
    const int sentBefore = sockets.returned;
    SensorDistributionData rudder;
    rudder.rudderAngle = SignedAngle(5.0);
    std::string log;
    const bool steered = SteersWhileTheEventLogIsBlocked(
        [&] { sender.SendSensorData(rudder); }, [&] { return sockets.returned != sentBefore; },
        [] { N2KAddressLookup::Find(0x1234); }, log);
    EXPECT_TRUE(steered) << "the steering thread waited for the event log under the stack's lock";
    EXPECT_NE(log.find(" Error: MulticastSender::Send() failed on port "), std::string::npos) << log;
}

}  // namespace
