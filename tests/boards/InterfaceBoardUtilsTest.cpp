// ctest-labels: concurrency
#include "boards/InterfaceBoardUtils.h"

#include "boards/OVProtocolHandler.h"
#include "core/Autopilot.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/ErrorHandler.h"
#include "core/ConfigNames.h"
#include "support/BoardPacketBuilder.h"
#include "support/DenySystemCalls.h"
#include "support/EventLogWatch.h"
#include "support/DecodedPacket.h"
#include "support/FakeClock.h"
#include "support/FakeConfigManager.h"
#include "support/FixedOffsetTimeSync.h"
#include "support/NetworkNamespace.h"
#include "support/ReaderBuffer.h"
#include "support/RecordingBus.h"
#include "support/RecordingSenderFactory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr auto cAlarmContact = static_cast<eFieldId>(0x0992);
// The fake clock's day starts at UT midnight.
constexpr int64_t cDayStartMs = 1796083200LL * 1000;

std::string Text(const RecordingSenderFactory::Packet& packet)
{
    return DecodedPacket::From(packet.bytes).payload;
}

int Occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Contact closures against the real acknowledgement table, answered the way
// the board would: an 'A' packet with the switching's sequence number,
// handed to the real packet reader.
class ContactClosureTest : public ::testing::Test {
protected:
    // The table is shared by all handlers: start with it empty.
    void SetUp() override { m_handler.Maintenance(); }

