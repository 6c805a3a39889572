// ctest-labels: concurrency
#include "boards/MulticastSender.h"

#include "boards/MulticastSocketFactory.h"
#include "boards/NetworkUtils.h"
#include "core/Multicast.h"
#include "core/MulticastSenderFactory.h"
#include "core/EventLogger.h"
#include "core/OVProtocolCompiler.h"
#include "support/BlockedEventLog.h"
#include "support/DenySystemCalls.h"
#include "support/FakeClock.h"
#include "support/InterfaceCapture.h"
#include "support/LoopbackInternalNetwork.h"
#include "support/MulticastTestSockets.h"
#include "support/NetworkNamespace.h"
#include "support/RecordingSenderFactory.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

std::unique_ptr<OVProtocolBuffer> Ping(int32_t value)
{
    auto packet = std::make_unique<OVProtocolBuffer>();
    OVProtocolCompiler::BuildHeader(*packet, LinkLetter::cPilot, eSenderPilot, static_cast<eSenderInstance>(0), 2,
                                    eMessagePing, eBitFieldNone);
    OVProtocolCompiler::AddField(*packet, static_cast<eFieldId>(0xFE08), value, 0);
    EXPECT_TRUE(OVProtocolCompiler::AddChecksum(*packet));
    return packet;
}

Bytes BytesOf(const OVProtocolBuffer& packet)
{
    return Bytes(packet.m_bytes, packet.m_bytes + packet.m_byteCount);
}

in_addr_t Address(const char* text)
{
    return inet_addr(text);
}

// Makes every later socket(AF_INET, ...) of this process fail with `error`.
// Irreversible: only for a child process.
bool DenyIPv4Sockets(int error)
{
    return DenySystemCallWithArgument(__NR_socket, 0, AF_INET, error);
}

// In a private namespace with lo as the internal interface.
class MulticastSenderTest : public LoopbackInternalNetworkTest {
protected:
    void SetUpOnLoopback() override { MulticastSenderInterface::GetSentMessageCount(); }
};

}  // namespace

