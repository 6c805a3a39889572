/*
 * Tests the private network namespace that the PrivateNetworkTest fixture enters for each test,
 * using NetworkNamespace helpers to run `ip` and inspect interfaces. They check that only loopback
 * is addressed and routes multicast, and that a datagram sent to a group over lo reaches a member
 * socket. They also check that veth and tap devices can be made and that the address guard honours
 * owned interfaces. A separate test shows that entering is refused while another thread is
 * running.
 */
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Gives the fixture a shorter name for the tests below.
class PrivateNetwork : public PrivateNetworkTest {};

// A UDP socket on port 2031 of 225.0.0.37, joined on lo.
int JoinedOnLoopback()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    struct sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_port = htons(2031);
    // Binding to the group address rather than any address limits the socket to datagrams sent to
    // that group.
    local.sin_addr.s_addr = inet_addr("225.0.0.37");
    struct ip_mreq membership {};
    membership.imr_multiaddr.s_addr = inet_addr("225.0.0.37");
    // Joins the group on loopback, the one interface the namespace brings up.
    membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        // Closes on either failure so the descriptor does not leak; the caller sees -1.
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

TEST_F(PrivateNetwork, OnlyLoopbackIsUpAndCarriesMulticast)
{
    // No interface carries an address, with loopback not reported by AddressedInterfaces.
    EXPECT_TRUE(NetworkNamespace::AddressedInterfaces().empty());
    std::string routes;
    ASSERT_TRUE(NetworkNamespace::RunIp({"route", "show", "224.0.0.0/4"}, &routes)) << routes;
    EXPECT_NE(routes.find("dev lo"), std::string::npos) << routes;

    const int receiver = JoinedOnLoopback();
    ASSERT_GE(receiver, 0) << std::strerror(errno);
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sender, 0);
    struct in_addr loopback {};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    // Sends multicast out of loopback, matching the interface the receiver joined on.
    ASSERT_EQ(setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback), 0);
    struct sockaddr_in group {};
    group.sin_family = AF_INET;
    group.sin_port = htons(2031);
    group.sin_addr.s_addr = inet_addr("225.0.0.37");
    const char text[] = "ping";
    // sizeof includes the terminating NUL, so 5 bytes go out and 5 must arrive.
    ASSERT_EQ(sendto(sender, text, sizeof text, 0, reinterpret_cast<sockaddr*>(&group), sizeof group),
              static_cast<ssize_t>(sizeof text));

    struct pollfd wait {receiver, POLLIN, 0};
    // Waits up to 5000 ms for the datagram so a lost one fails instead of hanging.
    ASSERT_EQ(poll(&wait, 1, 5000), 1);
    char received[16] = {};
    EXPECT_EQ(recv(receiver, received, sizeof received, 0), static_cast<ssize_t>(sizeof text));
    EXPECT_STREQ(received, text);
    close(sender);
    close(receiver);
}

TEST_F(PrivateNetwork, GuardSeesAnAddressedInterfaceUnlessTheTestOwnsIt)
{
    std::string output;
    ASSERT_TRUE(NetworkNamespace::AddVethPair("pn0", "pn1", &output)) << output;
    // A veth end with no address does not trip the guard.
    EXPECT_TRUE(NetworkNamespace::AddressedInterfaces().empty()) << "a veth end without address counts as unused";
    ASSERT_TRUE(NetworkNamespace::RunIp({"addr", "add", "192.0.2.9/24", "dev", "pn0"}, &output)) << output;
    EXPECT_EQ(NetworkNamespace::AddressedInterfaces(), std::vector<std::string>{"pn0"});
    // Listing pn0 as owned by the test hides it from the guard.
    EXPECT_TRUE(NetworkNamespace::AddressedInterfaces({"pn0"}).empty());
}

TEST_F(PrivateNetwork, VethPairGetsCarrierAndTapDeviceIsMade)
{
    std::string output;
    ASSERT_TRUE(NetworkNamespace::AddVethPair("pn0", "pn1", &output)) << output;
    ASSERT_TRUE(NetworkNamespace::RunIp({"link", "set", "pn0", "up"}, &output)) << output;
    ASSERT_TRUE(NetworkNamespace::RunIp({"link", "set", "pn1", "up"}, &output)) << output;
    // Waits for pn0 to report running, which needs both ends up.
    EXPECT_TRUE(NetworkNamespace::WaitForRunning("pn0"));
    ASSERT_TRUE(NetworkNamespace::AddTap("pt0", &output)) << output;
    ASSERT_TRUE(NetworkNamespace::RunIp({"link", "show", "pt0"}, &output)) << output;
    EXPECT_NE(output.find("pt0"), std::string::npos) << output;
}

TEST(PrivateNetworkEntry, RefusedWhileAnotherThreadRuns)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    // Keeps a second thread alive and blocked while Enter runs, so the process has more than one
    // thread.
    std::thread waiting([&] {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return release; });
    });
    const NetworkNamespace::Entry entry = NetworkNamespace::Enter();
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    waiting.join();
    EXPECT_EQ(entry.outcome, NetworkNamespace::Entry::Outcome::Failed);
    EXPECT_NE(entry.reason.find("threads are running"), std::string::npos) << entry.reason;
}