    void Acknowledge(uint8_t sequence)
    {
        ReaderBuffer().Feed(m_handler, BoardPacketBuilder('A').From(30, 0).Type('A').Sequence(sequence).Bytes());
    }
    static uint8_t SequenceOf(const RecordingSenderFactory::Packet& packet)
    {
        return packet.bytes[OVProtocolHeader::cSequenceOffset];
    }
    // The switched value of a contact-closure packet: 1 on, 0 off.
    static int64_t Switched(const RecordingSenderFactory::Packet& packet)
    {
        return DecodedPacket::From(packet.bytes).Value(0x0992);
    }
    // Waits for every repetition to end; bounded well above their second.
    static bool AllEnded(const InterfaceBoardUtils& utils)
    {
        const auto deadline = SteadyClock::now() + 5s;
        while (utils.RunningRepetitions() != 0 && SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return utils.RunningRepetitions() == 0;
    }

    RecordingBus m_bus;
    OVProtocolHandler m_handler{&m_bus, nullptr};
    RecordingSenderFactory m_recorder;
};

TEST_F(ContactClosureTest, NeverAcknowledged_ElevenCopiesAHundredMillisecondsApartThenTheThreadEnds)
{
    InterfaceBoardUtils utils;
    const auto start = SteadyClock::now();
    utils.SendContactClosure(cAlarmContact, true);
    EXPECT_EQ(utils.RunningRepetitions(), 1);
    for (size_t copy = 1; copy <= 11; ++copy) {
        ASSERT_EQ(m_recorder.WaitForPackets(copy).size(), copy);
        // Seen no earlier than sent; copy n is due n - 1 intervals after the first.
        EXPECT_GE(SteadyClock::now() - start, (copy - 1) * 100ms) << "copy " << copy;
    }
    ASSERT_TRUE(AllEnded(utils));
    const auto copies = m_recorder.Packets();
    ASSERT_EQ(copies.size(), 11u);
    for (const auto& copy : copies) {
        EXPECT_EQ(copy.port, 2050);
        EXPECT_EQ(copy.bytes, copies.front().bytes) << "every copy carries the same sequence number";
    }
    const DecodedPacket packet = DecodedPacket::From(copies.front().bytes);
    EXPECT_TRUE(packet.checkBytesMatch);
    EXPECT_EQ(packet.header.LinkLetter(), 'A');
    EXPECT_EQ(packet.header.MessageType(), 'D');
    EXPECT_EQ(packet.header.BitField(), 0);
    EXPECT_EQ(packet.header.Sender(), 31);
    EXPECT_EQ(packet.header.Recipient(), 30);
    EXPECT_EQ(packet.header.RecipientInstance(), 0);
    ASSERT_EQ(packet.fields.size(), 1u);
    EXPECT_EQ(packet.fields[0].identifier, 0x0992);
    EXPECT_EQ(packet.fields[0].type, 0x40);
    EXPECT_EQ(packet.fields[0].value, 1);
}

TEST_F(ContactClosureTest, AcknowledgedAfterTheThirdCopy_NoMoreCopies)
{
    InterfaceBoardUtils utils;
    utils.SendContactClosure(cAlarmContact, false);
    const auto copies = m_recorder.WaitForPackets(3);
    ASSERT_EQ(copies.size(), 3u);
    Acknowledge(SequenceOf(copies.front()));
    ASSERT_TRUE(AllEnded(utils));
    // One more copy may have been on its way as the answer came.
    EXPECT_LE(m_recorder.Packets().size(), 4u);
    EXPECT_EQ(Switched(copies.front()), 0);
}

TEST_F(ContactClosureTest, SequenceNumberIsRegisteredBeforeTheFirstCopyLeaves)
{
    // A board that answers each copy at once: the answer to the first copy is
    // seen only if the number was registered before that copy left.
    m_recorder.OnSend([this](const RecordingSenderFactory::Packet& packet) { Acknowledge(SequenceOf(packet)); });
    InterfaceBoardUtils utils;
    for (int round = 0; round < 20; ++round) {
        utils.SendContactClosure(cAlarmContact, round % 2 == 0);
        ASSERT_TRUE(AllEnded(utils));
        EXPECT_EQ(m_recorder.Packets().size(), static_cast<size_t>(round + 1)) << "round " << round;
    }
}

TEST_F(ContactClosureTest, SwitchingAgainStopsTheEarlierRepetitionFirst)
{
    InterfaceBoardUtils utils;
    utils.SendContactClosure(cAlarmContact, false);
    ASSERT_EQ(m_recorder.WaitForPackets(2).size(), 2u);
    utils.SendContactClosure(cAlarmContact, true);
    ASSERT_TRUE(AllEnded(utils));

    const auto copies = m_recorder.Packets();
    size_t offs = 0;
    while (offs < copies.size() && Switched(copies[offs]) == 0) {
        ++offs;
    }
    EXPECT_LE(offs, 4u) << "the unacknowledged off stopped when the on came";
    ASSERT_EQ(copies.size() - offs, 11u) << "the on repeats in full, and no off follows any on";
    for (size_t i = offs; i < copies.size(); ++i) {
        EXPECT_EQ(Switched(copies[i]), 1);
    }
    EXPECT_NE(SequenceOf(copies.front()), SequenceOf(copies.back()));
}

TEST_F(ContactClosureTest, AnAcknowledgedOnAfterAnUnansweredOffLeavesTheContactOn)
{
    InterfaceBoardUtils utils;
    utils.SendContactClosure(cAlarmContact, false);
    ASSERT_EQ(m_recorder.WaitForPackets(1).size(), 1u);
    m_recorder.OnSend([this](const RecordingSenderFactory::Packet& packet) {
        if (Switched(packet) == 1) {
            Acknowledge(SequenceOf(packet));
        }
    });
    utils.SendContactClosure(cAlarmContact, true);
    ASSERT_TRUE(AllEnded(utils));
    const auto copies = m_recorder.Packets();
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(Switched(copies.back()), 1) << "the last word the board heard";
    EXPECT_EQ(Switched(copies[copies.size() - 2]), 0);
}

TEST_F(ContactClosureTest, OutputsRepeatIndependently)
{
    InterfaceBoardUtils utils;
    utils.SendContactClosure(cAlarmContact, true);
    utils.SendContactClosure(static_cast<eFieldId>(0x0993), true);
    EXPECT_EQ(utils.RunningRepetitions(), 2);
    ASSERT_TRUE(AllEnded(utils));
    EXPECT_EQ(m_recorder.Packets().size(), 22u) << "another output does not stop this one";
}

TEST_F(ContactClosureTest, DestructorWaitsForTheRepetitions)
{
    const auto start = SteadyClock::now();
    {
        InterfaceBoardUtils utils;
        utils.SendContactClosure(cAlarmContact, true);
        utils.SendContactClosure(cAlarmContact, false);
    }
    // Joined, not detached: every copy has left and the senders are released.
    EXPECT_GE(SteadyClock::now() - start, 1000ms);
    const auto copies = m_recorder.Packets();
    ASSERT_GE(copies.size(), 11u);
    EXPECT_EQ(Switched(copies.back()), 0);
    EXPECT_EQ(m_recorder.Packets().size(), copies.size());
}

TEST_F(ContactClosureTest, FailuresAreLoggedAndNothingThrowsThroughTheAlarmHandler)
{
    FakeConfigManager config;
    config.Set(Section::cAlarms, Key::cDisengage, "false");
    Autopilot autopilot(&config, &m_bus);
    InterfaceBoardUtils utils;
    m_recorder.Fail(EMFILE);
    testing::internal::CaptureStdout();
    std::unique_ptr<ErrorHandler> alarms;
    // Building the handler switches the contact off. Each switching is let
    // finish before the next, which would otherwise replace it unstarted.
    EXPECT_NO_THROW(alarms = std::make_unique<ErrorHandler>(&autopilot, &config, &m_bus, &utils));
    EXPECT_TRUE(AllEnded(utils));
    EXPECT_NO_THROW(alarms->Error(static_cast<eErrorType>(99), true, static_cast<eErrorSeverity>(3)));
    EXPECT_TRUE(AllEnded(utils));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Occurrences(log, "Error: Contact closure 0992 not switched"), 2) << log;
    EXPECT_EQ(utils.RunningRepetitions(), 0) << "a switching without a sender is abandoned";
    EXPECT_TRUE(m_recorder.Packets().empty());

