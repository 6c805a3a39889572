// ctest-labels: concurrency
// The Fastnet side as the board sees it: the real bus, reader, handler and
// multicast sender, lo as the internal interface, inside a private network
// namespace.
#include "boards/MulticastReader.h"
#include "boards/MulticastSocketFactory.h"
#include "boards/OVProtocolHandler.h"
#include "config/ConfigManagerImplementation.h"
#include "core/Autopilot.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/ErrorHandler.h"
#include "core/MessageQueueImplementation.h"
#include "fastnet/FastnetHandler.h"
#include "fastnet/FastnetLoggerImplementation.h"
#include "fastnet/FastnetMenus.h"
#include "fastnet/FastnetSenderImplementation.h"
#include "support/BoardPacketBuilder.h"
#include "support/DecodedPacket.h"
#include "support/FastnetFrameText.h"
#include "support/LoopbackInternalNetwork.h"
#include "support/MulticastTestSockets.h"
#include "support/RecordingBoardRequests.h"
#include "support/TestIds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// MulticastSocketFactory::Install runs from the loopback set-up hook, before any test body builds
// a reader or sender.
class FastnetNetworkTest : public LoopbackInternalNetworkTest {
protected:
    void SetUpOnLoopback() override { MulticastSocketFactory::Install(); }
};

TEST_F(FastnetNetworkTest, EngageFromADisplayIsAcknowledgedOnTheBoardPort)
{
    // Listens on port 2040 at the loopback address for the pilot's packets to the board; Ready is
    // checked before the bus starts, so a listener that failed stops the test at once.
    GroupListener boardPort(2040, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(boardPort.Ready());

    MessageQueueImplementation<DataItem> bus;
    // The bus thread runs before the inner block builds its users, and the block closes so they
    // are all destroyed while the bus still exists.
    bus.StartThread();
    {
        ConfigManagerImplementation config(&bus);
        DataStoreImplementation store(nullptr, nullptr, nullptr, &bus);
        Autopilot autopilot(&config, &bus);
        ErrorHandler errors(&autopilot, &config, &bus, nullptr);
        FastnetLoggerImplementation log(&bus);
        FastnetMenus menus(&config);
        FastnetSenderImplementation sender(&config, &errors, &log, &menus, &bus);
        FastnetHandler handler(&autopilot, &store, &errors, &log, &menus, &sender, &bus);
        RecordingBoardRequests requests;
        OVProtocolHandler protocol(&bus, &requests);
        MulticastReader reader(&protocol, &bus);
        // The reader's thread has to be running before the board sends, or nothing would read the
        // engage.
        ASSERT_TRUE(reader.StartThread());

        // The display repeats its engage until it hears the acknowledgement.
        FakeBoard board;
        const std::vector<uint8_t> engage = {0x12, 0x20, 0x05, 0xD3, 0xF6, 0x07, 0xB5, 0x00, 0x00, 0x01};
        // Wraps the engage as a Fastnet 'D' packet from address 30, instance 0.
        const auto packet = BoardPacketBuilder('F').From(30, 0).Type('D').Payload(engage).Bytes();
        std::vector<std::string> acknowledgements;
        const auto end = SteadyClock::now() + 10s;
        // Sends the engage to port 2031 every 100 ms until an acknowledgement arrives or 10 s
        // pass; each round drains its whole window, so a second acknowledgement of one send would
        // also be collected and fail the check below.
        while (acknowledgements.empty() && SteadyClock::now() < end) {
            board.Send(2031, packet);
            const auto waitUntil = SteadyClock::now() + 100ms;
            while (SteadyClock::now() < waitUntil) {
                const auto bytes = boardPort.Receive(20ms);
                if (bytes.empty()) {
                    continue;
                }
                const DecodedPacket decoded = DecodedPacket::From(bytes);
                // Only Fastnet packets from sender 31 count, and any other traffic on the port is
                // skipped.
                if (decoded.header.LinkLetter() != 'F' || decoded.header.Sender() != 31) {
                    continue;
                }
                EXPECT_TRUE(decoded.checkBytesMatch);
                EXPECT_EQ(decoded.header.Recipient(), 30);
                const std::string hex = FastnetHex(FastnetFrame(decoded.payload.begin(), decoded.payload.end()));
                // Keeps payloads starting 20 05 01, the start of the frame SendAck(0x20, 7) builds
                // in the sender test.
                if (hex.rfind("20 05 01", 0) == 0) {
                    acknowledgements.push_back(hex);
                }
            }
        }
        // The reader is stopped before the checks so no more packets are taken in.
        reader.StopThread();
        EXPECT_EQ(acknowledgements, std::vector<std::string>{"20 05 01 FD DD 07"});

        // The engage status, once the bus has delivered it to the store.
        int engaged = 0;
        // RetrieveIntData fails until the bus has delivered the status to the store, so this polls
        // every 20 ms for up to 100 tries, about 2 s.
        for (int attempt = 0; attempt < 100 && !store.RetrieveIntData(F(0x1A14), 0x1F00, engaged, 0); ++attempt) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(engaged, 1);
    }
}
}  // namespace
