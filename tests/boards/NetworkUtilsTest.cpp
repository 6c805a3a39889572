/*
 * Checks how NetworkUtils names the internal interface and finds its addresses, using a board name
 * file written under TestRoot and, in the InternalInterface tests, a private network namespace
 * from PrivateNetworkTest. The board name picks the interface name unless an override is set, and
 * the setter's override wins over the environment variable's. InternalInterface clears both
 * overrides before and after each test, so one test's override cannot reach the next.
 */
#include "boards/NetworkUtils.h"

#include "support/NetworkNamespace.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const char* const cBoardNameFile = "/sys/devices/virtual/dmi/id/board_name";

void WriteBoardName(const std::string& name)
{
    // The path is rooted at TestRoot, so the lookup reads this copy rather than the host's file.
    const std::filesystem::path path = TestRoot() + cBoardNameFile;
    std::filesystem::create_directories(path.parent_path());
    // Truncating makes each case replace the whole previous name, so a shorter name leaves no tail
    // of a longer one.
    std::ofstream(path, std::ios::trunc) << name << "\n";
}

uint32_t Address(const char* text)
{
    // The result is in network byte order, as inet_addr gives it, and GetInternalInterface's
    // result is compared in that same form.
    return inet_addr(text);
}

// No override from the setter or the environment unless a test sets one.
class InternalInterface : public PrivateNetworkTest {
protected:
    void SetUp() override
    {
        unsetenv(Network::cInternalInterfaceVariable);
        NetworkUtils::SetInternalInterfaceOverride("");
        PrivateNetworkTest::SetUp();
    }
    void TearDown() override
    {
        unsetenv(Network::cInternalInterfaceVariable);
        NetworkUtils::SetInternalInterfaceOverride("");
    }

    // A veth pair, both ends up with carrier, `address` on the first end.
    void AddRunningPair(const std::string& first, const std::string& second, const std::string& address)
    {
        std::string output;
        ASSERT_TRUE(NetworkNamespace::AddVethPair(first, second, &output)) << output;
        NetworkNamespace::Ip({"addr", "add", address, "dev", first});
        NetworkNamespace::Ip({"link", "set", first, "up"});
        NetworkNamespace::Ip({"link", "set", second, "up"});
        // Only a running interface counts as the internal one, so the pair must have carrier
        // before the test goes on.
        ASSERT_TRUE(NetworkNamespace::WaitForRunning(first));
    }
};

}  // namespace

TEST(NetworkUtils, InterfaceNameFollowsTheBaseboard)
{
    // This test has no fixture, so it clears both overrides itself, or the board name would never
    // be read.
    unsetenv(Network::cInternalInterfaceVariable);
    NetworkUtils::SetInternalInterfaceOverride("");
    const struct {
        const char* board;
        const char* interface;
    } cases[] = {
        {"DE3815TYBE", "enp3s0"},      {"NUC5CPYB", "enp2s0"},        {"NP-FP5V/R-SA1", "enp1s0"},
        {"BP-FP5-SA1", "enp1s0"},      {"VirtualBox", "enp0s8"},      {"Board VirtualBox 2", "enp0s8"},
        {"SomethingElse", "enp1s0"},   {"", "enp1s0"},
    };
    // A name containing VirtualBox anywhere maps to enp0s8, while unknown and empty names fall
    // back to enp1s0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        WriteBoardName(c.board);
        EXPECT_EQ(NetworkUtils::GetInternalInterfaceName(), c.interface);
    }
    std::filesystem::remove(TestRoot() + cBoardNameFile);
    // With no board name file at all, the fallback is the same as for an unknown board.
    EXPECT_EQ(NetworkUtils::GetInternalInterfaceName(), "enp1s0");
}

TEST(NetworkUtils, BoardAddressesFromSenderAndInstance)
{
    const struct {
        unsigned short sender;
        const char* address;
    } cases[] = {
        {0x1E00, "172.16.30.10"}, {0x1E02, "172.16.30.2"}, {0x1800, "172.16.24.10"},
        {0x18FF, "172.16.24.255"}, {0x000A, "172.16.0.10"}, {0xFFFF, "172.16.255.255"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetworkUtils::GetBoardIPAddress(c.sender), c.address) << std::hex << c.sender;
    }
}

