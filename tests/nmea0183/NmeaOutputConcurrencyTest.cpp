// ctest-labels: concurrency
#include "nmea0183/NmeaBaudImplementation.h"
#include "nmea0183/NmeaDistribution.h"
#include "nmea0183/NmeaSenderImplementation.h"

#include "boards/RequestRig.h"
#include "core/ConfigNames.h"
#include "core/Distribution.h"
#include "support/FakeConfigManager.h"
#include "support/FinishWithin.h"
#include "support/NmeaSentenceText.h"
#include "support/RecordingBus.h"
#include "support/RecordingNmeaLogger.h"
#include "support/RecordingSenderFactory.h"
#include "support/SensorRig.h"
#include "support/DecodedPacket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace {

// The output thread sends while the bus thread rebuilds the filters: every
// packet is whole and carries one of the sentences either filter allows.
TEST(NmeaOutputConcurrencyTest, ReloadNoticesWhileTheOutputSends)
{
    // The factory records every packet the sender builds, so the packet count can be compared with
    // the logged entries.
    RecordingSenderFactory senders;
    FakeConfigManager config;
    RecordingBus bus;
    FakeNmeaBaud baud;
    RecordingNmeaLogger log;
    // NMEA1 starts with an RSA filter, so output is allowed before the first reload arrives.
    config.Set("NMEA1", Key::cTxFilter, "RSA");
    NmeaSenderImplementation sender(&config, &bus, &baud, &log);

    FinishWithin(std::chrono::seconds(60), "sending while reloading", [&] {
        std::atomic<bool> done{false};
        // The output thread sends 2000 rounds of a heading and a sensor update, with no pause,
        // while the main thread keeps reloading.
        std::thread output([&] {
            HeadingDistributionData heading;
            heading.heading = Angle(10.0);
            heading.rateOfTurn = 1.0;
            SensorDistributionData sensor;
            sensor.rudderAngle = SignedAngle(-5.0);
            for (int round = 0; round < 2000; ++round) {
                sender.SendHeadingData(heading);
                sender.SendSensorData(sensor);
            }
            done = true;
        });
        for (int round = 0; !done; ++round) {
            // Odd rounds allow RSA and HDT on NMEA1 and even rounds allow only ROT. NMEA2 switches
            // between XDR-b and RSA on a three-round cycle, so the two filters change out of step.
            config.Set("NMEA1", Key::cTxFilter, round % 2 ? "RSA,HDT" : "ROT");
            config.Set("NMEA2", Key::cTxFilter, round % 3 ? "XDR-b" : "RSA");
            // The notice is delivered on this thread, so the sender rebuilds its filters while the
            // output thread is reading them.
            bus.DeliverConfigNotice(7);
        }
        output.join();
    });

    // These are the only sentences any of the filters can pass for these inputs; a rate of turn of
    // 1.0 is expected to appear as 60.00 in ROT.
    const std::set<std::string> allowed = {WithNmeaChecksum("$IIRSA,-5.0,A,,V") + "\r\n",
                                           WithNmeaChecksum("$IIHDT,10.0,T") + "\r\n",
                                           WithNmeaChecksum("$IIROT,60.00,A") + "\r\n"};
    const auto entries = log.Entries();
    ASSERT_FALSE(entries.empty());
    for (const auto& entry : entries) {
        // A sentence outside this set would mean a packet was built from a half-rebuilt filter.
        EXPECT_EQ(allowed.count(entry.sentence), 1u) << entry.sentence;
    }
    // The counts must be equal: every logged sentence was also sent as one packet.
    EXPECT_EQ(senders.Packets().size(), entries.size());
}