    // Sends that fail on the repetition thread end it with an Error.
    EventLogWatch watch;
    m_recorder.Fail(0);
    m_recorder.FailSends(ENOBUFS);
    alarms->AcknowledgeAlarms(false);
    EXPECT_TRUE(AllEnded(utils));
    EXPECT_TRUE(watch.WaitFor("Error: Contact closure repetition failed: sendto()"));

    m_recorder.FailSends(0);
    alarms->Error(static_cast<eErrorType>(99), true, static_cast<eErrorSeverity>(3));
    ASSERT_FALSE(m_recorder.WaitForPackets(1).empty());
    EXPECT_EQ(Switched(m_recorder.Packets().front()), 1) << "the next switching goes out again";
    alarms.reset();
}

// The alarm handler switches the contact with its lock held, on the thread
// that raised or acknowledged; the steering threads raise and clear alarms
// every step. Opening a socket (or starting a thread) can wait in the kernel
// for a thread off the CPU, so neither may happen on the caller's thread.
// Here every opening is held up, as a stuck one would be: the alarm calls
// must return regardless, and the switching goes out once it is let go.
TEST_F(ContactClosureTest, AlarmCallsNeverWaitForTheContactsSocket)
{
    FakeConfigManager config;
    config.Set(Section::cAlarms, Key::cDisengage, "false");
    Autopilot autopilot(&config, &m_bus);
    InterfaceBoardUtils utils;
    ErrorHandler alarms(&autopilot, &config, &m_bus, &utils);
    ASSERT_TRUE(AllEnded(utils));
    const auto severe = static_cast<eErrorType>(99);

    const struct {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> call;
        int64_t switched;
    } cases[] = {
        {"a severe alarm raised", [] {}, [&] { alarms.Error(severe, true, eSeveritySevere); }, 1},
        {"alarms acknowledged", [] {}, [&] { alarms.AcknowledgeAlarms(false); }, 0},
        {"a steering thread clearing an alarm while another thread acknowledges",
         [&] { alarms.Error(severe, true, eSeveritySevere); },
         [&] {
             std::thread acknowledging([&] { alarms.AcknowledgeAlarms(false); });
             const bool opening = m_recorder.WaitForHeldOpen();
             alarms.Error(eErrorRudderMissing, false);
             acknowledging.join();
             EXPECT_TRUE(opening);
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        ASSERT_TRUE(AllEnded(utils));
        const size_t before = m_recorder.Packets().size();
        m_recorder.HoldOpens();
        std::promise<void> returned;
        std::thread caller([&] {
            c.call();
            returned.set_value();
        });
        const bool inTime = returned.get_future().wait_for(2s) == std::future_status::ready;
        m_recorder.ReleaseOpens();
        caller.join();
        EXPECT_TRUE(inTime) << "the call waited for the socket";
        ASSERT_TRUE(AllEnded(utils));
        const auto copies = m_recorder.WaitForPackets(before + 1);
        ASSERT_GT(copies.size(), before);
        EXPECT_EQ(Switched(copies.back()), c.switched);
    }
}

// Out of threads: the starter refused when the service builds the class (it
// goes on without the contact), or only a repetition's thread later. Either
// way the refusal is logged, nothing throws, and each switching is logged as
// not switched and returns.
TEST_F(ContactClosureTest, NoThread_ErrorAndTheCallsReturn)
{
    if (NetworkNamespace::cRuntimeThreads > 0) {
        GTEST_SKIP() << "the thread sanitizer's runtime needs threads of its own";
    }
    const struct {
        const char* name;
        bool refusedAtConstruction;
        const char* log;
    } cases[] = {
        {"the starter refused", true,
         "Error: Unable to start Contact Closure thread Resource temporarily unavailable ?\n"
         ".*Error: Contact closure 0992 not switched: no thread to start it ?\n.*returned, 0 running, destroyed"},
        {"the repetition's thread refused", false,
         "Error: Contact closure 0992 not switched: Resource temporarily unavailable ?\n"
         ".*returned, 0 running, destroyed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);  // the event log into what the test reads
                std::unique_ptr<InterfaceBoardUtils> utils;
                if (!c.refusedAtConstruction) {
                    utils = std::make_unique<InterfaceBoardUtils>();
                }
                if (!DenySystemCalls({SYS_clone, SYS_clone3}, EAGAIN)) {
                    std::fprintf(stderr, "cannot install the filter\n");
                    std::exit(2);
                }
                if (c.refusedAtConstruction) {
                    utils = std::make_unique<InterfaceBoardUtils>();
                }
                utils->SendContactClosure(cAlarmContact, true);
                AllEnded(*utils);
                const int running = utils->RunningRepetitions();
                utils.reset();
                std::fprintf(stderr, "returned, %d running, destroyed\n", running);
                // Without exit handlers: the leak checker would need a thread of its own.
                std::fflush(stderr);
                _exit(0);
            },
            testing::ExitedWithCode(0), c.log);
    }
}

// Time stamps from the fake system clock and a fixed learnt offset.
TEST(InterfaceBoardTimestamp, TimeOfDayAndUtcMillisecondsAreExact)
{
    const struct {
        const char* name;
        int64_t systemMs;  // since the fake day's midnight
        int64_t offsetMs;
        int64_t timeOfDay;
        int64_t utc;
    } cases[] = {
        {"23:59:59.999", 86399999, 0, 86399999, cDayStartMs + 86399999},
        {"23:59:59.999, offset +1234", 86399999, 1234, 1233, cDayStartMs + 86400000 + 1233},
        {"23:59:59.999, offset -1234", 86399999, -1234, 86398765, cDayStartMs + 86398765},
        // Seconds as a double cut to ms came out 1 ms low here.
        {"23:59:59.008, offset +1234", 86399008, 1234, 242, cDayStartMs + 86400000 + 242},
        {"midnight, offset -1", 0, -1, 86399999, cDayStartMs - 1},
    };
    FakeClock clock;
    ScopedFakeClock installed(clock);
    RecordingSenderFactory recorder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock.SetSystem(FakeClock::SystemTime(std::chrono::milliseconds(cDayStartMs + c.systemMs)));
        FixedOffsetTimeSync timeSync(c.offsetMs);
        const size_t before = recorder.Packets().size();
        InterfaceBoardUtils::SendTimestamp(&timeSync);
        const auto sent = recorder.Packets();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().port, 2040);
        const DecodedPacket packet = DecodedPacket::From(sent.back().bytes);
        EXPECT_TRUE(packet.checkBytesMatch);
        EXPECT_EQ(packet.header.MessageType(), 'D');
        EXPECT_EQ(packet.header.Recipient(), 30);
        EXPECT_EQ(packet.header.RecipientInstance(), 0xFF);
        ASSERT_EQ(packet.Identifiers(), (std::vector<uint16_t>{0xFE03, 0xFE02}));
        EXPECT_EQ(packet.fields[0].type, 0x80);
        EXPECT_EQ(packet.fields[1].type, 0x80);
        EXPECT_EQ(packet.Value(0xFE03), c.timeOfDay);
        EXPECT_EQ(packet.Value(0xFE02), c.utc);
    }
    // Without a time base the system clock stands.
    clock.SetSystem(FakeClock::SystemTime(std::chrono::milliseconds(cDayStartMs + 5)));
    InterfaceBoardUtils::SendTimestamp(nullptr);
    EXPECT_EQ(DecodedPacket::From(recorder.Packets().back().bytes).Value(0xFE03), 5);
}