// Three sends, one of them a repeat, must arrive whole and in send order, and the count reports
// all three.
TEST_F(MulticastSenderTest, SendsWholePacketsToTheGroupAndCountsEachSendUntilRead)
{
    // The listener joins the group on the service port through the loopback address, which is the
    // internal interface in this fixture.
    GroupListener listener(Multicast::cServicePort, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(listener.Ready()) << std::strerror(errno);
    MulticastSender sender(Multicast::cServicePort);
    const auto first = Ping(7);
    const auto second = Ping(8);
    sender.Send(*first);
    sender.Send(*second);
    sender.Send(*first);

    EXPECT_EQ(listener.Receive(), BytesOf(*first));
    EXPECT_EQ(listener.Receive(), BytesOf(*second));
    EXPECT_EQ(listener.Receive(), BytesOf(*first));
    // Reading the count also resets it, so a second read straight after sees zero. The fixture
    // relies on this to start each test from zero.
    EXPECT_EQ(MulticastSenderInterface::GetSentMessageCount(), 3u);
    EXPECT_EQ(MulticastSenderInterface::GetSentMessageCount(), 0u);
}

TEST_F(MulticastSenderTest, OwnPacketsAreNotHeardBackOnARealInterface)
{
    // lo hands a socket's own multicast back even with loop-back off; a TAP
    // device behaves like the unit's Ethernet interface.
    ASSERT_TRUE(NetworkNamespace::AddTap("t0"));
    // The TAP device gets the address that the listener joins on, so the group traffic of t0
    // reaches it.
    NetworkNamespace::Ip({"addr", "add", "192.0.2.1/24", "dev", "t0"});
    NetworkNamespace::Ip({"link", "set", "t0", "up"});
    // The override makes the sender pick t0 as its outgoing multicast interface instead of lo.
    NetworkUtils::SetInternalInterfaceOverride("t0");
    GroupListener listener(Multicast::cPilotDataPort, Address("192.0.2.1"));
    ASSERT_TRUE(listener.Ready()) << std::strerror(errno);

    const auto own = Ping(1);
    MulticastSender sender(Multicast::cPilotDataPort);
    sender.Send(*own);

    // The same packet from a socket that keeps the loop-back default comes back.
    const int looping = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The control socket sends through the same TAP address but leaves IP_MULTICAST_LOOP at its
    // default, which is on.
    struct in_addr tap {};
    tap.s_addr = Address("192.0.2.1");
    ASSERT_EQ(setsockopt(looping, IPPROTO_IP, IP_MULTICAST_IF, &tap, sizeof tap), 0);
    struct sockaddr_in group {};
    group.sin_family = AF_INET;
    group.sin_port = htons(Multicast::cPilotDataPort);
    group.sin_addr.s_addr = Address(Multicast::cMulticastGroup);
    const auto control = Ping(2);
    // The control packet is sent after the sender's packet, so it would arrive second if the
    // sender's own packet were looped back.
    ASSERT_EQ(sendto(looping, control->m_bytes, control->m_byteCount, 0, reinterpret_cast<sockaddr*>(&group),
                     sizeof group),
              static_cast<ssize_t>(control->m_byteCount));
    close(looping);

    // The first datagram to arrive must be the later control packet, which shows the sender's own
    // packet never arrived at the listener.
    EXPECT_EQ(listener.Receive(), BytesOf(*control)) << "the sender's own packet came first";
    // Nothing else arrives within 200 ms, so the sender's packet is not simply late.
    EXPECT_TRUE(listener.Receive(200ms).empty());
    // The sender still counted its send, so the packet did leave and was only kept from looping
    // back.
    EXPECT_EQ(MulticastSenderInterface::GetSentMessageCount(), 1u);
}

TEST_F(MulticastSenderTest, PacketsLeaveOnTheInternalInterface)
{
    // Multicast is routed over lo here; only the sender's choice of interface
    // puts the packet on the veth end.
    std::string output;
    ASSERT_TRUE(NetworkNamespace::AddVethPair("mv0", "mv1", &output)) << output;
    NetworkNamespace::Ip({"addr", "add", "192.0.2.10/24", "dev", "mv0"});
    NetworkNamespace::Ip({"link", "set", "mv0", "up"});
    NetworkNamespace::Ip({"link", "set", "mv1", "up"});
    // The capture opens only after mv0 reports running, so it cannot miss the sender's packet
    // while the link comes up.
    ASSERT_TRUE(NetworkNamespace::WaitForRunning("mv0"));
    NetworkUtils::SetInternalInterfaceOverride("mv0");

    // Every packet through mv0; outgoing ones reach only all-protocol taps.
    InterfaceCapture capture("mv0");
    ASSERT_TRUE(capture.Ready()) << std::strerror(errno);

    const auto packet = Ping(9);
    MulticastSender sender(Multicast::cServicePort);
    sender.Send(*packet);

    // Captured datagrams are read until one matches or five seconds pass. Each call to Next gets
    // only the time left before the shared deadline.
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    InterfaceCapture::Datagram datagram;
    while (!seen && capture.Next(datagram, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               deadline - std::chrono::steady_clock::now()))) {
        // A match needs the group address, the service port, time-to-live 1 and byte-equal
        // payload. Any other traffic on mv0 is skipped.
        seen = datagram.destination == Address(Multicast::cMulticastGroup) &&
               datagram.port == Multicast::cServicePort && datagram.ttl == 1 && datagram.payload == BytesOf(*packet);
    }
    EXPECT_TRUE(seen) << "the packet did not leave on mv0 (with time-to-live 1)";
}

