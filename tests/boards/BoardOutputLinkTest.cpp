// ctest-labels: concurrency
// The board output's kept senders follow the internal interface: inside a
// private network namespace, an internal veth pair that starts down and a
// second, external pair that the system's routes would send the group to.
#include "boards/MulticastSocketFactory.h"
#include "boards/NetlinkReader.h"
#include "boards/NetworkDistribution.h"
#include "boards/NetworkUtils.h"
#include "boards/OVProtocolSender.h"
#include "core/Autopilot.h"
#include "core/DataStoreImplementation.h"
#include "core/Multicast.h"
#include "core/MulticastSenderFactory.h"
#include "support/DecodedPacket.h"
#include "support/EventLogWatch.h"
#include "support/FakeConfigManager.h"
#include "support/InterfaceCapture.h"
#include "support/NetworkNamespace.h"
#include "support/RecordingBus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Drive-unit packets (port 2070) heard on one interface within the window, by
// message type; `lastNeeded` is when the last of the needed types was first
// heard (listening stops there).
struct DriveUnitTraffic {
    std::set<char> types;
    SteadyClock::time_point lastNeeded{};
};

DriveUnitTraffic Listen(InterfaceCapture& capture, SteadyClock::duration window, const std::set<char>& needed = {})
{
    DriveUnitTraffic heard;
    const auto end = SteadyClock::now() + window;
    InterfaceCapture::Datagram datagram;
    while (SteadyClock::now() < end) {
        if (!capture.Next(datagram, 20ms) || datagram.port != Multicast::cDriveUnitPort) {
            continue;
        }
        const char type = static_cast<char>(DecodedPacket::From(datagram.payload).header.MessageType());
        if (heard.types.insert(type).second && needed.count(type) != 0) {
            heard.lastNeeded = SteadyClock::now();
        }
        if (!needed.empty() && std::includes(heard.types.begin(), heard.types.end(), needed.begin(), needed.end())) {
            break;
        }
    }
    return heard;
}

class BoardOutputLinkTest : public PrivateNetworkTest {
protected:
    void SetUp() override
    {
        // The production rule: a 172.16 address on a running multicast interface.
        unsetenv(Network::cInternalInterfaceVariable);
        NetworkUtils::SetInternalInterfaceOverride("");
        PrivateNetworkTest::SetUp();
    }
    void TearDown() override { MulticastSenderFactory::Set(nullptr); }
};

TEST_F(BoardOutputLinkTest, KeptSendersSendNothingWithoutTheInternalInterfaceAndFollowItWhenItComesUp)
{
    std::string output;
    ASSERT_TRUE(NetworkNamespace::AddVethPair("int0", "int1", &output)) << output;
    NetworkNamespace::Ip({"addr", "add", "172.16.31.1/16", "dev", "int0"});
    ASSERT_TRUE(NetworkNamespace::AddVethPair("ext0", "ext1", &output)) << output;
    NetworkNamespace::Ip({"addr", "add", "192.0.2.1/24", "dev", "ext0"});
    NetworkNamespace::Ip({"link", "set", "ext0", "up"});
    NetworkNamespace::Ip({"link", "set", "ext1", "up"});
    ASSERT_TRUE(NetworkNamespace::WaitForRunning("ext0"));
    // The system's own choice for the group is the external network.
    NetworkNamespace::Ip({"route", "add", std::string(Multicast::cMulticastGroup) + "/32", "dev", "ext0"});
    ASSERT_EQ(NetworkUtils::GetInternalInterface(), 0u) << "the internal interface is down";
    InterfaceCapture internal("int0");
    InterfaceCapture external("ext0");
    ASSERT_TRUE(internal.Ready());
    ASSERT_TRUE(external.Ready());

    MulticastSocketFactory::Install();
    FakeConfigManager config;
    RecordingBus bus;
    Autopilot autopilot(&config, &bus);
    DataStoreImplementation store(nullptr, nullptr, nullptr, &bus);
    NetlinkReader linkMonitor(&bus);
    ASSERT_TRUE(linkMonitor.StartThread());
    OVProtocolSender sender;
    NetworkDistribution boardOutput(&autopilot, &sender, &store, nullptr);
    EventLogWatch log;
    ASSERT_TRUE(boardOutput.StartThread());

    // Judged once the thread has tried to send (the capture holds what left
    // since it was opened), not before the thread has run at all.
    const std::string line = "No internal interface: board packets are not sent";
    EXPECT_TRUE(log.WaitFor(line)) << "the thread never tried to send";
    EXPECT_TRUE(Listen(external, 500ms).types.empty()) << "drive packets left on the boat's network";
    EXPECT_TRUE(Listen(internal, 10ms).types.empty());

    NetworkNamespace::Ip({"link", "set", "int0", "up"});
    NetworkNamespace::Ip({"link", "set", "int1", "up"});
    const SteadyClock::time_point up = SteadyClock::now();
    const DriveUnitTraffic heard = Listen(internal, 3s, {'C', 'W'});
    EXPECT_THAT(heard.types, testing::IsSupersetOf({'C', 'W'})) << "no drive or watchdog on the internal interface";
    EXPECT_LT(heard.lastNeeded - up, 1s) << "drive and watchdog later than a second after the link came up";
    EXPECT_TRUE(Listen(external, 100ms).types.empty());

    boardOutput.StopThread();
    linkMonitor.StopThread();
    const std::string text = log.Text();
    const auto first = text.find(line);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "one Error line, not one per packet";
}

}  // namespace
