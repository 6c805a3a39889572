// ctest-labels: concurrency
// The reader's sockets on the multicast group, in a private network namespace
// with lo as the internal interface.
#include "boards/MulticastReader.h"

#include "boards/IMulticastListener.h"
#include "boards/MulticastSender.h"
#include "boards/MulticastSocketFactory.h"
#include "boards/NetworkUtils.h"
#include "boards/OVProtocolHandler.h"
#include "core/CanReceiveBound.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"
#include "core/Multicast.h"
#include "core/MulticastSenderFactory.h"
#include "core/OVProtocolHeader.h"
#include "core/OutsideLog.h"
#include "support/BoardPacketBuilder.h"
#include "support/CapturedLog.h"
#include "support/DenySystemCalls.h"
#include "support/FakeCanBoard.h"
#include "support/MulticastTestSockets.h"
#include "support/N2kBindingRig.h"
#include "support/NetworkNamespace.h"
#include "support/PeerNamespaceThread.h"
#include "support/ScopedDescriptorLimit.h"
#include "support/RecordingBus.h"
#include "support/UdpSocketDrops.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <fstream>
#include <sched.h>
#include <csignal>
#include <ctime>
#include <atomic>
#include <pthread.h>
#include <cstddef>
#include <cstdio>
#include <sstream>
#include <sys/syscall.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

// Waits, polling, until the condition holds or five seconds have passed.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = SteadyClock::now() + timeout;
    while (!condition()) {
        if (SteadyClock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

Bytes DataFrom(unsigned sender, unsigned field, int value)
{
    return BoardPacketBuilder('A').From(sender, 0).Field(field, value).Bytes();
}

// Refuses the socket option that asks for the count of dropped datagrams,
// as a system without it would, for good (a child process only).
bool DenyDropCount()
{
    return DenySystemCallWithArgument(__NR_setsockopt, 2, SO_RXQ_OVFL, ENOPROTOOPT);
}

class MulticastReaderTest : public PrivateNetworkTest {
protected:
    // The reader feeding a packet reader that publishes into a recording bus;
    // made in the test body, once the namespace is entered.
    struct Rig {
        RecordingBus bus;
        OVProtocolHandler handler{&bus, nullptr};
        MulticastReader reader{&handler, &bus};
    };

    void SetUp() override
    {
        NetworkUtils::SetInternalInterfaceOverride("lo");
        PrivateNetworkTest::SetUp();
    }
    void TearDown() override { NetworkUtils::SetInternalInterfaceOverride(""); }
};

TEST_F(MulticastReaderTest, DatagramsOnTheThreePortsBecomeItems)
{
    Rig rig;
    ASSERT_TRUE(rig.reader.StartThread());
    EXPECT_EQ(rig.bus.SenderSubscriptions(), std::vector<eSenderId>{eSenderNetworkNotice});

    const FakeBoard board;
    ASSERT_TRUE(board.Send(2031, DataFrom(30, 0x0500, 1)));
    ASSERT_TRUE(board.Send(2071, DataFrom(24, 0x0801, 2048)));
    ASSERT_TRUE(board.Send(2030, DataFrom(14, 0x5121, 3)));
    ASSERT_TRUE(board.Send(2050, DataFrom(30, 0x0502, 4))) << "a port the reader does not listen on";
    EXPECT_EQ(rig.bus.WaitForIntegerValues(0x0500, 1), std::vector<int>{1});
    EXPECT_EQ(rig.bus.WaitForIntegerValues(0x0801, 1), std::vector<int>{2048});
    EXPECT_EQ(rig.bus.WaitForIntegerValues(0x5121, 1), std::vector<int>{3});

    // After the three, a marker on 2031: the 2050 datagram would have come first.
    ASSERT_TRUE(board.Send(2031, DataFrom(30, 0x0503, 5)));
    EXPECT_EQ(rig.bus.WaitForIntegerValues(0x0503, 1), std::vector<int>{5});
    EXPECT_TRUE(rig.bus.IntegerValues(0x0502).empty());
    for (const DataItem& item : rig.bus.Items()) {
        if (item.m_elements.at(0)->m_fieldId == 0x0801) {
            EXPECT_EQ(item.SenderAddress(), 0x1800);
        }
    }
}

TEST_F(MulticastReaderTest, PingIsAnsweredOnTheNetwork)
{
    MulticastSocketFactory::Install();
    GroupListener display(Multicast::cServicePort, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(display.Ready());
    Rig rig;
    ASSERT_TRUE(rig.reader.StartThread());

    ASSERT_TRUE(FakeBoard().Send(2031, BoardPacketBuilder('A').From(30, 0).Type('P').Field(0xFE08, 7).Bytes()));
    const Bytes reply = display.Receive();
    MulticastSenderFactory::Set(nullptr);
    ASSERT_GE(reply.size(), 18u);
    EXPECT_TRUE(OVProtocolHeader::CheckBytesMatch(reply.data(), reply.size()));
    EXPECT_EQ(reply[OVProtocolHeader::cMessageTypeOffset], 'P');
    EXPECT_EQ(reply[OVProtocolHeader::cSenderOffset], 31);
    EXPECT_EQ(reply[OVProtocolHeader::cRecipientOffset], 30);
    EXPECT_EQ(Bytes(reply.begin() + 16, reply.end() - 2), (Bytes{0x08, 0xFE, 0x40, 7, 0, 0, 0}));
}

// lo hands a socket's own multicast back even with loop-back off; a TAP
// device behaves like the unit's Ethernet interface.
TEST_F(MulticastReaderTest, OwnPacketsOnThePilotDataPortAreNotReadBack)
{
    ASSERT_TRUE(NetworkNamespace::AddTap("t0"));
    std::string output;
    ASSERT_TRUE(NetworkNamespace::RunIp({"addr", "add", "192.0.2.1/24", "dev", "t0"}, &output)) << output;
    ASSERT_TRUE(NetworkNamespace::RunIp({"link", "set", "t0", "up"}, &output)) << output;
    NetworkUtils::SetInternalInterfaceOverride("t0");
    Rig rig;
    ASSERT_TRUE(rig.reader.StartThread());

    // A packet the reader would publish, sent the way the pilot sends.
    auto own = std::make_unique<OVProtocolBuffer>();
    const Bytes ownBytes = DataFrom(30, 0x0500, 1);
    std::memcpy(own->m_bytes, ownBytes.data(), ownBytes.size());
    own->m_byteCount = ownBytes.size();
    MulticastSender(Multicast::cPilotDataPort).Send(*own);

    // Then a board's packet on the same port and interface: once it is in,
    // the pilot's own would have been too.
    ASSERT_TRUE(FakeBoard(inet_addr("192.0.2.1")).Send(2030, DataFrom(30, 0x0501, 2)));
    EXPECT_EQ(rig.bus.WaitForIntegerValues(0x0501, 1), std::vector<int>{2});
    EXPECT_TRUE(rig.bus.IntegerValues(0x0500).empty());
}

TEST_F(MulticastReaderTest, StopWakesTheWaitAtOnce)
{
    Rig rig;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(rig.reader.StartThread());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it reach its wait
        const auto start = SteadyClock::now();
        rig.reader.StopThread();
        EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(250));
        EXPECT_FALSE(rig.reader.IsJoinable());
    }

    // Started again, it reads on.
    ASSERT_TRUE(rig.reader.StartThread());
    ASSERT_TRUE(FakeBoard().Send(2031, DataFrom(30, 0x0500, 9)));
    EXPECT_EQ(rig.bus.WaitForIntegerValues(0x0500, 1), std::vector<int>{9});
}

// Records when items from the interface board arrive on the real bus.
class ArrivalProbe : public IDataItemObserver {
public:
    explicit ArrivalProbe(MessageQueue<DataItem>* bus) : IDataItemObserver(bus)
    {
        bus->Subscribe(eSenderInterfaceBoard, this);
    }
    ~ArrivalProbe() override { Unsubscribe(); }
    void Update(const DataItem& /*item*/) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_arrivals.push_back(SteadyClock::now());
        m_arrived.notify_all();
    }
    // When the n-th item arrived; nullopt-like max() when it did not within 5 s.
    SteadyClock::time_point WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_arrived.wait_for(lock, std::chrono::seconds(5), [&] { return m_arrivals.size() >= n; })) {
            return SteadyClock::time_point::max();
        }
        return m_arrivals[n - 1];
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<SteadyClock::time_point> m_arrivals;
};

