// ctest-labels: concurrency
#include "boards/NetlinkReader.h"

#include "boards/NetworkUtils.h"
#include "support/EventLogWatch.h"
#include "support/NetworkNamespace.h"
#include "support/RecordingBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <memory>
#include <net/if.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

// nl0 is the internal interface by override and is the only one whose events publish notices.
// Events of nl1 are only logged.
const char* const cInternal = "nl0";
const char* const cPeer = "nl1";

// The payload is raw bytes, so it may hold zeros or lack a terminator, as the malformed cases
// need.
struct Attribute {
    uint16_t type;
    std::string payload;
};

// One netlink message: header, fixed part, attributes, each padded as the kernel pads them.
template <typename Fixed>
Bytes Message(uint16_t type, const Fixed& fixed, const std::vector<Attribute>& attributes)
{
    // NLMSG_SPACE reserves the aligned header plus the fixed part, zero-filled. For ifinfomsg that
    // is 16 + 16 = 32 bytes.
    Bytes bytes(NLMSG_SPACE(sizeof(Fixed)));
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &fixed, sizeof fixed);
    for (const Attribute& attribute : attributes) {
        const size_t at = bytes.size();
        // Each attribute is padded to four bytes. A four-byte payload such as "nl0" plus its
        // terminator takes RTA_SPACE(4) = 8 bytes with no padding.
        bytes.resize(at + RTA_SPACE(attribute.payload.size()));
        struct rtattr header {};
        header.rta_len = static_cast<unsigned short>(RTA_LENGTH(attribute.payload.size()));
        header.rta_type = attribute.type;
        std::memcpy(bytes.data() + at, &header, sizeof header);
        std::memcpy(bytes.data() + at + RTA_LENGTH(0), attribute.payload.data(), attribute.payload.size());
    }
    struct nlmsghdr header {};
    // The header is written last because nlmsg_len must count every attribute and its padding.
    header.nlmsg_len = static_cast<uint32_t>(bytes.size());
    header.nlmsg_type = type;
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// The terminator is appended the way the kernel sends interface names.
Attribute Name(const std::string& name)
{
    return {IFLA_IFNAME, name + std::string(1, '\0')};
}

// The interface index stays zero, so only the name attribute identifies the interface.
Bytes Link(uint16_t type, unsigned flags, const std::vector<Attribute>& attributes)
{
    struct ifinfomsg link {};
    link.ifi_family = AF_UNSPEC;
    link.ifi_flags = flags;
    return Message(type, link, attributes);
}

// Up and multicast on nl0 is the event that publishes a notice, as the "internal up" case shows.
Bytes InternalUp()
{
    return Link(RTM_NEWLINK, IFF_UP | IFF_MULTICAST, {Name(cInternal)});
}

// The address payload is copied as given, so a short address can be built.
Bytes Address(uint16_t type, const std::string& address, const std::string& label)
{
    struct ifaddrmsg fixed {};
    fixed.ifa_family = AF_INET;
    fixed.ifa_prefixlen = 24;
    return Message(type, fixed, {{IFA_ADDRESS, address}, {IFA_LABEL, label + std::string(1, '\0')}});
}

// inet_addr yields the four bytes in network order, which is what IFA_ADDRESS and RTA_DST carry.
std::string IPv4(const char* text)
{
    const in_addr_t address = inet_addr(text);
    return std::string(reinterpret_cast<const char*>(&address), sizeof address);
}

// RTA_OIF carries the four bytes of the index in host order. Without RTA_DST the reader logs
// nothing for the route.
Bytes Route(uint16_t type, bool withDestination, uint32_t outputIndex)
{
    struct rtmsg fixed {};
    fixed.rtm_family = AF_INET;
    fixed.rtm_dst_len = 24;
    std::vector<Attribute> attributes{{RTA_OIF, std::string(reinterpret_cast<const char*>(&outputIndex), 4)}};
    if (withDestination) {
        attributes.push_back({RTA_DST, IPv4("198.51.100.0")});
    }
    return Message(type, fixed, attributes);
}

// Every message is already padded, so each next one starts aligned, as in a kernel batch.
Bytes Join(const std::vector<Bytes>& messages)
{
    Bytes batch;
    for (const Bytes& message : messages) {
        batch.insert(batch.end(), message.begin(), message.end());
    }
    return batch;
}

