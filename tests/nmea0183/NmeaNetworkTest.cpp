// ctest-labels: concurrency
// The NMEA 0183 side as the boards see it: the default settings, the real bus,
// reader and multicast senders, lo as the internal interface, inside a
// private network namespace.
#include "boards/MulticastReader.h"
#include "boards/MulticastSocketFactory.h"
#include "boards/OVProtocolHandler.h"
#include "config/ConfigManagerImplementation.h"
#include "core/Autopilot.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/MessageQueueImplementation.h"
#include "nmea0183/NmeaBaudImplementation.h"
#include "nmea0183/NmeaDistribution.h"
#include "nmea0183/NmeaHandler.h"
#include "nmea0183/NmeaLoggerImplementation.h"
#include "nmea0183/NmeaSenderImplementation.h"
#include "support/BoardPacketBuilder.h"
#include "support/DecodedPacket.h"
#include "support/LoopbackInternalNetwork.h"
#include "support/MulticastTestSockets.h"
#include "support/NmeaSentenceText.h"
#include "support/RecordingBoardRequests.h"
#include "support/TestIds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Runs each test inside the private loopback network that the base class sets up.
class NmeaNetworkTest : public LoopbackInternalNetworkTest {
protected:
    // The multicast socket factory is installed once loopback is ready, before the test body
    // creates any reader or sender.
    void SetUpOnLoopback() override { MulticastSocketFactory::Install(); }
};

TEST_F(NmeaNetworkTest, RudderGoesOutEverySecondAndAReceivedHeadingIsPublished)
{
    // Listens on loopback port 2060 for the packets the pilot sends to the boards; the fake board
    // below sends to 2031.
    GroupListener boardPorts(2060, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(boardPorts.Ready());

    // The bus is declared outside the inner block, so every object holding its pointer is
    // destroyed before the bus while its thread still runs.
    MessageQueueImplementation<DataItem> bus;
    bus.StartThread();
    {
        ConfigManagerImplementation config(&bus);
        // The test relies on the default NMEA1 transmit filter allowing only RSA, so it stops
        // early if that default changes.
        ASSERT_EQ(config.GetStringValue("NMEA1", Key::cTxFilter), "RSA") << "the default settings";
        DataStoreImplementation store(nullptr, nullptr, nullptr, &bus);
        Autopilot autopilot(&config, &bus);
        NmeaBaudImplementation baud(&config, &bus);
        NmeaLoggerImplementation log(&bus);
        NmeaSenderImplementation sender(&config, &bus, &baud, &log);
        NmeaHandler handler(&config, &bus, &log);
        RecordingBoardRequests requests;
        OVProtocolHandler protocol(&bus, &requests);
        MulticastReader reader(&protocol, &bus);
        ASSERT_TRUE(reader.StartThread());

        // The rudder value is stored under the pilot's own sender address; its -5.0 becomes the
        // first field of the expected RSA sentence.
        DataItem rudder(cPilotSenderAddress, eLinkGeneral, nullptr, eConfigNone);
        rudder.AddAngleDataElement(F(0x0711), SignedAngle(-5.0), true);
        store.Update(rudder);

        // The board sends a heading on its port 1 until the pilot has it.
        FakeBoard board;
        // The sentence carries its real checksum and the line ending, so the handler accepts it as
        // a whole sentence.
        const std::string hdg = WithNmeaChecksum("$HCHDG,101.1,,,,") + "\r\n";
        const auto packet = BoardPacketBuilder('3')
                                .From(12, 1)
                                .Type('D')
                                .Payload(std::vector<uint8_t>(hdg.begin(), hdg.end()))
                                .Bytes();
        Angle heading;
        // Resends every 50 ms, at most 100 times (about five seconds), until the store holds the
        // heading under sender 0x0C01. That value is 12 << 8 | 1, matching From(12, 1).
        for (int attempt = 0; attempt < 100 && !store.RetrieveAngleData(F(0x0501), 0x0C01, heading, 0); ++attempt) {
            board.Send(2031, packet);
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(store.RetrieveAngleData(F(0x0501), 0x0C01, heading, 0));
        EXPECT_NEAR(heading.Degrees(), 101.1, 1e-6);

        // About three seconds of output.
        std::map<int, int> rudderPackets;  // bit field -> count
        std::vector<std::string> sentences;
        {
            NmeaDistribution output(&autopilot, &store, &sender);
            ASSERT_TRUE(output.StartThread());
            // 3.5 seconds of once-a-second output should give three or four rudder packets per
            // port; the bounds of 2 to 4 leave room for start-up and scheduling delay.
            const auto end = SteadyClock::now() + 3500ms;
            while (SteadyClock::now() < end) {
                const auto bytes = boardPorts.Receive(50ms);
                if (bytes.empty()) {
                    continue;
                }
                const DecodedPacket decoded = DecodedPacket::From(bytes);
                // Only link '3' packets from sender 31 are counted; anything else arriving on the
                // group is skipped.
                if (decoded.header.LinkLetter() != '3' || decoded.header.Sender() != 31) {
                    continue;
                }
                EXPECT_TRUE(decoded.checkBytesMatch);
                EXPECT_EQ(decoded.header.Recipient(), 30);
                // The header's bit field carries the port number, so the map keys are the ports
                // that received output.
                ++rudderPackets[decoded.header.BitField()];
                sentences.push_back(decoded.payload);
            }
        }
        // NmeaDistribution was destroyed at the end of its block, so output has stopped before the
        // reader thread is stopped.
        reader.StopThread();

        // Once a second to ports 1 and 2; the default filter of NMEA3 never transmits.
        EXPECT_EQ(rudderPackets.size(), 2u);
        for (int port : {1, 2}) {
            EXPECT_GE(rudderPackets[port], 2) << port;
            EXPECT_LE(rudderPackets[port], 4) << port;
        }
        // Each captured payload must be exactly the RSA sentence built from the stored -5.0 rudder
        // value.
        for (const std::string& sentence : sentences) {
            EXPECT_EQ(sentence, WithNmeaChecksum("$IIRSA,-5.0,A,,V") + "\r\n");
        }
    }
}
}  // namespace