DataItem NetworkNotice(unsigned area, eSenderId sender = eSenderNetworkNotice)
{
    return DataItem(sender, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, static_cast<eConfigId>(area));
}

TEST_F(MulticastReaderTest, NetworkNoticeRebuildsTheSocketsWithoutHoldingTheBus)
{
    MessageQueueImplementation<DataItem> bus;
    ASSERT_TRUE(bus.StartThread());
    {
        ArrivalProbe probe(&bus);
        OVProtocolHandler handler(&bus, nullptr);
        MulticastReader reader(&handler, &bus);
        ASSERT_TRUE(reader.StartThread());
        // Subscriptions take effect with the bus's next delivery: settle them.
        bus.PublishData(DataItem(eSenderInterfaceBoard, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr,
                                 eConfigNone));
        ASSERT_NE(probe.WaitFor(1), SteadyClock::time_point::max());

        bus.PublishData(NetworkNotice(eConfigNetwork));
        const auto published = SteadyClock::now();
        bus.PublishData(DataItem(eSenderInterfaceBoard, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr,
                                 eConfigNone));
        const auto arrived = probe.WaitFor(2);
        ASSERT_NE(arrived, SteadyClock::time_point::max());
        EXPECT_LT(arrived - published, std::chrono::milliseconds(50)) << "the bus never waits for the reader";

        ASSERT_TRUE(Eventually([&] { return reader.RebuildCount() == 1; }));
        ASSERT_TRUE(FakeBoard().Send(2031, DataFrom(30, 0x0500, 1)));
        EXPECT_NE(probe.WaitFor(3), SteadyClock::time_point::max()) << "the new sockets receive";
    }
}

TEST_F(MulticastReaderTest, OnlyNetworkNoticesForTheNetworkAreaRebuildAndRepeatsCoalesce)
{
    Rig rig;
    ASSERT_TRUE(rig.reader.StartThread());
    const FakeBoard board;

    rig.reader.Update(NetworkNotice(19));
    rig.reader.Update(NetworkNotice(eConfigAll));
    rig.reader.Update(NetworkNotice(eConfigNetwork, eSenderConfigNotice));
    // Two round trips through the reader thread: any rebuild requested would
    // have run by the second.
    for (int value = 1; value <= 2; ++value) {
        ASSERT_TRUE(board.Send(2031, DataFrom(30, 0x0500, value)));
        ASSERT_EQ(rig.bus.WaitForIntegerValues(0x0500, value).size(), static_cast<std::size_t>(value));
    }
    EXPECT_EQ(rig.reader.RebuildCount(), 0);

    // A burst of notices while the reader is stopped: one rebuild.
    rig.reader.StopThread();
    for (int i = 0; i < 5; ++i) {
        rig.reader.Update(NetworkNotice(eConfigNetwork));
    }
    ASSERT_TRUE(rig.reader.StartThread());
    // A datagram that reaches the old sockets while they are replaced is lost
    // (as on any UDP path): send once the new ones are in place.
    ASSERT_TRUE(Eventually([&] { return rig.reader.RebuildCount() >= 1; }));
    for (int value = 3; value <= 4; ++value) {
        ASSERT_TRUE(board.Send(2031, DataFrom(30, 0x0500, value)));
        ASSERT_EQ(rig.bus.WaitForIntegerValues(0x0500, value).size(), static_cast<std::size_t>(value));
    }
    EXPECT_EQ(rig.reader.RebuildCount(), 1);
}