// The output thread's two tasks, a second apart, feed the sender from the
// pilot's own values in the store.
TEST(NmeaOutputConcurrencyTest, OutputThreadSendsHeadingThenRudderEverySecond)
{
    RecordingSenderFactory senders;
    SensorRig rig;
    FakeNmeaBaud baud;
    RecordingNmeaLogger log;
    // Both sentence types are allowed on NMEA1, so each of the two output tasks produces a packet.
    rig.config.Set("NMEA1", Key::cTxFilter, "HDT,RSA");
    // Both values sit under the pilot's own sender address, which the distribution reads through
    // the rig's autopilot and store.
    rig.StoreAngle(cPilotSenderAddress, 0x1500, 10.0);
    rig.StoreAngle(cPilotSenderAddress, 0x0711, -5.0);
    NmeaSenderImplementation sender(&rig.config, &rig.bus, &baud, &log);
    const auto started = std::chrono::steady_clock::now();
    {
        NmeaDistribution output(&rig.autopilot, &rig.store, &sender);
        EXPECT_TRUE(output.StartThread());
        EXPECT_TRUE(output.StartThread()) << "already running";
        // Waits for the heading packet and the rudder packet, so the elapsed time below covers the
        // gap between the two tasks.
        senders.WaitForPackets(2);
    }  // stopped and joined here
    // At least 900 ms since the start shows that the second packet waited for its task's
    // one-second slot rather than following at once.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    std::vector<std::string> sent;
    for (const auto& packet : senders.Packets()) {
        sent.push_back(DecodedPacket::From(packet.bytes).payload);
    }
    ASSERT_GE(sent.size(), 2u);
    // The heading goes first and the rudder second: a heading of 10.0 becomes HDT 10.0, and the
    // rudder's -5.0 becomes the first RSA field.
    EXPECT_EQ(sent[0], WithNmeaChecksum("$IIHDT,10.0,T") + "\r\n");
    EXPECT_EQ(sent[1], WithNmeaChecksum("$IIRSA,-5.0,A,,V") + "\r\n");
}

// Reloads push new rates while the application clears the link and deletes
// the request handler: once the clear has returned, nothing reaches it.
TEST(NmeaOutputConcurrencyTest, AReloadPushWhileTheLinkIsCleared)
{
    FakeConfigManager config;
    RecordingBus bus;
    // The baud starts at 4800; the reloader below switches it between 4800 and 38400.
    config.Set("NMEA1", Key::cBaud, "4800");
    NmeaBaudImplementation baud(&config, &bus);

    FinishWithin(std::chrono::seconds(60), "pushing while clearing", [&] {
        for (int cycle = 0; cycle < 20; ++cycle) {
            // Each of the 20 cycles makes a fresh rig and handler, so a pointer kept from an
            // earlier cycle would refer to a destroyed object.
            auto rig = std::make_unique<RequestRig>(&baud);
            rig->Request(30, 0);
            baud.SetRequestHandler(&rig->handler);
            std::atomic<bool> stop{false};
            std::atomic<int> reloads{0};
            std::thread reloader([&] {
                for (int round = 0; !stop; ++round) {
                    config.Set("NMEA1", Key::cBaud, round % 2 ? "4800" : "38400");
                    bus.DeliverConfigNotice(7);
                    ++reloads;
                }
            });
            // Five reloads must pass before the clear, so that some rate pushes have reached the
            // handler.
            while (reloads < 5) {
                std::this_thread::yield();
            }
            // Once this call returns, no push may reach the handler, not even one from a reload
            // already in progress.
            baud.SetRequestHandler(nullptr);
            const std::size_t sent = rig->Sent().size();
            EXPECT_GT(sent, 1u) << "pushes reached the linked handler";
            const int reloadsAtClear = reloads;
            // Waits for five more reloads, so any push that ignores the clear would have shown up
            // by now.
            while (reloads < reloadsAtClear + 5) {
                std::this_thread::yield();
            }
            EXPECT_EQ(rig->Sent().size(), sent) << "a push after the clear";
            // The handler is destroyed while reloads still run; the test relies on the clear
            // having dropped every reference the baud object held to it.
            rig.reset();  // with reloads still going on
            stop = true;
            reloader.join();
        }
    });
}
}  // namespace