TEST(InterfaceBoardCalibration, SendsTheCommandAsRawText)
{
    RecordingSenderFactory recorder;
    InterfaceBoardUtils::SendBMICalibrationMessage();
    const auto sent = recorder.Packets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, 2050);
    const DecodedPacket packet = DecodedPacket::From(sent[0].bytes);
    EXPECT_TRUE(packet.checkBytesMatch);
    EXPECT_EQ(packet.header.MessageType(), 'C');
    EXPECT_EQ(packet.header.BitField(), 0x80);
    EXPECT_EQ(packet.header.Recipient(), 30);
    EXPECT_EQ(packet.header.RecipientInstance(), 0);
    EXPECT_EQ(packet.header.FieldCount(), 1);
    EXPECT_EQ(packet.header.PayloadLength(), 9);
    EXPECT_EQ(packet.payload, "Calibrate");
}

// The status lines read the external address from the interfaces, so they run
// in a private network namespace: at first without "eth0", then with one.
class StatusRotationTest : public PrivateNetworkTest {
protected:
    StatusRotationTest() { rig.store.Update(Temperature(23.4)); }
    void SetUp() override
    {
        PrivateNetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        utils = std::make_unique<InterfaceBoardUtils>();
    }

    static DataItem Temperature(double celsius)
    {
        DataItem item(PackSender(static_cast<eSenderId>(15), static_cast<eSenderInstance>(0)), eLinkGeneral, nullptr,
                      eConfigNone);
        item.AddFloatDataElement(static_cast<eFieldId>(0x0731), celsius, true);
        return item;
    }
    // The two lines of one call.
    std::vector<std::string> Call(int uptimeSeconds)
    {
        const size_t before = recorder.Packets().size();
        utils->SendStatus(uptimeSeconds, &rig.config, &rig.store);
        const auto sent = recorder.Packets();
        std::vector<std::string> lines;
        for (size_t i = before; i < sent.size(); ++i) {
            const DecodedPacket packet = DecodedPacket::From(sent[i].bytes);
            EXPECT_EQ(sent[i].port, 2050);
            EXPECT_TRUE(packet.checkBytesMatch);
            EXPECT_EQ(packet.header.MessageType(), 'I');
            EXPECT_EQ(packet.header.BitField(), 0);
            EXPECT_EQ(packet.header.Recipient(), 30);
            EXPECT_EQ(packet.header.RecipientInstance(), 0);
            lines.push_back(packet.payload);
        }
        return lines;
    }
    using Lines = std::vector<std::string>;