// The internal interface vanishes, and with it every route to the group, just
// as the sockets are rebuilt: the reader logs once, keeps trying each second
// without opening a socket (none is bound while there is nothing to join),
// and recovers when the network is back, and says so.
TEST_F(MulticastReaderTest, FailedRebuildIsRetriedUntilItSucceeds)
{
    Rig rig;
    ASSERT_TRUE(rig.reader.StartThread());
    const FakeBoard board;

    testing::internal::CaptureStdout();
    NetworkUtils::SetInternalInterfaceOverride("gone0");
    std::string output;
    ASSERT_TRUE(NetworkNamespace::RunIp({"route", "del", "224.0.0.0/4", "dev", "lo"}, &output)) << output;
    rig.reader.Update(NetworkNotice(eConfigNetwork));
    // Two failed attempts take a little over a second; nothing rebuilt meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(rig.reader.RebuildCount(), 0);
    ASSERT_TRUE(NetworkNamespace::RunIp({"route", "add", "224.0.0.0/4", "dev", "lo"}, &output)) << output;
    NetworkUtils::SetInternalInterfaceOverride("lo");

    EXPECT_TRUE(Eventually([&] { return rig.reader.RebuildCount() == 1; }, std::chrono::seconds(3)));
    output = CapturedStdoutWritten();
    EXPECT_NE(output.find("Error: Multicast Reader could not rebuild its sockets: "
                          "internal interface gone0: No such device"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Error:"), output.rfind("Error:")) << "one error line for the whole outage\n" << output;
    int bound = 0;
    int recovered = 0;
    for (const std::string& line : LogLines(output)) {
        bound += line.find("Multicast socket bound to 225.0.0.37") != std::string::npos ? 1 : 0;
        recovered += line.find("Multicast Reader sockets open again") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(bound, 3) << "the new sockets' only\n" << output;
    EXPECT_EQ(recovered, 1) << output;

    ASSERT_TRUE(board.Send(2031, DataFrom(30, 0x0500, 1)));
    EXPECT_EQ(rig.bus.WaitForIntegerValues(0x0500, 1), std::vector<int>{1});
}
// Without an internal interface at start-up there is nothing to join: the
// reader opens no socket (none is bound), says so once however long it lasts,
// and reads once the interface is there, saying so.
TEST_F(MulticastReaderTest, WithoutAnInternalInterfaceTheReaderOpensNothingAndSaysSoOnce)
{
    NetworkUtils::SetInternalInterfaceOverride("gone0");
    CapturedLog capture;
    Rig rig;
    ASSERT_TRUE(rig.reader.StartThread());
    ASSERT_TRUE(Eventually([&] { return rig.reader.RebuildFailures() >= 2; }, std::chrono::seconds(5)));
    NetworkUtils::SetInternalInterfaceOverride("lo");
    ASSERT_TRUE(Eventually([&] { return rig.reader.RebuildCount() == 1; }, std::chrono::seconds(3)));
    ASSERT_TRUE(FakeBoard().Send(2031, DataFrom(30, 0x0500, 1)));
    EXPECT_EQ(rig.bus.WaitForIntegerValues(0x0500, 1), std::vector<int>{1});

    const std::string log = capture.Take();
    int errors = 0;
    int bound = 0;
    int recovered = 0;
    for (const std::string& line : LogLines(log)) {
        errors += line.find("Error:") != std::string::npos ? 1 : 0;
        bound += line.find("Multicast socket bound to 225.0.0.37") != std::string::npos ? 1 : 0;
        recovered += line.find("Multicast Reader sockets open again") != std::string::npos ? 1 : 0;
    }
    EXPECT_NE(log.find("Error: Multicast Reader could not open its sockets: internal interface gone0: No such device"),
              std::string::npos)
        << log;
    EXPECT_EQ(errors, 1) << log;
    EXPECT_EQ(bound, 3) << log;
    EXPECT_EQ(recovered, 1) << log;
}

// The namespace's limit of option memory for one socket, which socket
// filters are charged to.
constexpr const char* cOptionMemoryLimit = "/proc/sys/net/core/optmem_max";
// The namespace's limit of group memberships for one socket: at 0 a new
// socket cannot join the group, while sockets that joined before stay members.
constexpr const char* cMembershipLimit = "/proc/sys/net/ipv4/igmp_max_memberships";

long ReadNumber(const char* path)
{
    std::ifstream file(path);
    long value = -1;
    file >> value;
    return value;
}

bool WriteNumber(const char* path, long value)
{
    std::ofstream file(path);
    file << value;
    file.flush();
    return static_cast<bool>(file);
}

// Holds every free descriptor below a limit it sets but `leaveFree`, so that
// the process can open no more than those until it goes.
class NoDescriptorLeft {
public:
    explicit NoDescriptorLeft(rlim_t limit, std::size_t leaveFree = 0) : m_limit(limit)
    {
        for (;;) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                m_full = errno == EMFILE && m_held.size() >= leaveFree;
                break;
            }
            m_held.push_back(fd);
        }
        for (std::size_t i = 0; i < leaveFree && !m_held.empty(); ++i) {
            close(m_held.back());
            m_held.pop_back();
        }
    }
    ~NoDescriptorLeft()
    {
        for (const int fd : m_held) {
            close(fd);
        }
    }
    NoDescriptorLeft(const NoDescriptorLeft&) = delete;
    NoDescriptorLeft& operator=(const NoDescriptorLeft&) = delete;
    bool Full() const { return m_limit.Applied() && m_full; }

private:
    ScopedDescriptorLimit m_limit;
    std::vector<int> m_held;
    bool m_full = false;
};

// A rebuild that fails leaves the old sockets reading: datagrams sent while it
// keeps failing (through two retries) are read, each once, whatever made it
// fail. Before, the old sockets kept the filter that takes nothing
// and every board was lost until a rebuild succeeded.
TEST_F(MulticastReaderTest, DatagramsAreReadWhileARebuildFails)
{
    enum class Failure { NoInterface, NoDescriptor, NoMembership };
    const struct {
        const char* name;
        Failure failure;
    } cases[] = {
        // These two fail before the old sockets are touched,
        {"no internal interface", Failure::NoInterface},
        {"no descriptor left", Failure::NoDescriptor},
        // this one once they are closed to new datagrams.
        {"joining the group refused", Failure::NoMembership},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkUtils::SetInternalInterfaceOverride("lo");
        Rig rig;
        ASSERT_TRUE(rig.reader.StartThread());
        const FakeBoard board;
        ASSERT_TRUE(board.Send(2031, DataFrom(30, 0x0500, 1)));
        ASSERT_EQ(rig.bus.WaitForIntegerValues(0x0500, 1), std::vector<int>{1});

        std::unique_ptr<NoDescriptorLeft> full;
        const long memberships = ReadNumber(cMembershipLimit);
        if (c.failure == Failure::NoInterface) {
            NetworkUtils::SetInternalInterfaceOverride("gone0");
        } else if (c.failure == Failure::NoDescriptor) {
            full = std::make_unique<NoDescriptorLeft>(512);
            ASSERT_TRUE(full->Full());
        } else {
            ASSERT_GT(memberships, 0);
            ASSERT_TRUE(WriteNumber(cMembershipLimit, 0));
        }
        rig.reader.Update(NetworkNotice(eConfigNetwork));
        std::vector<int> expected{1};
        // Three in each of the seconds after the first three attempts: each
        // right after an attempt failed, so none comes at the moment of the
        // next, while the old sockets briefly take nothing.
        int value = 1;
        for (int failures = 1; failures <= 3; ++failures) {
            ASSERT_TRUE(Eventually([&] { return rig.reader.RebuildFailures() >= failures; }));
            for (int i = 0; i < 3; ++i) {
                ASSERT_TRUE(board.Send(2031, DataFrom(30, 0x0500, ++value)));
                expected.push_back(value);
                ASSERT_EQ(rig.bus.WaitForIntegerValues(0x0500, expected.size()), expected)
                    << "read while the rebuild fails";
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        EXPECT_EQ(rig.reader.RebuildCount(), 0);

        full.reset();
        WriteNumber(cMembershipLimit, memberships);
        NetworkUtils::SetInternalInterfaceOverride("lo");
        ASSERT_TRUE(Eventually([&] { return rig.reader.RebuildCount() == 1; }, std::chrono::seconds(3)));
        ASSERT_TRUE(board.Send(2031, DataFrom(30, 0x0500, 100)));
        expected.push_back(100);
        EXPECT_EQ(rig.bus.WaitForIntegerValues(0x0500, expected.size()), expected);
        std::printf("%s: %zu datagrams read while %d attempts failed\n", c.name, expected.size() - 2,
                    rig.reader.RebuildFailures());
    }
}

// "Multicast socket bound" says that a set of sockets is whole: three lines
// at start-up, three when a set is put in place, none for an attempt that
// fails, wherever in the set it fails, however often it is retried. Before,
// each failed attempt logged one for every socket it had bound, for sockets
// closed a moment later.
TEST_F(MulticastReaderTest, TheBoundLinesComeOnlyWithAWholeSetOfSockets)
{
    using namespace std::chrono_literals;
    enum class Failure { JoinRefused, ThirdSocketRefused };
    const struct {
        const char* name;
        Failure failure;
        bool fromStartUp;  // else from a network notice, the first set whole
        int boundBefore;   // lines before the refusal is lifted
    } cases[] = {
        // Fails at the first socket, once it is bound.
        {"joining refused after a notice", Failure::JoinRefused, false, 3},
        // Two sockets whole, the third not opened (one descriptor goes to
        // looking the interface up, and is given back).
        {"third socket refused after a notice", Failure::ThirdSocketRefused, false, 3},
        {"joining refused from start-up", Failure::JoinRefused, true, 0},
    };
    constexpr int cFailedAttempts = 3;
    const char* const lifted = "Test: the refusal is lifted";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkUtils::SetInternalInterfaceOverride("lo");
        const long memberships = ReadNumber(cMembershipLimit);
        ASSERT_GT(memberships, 0);
        CapturedLog capture;
        std::unique_ptr<NoDescriptorLeft> full;
        const auto refuse = [&] {
            if (c.failure == Failure::JoinRefused) {
                return WriteNumber(cMembershipLimit, 0);
            }
            full = std::make_unique<NoDescriptorLeft>(512, 2);
            return full->Full();
        };
        if (c.fromStartUp) {
            ASSERT_TRUE(refuse());
        }
        Rig rig;
        ASSERT_TRUE(rig.reader.StartThread());
        if (!c.fromStartUp) {
            ASSERT_TRUE(refuse());
            rig.reader.Update(NetworkNotice(eConfigNetwork));
        }
        const bool failed = Eventually([&] { return rig.reader.RebuildFailures() >= cFailedAttempts; }, 10s);
        EventLogger::LogEvent("%s", lifted);  // the lines before it are those of the failed attempts
        full.reset();
        WriteNumber(cMembershipLimit, memberships);
        ASSERT_TRUE(failed);
        ASSERT_TRUE(Eventually([&] { return rig.reader.RebuildCount() == 1; }, 5s));
        ASSERT_TRUE(FakeBoard().Send(2031, DataFrom(30, 0x0500, 1)));
        EXPECT_EQ(rig.bus.WaitForIntegerValues(0x0500, 1), std::vector<int>{1});
        rig.reader.StopThread();

        const std::string log = capture.Take();
        int boundBefore = 0;
        int boundAfter = 0;
        int recovered = 0;
        bool after = false;
        for (const std::string& line : LogLines(log)) {
            after = after || line.find(lifted) != std::string::npos;
            const int bound = line.find("Multicast socket bound to 225.0.0.37") != std::string::npos ? 1 : 0;
            (after ? boundAfter : boundBefore) += bound;
            recovered += line.find("Multicast Reader sockets open again") != std::string::npos ? 1 : 0;
        }
        std::printf("%s: %d bound lines through %d failed attempts, %d when whole again\n", c.name, boundBefore,
                    rig.reader.RebuildFailures(), boundAfter);
        EXPECT_TRUE(after) << log;
        EXPECT_EQ(boundBefore, c.boundBefore) << log;
        EXPECT_EQ(boundAfter, 3) << "one per socket of the new set\n" << log;
        EXPECT_EQ(recovered, 1) << log;
    }
}

bool AttachOneInstructionFilter(int socketFd)
{
    sock_filter instruction = BPF_STMT(BPF_RET | BPF_K, 0);
    sock_fprog program{1, &instruction};
    return setsockopt(socketFd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// A limit of option memory under which a listening socket takes a filter
// but not a second one in its place (the new one is charged before the old
// one is freed); 0 when none is found. The limit is put back.
long LimitForOneFilterOnly()
{
    const long saved = ReadNumber(cOptionMemoryLimit);
    const int probe = IMulticastListener::OpenListeningSocket(2050);
    // The smallest limit under which the attach succeeds.
    const auto smallest = [&](bool alreadyOne) {
        long low = 1;
        long high = saved;
        while (low < high) {
            const long middle = (low + high) / 2;
            WriteNumber(cOptionMemoryLimit, middle);
            const bool taken = AttachOneInstructionFilter(probe);
            WriteNumber(cOptionMemoryLimit, saved);
            if (taken && !alreadyOne) {
                const int unused = 0;
                setsockopt(probe, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
            }
            if (taken) {
                high = middle;
            } else {
                low = middle + 1;
            }
        }
        return low;
    };
    const long one = smallest(false);
    const bool attached = AttachOneInstructionFilter(probe);
    const long two = smallest(true);
    close(probe);
    WriteNumber(cOptionMemoryLimit, saved);
    return attached && two > one + 1 ? (one + two) / 2 : 0;
}

// The child's side of the test below: prints what it saw and exits.
[[noreturn]] void RefusedOpeningChild(bool noSecondFilter)
{
    const long limit = noSecondFilter ? LimitForOneFilterOnly() : 0;
    const long saved = ReadNumber(cOptionMemoryLimit);
    if ((noSecondFilter && limit == 0) ||
        !DenySystemCallWithArgument(__NR_setsockopt, 2, SO_DETACH_FILTER, EPERM)) {
        std::fprintf(stderr, "cannot set up the refusal\n");
        std::_Exit(2);
    }
    CapturedLog capture;
    RecordingBus recording;
    OVProtocolHandler handler(&recording, nullptr);
    MulticastReader reader(&handler, &recording);
    reader.StartThread();
    const FakeBoard board;
    board.Send(2031, DataFrom(30, 0x0500, 1));
    const bool first = recording.WaitForIntegerValues(0x0500, 1).size() == 1;
    if (noSecondFilter) {
        WriteNumber(cOptionMemoryLimit, limit);
    }
    // The rebuild fails once the old sockets are closed to new datagrams:
    // the new ones may not join the group (without an internal interface,
    // or a descriptor to look it up, it would fail before touching them).
    const long memberships = ReadNumber(cMembershipLimit);
    if (memberships <= 0 || !WriteNumber(cMembershipLimit, 0)) {
        std::fprintf(stderr, "cannot refuse memberships\n");
        std::_Exit(2);
    }
    reader.Update(NetworkNotice(eConfigNetwork));
    Eventually([&] { return reader.RebuildFailures() >= 1; });
    board.Send(2031, DataFrom(30, 0x0500, 2));
    const bool readWhileFailing =
        recording.WaitForIntegerValues(0x0500, 2, std::chrono::seconds(2)).size() == 2;
    Eventually([&] { return reader.RebuildFailures() >= 2; });
    WriteNumber(cMembershipLimit, memberships);
    WriteNumber(cOptionMemoryLimit, saved);
    const bool rebuilt = Eventually([&] { return reader.RebuildCount() == 1; });
    board.Send(2031, DataFrom(30, 0x0500, 3));
    const std::vector<int> values = recording.WaitForIntegerValues(0x0500, readWhileFailing ? 3 : 2);
    reader.StopThread();
    int deafLines = 0;
    for (const std::string& line : LogLines(capture.Take())) {
        deafLines += line.find("Error: Multicast Reader: the old sockets of port 2030, 2031, 2071 take "
                               "nothing until they are rebuilt; board packets to them are lost "
                               "meanwhile") != std::string::npos
                         ? 1
                         : 0;
    }
    std::fprintf(stderr, "read while failing %d, deaf lines %d, read after %d, rebuilt %d\n",
                 readWhileFailing ? 1 : 0, deafLines, first && values.back() == 3 ? 1 : 0,
                 rebuilt ? 1 : 0);
    std::fflush(stderr);
    std::_Exit(0);
}

// Where the system refuses to take the filter off an old socket after a
// failed rebuild, the reader puts a filter that takes everything in its
// place, and the board packets are read; where that is refused too, the old
// socket stays deaf until a rebuild succeeds: one Error says so, once, and
// the rebuild is retried each second. (A child process: the refusal cannot
// be lifted.)
TEST_F(MulticastReaderTest, AnOldSocketTheSystemWillNotOpenAgainIsSaidDeafOnce)
{
    const struct {
        const char* name;
        bool noSecondFilter;  // the option memory holds one filter only
        const char* outcome;
    } cases[] = {
        {"filter taken off refused", false, "read while failing 1, deaf lines 0, read after 1, rebuilt 1"},
        {"both refused", true, "read while failing 0, deaf lines 1, read after 1, rebuilt 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Older kernels keep the limit for the whole machine, outside the
        // test's namespace: it is not to be touched there.
        if (c.noSecondFilter && ReadNumber(cOptionMemoryLimit) <= 0) {
            std::printf("%s: not run, the namespace has no option memory limit of its own\n", c.name);
            continue;
        }
        EXPECT_EXIT(RefusedOpeningChild(c.noSecondFilter), testing::ExitedWithCode(0), c.outcome);
    }
}

// The unit's two networks in the test's namespace: the internal interface
// int0 (172.16.31.1) to the boards, and ext0 (198.51.100.1) to the boat's
// network, which holds the default route (a gateway at 198.51.100.2). Their
// far ends are in a peer namespace, where a drive unit (172.16.24.10) and a
// host of the boat's network send to the group. As on the unit, no route of
// its own leads to the group: the system's choice for it is ext0.
class TwoNetworks {
public:
    // Empty when made, else what failed.
    std::string Make()
    {
        using NetworkNamespace::RunIp;
        std::string output;
        if (!m_peer.Ready()) {
            return "no peer namespace";
        }
        const std::string peer = std::to_string(m_peer.Tid());
        if (!NetworkNamespace::AddVethPair("int0", "brd0", &output) ||
            !NetworkNamespace::AddVethPair("ext0", "boat0", &output) ||
            !RunIp({"link", "set", "brd0", "netns", peer}, &output) ||
            !RunIp({"link", "set", "boat0", "netns", peer}, &output) ||
            !RunIp({"addr", "add", "172.16.31.1/16", "dev", "int0"}, &output) ||
            !RunIp({"link", "set", "int0", "up"}, &output) ||
            !RunIp({"addr", "add", "198.51.100.1/24", "dev", "ext0"}, &output) ||
            !RunIp({"link", "set", "ext0", "up"}, &output) ||
            !RunIp({"route", "add", "default", "via", "198.51.100.2", "dev", "ext0"}, &output) ||
            !RunIp({"route", "del", "224.0.0.0/4", "dev", "lo"}, &output)) {
            return "ip: " + output;
        }
        bool made = false;
        m_peer.Run([&] {
            made = RunIp({"addr", "add", "172.16.24.10/16", "dev", "brd0"}, &output) &&
                   RunIp({"link", "set", "brd0", "up"}, &output) &&
                   RunIp({"addr", "add", "198.51.100.2/24", "dev", "boat0"}, &output) &&
                   RunIp({"link", "set", "boat0", "up"}, &output);
            m_driveUnit = std::make_unique<FakeBoard>(inet_addr("172.16.24.10"));
            m_boatHost = std::make_unique<FakeBoard>(inet_addr("198.51.100.2"));
        });
        if (!made) {
            return "peer ip: " + output;
        }
        if (!NetworkNamespace::WaitForRunning("int0") || !NetworkNamespace::WaitForRunning("ext0")) {
            return "no carrier";
        }
        NetworkUtils::SetInternalInterfaceOverride("int0");
        return "";
    }
    const FakeBoard& DriveUnit() const { return *m_driveUnit; }
    const FakeBoard& BoatHost() const { return *m_boatHost; }

private:
    PeerNamespaceThread m_peer;
    std::unique_ptr<FakeBoard> m_driveUnit;
    std::unique_ptr<FakeBoard> m_boatHost;
};

// When the reader's bus saw each value of one field, and the value.
class Arrivals {
public:
    struct Gap {
        double ms = 0.0;
        double startMs = 0.0;  // after `from`
        int valuesSkipped = 0;  // values missing across it (sent every 10 ms, counting up)
    };
    explicit Arrivals(RecordingBus& bus, unsigned field)
    {
        bus.onPublish = [this, field](const DataItem& item) {
            for (const auto& element : item.m_elements) {
                if (element->m_fieldId == field) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_arrivals.push_back({SteadyClock::now(), element->GetIntegerData()});
                }
            }
        };
    }
    std::size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrivals.size();
    }
    // The longest time in [from, to] without an arrival.
    Gap LongestGap(SteadyClock::time_point from, SteadyClock::time_point to) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto ms = [](SteadyClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        SteadyClock::time_point last = from;
        int lastValue = -1;
        Gap longest;
        for (const Arrival& arrival : m_arrivals) {
            if (arrival.time <= from) {
                lastValue = arrival.value;
            } else if (arrival.time <= to) {
                if (ms(arrival.time - last) > longest.ms) {
                    longest = {ms(arrival.time - last), ms(last - from),
                               lastValue < 0 ? 0 : (arrival.value - lastValue + 4096) % 4096 - 1};
                }
                last = arrival.time;
                lastValue = arrival.value;
            }
        }
        if (ms(to - last) > longest.ms) {
            longest = {ms(to - last), ms(last - from), -1};
        }
        return longest;
    }

private:
    struct Arrival {
        SteadyClock::time_point time;
        int value;
    };
    mutable std::mutex m_mutex;
    std::vector<Arrival> m_arrivals;
};

// Sends the drive unit's feedback every 10 ms until it goes.
class Feedback {
public:
    explicit Feedback(const FakeBoard& driveUnit)
        : m_thread([this, &driveUnit] {
              for (int value = 0; m_sending; ++value) {
                  driveUnit.Send(2071, DataFrom(24, 0x0801, value % 4096));
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    {
    }
    ~Feedback()
    {
        m_sending = false;
        m_thread.join();
    }

private:
    std::atomic<bool> m_sending{true};
    std::thread m_thread;
};

// The internal address is flushed, a network notice comes (the link seen
// again) and the address comes back: the listening sockets stay members on
// the internal interface, so the drive unit's feedback is read throughout,
// and a datagram the boat's network sends to the group is never read. Before,
// the rebuild without the address joined the group on the interface of the
// default route: deaf to the boards until the next notice, open to the boat's
// network.
TEST_F(MulticastReaderTest, TheGroupIsJoinedOnTheInternalInterfaceOnly)
{
    using namespace std::chrono_literals;
    TwoNetworks networks;
    const std::string made = networks.Make();
    ASSERT_EQ(made, "");
    Rig rig;
    Arrivals feedback(rig.bus, 0x0801);
    ASSERT_TRUE(rig.reader.StartThread());
    {
        const Feedback driveUnit(networks.DriveUnit());
        ASSERT_TRUE(Eventually([&] { return feedback.Count() > 0; }));

        const auto flushed = SteadyClock::now();
        NetworkNamespace::Ip({"addr", "flush", "dev", "int0"});
        rig.reader.Update(NetworkNotice(eConfigNetwork));
        ASSERT_TRUE(Eventually([&] { return rig.reader.RebuildCount() + rig.reader.RebuildFailures() >= 1; }));
        // The boat's network sends to the group meanwhile.
        for (int value = 1; value <= 40; ++value) {
            networks.BoatHost().Send(2071, DataFrom(30, 0x0500, value));
            std::this_thread::sleep_for(50ms);
        }
        NetworkNamespace::Ip({"addr", "add", "172.16.31.1/16", "dev", "int0"});
        const auto back = SteadyClock::now();
        std::this_thread::sleep_for(2s);
        const auto end = SteadyClock::now();
        const Arrivals::Gap without = feedback.LongestGap(flushed, back);
        const Arrivals::Gap after = feedback.LongestGap(back, end);
        std::printf("feedback: longest gap %.0f ms without the address (%.0f ms in, %d values skipped), %.0f ms "
                    "after it came back (%.0f ms in, %d values skipped); %zu datagrams from the boat's network "
                    "read; %d rebuilt, %d failed\n",
                    without.ms, without.startMs, without.valuesSkipped, after.ms, after.startMs, after.valuesSkipped,
                    rig.bus.IntegerValues(0x0500).size(), rig.reader.RebuildCount(), rig.reader.RebuildFailures());
        // 10 ms apart; the rebuild holds the reader for at most its drain.
        // Deaf, the gap is the whole of each 2 s; a loaded machine has
        // held a sanitized reader for most of a second.
        EXPECT_LT(without.ms, 1000.0);
        EXPECT_LT(after.ms, 1000.0);
    }
    EXPECT_EQ(rig.reader.RebuildCount(), 1);
    EXPECT_TRUE(rig.bus.IntegerValues(0x0500).empty()) << "read from the boat's network";
}

// Another socket of the host joins the group on the boat's network: the
// datagrams that then come in there reach it, and still not the reader,
// which takes only what came in on the interface it joined on. Before, a
// socket bound to the group took the group's datagrams from every interface
// the host had joined it on.
TEST_F(MulticastReaderTest, AnotherMemberOnTheBoatsNetworkDoesNotOpenTheReaderToIt)
{
    TwoNetworks networks;
    const std::string made = networks.Make();
    ASSERT_EQ(made, "");
    Rig rig;
    ASSERT_TRUE(rig.reader.StartThread());
    GroupListener other(2071, inet_addr("198.51.100.1"));
    ASSERT_TRUE(other.Ready());

    ASSERT_TRUE(networks.BoatHost().Send(2071, DataFrom(30, 0x0500, 1)));
    EXPECT_FALSE(other.Receive().empty()) << "the boat's network's datagram reaches the host";
    // Then a board's: once it is read, the other would have been.
    ASSERT_TRUE(networks.DriveUnit().Send(2071, DataFrom(24, 0x0801, 2048)));
    EXPECT_EQ(rig.bus.WaitForIntegerValues(0x0801, 1), std::vector<int>{2048});
    EXPECT_TRUE(rig.bus.IntegerValues(0x0500).empty()) << "read from the boat's network";
}

// Datagrams the system drops at a full socket are told to the packet reader,
// as many as were lost, before the datagram that follows them: the CAN
// frames among them are unknown, so the NMEA 2000 stack abandons what it has
// begun.
TEST_F(MulticastReaderTest, DatagramsLostAtAFullSocketAreCounted)
{
    CanReceiveBound::Open();
    {
        Rig rig;
        // Not read until the thread starts: the socket fills.
        const FakeBoard board;
        const Bytes packet = BoardPacketBuilder('C')
                                 .From(30, 0)
                                 .Field(0x6001, 0x09F11A6F)
                                 .Field(0x6002, 0)
                                 .Field(0x6010, 0)
                                 .Field(0x6011, 0)
                                 .Bytes();
        // The reader's socket's own drops: no other socket here is bound to the port.
        const auto socketDrops = [] { return UdpDropsAtPort(2031).drops; };
        ASSERT_EQ(UdpDropsAtPort(2031).sockets, 1);
        const long long before = socketDrops();
        int sent = 0;
        while (socketDrops() < before + 5 && sent < 100000) {
            sent += board.Send(2031, packet) ? 1 : 0;
        }
        ASSERT_GE(socketDrops() - before, 5);
        ASSERT_TRUE(rig.reader.StartThread());
        // A datagram read after the losses carries the count up to it (those
        // sent while the socket is still full are lost as well).
        ASSERT_TRUE(Eventually([&] {
            board.Send(2031, DataFrom(30, 0x0503, 5));
            return Eventually([&] { return !rig.bus.IntegerValues(0x0503).empty(); },
                              std::chrono::milliseconds(100));
        }));
        const long long lost = socketDrops() - before;
        std::printf("%d datagrams sent, %lld lost at the socket, %llu told\n", sent, lost,
                    static_cast<unsigned long long>(CanReceiveBound::PacketsLost()));
        EXPECT_EQ(CanReceiveBound::PacketsLost(), static_cast<uint64_t>(lost));
    }
    CanReceiveBound::Close();
}

// A rebuild throws away what the old sockets still held unread, and frames
// may have gone unseen while the network was away: a fast packet in progress
// across it is abandoned, whether or not anything was left unread, and the
// source's next message is whole. Datagrams left unread are counted and said
// in the drop lines; a rebuild that left nothing says nothing. An attempt
// that fails, and the old sockets read on, abandons it only when it had
// closed them to new datagrams: one that failed before touching them (no
// internal interface, or no descriptor to look it up) lost nothing, and the
// fast packet completes through any number of them. Before, every failed
// attempt abandoned it, once a second for as long as the failure lasted.
TEST_F(MulticastReaderTest, AFastPacketInProgressAcrossARebuildIsAbandoned)
{
    const auto id = static_cast<uint32_t>(n2ktest::CanId(2, 129284, 110));
    const std::vector<n2ktest::Bytes> frames = n2ktest::FastPacketFrames(
        n2ktest::GreatCircleNavigation(n2ktest::cNavigationBearingA, n2ktest::cNavigationLatitudeA), 2);
    const auto packet = [&](std::size_t from, std::size_t to) {
        std::vector<std::pair<uint32_t, n2ktest::Bytes>> carried;
        for (std::size_t frame = from; frame < to; ++frame) {
            carried.push_back({id, frames[frame]});
        }
        return FakeCanBoard::Packet(carried);
    };
    const char* const startLine =
        "NMEA 2000 receive sockets rebuilt: unread board packets discarded, unfinished fast packets dropped";
    // What makes the rebuild fail, through several attempts, until the cut
    // one is read.
    enum class Failure { None, NoInterface, NoDescriptor, JoinRefused };
    const struct {
        const char* name;
        bool rebuilt;
        int leftUnread;  // datagrams sent to the old sockets while the reader is stopped
        std::size_t published;  // messages from 110, of the cut one and the next
        Failure failure = Failure::None;
    } cases[] = {
        {"no rebuild", false, 0, 2},
        {"rebuilt with nothing left unread", true, 0, 1},
        {"rebuilt with datagrams left unread", true, 3, 1},
        {"rebuild failing without an internal interface", true, 0, 2, Failure::NoInterface},
        {"rebuild failing without a descriptor", true, 0, 2, Failure::NoDescriptor},
        {"rebuild failing with the join refused", true, 0, 1, Failure::JoinRefused},
    };
    constexpr int cFailedAttempts = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkUtils::SetInternalInterfaceOverride("lo");
        n2ktest::N2kBindingRig n2k;  // opens the bound
        Rig rig;
        ASSERT_TRUE(rig.reader.StartThread());
        const FakeBoard board;
        // The drop lines are rate-limited: each case's own are to be seen.
        OutsideLog::Reset();
        CapturedLog capture;
        std::size_t handed = 0;
        // The reader's CAN items to the binding, in order, once `count` have come.
        const auto handOn = [&](std::size_t count) {
            const std::vector<DataItem> items = rig.bus.WaitForItems(count);
            ASSERT_GE(items.size(), count);
            for (; handed < count; ++handed) {
                n2k.binding->Update(items[handed]);
            }
        };

        const long memberships = ReadNumber(cMembershipLimit);
        std::unique_ptr<NoDescriptorLeft> full;
        ASSERT_TRUE(board.Send(2031, packet(0, 2)));
        ASSERT_NO_FATAL_FAILURE(handOn(1));
        if (c.rebuilt) {
            rig.reader.StopThread();
            for (int i = 0; i < c.leftUnread; ++i) {
                ASSERT_TRUE(board.Send(2031, DataFrom(30, 0x0500, i)));
            }
            if (c.failure == Failure::NoInterface) {
                NetworkUtils::SetInternalInterfaceOverride("gone0");
            } else if (c.failure == Failure::NoDescriptor) {
                full = std::make_unique<NoDescriptorLeft>(512);
                ASSERT_TRUE(full->Full());
            } else if (c.failure == Failure::JoinRefused) {
                ASSERT_GT(memberships, 0);
                ASSERT_TRUE(WriteNumber(cMembershipLimit, 0));
            }
            rig.reader.Update(NetworkNotice(eConfigNetwork));
            ASSERT_TRUE(rig.reader.StartThread());
            const int attempts = c.failure == Failure::None ? 1 : cFailedAttempts;
            ASSERT_TRUE(Eventually([&] { return rig.reader.RebuildCount() + rig.reader.RebuildFailures() >= attempts; },
                                   std::chrono::seconds(10)));
            EXPECT_EQ(rig.reader.RebuildCount(), c.failure == Failure::None ? 1 : 0);
        }
        // Right after a failed attempt: the next is a second away, and the old
        // sockets take it.
        ASSERT_TRUE(board.Send(2031, packet(2, frames.size())));
        ASSERT_NO_FATAL_FAILURE(handOn(2));
        if (c.failure != Failure::None) {
            // Then the network is back.
            full.reset();
            WriteNumber(cMembershipLimit, memberships);
            NetworkUtils::SetInternalInterfaceOverride("lo");
            ASSERT_TRUE(Eventually([&] { return rig.reader.RebuildCount() == 1; }));
        }
        ASSERT_TRUE(board.Send(2031, packet(0, frames.size())));
        ASSERT_NO_FATAL_FAILURE(handOn(3));
        rig.reader.StopThread();
        rig.handler.Maintenance();
        rig.handler.Maintenance();

        const std::size_t published = n2k.Published().size();
        const std::string log = capture.Take();
        std::printf("%s: %zu messages published, %d attempts failed\n", c.name, published,
                    rig.reader.RebuildFailures());
        EXPECT_EQ(published, c.published);
        EXPECT_EQ(CanReceiveBound::PacketsLost(), static_cast<uint64_t>(c.leftUnread));
        EXPECT_EQ(log.find(startLine) != std::string::npos, c.leftUnread > 0) << log;
        EXPECT_EQ(log.find(", " + std::to_string(c.leftUnread) + " unread board packets discarded with the old sockets") !=
                      std::string::npos,
                  c.leftUnread > 0)
            << log;
        EXPECT_TRUE(rig.bus.IntegerValues(0x0500).empty()) << "what was left unread was read";
    }
}

// This process's thread of that name (as /proc shows it), or 0.
pid_t ThreadNamed(const std::string& name)
{
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    pid_t found = 0;
    while (const dirent* task = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string text;
        if (std::getline(comm, text) && text == name) {
            found = static_cast<pid_t>(std::atoi(task->d_name));
        }
    }
    closedir(tasks);
    return found;
}

// Makes a thread slow for as long as it lives: every millisecond a signal
// whose handler spins 800 us on that thread, so it reads at under a fifth of
// its speed, slower than a flood from another CPU fills its sockets.
class Slowdown {
public:
    explicit Slowdown(pid_t thread)
    {
        struct sigaction spin {};
        spin.sa_handler = &Spin;
        spin.sa_flags = SA_RESTART;
        sigemptyset(&spin.sa_mask);
        sigaction(cSignal, &spin, &m_previous);
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = cSignal;
        event._sigev_un._tid = thread;  // the thread to signal (SIGEV_THREAD_ID)
        m_armed = timer_create(CLOCK_MONOTONIC, &event, &m_timer) == 0;
        const itimerspec every{{0, 1000000}, {0, 1000000}};
        m_armed = m_armed && timer_settime(m_timer, 0, &every, nullptr) == 0;
    }
    ~Slowdown()
    {
        timer_delete(m_timer);
        sigaction(cSignal, &m_previous, nullptr);
    }
    Slowdown(const Slowdown&) = delete;
    Slowdown& operator=(const Slowdown&) = delete;
    bool Armed() const { return m_armed; }

private:
    static void Spin(int /*signal*/)
    {
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        timespec now = start;
        while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 800000L) {
            clock_gettime(CLOCK_MONOTONIC, &now);
        }
    }
    static const int cSignal;
    struct sigaction m_previous {};
    timer_t m_timer{};
    bool m_armed = false;
};
const int Slowdown::cSignal = SIGRTMIN + 3;

// A rebuild while a flood comes faster than the reader reads: the reader
// runs on one CPU and is made slow (above), two senders flood 18-byte packets
// for the pilot on 2031 from the other CPU. The old sockets take nothing
// more and what they hold is read off within the bound, the rest closed
// unread: the rebuild is done within two seconds though the flood goes on
// for five, the loss is told (a start line, and in the stop line the count read
// off, with "more not counted" when the bound came first), and no datagram
// is counted twice: those told lost and those read are no more than were
// sent. Before, the reader drained the old sockets for as long as the flood
// filled them, and counted datagrams at both sets of sockets.
TEST_F(MulticastReaderTest, ARebuildUnderAFloodHoldsTheReaderOnlyForItsBound)
{
    using namespace std::chrono_literals;
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            cpus.push_back(cpu);
        }
    }
    if (cpus.size() < 2) {
        GTEST_SKIP() << "needs two CPUs: the reader's and the flood's";
    }
    cpu_set_t readerCpu;
    CPU_ZERO(&readerCpu);
    CPU_SET(cpus[0], &readerCpu);
    cpu_set_t floodCpu;
    CPU_ZERO(&floodCpu);
    CPU_SET(cpus[1], &floodCpu);
    CanReceiveBound::Open();
    {
        Rig rig;
        ASSERT_TRUE(rig.reader.StartThread());
        const FakeBoard board;
        ASSERT_TRUE(board.Send(2031, DataFrom(30, 0x0500, 1)));
        ASSERT_EQ(rig.bus.WaitForIntegerValues(0x0500, 1), std::vector<int>{1});
        uint64_t markers = 1;

        const pid_t reader = ThreadNamed("OVPX/Reader");
        ASSERT_GT(reader, 0);
        ASSERT_EQ(sched_setaffinity(reader, sizeof readerCpu, &readerCpu), 0);

        OutsideLog::Reset();
        CapturedLog capture;
        const Bytes packet = BoardPacketBuilder('A').From(30, 0).Bytes();  // taken, publishes nothing
        ASSERT_EQ(packet.size(), 18u);
        auto slowReader = std::make_unique<Slowdown>(reader);
        ASSERT_TRUE(slowReader->Armed());
        std::atomic<bool> flooding{true};
        std::atomic<uint64_t> sent{0};
        std::vector<std::thread> senders;
        for (int i = 0; i < 2; ++i) {
            senders.emplace_back([&] {
                pthread_setaffinity_np(pthread_self(), sizeof floodCpu, &floodCpu);
                const FakeBoard flood;
                uint64_t mine = 0;
                while (flooding) {
                    for (int k = 0; k < 64; ++k) {
                        mine += flood.Send(2031, packet) ? 1 : 0;
                    }
                }
                sent += mine;
            });
        }
        const auto floodStart = SteadyClock::now();
        std::this_thread::sleep_for(300ms);  // the sockets fill
        const auto asked = SteadyClock::now();
        rig.reader.Update(NetworkNotice(eConfigNetwork));
        const bool rebuilt = Eventually([&] { return rig.reader.RebuildCount() == 1; }, 5s);
        const double heldMs = std::chrono::duration<double, std::milli>(SteadyClock::now() - asked).count();
        // The flood goes on after the rebuild as well: five seconds in all.
        std::this_thread::sleep_until(std::max(SteadyClock::now(), floodStart + 5s));
        flooding = false;
        for (std::thread& sender : senders) {
            sender.join();
        }
        slowReader.reset();
        sched_setaffinity(reader, sizeof allowed, &allowed);

        // It reads on: a marker, sent until it is read.
        ASSERT_TRUE(Eventually([&] {
            markers += board.Send(2031, DataFrom(30, 0x0500, 2)) ? 1 : 0;
            return Eventually([&] { return rig.bus.IntegerValues(0x0500).size() >= 2; }, 100ms);
        }));
        rig.reader.StopThread();
        for (int call = 0; call < 60; ++call) {
            rig.handler.Maintenance();
        }
        const uint64_t read = OVProtocolHandler::m_packetsReceived1Min.load();
        const uint64_t lost = CanReceiveBound::PacketsLost();
        const std::string log = capture.Take();
        std::string stopLine;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("dropping stopped") != std::string::npos) {
                stopLine = line;
            }
        }
        std::printf("rebuild under the flood %s after %.0f ms; %llu datagrams sent, %llu read, %llu told lost "
                    "(read + lost - sent = %lld)\n%s\n",
                    rebuilt ? "done" : "not done", heldMs, static_cast<unsigned long long>(sent.load()),
                    static_cast<unsigned long long>(read), static_cast<unsigned long long>(lost),
                    static_cast<long long>(read + lost) - static_cast<long long>(sent + markers), stopLine.c_str());
        EXPECT_TRUE(rebuilt);
        // The drain's bound is 20 ms; the rest is a slowed reader on a loaded
        // machine. Before, it was held for as long as the flood went on.
        EXPECT_LT(heldMs, 2000.0) << "the reader was held by the old sockets";
        EXPECT_LE(read + lost, sent + markers) << "datagrams counted twice";
        // The start line names what dropped first (the full socket, here).
        EXPECT_NE(log.find("unfinished fast packets dropped"), std::string::npos) << log;
        EXPECT_NE(stopLine.find("unread board packets discarded with the old sockets"), std::string::npos) << log;
        EXPECT_EQ(log.find("dropping stopped"), log.rfind("dropping stopped")) << "one episode\n" << log;
    }
    CanReceiveBound::Close();
}

// Where the system will not count a socket's drops, the reader says so once
// (not again when it rebuilds its sockets) and reads on.
TEST_F(MulticastReaderTest, ASocketThatCannotCountItsDropsIsLoggedOnceAndReadsOn)
{
    EXPECT_EXIT(
        {
            if (!DenyDropCount()) {
                std::fprintf(stderr, "cannot install the filter\n");
                std::_Exit(2);
            }
            CapturedLog capture;
            MessageQueueImplementation<DataItem> bus;
            RecordingBus recording;
            OVProtocolHandler handler(&recording, nullptr);
            MulticastReader reader(&handler, &bus);
            bus.StartThread();
            reader.StartThread();
            bus.PublishData(NetworkNotice(eConfigNetwork));
            const bool rebuilt = Eventually([&] { return reader.RebuildCount() == 1; });
            const bool sent = FakeBoard().Send(2031, DataFrom(30, 0x0500, 1));
            const bool read = recording.WaitForIntegerValues(0x0500, 1) == std::vector<int>{1};
            reader.StopThread();
            const std::string log = capture.Take();
            int logged = 0;
            std::istringstream lines(log);
            for (std::string line; std::getline(lines, line);) {
                if (line.find("Error: Multicast Reader cannot count the datagrams its sockets drop: board packets "
                              "lost there are not seen, and a fast packet may join frames from both sides of them "
                              "Protocol not available") != std::string::npos) {
                    ++logged;
                } else if (line.find("cannot count") != std::string::npos) {
                    std::fprintf(stderr, "other wording: %s\n", line.c_str());
                }
            }
            std::fprintf(stderr, "logged %d, rebuilt %d, read %d\n", logged, rebuilt && sent ? 1 : 0, read ? 1 : 0);
            std::fflush(stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "logged 1, rebuilt 1, read 1");
}

}  // namespace