// Returns a copy with sizeof(Value) bytes at offset overwritten. Offset 0 is nlmsg_len, and
// NLMSG_SPACE(sizeof(ifinfomsg)) is the first attribute's rta_len.
template <typename Value>
Bytes Patched(Bytes bytes, size_t offset, Value value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
    return bytes;
}

// These are the fixed fields of every notice the reader publishes: no originator and no elements.
void ExpectNetworkNotice(const DataItem& item)
{
    EXPECT_EQ(item.m_senderId, 0x98);
    EXPECT_EQ(item.m_senderInstance, 0);
    EXPECT_EQ(item.m_linkId, eLinkGeneral);
    EXPECT_EQ(item.m_configId, 20);
    EXPECT_EQ(item.m_originator, nullptr);
    EXPECT_TRUE(item.m_elements.empty());
}

// In a private namespace with the veth pair nl0 (the internal interface, by
// override) and nl1, both down, made before the watch opens its socket.
class NetlinkReaderTest : public PrivateNetworkTest {
protected:
    // Returning early when the base skipped or failed keeps the veth pair and reader from being
    // made outside a private namespace.
    void SetUp() override
    {
        PrivateNetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        std::string output;
        ASSERT_TRUE(NetworkNamespace::AddVethPair(cInternal, cPeer, &output)) << output;
        NetworkUtils::SetInternalInterfaceOverride(cInternal);
        m_reader = std::make_unique<NetlinkReader>(&m_bus);
    }
    void TearDown() override
    {
        // The reader and its thread go first, so no handling can run after the override is
        // cleared.
        m_reader.reset();
        NetworkUtils::SetInternalInterfaceOverride("");
    }

    // Feeds one batch as the thread would, from a heap block of exactly its
    // size so that the address sanitizer sees any read beyond it.
    NetlinkReader::BatchResult Feed(const Bytes& batch, std::string& log)
    {
        // The copy has exactly the batch's size, so a read one byte past the end is caught by the
        // address sanitizer.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[batch.size()]);
        std::copy(batch.begin(), batch.end(), exact.get());
        testing::internal::CaptureStdout();
        // HandleBatch runs on the test thread with stdout captured, so each batch's log lines can
        // be checked alone.
        const auto result = m_reader->HandleBatch(exact.get(), batch.size());
        log = testing::internal::GetCapturedStdout();
        return result;
    }

    // m_bus is declared before m_reader, so it is destroyed after the reader that publishes to it.
    RecordingBus m_bus;
    std::unique_ptr<NetlinkReader> m_reader;
};

}  // namespace

TEST_F(NetlinkReaderTest, KernelLinkEventsOfTheInternalInterfaceGiveNoticesOthersAreOnlyLogged)
{
    const EventLogWatch log;
    ASSERT_TRUE(m_reader->StartThread());

    // Up, then a change while it stays up (the kernel repeats the up flag).
    NetworkNamespace::Ip({"link", "set", cInternal, "up"});
    // Bringing nl0 up gives the first notice, and an MTU change while up gives a second.
    ASSERT_EQ(m_bus.WaitForItems(1).size(), 1u);
    NetworkNamespace::Ip({"link", "set", cInternal, "mtu", "1400"});
    ASSERT_EQ(m_bus.WaitForItems(2).size(), 2u);
    EXPECT_TRUE(log.WaitFor("Restarting Internal Interface", 2));

    // From here on the events either concern nl0 going down or concern nl1, so they are only
    // logged.
    NetworkNamespace::Ip({"link", "set", cInternal, "down"});
    EXPECT_TRUE(log.WaitFor("Interface nl0: DOWN"));
    NetworkNamespace::Ip({"link", "set", cPeer, "up"});
    EXPECT_TRUE(log.WaitFor("Interface nl1: UP"));
    NetworkNamespace::Ip({"addr", "add", "192.0.2.1/24", "dev", cPeer});
    EXPECT_TRUE(log.WaitFor("Address 192.0.2.1 added to interface nl1"));
    // Adding a /24 address makes the kernel add its connected route too, which is logged as well.
    EXPECT_TRUE(log.WaitFor("Route added to interface nl1"));
    NetworkNamespace::Ip({"addr", "del", "192.0.2.1/24", "dev", cPeer});
    EXPECT_TRUE(log.WaitFor("Address 192.0.2.1 removed from interface nl1"));
    EXPECT_TRUE(log.WaitFor("Route removed from interface nl1"));
    NetworkNamespace::Ip({"link", "del", cPeer});
    EXPECT_TRUE(log.WaitFor("RTM_DELLINK on interface nl1"));

    // Everything after the second notice was handled: still two.
    const std::vector<DataItem> notices = m_bus.Items();
    ASSERT_EQ(notices.size(), 2u);
    for (const DataItem& notice : notices) {
        ExpectNetworkNotice(notice);
    }
}