    struct Rig {
        FakeClock clock;
        ScopedFakeClock installed{clock};
        FakeConfigManager config;
        RecordingBus bus;
        DataStoreImplementation store{nullptr, nullptr, nullptr, &bus};
    } rig;
    RecordingSenderFactory recorder;
    // Made once in the namespace: its thread must not start before.
    std::unique_ptr<InterfaceBoardUtils> utils;
};

TEST_F(StatusRotationTest, CycleOfFivePairsStartingWithTheEnclosureTemperature)
{
    rig.config.Set(Section::cSettings, Key::cSerialNumber, "OV-2231");
    EXPECT_EQ(Call(2), (Lines{"1;Enclosure Temp", "2;     23.4 C"}));
    EXPECT_EQ(Call(4), (Lines{"1;Serial Number", "2;OV-2231"}));
    EXPECT_EQ(Call(6), (Lines{"1;IP Address", "2; Not Set"}));
    EXPECT_EQ(Call(8), (Lines{"1;IP Address", "2; Not Set"}));
    EXPECT_EQ(Call(10), (Lines{"1;IP Address", "2; Not Set"}));
    rig.store.Update(Temperature(-5.06));
    EXPECT_EQ(Call(12), (Lines{"1;Enclosure Temp", "2;     -5.1 C"})) << "a cycle is five pairs";
    EXPECT_EQ(Call(19), (Lines{"1;Serial Number", "2;OV-2231"}));
    Call(21);
    Call(23);
    Call(25);
    Call(27);
    EXPECT_EQ(Call(20), (Lines{"1;OVPilot Uptime", "2;0d 00:00:20"}));
}