TEST_F(InternalInterface, OverrideFromSetterOrEnvironmentNamesTheInterfaceAndItsFirstAddress)
{
    WriteBoardName("NUC5CPYB");
    setenv(Network::cInternalInterfaceVariable, "lo", 1);
    EXPECT_EQ(NetworkUtils::GetInternalInterfaceName(), "lo");
    // lo is loopback, without the multicast flag and outside 172.16: the
    // override skips those tests.
    EXPECT_EQ(NetworkUtils::GetInternalInterface(), Address("127.0.0.1"));

    std::string output;
    ASSERT_TRUE(NetworkNamespace::AddVethPair("ov0", "ov1", &output)) << output;
    NetworkNamespace::Ip({"addr", "add", "192.0.2.7/24", "dev", "ov0"});
    NetworkNamespace::Ip({"addr", "add", "192.0.2.8/24", "dev", "ov0"});
    // The setter wins over the environment; the interface is down.
    NetworkUtils::SetInternalInterfaceOverride("ov0");
    EXPECT_EQ(NetworkUtils::GetInternalInterfaceName(), "ov0");
    // Of the two addresses on ov0, the first one added is the one reported.
    EXPECT_EQ(NetworkUtils::GetInternalInterface(), Address("192.0.2.7"));

    NetworkUtils::SetInternalInterfaceOverride("ov1");
    EXPECT_EQ(NetworkUtils::GetInternalInterface(), 0u) << "no IPv4 address on the named interface";
    NetworkUtils::SetInternalInterfaceOverride("nosuch0");
    EXPECT_EQ(NetworkUtils::GetInternalInterface(), 0u);

    // Clearing the setter falls back to the environment's lo; unsetting that falls back to the
    // board name, NUC5CPYB, which gives enp2s0.
    NetworkUtils::SetInternalInterfaceOverride("");
    EXPECT_EQ(NetworkUtils::GetInternalInterfaceName(), "lo");
    unsetenv(Network::cInternalInterfaceVariable);
    EXPECT_EQ(NetworkUtils::GetInternalInterfaceName(), "enp2s0");
}

TEST_F(InternalInterface, OnlyA172_16AddressOnARunningMulticastInterfaceCounts)
{
    // Texts containing "172.16" that are not in 172.16.0.0/16.
    AddRunningPair("ia0", "ib0", "172.161.0.1/24");
    AddRunningPair("ia1", "ib1", "10.172.16.1/24");
    // In the network but on loopback.
    NetworkNamespace::Ip({"addr", "add", "172.16.99.1/32", "dev", "lo"});
    // Neither look-alike text nor the loopback address counts, so no internal interface is found.
    EXPECT_EQ(NetworkUtils::GetInternalInterface(), 0u);

    // In the network but down.
    std::string output;
    ASSERT_TRUE(NetworkNamespace::AddVethPair("ia2", "ib2", &output)) << output;
    NetworkNamespace::Ip({"addr", "add", "172.16.31.2/16", "dev", "ia2"});
    // ia2 has a 172.16 address but is down, so it still does not count.
    EXPECT_EQ(NetworkUtils::GetInternalInterface(), 0u);

    AddRunningPair("ia3", "ib3", "172.16.31.1/16");
    EXPECT_EQ(NetworkUtils::GetInternalInterface(), Address("172.16.31.1"));
}

TEST_F(InternalInterface, ExternalAndBroadcastAddressesFromTheInterfaceList)
{
    // The fresh namespace has no external address, and that case gives an empty string.
    EXPECT_EQ(NetworkUtils::GetExternalIPAddress(), "");
    std::string output;
    ASSERT_TRUE(NetworkNamespace::AddVethPair("eth0", "ex1", &output)) << output;
    NetworkNamespace::Ip({"addr", "add", "192.0.2.20/24", "dev", "eth0"});
    NetworkNamespace::Ip({"addr", "add", "198.51.100.5/30", "dev", "ex1"});
    // eth0's address is reported, not ex1's, even though both ends of the pair carry one.
    EXPECT_EQ(NetworkUtils::GetExternalIPAddress(), "192.0.2.20");

    const struct {
        const char* address;
        bool present;
        const char* broadcast;
    } cases[] = {
        {"192.0.2.20", true, "192.0.2.255"},
        {"198.51.100.5", true, "198.51.100.7"},
        {"127.0.0.1", true, "127.255.255.255"},
        {"192.0.2.21", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(NetworkUtils::AdaptorAddressValid(c.address), c.present);
        EXPECT_EQ(NetworkUtils::GetBroadcastAddress(c.address), c.broadcast);
    }
}