TEST_F(NetlinkReaderTest, MessagesFromOtherProcessesAreIgnored)
{
    const EventLogWatch log;
    ASSERT_TRUE(m_reader->StartThread());

    // The forging socket sends unicast netlink messages straight to the reader's port, from this
    // process but not from the kernel.
    const int forger = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    ASSERT_GE(forger, 0);
    struct sockaddr_nl reader {};
    reader.nl_family = AF_NETLINK;
    reader.nl_pid = m_reader->PortId();
    // Port 0 addresses the kernel, so a zero port would send the forged messages nowhere near the
    // reader.
    ASSERT_NE(reader.nl_pid, 0u);
    struct nlmsghdr done {};
    done.nlmsg_len = NLMSG_LENGTH(0);
    done.nlmsg_type = NLMSG_DONE;
    // If accepted, the forged messages would publish two notices and end the batch with DONE.
    const std::vector<Bytes> forged{InternalUp(), InternalUp(), Bytes(reinterpret_cast<unsigned char*>(&done),
                                                                       reinterpret_cast<unsigned char*>(&done + 1))};
    for (const Bytes& message : forged) {
        ASSERT_EQ(sendto(forger, message.data(), message.size(), 0, reinterpret_cast<struct sockaddr*>(&reader),
                         sizeof reader),
                  static_cast<ssize_t>(message.size()))
            << std::strerror(errno);
    }
    close(forger);

    // The kernel's own event comes after the forged ones on the same socket:
    // the watch is still on and published nothing for them.
    NetworkNamespace::Ip({"link", "set", cInternal, "up"});
    ASSERT_EQ(m_bus.WaitForItems(1).size(), 1u);
    EXPECT_TRUE(log.WaitFor("Restarting Internal Interface"));
    EXPECT_EQ(m_bus.Items().size(), 1u);
}

TEST_F(NetlinkReaderTest, StopIsPromptWithoutTraffic)
{
    ASSERT_TRUE(m_reader->StartThread());
    const auto start = std::chrono::steady_clock::now();
    // Stopping within 250 ms without any traffic shows the thread does not sit in a blocking
    // receive until a message arrives.
    m_reader->StopThread();
    EXPECT_LE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_FALSE(m_reader->IsJoinable());

    // A restart after a stop is not ended by the stop's wake-up.
    ASSERT_TRUE(m_reader->StartThread());
    NetworkNamespace::Ip({"link", "set", cInternal, "up"});
    EXPECT_EQ(m_bus.WaitForItems(1).size(), 1u);
    const auto again = std::chrono::steady_clock::now();
    // Destroying the reader stops its running thread just as promptly.
    m_reader.reset();
    EXPECT_LE(std::chrono::steady_clock::now() - again, 250ms);
}