TEST_F(MulticastSenderTest, SendUntilAckRepeatsForAboutASecondOrUntilAcknowledged)
{
    // While the recorder lives, every packet sent through a factory-made sender lands in
    // recorder.Packets() as well.
    RecordingSenderFactory recorder;
    const auto sender = MulticastSenderFactory::Create(Multicast::cServicePort);
    const auto packet = Ping(3);

    auto flag = std::make_shared<std::atomic<bool>>(false);
    const auto start = std::chrono::steady_clock::now();
    // With a 100 ms interval and a 1000 ms limit, copies go out at 0, 100, …, 1000 ms, which is 11
    // copies. The call returns after about one second with the flag set.
    MulticastSender::SendUntilAck(sender.get(), *packet, 100ms, 1000ms, flag);
    const auto took = std::chrono::steady_clock::now() - start;
    const auto copies = recorder.Packets();
    ASSERT_EQ(copies.size(), 11u);
    for (const auto& copy : copies) {
        EXPECT_EQ(copy.bytes, BytesOf(*packet)) << "every copy keeps the sequence number";
    }
    EXPECT_GE(took, 950ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_TRUE(flag->load());

    // Already acknowledged: nothing at all.
    MulticastSender::SendUntilAck(sender.get(), *packet, 100ms, 1000ms, flag);
    EXPECT_EQ(recorder.Packets().size(), 11u);

    // No sender: nothing sent, the flag still set.
    auto unsent = std::make_shared<std::atomic<bool>>(false);
    // A null sender sends nothing, but the flag is still set, so anything that waits on it is
    // released.
    MulticastSender::SendUntilAck(nullptr, *packet, 100ms, 1000ms, unsent);
    EXPECT_TRUE(unsent->load());
    EXPECT_EQ(recorder.Packets().size(), 11u);
}

TEST_F(MulticastSenderTest, AcknowledgementFromAnotherThreadEndsTheRepetition)
{
    RecordingSenderFactory recorder;
    const auto sender = MulticastSenderFactory::Create(Multicast::cServicePort);
    const auto packet = Ping(4);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The acknowledger waits until three copies were recorded and then sets the flag, the way an
    // acknowledgement arriving from elsewhere would.
    std::thread acknowledger([&] {
        recorder.WaitForPackets(3);
        flag->store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    MulticastSender::SendUntilAck(sender.get(), *packet, 100ms, 1000ms, flag);
    const auto took = std::chrono::steady_clock::now() - start;
    acknowledger.join();
    const size_t copies = recorder.Packets().size();
    // At least three copies went out, since the acknowledger waited for them. At most one more can
    // leave before the sending loop sees the flag.
    EXPECT_GE(copies, 3u);
    EXPECT_LE(copies, 4u);
    // Well under the full second shows the repetition stopped early instead of running to its
    // limit.
    EXPECT_LT(took, 800ms);
}

TEST_F(MulticastSenderTest, SocketFailuresGiveOneErrorAndAClosedSender)
{
    // After Install, the factory makes real MulticastSenders, as the first send here shows by
    // reaching the listener.
    MulticastSocketFactory::Install();
    GroupListener listener(Multicast::cServicePort, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(listener.Ready());
    const auto packet = Ping(7);
    // The sender is a temporary made for a single packet and destroyed after the send.
    MulticastSenderFactory::Create(Multicast::cServicePort)->Send(*packet);
    EXPECT_EQ(listener.Receive(), BytesOf(*packet)) << "the installed factory gives real senders";
    EXPECT_EQ(MulticastSenderInterface::GetSentMessageCount(), 1u);

    // socket() fails as at descriptor exhaustion. Really running out of
    // descriptors would also starve the sanitizers, so a filter that can never
    // be lifted refuses IPv4 sockets in a child process instead.
    EXPECT_EXIT(
        {
            if (!DenyIPv4Sockets(EMFILE)) {
                std::fprintf(stderr, "cannot install the socket filter: %s\n", std::strerror(errno));
                // Exit code 2 marks a filter that could not be installed, distinct from 1, which
                // marks a failed check.
                std::_Exit(2);
            }
            std::string problems;
            testing::internal::CaptureStdout();
            std::unique_ptr<MulticastSenderInterface> closed;
            try {
                // With IPv4 sockets refused, Create must neither throw nor return null; it must
                // hand back a sender that only refuses to send.
                closed = MulticastSenderFactory::Create(Multicast::cServicePort);
            } catch (...) {
                problems += "Create threw; ";
            }
            const std::string log = testing::internal::GetCapturedStdout();
            if (closed) {
                // A send on the closed sender must not crash, and the count check below shows it
                // is not counted.
                closed->Send(*packet);
            } else {
                problems += "no sender; ";
            }
            if (MulticastSenderInterface::GetSentMessageCount() != 0) {
                // The child checks by hand instead of with EXPECT, so every problem is gathered
                // into one stderr line and reflected in the exit code.
                problems += "a closed sender counted its send; ";
            }
            const size_t error = log.find(" Error: ");
            if (error == std::string::npos || log.find("socket(): Too many open files", error) == std::string::npos ||
                log.find(" Error: ", error + 1) != std::string::npos) {
                // The check needs exactly one Error line, naming socket() with the text strerror
                // gives for EMFILE. A second Error line, for example one per send, fails it.
                problems += "not one Error line naming socket(); ";
            }
            std::fprintf(stderr, "%s\nlog: %s", problems.c_str(), log.c_str());
            std::_Exit(problems.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // The child shares the namespace, so any packet its refused sender had sent would now be
    // waiting at the listener.
    EXPECT_TRUE(listener.Receive(100ms).empty()) << "the refused sender sent nothing";
}

namespace {

// lo down: every send of the namespace fails.
class MulticastSendFailureTest : public MulticastSenderTest {
protected:
    // m_installed is built from m_clock, which must therefore be declared first. Members are
    // constructed in declaration order and destroyed in reverse, so the clock outlives its
    // installation.
    MulticastSendFailureTest() : m_installed(m_clock) {}

    // With lo down, every multicast send in this private namespace fails.
    static void SetLoopback(const char* state) { NetworkNamespace::Ip({"link", "set", "lo", state}); }


    // Advance moves this clock without real waiting. The sender's settle time below is measured on
    // it.
    FakeClock m_clock;
    ScopedFakeClock m_installed;
};

TEST_F(MulticastSendFailureTest, EachPortLogsOneLinePerEpisodeAndOneWhenItSendsAgain)
{
    // Each pass makes two failed sends on the service port, through kept and through a one-packet
    // sender, so 50 passes give the 100 failed sends named in the recovery line.
    MulticastSender kept(Multicast::cServicePort);
    MulticastSender other(Multicast::cDriveUnitPort);
    const auto packet = Ping(7);
    SetLoopback("down");
    testing::internal::CaptureStdout();
    for (int i = 0; i < 50; ++i) {
        kept.Send(*packet);
        // A sender made for one packet shares its port's episode.
        MulticastSender(Multicast::cServicePort).Send(*packet);
        other.Send(*packet);
        // The fake clock moves 500 ms in total while lo is down.
        m_clock.Advance(10ms);
    }
    // All 150 failures must give exactly two lines: one for the service port and one for the drive
    // unit port.
    const std::vector<std::string> whileDown = LogLines(testing::internal::GetCapturedStdout());

    SetLoopback("up");
    testing::internal::CaptureStdout();
    // The first sends that work end nothing yet: a flapping link would
    // otherwise log a pair of lines per flap.
    kept.Send(*packet);
    // Only a send after cSettleTime of working sends ends the episode, so exactly one recovery
    // line appears and not three.
    m_clock.Advance(MulticastSender::cSettleTime);
    kept.Send(*packet);
    kept.Send(*packet);
    const std::vector<std::string> afterUp = LogLines(testing::internal::GetCapturedStdout());

    ASSERT_EQ(whileDown.size(), 2u) << testing::PrintToString(whileDown);
    const std::string service = std::to_string(Multicast::cServicePort);
    const std::string time = std::to_string(Multicast::cDriveUnitPort);
    // rfind with position 0 only matches at the start, so this checks that the line begins with
    // the prefix.
    EXPECT_EQ(whileDown[0].rfind(" Error: MulticastSender::Send() failed on port " + service + " ", 0), 0u)
        << whileDown[0];
    EXPECT_GT(whileDown[0].size(), (" Error: MulticastSender::Send() failed on port " + service + " ").size())
        << "the system's reason follows";
    EXPECT_EQ(whileDown[1].rfind(" Error: MulticastSender::Send() failed on port " + time + " ", 0), 0u)
        << whileDown[1];
    EXPECT_EQ(afterUp, std::vector<std::string>{" MulticastSender::Send() to port " + service +
                                                " works again after 100 failed sends"});
}

// The send failure's line must not make a thread that holds a lock the
// steering thread takes (the instrument stack's lock, the alarm lock) wait for
// the disk or standard output.
TEST_F(MulticastSendFailureTest, AFailedSendUnderALockNeverWaitsForTheEventLog)
{
    std::mutex steeringLock;
    MulticastSender sender(Multicast::cServicePort);
    const auto packet = Ping(7);
    SetLoopback("down");
    std::atomic<bool> sent{false};
    std::string log;
    // From its use here: the first callable sends while holding steeringLock and marks the send
    // done. The second reports that. The third takes the same lock, the way the steering thread
    // would. The result tells whether that lock was taken while the event log was blocked, and log
    // gets what was logged.
    const bool steered = SteersWhileTheEventLogIsBlocked(
        [&] {
            std::lock_guard<std::mutex> lock(steeringLock);
            sender.Send(*packet);
            sent = true;
        },
        [&] { return sent.load(); }, [&] { std::lock_guard<std::mutex> lock(steeringLock); }, log);
    EXPECT_TRUE(steered) << "the steering thread waited for the event log";
    // The failure line is still written, even though it was not written while the lock was held.
    EXPECT_NE(log.find(" Error: MulticastSender::Send() failed on port "), std::string::npos) << log;
}

}  // namespace