TEST_F(StatusRotationTest, UptimeSerialNumberAndAddressValues)
{
    const struct {
        const char* name;
        int uptime;
        const char* serial;
        Lines lines;
    } cases[] = {
        {"a day and more", 93784, "", {"1;OVPilot Uptime", "2;1d 02:03:04"}},
        {"under 20 s without a serial number", 19, "", {"1;Serial Number", "2;Error NOT SET"}},
        {"under 20 s", 0, "A17", {"1;Serial Number", "2;A17"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InterfaceBoardUtils fresh;
        rig.config.Set(Section::cSettings, Key::cSerialNumber, c.serial);
        fresh.SendStatus(0, &rig.config, &rig.store);  // the temperature
        const size_t before = recorder.Packets().size();
        fresh.SendStatus(c.uptime, &rig.config, &rig.store);
        const auto sent = recorder.Packets();
        ASSERT_EQ(sent.size(), before + 2);
        EXPECT_EQ((Lines{Text(sent[before]), Text(sent[before + 1])}), c.lines);
    }

    std::string output;
    ASSERT_TRUE(NetworkNamespace::AddVethPair("eth0", "ex1", &output)) << output;
    NetworkNamespace::Ip({"addr", "add", "192.0.2.20/24", "dev", "eth0"});
    Call(0);
    Call(0);
    EXPECT_EQ(Call(0), (Lines{"1;IP Address", "2;192.0.2.20"}));
}

TEST_F(StatusRotationTest, MissingTemperatureReadsZero)
{
    RecordingBus bus;
    DataStoreImplementation empty(nullptr, nullptr, nullptr, &bus);
    utils->SendStatus(0, &rig.config, &empty);
    const auto sent = recorder.Packets();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Text(sent[1]), "2;      0.0 C");
}
}  // namespace
