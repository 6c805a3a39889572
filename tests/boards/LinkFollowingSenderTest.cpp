// A kept sender through the changes of the internal interface, inside a
// private network namespace with lo as the internal interface.
#include "boards/LinkFollowingSender.h"

#include "boards/InternalLink.h"
#include "core/Multicast.h"
#include "core/OVProtocolCompiler.h"
#include "support/EventLogWatch.h"
#include "support/FakeClock.h"
#include "support/LoopbackInternalNetwork.h"
#include "support/MulticastTestSockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> Ping(int32_t value)
{
    OVProtocolBuffer packet;
    OVProtocolCompiler::BuildHeader(packet, LinkLetter::cPilot, eSenderPilot, static_cast<eSenderInstance>(0), 2,
                                    eMessagePing, eBitFieldNone);
    OVProtocolCompiler::AddField(packet, static_cast<eFieldId>(0xFE08), value, 0);
    EXPECT_TRUE(OVProtocolCompiler::AddChecksum(packet));
    return std::vector<uint8_t>(packet.m_bytes, packet.m_bytes + packet.m_byteCount);
}

std::size_t Occurrences(const std::string& text, const std::string& fragment)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++count;
    }
    return count;
}

class LinkFollowingSenderTest : public LoopbackInternalNetworkTest {
protected:
    // The bytes handed to the sender.
    std::vector<uint8_t> Send(LinkFollowingSender& sender, int32_t value)
    {
        const std::vector<uint8_t> bytes = Ping(value);
        auto packet = std::make_unique<OVProtocolBuffer>();
        std::copy(bytes.begin(), bytes.end(), packet->m_bytes);
        packet->m_byteCount = bytes.size();
        sender.Send(*packet);
        return bytes;
    }

    FakeClock clock;
    ScopedFakeClock installed{clock};
};

TEST_F(LinkFollowingSenderTest, SendsNothingWithoutTheInterfaceAndReopensWhenItChangesOrAfterAFailure)
{
    GroupListener listener(Multicast::cServicePort, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(listener.Ready());
    EventLogWatch log;
    LinkFollowingSender sender(Multicast::cServicePort);
    ASSERT_TRUE(sender.IsOpen());
    EXPECT_EQ(listener.Receive(), Send(sender, 1));

    // The interface goes: nothing leaves, and it is said once.
    InternalLink::Set(0);
    Send(sender, 2);
    Send(sender, 3);
    EXPECT_TRUE(listener.Receive(100ms).empty());
    InternalLink::Set(htonl(INADDR_LOOPBACK));
    EXPECT_EQ(listener.Receive(), Send(sender, 4));
    EXPECT_EQ(Occurrences(log.Text(), "No internal interface: board packets are not sent"), 1u);

    // An address the socket cannot be tied to: one Error, no retry within the
    // second; once the address exists, the retry after a second sends.
    InternalLink::Set(inet_addr("192.0.2.99"));
    Send(sender, 5);
    EXPECT_FALSE(sender.IsOpen());
    NetworkNamespace::Ip({"addr", "add", "192.0.2.99/32", "dev", "lo"});
    clock.Advance(900ms);
    Send(sender, 6);
    EXPECT_TRUE(listener.Receive(100ms).empty());
    clock.Advance(100ms);
    const std::vector<uint8_t> sent = Send(sender, 7);
    EXPECT_TRUE(sender.IsOpen());
    EXPECT_EQ(listener.Receive(), sent);
    EXPECT_EQ(Occurrences(log.Text(), "Unable to open multicast sender for port 2050: setsockopt(IP_MULTICAST_IF)"),
              1u);
}

}  // namespace
