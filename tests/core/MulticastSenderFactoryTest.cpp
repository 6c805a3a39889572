/*
 * Checks how MulticastSenderFactory::Create hands out senders. With no factory installed it
 * returns a sender that sends and prints nothing. With a RecordingSenderFactory in scope, every
 * Send is recorded with its port and bytes and counted. When that factory is told to fail, Create
 * still returns a sender that sends nothing, after printing one error. Each test first reads
 * GetSentMessageCount, because reading restarts the count, so sends from earlier tests do not
 * carry over.
 */
#include "core/Multicast.h"
#include "core/MulticastSenderFactory.h"
#include "core/OVProtocolCompiler.h"
#include "support/RecordingSenderFactory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

namespace {
// A header-only status packet from the pilot plus its check bytes, 18 bytes in all, which the
// recorder must see unchanged.
std::unique_ptr<OVProtocolBuffer> Watchdog()
{
    auto packet = std::make_unique<OVProtocolBuffer>();
    OVProtocolCompiler::BuildHeader(*packet, LinkLetter::cPilot, eSenderPilot, static_cast<eSenderInstance>(0), 2,
                                    eMessageStatus, eBitFieldNone);
    OVProtocolCompiler::AddChecksum(*packet);
    return packet;
}

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // Resumes the search one character past each hit, so overlapping occurrences count as well.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(MulticastSenderFactory, WithNothingInstalledSendersAreClosed)
{
    MulticastSenderInterface::GetSentMessageCount();
    testing::internal::CaptureStdout();
    const auto sender = MulticastSenderFactory::Create(Multicast::cServicePort);
    ASSERT_NE(sender, nullptr);
    sender->Send(*Watchdog());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(MulticastSenderInterface::GetSentMessageCount(), 0u);
}

TEST(MulticastSenderFactory, InstalledFactoryGetsThePortAndCountsEverySend)
{
    RecordingSenderFactory recorder;
    MulticastSenderInterface::GetSentMessageCount();
    const auto packet = Watchdog();
    // A temporary sender, created, used once and destroyed in one statement; its packet is
    // recorded first.
    MulticastSenderFactory::Create(Multicast::cDriveUnitPort)->Send(*packet);
    const auto service = MulticastSenderFactory::Create(Multicast::cServicePort);
    service->Send(*packet);
    service->Send(*packet);

    const auto packets = recorder.Packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].port, 2070);
    EXPECT_EQ(packets[1].port, 2050);
    EXPECT_EQ(packets[0].bytes, std::vector<uint8_t>(packet->m_bytes, packet->m_bytes + 18));
    EXPECT_EQ(MulticastSenderInterface::GetSentMessageCount(), 3u);
    EXPECT_EQ(MulticastSenderInterface::GetSentMessageCount(), 0u) << "reading restarts the count";
}

TEST(MulticastSenderFactory, FailingFactoryLogsOneErrorAndGivesAClosedSender)
{
    RecordingSenderFactory recorder;
    recorder.Fail(EADDRNOTAVAIL, "setsockopt(IP_MULTICAST_IF)");
    MulticastSenderInterface::GetSentMessageCount();

    testing::internal::CaptureStdout();
    std::unique_ptr<MulticastSenderInterface> sender;
    // A failed open must not throw; it surfaces as one printed error line instead.
    EXPECT_NO_THROW(sender = MulticastSenderFactory::Create(Multicast::cServicePort));
    ASSERT_NE(sender, nullptr);
    sender->Send(*Watchdog());
    const std::string output = testing::internal::GetCapturedStdout();

    EXPECT_EQ(Occurrences(output, "Error:"), 1u) << output;
    EXPECT_NE(output.find("Error: Unable to open multicast sender for port 2050: setsockopt(IP_MULTICAST_IF)"),
              std::string::npos)
        << output;
    EXPECT_TRUE(recorder.Packets().empty());
    EXPECT_EQ(MulticastSenderInterface::GetSentMessageCount(), 0u);

    // After Fail(0) the next Create opens normally, so a failure touches only senders made while
    // it was set.
    recorder.Fail(0);
    MulticastSenderFactory::Create(Multicast::cServicePort)->Send(*Watchdog());
    EXPECT_EQ(recorder.Packets().size(), 1u) << "the next sender opens again";
}
}  // namespace
