// The rudder and attitude messages the pilot sends, as the board packets that
// carry their frames.
#include "control/CalcEngine.h"
#include "control/ControlIds.h"
#include "control/DriveManager.h"
#include "control/DriveUnit.h"
#include "control/PilotController.h"
#include "control/Rudder.h"
#include "control/ShipModel.h"
#include "control/TillerManager.h"
#include "core/DampingManagerImplementation.h"
#include "core/DataStoreImplementation.h"
#include "core/ErrorHandler.h"
#include "nmea2000/N2kDistribution.h"
#include "nmea2000/N2kSender.h"
#include "core/N2KAddressLookup.h"
#include "support/AlarmCodes.h"
#include "support/BlockedEventLog.h"
#include "support/CapturedLog.h"
#include "support/ControlSettings.h"
#include "support/FakeDataStore.h"
#include "support/N2kBindingRig.h"
#include "support/NetworkNamespace.h"
#include "support/TestIds.h"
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

TEST_F(N2kSenderTest, NoRudderValue_SendsNoFrame)
{
    for (const double none : {double(NAN), double(INFINITY), double(-INFINITY)}) {
        SCOPED_TRACE(none);
        sender.SendSensorData(Record(none));
        EXPECT_TRUE(NewFrames().empty());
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

TEST_F(N2kSenderTest, Distribution_SendsTheRudderOnlyWhileThePilotHasAValidAngle)
{
    const struct {
        const char* name;
        bool calibrated;
        int ageMs;  // of the pilot's angle; negative: none
        bool sent;
    } cases[] = {
        {"fresh", true, 0, true},
        {"as old as the control step takes", true, 100, true},
        {"older than the control step takes (alarm 2)", true, 150, false},
        {"still within the damped fallback", true, 4000, false},
        {"none", true, -1, false},
        {"not calibrated", false, 0, false},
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
        ASSERT_EQ(frames.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(frames[0].id, 0x09F10D0Fu);
            EXPECT_EQ(frames[0].high, 0x00F8FF7Fu);
            EXPECT_EQ(frames[0].low, 0xD106FFFFu);
        }
    }
}

// The rudder's way from the drive unit's feedback to the frame, on the fake
// clock and the real store: the calculation engine's rudder task republishes
// the feedback as the pilot's angle while the feedback is at most 500 ms old,
// and its control step raises alarm 2 once that angle is over 100 ms old.
struct CommissionedSettings {
    CommissionedSettings()
    {
        SetValidRudderCalibration(config);
        SetCommissionedDrive(config, 1, 2, 6);
    }
    FakeConfigManager config;
};

// The settings come first.
struct RudderChain : CommissionedSettings {
    // The drive unit's feedback, stamped now.
    void Feedback(double degrees)
    {
        DataItem unit(Control::cRudderSenderAddress, eLinkPilot, nullptr, eConfigNone);
        unit.AddIntegerDataElement(F(0x1B00), 1, true);
        unit.AddFloatDataElement(Control::cFieldRudderAngle, degrees, true);
        store.Update(unit);
    }
    // Runs `task` and puts what it published into the store, as the bus would.
    template <typename Task>
    void Run(Task task)
    {
        task();
        for (const DataItem& item : bus.Items()) {
            store.Update(item);
        }
        bus.Clear();
    }
    bool Alarm2() { return ActiveAlarmCodes(errors).count(2) != 0; }

    RecordingBus bus;
    Autopilot autopilot{&config, &bus};
    ErrorHandler errors{&autopilot, &config, &bus};
    DataStoreImplementation store{nullptr, nullptr, nullptr, &bus};
    DampingManagerImplementation damping{&config, &bus};
    DriveUnit driveUnit{&config, &bus};
    Rudder rudder{&config, &store, &errors, &bus};
    DriveManager driveManager{&autopilot, &config, &store, &driveUnit, &errors, &bus, &rudder, nullptr};
    ShipModel shipModel{&autopilot, &config, &store, &errors, &bus, &rudder};
    PilotController controller{&autopilot, &config, &damping, &store, &errors, &bus, &rudder, &shipModel};
    TillerManager tiller{&autopilot, &config, &store, &bus, &rudder};
    FixedOffsetTimeSync timeSync;
    CalcEngine engine{&autopilot, &config, &store,      &driveManager, &driveUnit, &errors,
                      &bus,       &controller, &rudder, &shipModel,    &tiller,    &timeSync};
};

// So the frame goes until the feedback is 600 ms old, and stops the moment
// alarm 2 rises: 500 ms of the feedback's own window and 100 ms of the
// republished angle's.
TEST_F(N2kSenderTest, Distribution_TheRudderFrameStopsWhenTheFeedbackIs600msOldAsAlarm2Rises)
{
    RudderChain chain;
    N2kDistribution distribution(&chain.autopilot, &chain.store, &sender, &chain.rudder);
    chain.Feedback(10.0);
    // The rudder task every 10 ms, the last time 600 ms after the feedback.
    for (int ms = 0; ms <= 600; ms += 10) {
        chain.Run([&] { chain.engine.RudderTask(); });
        if (ms < 600) {
            clock.Advance(std::chrono::milliseconds(10));
        }
    }
    chain.Run([&] { chain.engine.PilotTask(); });
    EXPECT_FALSE(chain.Alarm2());
    distribution.SensorTask();
    auto frames = NewFrames();
    ASSERT_EQ(frames.size(), 1u) << "the feedback is 600 ms old";
    EXPECT_EQ(frames[0].low, 0xD106FFFFu);

    clock.Advance(std::chrono::milliseconds(1));
    chain.Run([&] { chain.engine.RudderTask(); });
    chain.Run([&] { chain.engine.PilotTask(); });
    EXPECT_TRUE(chain.Alarm2());
    distribution.SensorTask();
    EXPECT_TRUE(NewFrames().empty()) << "the feedback is 601 ms old";

    // Fresh feedback: the frame again, as alarm 2's rule allows the angle again.
    chain.Feedback(-5.0);
    chain.Run([&] { chain.engine.RudderTask(); });
    distribution.SensorTask();
    frames = NewFrames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].low, 0x97FCFFFFu);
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
    ASSERT_GE(packets.size(), m_seen + 2);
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
