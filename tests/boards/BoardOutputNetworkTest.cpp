// ctest-labels: concurrency
// The board output as the boards see it: its own thread, the real multicast
// senders, lo as the internal interface, inside a private network namespace.
#include "boards/MulticastSocketFactory.h"
#include "boards/NetworkDistribution.h"
#include "boards/OVProtocolSender.h"
#include "core/Autopilot.h"
#include "core/DataStoreImplementation.h"
#include "support/DecodedPacket.h"
#include "support/FakeConfigManager.h"
#include "support/LoopbackInternalNetwork.h"
#include "support/MulticastTestSockets.h"
#include "support/RecordingBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

class BoardOutputNetworkTest : public LoopbackInternalNetworkTest {
protected:
    void SetUpOnLoopback() override { MulticastSocketFactory::Install(); }
};

// What one listener heard on its port during the window.
struct Heard {
    std::vector<char> types;  // message type of each packet, in order
    std::vector<DecodedPacket> packets;
};

Heard Listen(GroupListener& listener, SteadyClock::duration window)
{
    Heard heard;
    const auto end = SteadyClock::now() + window;
    while (SteadyClock::now() < end) {
        const auto bytes = listener.Receive(50ms);
        if (!bytes.empty()) {
            heard.packets.push_back(DecodedPacket::From(bytes));
            heard.types.push_back(static_cast<char>(heard.packets.back().header.MessageType()));
        }
    }
    return heard;
}

TEST_F(BoardOutputNetworkTest, DriveAndWatchdogAHundredTimesASecondAndTheStatusOnceASecond)
{
    GroupListener driveUnit(2070, htonl(INADDR_LOOPBACK));
    GroupListener boards(2030, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(driveUnit.Ready());
    ASSERT_TRUE(boards.Ready());

    FakeConfigManager config;
    RecordingBus bus;
    Autopilot autopilot(&config, &bus);
    DataStoreImplementation store(nullptr, nullptr, nullptr, &bus);
    OVProtocolSender sender;
    constexpr auto cWindow = 3s;
    Heard atDriveUnit;
    Heard atBoards;
    {
        NetworkDistribution output(&autopilot, &sender, &store, nullptr);
        std::thread driveUnitSide([&] { atDriveUnit = Listen(driveUnit, cWindow); });
        std::thread boardSide([&] { atBoards = Listen(boards, cWindow); });
        EXPECT_TRUE(output.StartThread());
        EXPECT_TRUE(output.StartThread()) << "already running";
        driveUnitSide.join();
        boardSide.join();
    }

    // Pairs of drive and watchdog, in that order; each run comes 10 ms after
    // the end of the previous one, and a loaded machine slows it further.
    const auto& types = atDriveUnit.types;
    ASSERT_GE(types.size(), 2u);
    size_t drives = 0;
    for (size_t i = 0; i + 1 < types.size(); i += 2) {
        EXPECT_EQ(types[i], 'C') << i;
        EXPECT_EQ(types[i + 1], 'W') << i;
        drives += types[i] == 'C' ? 1 : 0;
    }
    EXPECT_GE(drives, 150u) << "about 100 a second over 3 s";
    EXPECT_LE(drives, 301u);
    for (const DecodedPacket& packet : atDriveUnit.packets) {
        EXPECT_TRUE(packet.checkBytesMatch);
        EXPECT_EQ(packet.header.Recipient(), 24);
        if (packet.header.MessageType() == 'C') {
            EXPECT_EQ(packet.Value(0x1A11), 0) << "no drive value";
            EXPECT_EQ(packet.Value(0x1A14), 0);
        }
    }

    // Nothing to say about heading or rudder yet: only the status.
    size_t statuses = 0;
    for (const DecodedPacket& packet : atBoards.packets) {
        ASSERT_EQ(packet.header.MessageType(), 'W');
        ASSERT_FALSE(packet.fields.empty());
        EXPECT_EQ(packet.fields.back().text, "Version: 1.12.9");
        ++statuses;
    }
    EXPECT_GE(statuses, 2u) << "once a second, the first after one second";
    EXPECT_LE(statuses, 3u);
}
}  // namespace