TEST_F(NetlinkReaderTest, CraftedBatchesAreReadWithinTheirBounds)
{
    const Bytes up = InternalUp();
    // The first attribute's rta_len is set to 200, beyond the message. A zero rta_len must not
    // loop forever or be read as valid.
    const Bytes truncatedAttribute = Patched(up, NLMSG_SPACE(sizeof(struct ifinfomsg)), uint16_t{200});
    const Bytes zeroAttribute = Patched(up, NLMSG_SPACE(sizeof(struct ifinfomsg)), uint16_t{0});
    struct nlmsghdr error {};
    error.nlmsg_len = NLMSG_LENGTH(sizeof(struct nlmsgerr));
    error.nlmsg_type = NLMSG_ERROR;
    // The nlmsgerr part stays zero-filled; only the message type makes this an error.
    Bytes errorMessage(NLMSG_SPACE(sizeof(struct nlmsgerr)));
    std::memcpy(errorMessage.data(), &error, sizeof error);

    const struct {
        const char* name;
        Bytes batch;
        size_t notices;
        const char* logged;  // nullptr: nothing at all
    } cases[] = {
        {"internal up", up, 1, "Interface nl0: UP  MULTICAST, "},
        {"internal down", Link(RTM_NEWLINK, IFF_MULTICAST | IFF_RUNNING, {Name(cInternal)}), 0,
         "Interface nl0: DOWN RUNNING, MULTICAST, "},
        {"all flags", Link(RTM_NEWLINK, IFF_UP | IFF_RUNNING | IFF_MULTICAST | 0x10000, {Name(cPeer)}), 0,
         "Interface nl1: UP RUNNING, MULTICAST, LOWER_UP,"},
        {"nameless", Link(RTM_NEWLINK, IFF_UP, {}), 0, "Interface ?: UP"},
        {"empty name", Link(RTM_NEWLINK, IFF_UP, {Name("")}), 0, "Interface ?: UP"},
        {"name without terminator", Link(RTM_NEWLINK, IFF_UP, {{IFLA_IFNAME, cInternal}}), 1, "Interface nl0: UP"},
        // Four bytes, no padding: the name ends where the batch ends.
        {"name filling the batch", Link(RTM_NEWLINK, IFF_UP, {{IFLA_IFNAME, "nl1a"}}), 0, "Interface nl1a: UP"},
        {"two messages", Join({up, up}), 2, "Restarting Internal Interface"},
        {"cut batch", Bytes(up.begin(), up.begin() + 20), 0, nullptr},
        {"length beyond batch", Patched(up, 0, static_cast<uint32_t>(up.size() + 64)), 0, nullptr},
        {"length below header", Patched(up, 0, uint32_t{0}), 0, nullptr},
        {"no fixed part", Patched(up, 0, static_cast<uint32_t>(NLMSG_HDRLEN)), 0, nullptr},
        {"attribute beyond message", truncatedAttribute, 0, "Interface ?: UP"},
        {"attribute of length zero", zeroAttribute, 0, "Interface ?: UP"},
        {"shorter than a header", Bytes(up.begin(), up.begin() + 8), 0, nullptr},
        {"empty", Bytes(), 0, nullptr},
        {"error drops the rest", Join({errorMessage, up}), 0, " Error: Netlink error"},
        {"unknown type", Message(uint16_t{999}, uint32_t{0}, {}), 0, "Unhandled Netlink message 999"},
        {"deleted link", Link(RTM_DELLINK, 0, {Name(cPeer)}), 0, "RTM_DELLINK on interface nl1"},
        {"deleted nameless link", Link(RTM_DELLINK, 0, {}), 0, "RTM_DELLINK on interface ?"},
        {"address added", Address(RTM_NEWADDR, IPv4("192.0.2.3"), "nl1"), 0, "Address 192.0.2.3 added to interface nl1"},
        {"address removed", Address(RTM_DELADDR, IPv4("192.0.2.3"), "nl1"), 0,
         "Address 192.0.2.3 removed from interface nl1"},
        {"short address", Address(RTM_NEWADDR, "\x01\x02", "nl1"), 0, "Address ? added to interface nl1"},
        {"route added", Route(RTM_NEWROUTE, true, if_nametoindex("lo")), 0, "Route added to interface lo"},
        {"route removed, unknown interface", Route(RTM_DELROUTE, true, 9999), 0, "Route removed from interface ?"},
        {"route without destination", Route(RTM_NEWROUTE, false, 1), 0, nullptr},
    };
    // The bus keeps items across cases, so the expected count adds up.
    size_t published = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        // Every case, however malformed, must leave the reader continuing and not Done.
        EXPECT_EQ(Feed(c.batch, log), NetlinkReader::BatchResult::Continue);
        published += c.notices;
        EXPECT_EQ(m_bus.Items().size(), published);
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        } else {
            // A null expectation means nothing at all is logged.
            EXPECT_EQ(log, "");
        }
        // glibc prints "(null)" for a null string argument, so this catches a missing name or
        // address passed to the log.
        EXPECT_EQ(log.find("(null)"), std::string::npos) << log;
    }
}

TEST_F(NetlinkReaderTest, DoneMessageEndsTheBatch)
{
    struct nlmsghdr done {};
    done.nlmsg_len = NLMSG_LENGTH(0);
    done.nlmsg_type = NLMSG_DONE;
    const Bytes doneMessage(reinterpret_cast<unsigned char*>(&done), reinterpret_cast<unsigned char*>(&done + 1));
    std::string log;
    // DONE ends the batch right away, so the up message that follows is never handled and
    // publishes nothing.
    EXPECT_EQ(Feed(Join({doneMessage, InternalUp()}), log), NetlinkReader::BatchResult::Done);
    EXPECT_TRUE(m_bus.Items().empty());
}
