// ctest-labels: concurrency
// Board firmware updates against a scripted boot loader on 127.0.0.1:16388,
// inside a private network namespace with lo as the internal interface. A
// second loader on 127.0.0.2 plays a foreign host; wake-up packets go to the
// recording sender factory.
#include "boards/FirmwareUpdate.h"
#include "boards/FirmwareUpdateManager.h"
#include "boards/NetworkUtils.h"
#include "core/Autopilot.h"
#include "core/DataElement.h"
#include "support/DecodedPacket.h"
#include "support/EventLogWatch.h"
#include "support/FakeBootLoader.h"
#include "support/FakeConfigManager.h"
#include "support/FakeDeviceManager.h"
#include "support/NetworkNamespace.h"
#include "support/RecordingBus.h"
#include "support/RecordingSenderFactory.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Packed units: sender 30 instance 0, sender 24 instance 0, and sender 32 instance 1.
constexpr unsigned short cInterfaceBoard = 0x1E00;
constexpr unsigned short cDriveUnit = 0x1800;
constexpr unsigned short cPilotHead = 0x2001;
// Fields of the items published for each board: progress, status text, boot loader version and a
// free text.
constexpr eFieldId cProgress = static_cast<eFieldId>(0x5130);
constexpr eFieldId cStatus = static_cast<eFieldId>(0x5131);
constexpr eFieldId cLoaderVersion = static_cast<eFieldId>(0x5132);
constexpr eFieldId cText = static_cast<eFieldId>(0xFF00);

// Polls every 5 ms, returning true as soon as the condition holds and false once the timeout
// passes without it.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = 15s)
{
    const auto deadline = SteadyClock::now() + timeout;
    while (!condition()) {
        if (SteadyClock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Items published for one board; every one must come from the board's own
// sender address on the general link.
std::vector<DataItem> ItemsOf(const RecordingBus& bus, unsigned short board)
{
    std::vector<DataItem> mine;
    for (const DataItem& item : bus.Items()) {
        if (item.SenderAddress() == board) {
            // Checked as a side effect, so every caller also verifies the link of each item it
            // reads.
            EXPECT_EQ(item.m_linkId, eLinkGeneral);
            mine.push_back(item);
        }
    }
    return mine;
}

// Collects one field's values across the board's items in publishing order. A non-integer element
// shows up as -9999, so a wrong type fails a comparison instead of vanishing.
std::vector<int> Integers(const RecordingBus& bus, unsigned short board, eFieldId field)
{
    std::vector<int> values;
    for (const DataItem& item : ItemsOf(bus, board)) {
        for (const auto& element : item.m_elements) {
            if (element->m_fieldId == field) {
                const auto* integer = dynamic_cast<const IntegerDataElement*>(element.get());
                values.push_back(integer ? integer->m_value : -9999);
            }
        }
    }
    return values;
}

// Works like Integers for text elements, with "<not a text>" marking a wrong type.
std::vector<std::string> Texts(const RecordingBus& bus, unsigned short board, eFieldId field)
{
    std::vector<std::string> values;
    for (const DataItem& item : ItemsOf(bus, board)) {
        for (const auto& element : item.m_elements) {
            if (element->m_fieldId == field) {
                const auto* text = dynamic_cast<const MetaDataElement*>(element.get());
                values.push_back(text ? text->m_value : "<not a text>");
            }
        }
    }
    return values;
}

// Looks only at the status field.
bool HasText(const RecordingBus& bus, unsigned short board, const std::string& text)
{
    for (const std::string& value : Texts(bus, board, cStatus)) {
        if (value == text) {
            return true;
        }
    }
    return false;
}

// Either terminal status counts, so a wait on it ends on success and on failure alike.
bool Finished(const RecordingBus& bus, unsigned short board)
{
    return HasText(bus, board, "Loaded OK") || HasText(bus, board, "Load Failed");
}

// Byte i is (seed + 7i) mod 256. Different seeds give files that differ in their first byte, which
// later tells two boards' pieces apart.
std::vector<uint8_t> WriteUpload(const std::string& name, std::size_t size, uint8_t seed = 3)
{
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    std::ofstream out(TestHome() + "/autopilot/uploads/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Wake-ups and commands in the order they left, per board: "W" for a wake-up
// packet, "C" for a command the loader received.
class Timeline {
public:
    // Locked because wake-up callbacks and loader handlers add events from other threads.
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    // Returns a copy taken under the lock.
    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

class FirmwareUpdateTest : public PrivateNetworkTest {
protected:
    void SetUp() override
    {
        // The namespace belongs to the process only when no other thread is
        // left from the test before.
        WaitUntil([] { return NetworkNamespace::ThreadCount() <= 1 + NetworkNamespace::cRuntimeThreads; }, 5s);
        PrivateNetworkTest::SetUp();
        // If the base class skipped the test or failed, nothing below is set up.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The loopback device serves as the internal interface; TearDown clears the override so it
        // does not outlive the test.
        NetworkUtils::SetInternalInterfaceOverride("lo");
        std::filesystem::remove_all(TestHome() + "/autopilot/uploads");
        std::filesystem::create_directories(TestHome() + "/autopilot/uploads");
        devices.SetAddress(cInterfaceBoard, "127.0.0.1");
        devices.SetAddress(cDriveUnit, "127.0.0.1");
        // With this stem the interface board opens IFtest.cry and the drive unit opens PCtest.cry.
        config.Set("settings", "BoardUpdateFile", "BDtest.1");
    }
    void TearDown() override { NetworkUtils::SetInternalInterfaceOverride(""); }

    // Decodes every recorded wake-up and keeps those for one recipient. The drive unit's go to
    // port 2070 and all others to port 2040.
    std::vector<DecodedPacket> WakeUpsFor(uint8_t recipient) const
    {
        std::vector<DecodedPacket> found;
        for (const RecordingSenderFactory::Packet& packet : wakeUps.Packets()) {
            DecodedPacket decoded = DecodedPacket::From(packet.bytes);
            if (decoded.header.Recipient() == recipient) {
                EXPECT_EQ(packet.port, recipient == 24 ? 2070 : 2040);
                found.push_back(decoded);
            }
        }
        return found;
    }

    FakeConfigManager config;
    FakeDeviceManager devices;
    RecordingBus bus;
    // The manager consults this autopilot's engaged state before it starts an update.
    Autopilot autopilot{&config, &bus};
    RecordingSenderFactory wakeUps;
};

TEST_F(FirmwareUpdateTest, UploadsTheFileInPiecesRestartsTheBoardAndReportsEachStep)
{
    struct Case {
        std::size_t size;
        std::vector<std::size_t> pieces;
        std::vector<int> progress;
    };
    // Progress runs -1, 0, 0, then the share sent after each piece, then 102 at completion. For 50
    // bytes that is 24 of 50 = 48, 48 of 50 = 96, then 100. For 48 bytes the empty last read
    // repeats 100.
    const Case cases[] = {
        {50, {24, 24, 2}, {-1, 0, 0, 48, 96, 100, 102}},
        // Ends on a piece boundary: the last read finds nothing, and no
        // empty piece goes out.
        {48, {24, 24}, {-1, 0, 0, 50, 100, 100, 102}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The bus is cleared and earlier wake-ups are counted, because both persist across cases.
        bus.Clear();
        const std::size_t wakeUpsBefore = WakeUpsFor(30).size();
        const std::vector<uint8_t> file = WriteUpload("IFtest.cry", c.size);
        EventLogWatch log;
        FakeBootLoader board("127.0.0.1");
        ASSERT_TRUE(board.Ready());
        board.Start(FakeBootLoader::Answering());
        {
            // The manager lives only in this block, so it is destroyed before any of the checks
            // below.
            FirmwareUpdateManager manager(&config, &devices, &bus, &autopilot);
            ASSERT_TRUE(manager.StartFirmwareUpdate(cInterfaceBoard));
            ASSERT_TRUE(WaitUntil([&] { return Finished(bus, cInterfaceBoard); }));
        }

        EXPECT_EQ(Integers(bus, cInterfaceBoard, cProgress), c.progress);
        EXPECT_EQ(Texts(bus, cInterfaceBoard, cStatus),
                  (std::vector<std::string>{"Loading", "Loading...", "Loaded OK"}));
        EXPECT_EQ(Texts(bus, cInterfaceBoard, cText), std::vector<std::string>{"Re-starting..."});
        const DataItem last = ItemsOf(bus, cInterfaceBoard).back();
        // The final status and the restart text arrive together in the last item.
        ASSERT_EQ(last.m_elements.size(), 2u) << "\"Loaded OK\" and \"Re-starting...\" in one item";
        EXPECT_EQ(last.m_elements[1]->m_fieldId, cText);
        // The loader's version travels as 0x0105 and is logged as 1.05.
        EXPECT_EQ(Integers(bus, cInterfaceBoard, cLoaderVersion), std::vector<int>{0x0105});
        EXPECT_TRUE(log.WaitFor("Begin firmware update for board Pilot Interface Board with IP 127.0.0.1"));
        EXPECT_TRUE(log.WaitFor("Board Pilot Interface Board has Bootloader Version 1.05"));
        EXPECT_TRUE(log.WaitFor("Firmware Update Completed for board Pilot Interface Board"));

        // Codes 0, 3, 7, then the pieces, then the restart.
        const auto commands = board.Received();
        std::vector<int> expectedCodes{0, 3, 7};
        expectedCodes.insert(expectedCodes.end(), c.pieces.size(), 4);
        expectedCodes.push_back(9);
        std::vector<int> codes;
        for (const auto& command : commands) {
            codes.push_back(command.Code());
            // Every command starts with the two magic bytes 0x5A, 0xA5.
            EXPECT_EQ(command.bytes[0], 0x5A);
            EXPECT_EQ(command.bytes[1], 0xA5);
        }
        ASSERT_EQ(codes, expectedCodes);
        EXPECT_EQ(commands[0].Token(), 0) << "no token before the board's first answer";
        for (std::size_t i = 1; i < commands.size(); ++i) {
            EXPECT_EQ(commands[i].Token(), FakeBootLoader::cToken) << i;
            // Each later command carries the loader's token and a counter higher than the one
            // before.
            EXPECT_GT(commands[i].Counter(), commands[i - 1].Counter()) << i;
        }
        std::vector<uint8_t> sent;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const auto& piece = commands[3 + i];
            EXPECT_EQ(piece.Data().size(), c.pieces[i]) << i;
            // Pieces use consecutive counters, so piece i carries the first piece's counter plus
            // i.
            EXPECT_EQ(piece.Counter(), commands[3].Counter() + i) << "counters one apart";
            const auto data = piece.Data();
            sent.insert(sent.end(), data.begin(), data.end());
        }
        EXPECT_EQ(sent, file);
        // The restart command is 7 bytes long.
        EXPECT_EQ(commands.back().bytes.size(), 7u);

        // One wake-up before each command of the first stage.
        const auto wakeUpPackets = WakeUpsFor(30);
        // Only this case's wake-ups are counted, but the loop below checks every recorded one,
        // earlier cases' included.
        ASSERT_EQ(wakeUpPackets.size() - wakeUpsBefore, 3u);
        for (const DecodedPacket& packet : wakeUpPackets) {
            EXPECT_EQ(packet.header.LinkLetter(), 'A');
            EXPECT_EQ(packet.header.Version(), 2);
            EXPECT_EQ(packet.header.Sender(), 31);
            EXPECT_EQ(packet.header.Instance(), 0);
            EXPECT_EQ(packet.header.RecipientInstance(), 0);
            EXPECT_EQ(packet.header.MessageType(), 'C');
            EXPECT_EQ(packet.header.BitField(), 2);
            EXPECT_EQ(packet.header.FieldCount(), 0);
            EXPECT_TRUE(packet.checkBytesMatch);
        }
    }
}

TEST_F(FirmwareUpdateTest, SilentBoardIsWokenAndAskedInTurnUntilTheSixteenthAttemptFails)
{
    Timeline timeline;
    // Records a "W" as each wake-up is sent, in the same timeline as the loader's "C" events.
    wakeUps.OnSend([&](const RecordingSenderFactory::Packet&) { timeline.Add("W"); });
    WriteUpload("PCtest.cry", 30);
    EventLogWatch log;
    FakeBootLoader board("127.0.0.1");
    ASSERT_TRUE(board.Ready());
    // Records each command but never answers, so every attempt times out.
    board.Start([&](FakeBootLoader&, const FakeBootLoader::Datagram&) { timeline.Add("C"); });
    {
        FirmwareUpdateManager manager(&config, &devices, &bus, &autopilot);
        ASSERT_TRUE(manager.StartFirmwareUpdate(cDriveUnit));
        ASSERT_TRUE(WaitUntil([&] { return Finished(bus, cDriveUnit); }, 20s));
    }

    // Fifteen wake-up and command pairs, then a sixteenth wake-up with no command reaching the
    // loader: 31 events in all.
    std::vector<std::string> expected;
    for (int i = 0; i < 15; ++i) {
        expected.push_back("W");
        expected.push_back("C");
    }
    expected.push_back("W");
    EXPECT_EQ(timeline.Events(), expected);
    // All sixteen wake-ups went to sender 24, on port 2070 as WakeUpsFor checks.
    EXPECT_EQ(WakeUpsFor(24).size(), 16u);
    const auto commands = board.Received();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i].Code(), 0);
        // Only the first command is ever sent, with counters 1 to 15, one per attempt.
        EXPECT_EQ(commands[i].Counter(), i + 1);
    }
    EXPECT_TRUE(log.WaitFor("Firmware Update: Failed to contact remote endpoint"));
    EXPECT_TRUE(log.WaitFor("Firmware Update Aborted"));
    // 101 is the progress value of a failed update.
    EXPECT_EQ(Integers(bus, cDriveUnit, cProgress), (std::vector<int>{-1, 0, 101}));
    EXPECT_EQ(Texts(bus, cDriveUnit, cStatus), (std::vector<std::string>{"Loading", "Load Failed"}));
}

TEST_F(FirmwareUpdateTest, AnswersOfTheWrongSizeWithoutTheMagicOrFromAnotherHostAreIgnored)
{
    WriteUpload("IFtest.cry", 30);
    FakeBootLoader foreign("127.0.0.2");
    FakeBootLoader board("127.0.0.1");
    ASSERT_TRUE(foreign.Ready());
    ASSERT_TRUE(board.Ready());
    // With no handler, the foreign loader only records what reaches it.
    foreign.Start(nullptr);
    // Each command of a stage is first answered wrongly, then, when the
    // update asks again unchanged, properly.
    std::atomic<int> initialCommands{0};
    std::atomic<int> pieceCommands{0};
    std::atomic<int> restartCommands{0};
    board.Start([&](FakeBootLoader& loader, const FakeBootLoader::Datagram& command) {
        auto answer = FakeBootLoader::Answer(command);
        if (command.Code() == 0) {
            switch (initialCommands++) {
                case 0: answer.pop_back(); break;  // 18 bytes
                case 1: answer.push_back(0); break;  // 20 bytes
                case 2: answer[1] = 0xA6; break;  // no magic
                case 3: foreign.SendTo(command.sourcePort, answer); return;
                default: break;
            }
        } else if (command.Code() == 4 && pieceCommands++ == 0) {
            // The first piece and the first restart get their only answer from the foreign host.
            foreign.SendTo(command.sourcePort, answer);
            return;
        } else if (command.Code() == 9 && restartCommands++ == 0) {
            foreign.SendTo(command.sourcePort, answer);
            return;
        }
        loader.SendTo(command.sourcePort, answer);
    });
    {
        FirmwareUpdateManager manager(&config, &devices, &bus, &autopilot);
        ASSERT_TRUE(manager.StartFirmwareUpdate(cInterfaceBoard));
        ASSERT_TRUE(WaitUntil([&] { return Finished(bus, cInterfaceBoard); }));
    }

    std::vector<int> codes;
    std::vector<uint16_t> counters;
    for (const auto& command : board.Received()) {
        codes.push_back(command.Code());
        counters.push_back(command.Counter());
    }
    // Five initial commands, then 3 and 7, then the first piece twice and the second once (30
    // bytes make pieces of 24 and 6), then the restart twice.
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 0, 0, 3, 7, 4, 4, 4, 9, 9}));
    ASSERT_EQ(counters.size(), 12u);
    EXPECT_EQ(counters[7], counters[8]) << "the first piece sent again unchanged";
    EXPECT_EQ(counters[9], counters[8] + 1);
    // The update sends only to the board's address, never to the host that answered.
    EXPECT_EQ(foreign.Received().size(), 0u);
    EXPECT_EQ(Integers(bus, cInterfaceBoard, cLoaderVersion), std::vector<int>{0x0105});
    EXPECT_EQ(Texts(bus, cInterfaceBoard, cStatus),
              (std::vector<std::string>{"Loading", "Loading...", "Loaded OK"}));
}

TEST_F(FirmwareUpdateTest, AbortDuringTheUploadEndsTheUpdateWithinOnePassSilently)
{
    WriteUpload("IFtest.cry", 100);
    FakeBootLoader board("127.0.0.1");
    ASSERT_TRUE(board.Ready());
    // Held on the heap so the handler can abort through it and the test can destroy it at a chosen
    // point.
    auto manager = std::make_unique<FirmwareUpdateManager>(&config, &devices, &bus, &autopilot);
    std::atomic<int> pieces{0};
    std::atomic<bool> aborted{false};
    std::atomic<std::size_t> itemsAtAbort{0};
    std::atomic<std::size_t> datagramsAtAbort{0};
    // Stored as a tick count so the abort time can pass between threads in a plain atomic.
    std::atomic<SteadyClock::rep> abortedAt{0};
    // The second piece is not answered: the abort comes while the update waits.
    board.Start([&](FakeBootLoader& loader, const FakeBootLoader::Datagram& command) {
        // The first piece is answered. At the second, the counts at that moment are saved and the
        // update is aborted instead of answered.
        if (command.Code() == 4 && pieces++ == 1) {
            itemsAtAbort = ItemsOf(bus, cInterfaceBoard).size();
            datagramsAtAbort = loader.Received().size();
            abortedAt = SteadyClock::now().time_since_epoch().count();
            manager->AbortFirmwareUpdate(cInterfaceBoard);
            aborted = true;
            return;
        }
        loader.SendTo(command.sourcePort, FakeBootLoader::Answer(command));
    });
    ASSERT_TRUE(manager->StartFirmwareUpdate(cInterfaceBoard));
    ASSERT_TRUE(WaitUntil([&] { return aborted.load(); }));

    // Maintenance reaps the entry once the task has ended.
    ASSERT_TRUE(WaitUntil([&] {
        manager->Maintenance();
        return !manager->StopFirmwareUpdate(cInterfaceBoard);
    }, 5s)) << "the aborted update never ended";
    // Measured from the moment the abort was requested.
    const SteadyClock::duration endedAfter(SteadyClock::now().time_since_epoch().count() - abortedAt.load());
    EXPECT_LT(endedAfter, 750ms) << "one pass is at most 250 ms";
    // Destroyed before the checks, so any late datagram would already be recorded.
    manager.reset();

    // 24 and 48 for the two pieces of 100 bytes, and no final value, since nothing more is
    // published after the abort.
    EXPECT_EQ(Integers(bus, cInterfaceBoard, cProgress), (std::vector<int>{-1, 0, 0, 24, 48}));
    EXPECT_EQ(ItemsOf(bus, cInterfaceBoard).size(), itemsAtAbort.load()) << "nothing published after the abort";
    std::vector<FakeBootLoader::Datagram> received;
    // Takes what the loader has received so far.
    ASSERT_TRUE(board.ReceivedUpToNow(received));
    EXPECT_EQ(received.size(), datagramsAtAbort.load()) << "no datagram after the abort";
}

TEST_F(FirmwareUpdateTest, TwoUpdatesAtOnceEachWakeTheirBoardBeforeEveryCommandAndComplete)
{
    Timeline timeline;
    // Each wake-up is logged with its recipient, as "W30" or "W24".
    wakeUps.OnSend([&](const RecordingSenderFactory::Packet& packet) {
        timeline.Add("W" + std::to_string(DecodedPacket::From(packet.bytes).header.Recipient()));
    });
    // Seeds 1 and 2 make the two files' first bytes 1 and 2, which tells their pieces apart.
    const auto interfaceFile = WriteUpload("IFtest.cry", 50, 1);
    const auto driveFile = WriteUpload("PCtest.cry", 30, 2);
    FakeBootLoader board("127.0.0.1");
    ASSERT_TRUE(board.Ready());
    board.Start([&](FakeBootLoader& loader, const FakeBootLoader::Datagram& command) {
        // Commands are logged by the task's source port, since they carry no board number.
        timeline.Add("C" + std::to_string(command.sourcePort));
        loader.SendTo(command.sourcePort, FakeBootLoader::Answer(command));
    });
    {
        FirmwareUpdateManager manager(&config, &devices, &bus, &autopilot);
        ASSERT_TRUE(manager.StartFirmwareUpdate(cInterfaceBoard));
        ASSERT_TRUE(manager.StartFirmwareUpdate(cDriveUnit));
        ASSERT_TRUE(WaitUntil([&] { return Finished(bus, cInterfaceBoard) && Finished(bus, cDriveUnit); }));
    }
    EXPECT_TRUE(HasText(bus, cInterfaceBoard, "Loaded OK"));
    EXPECT_TRUE(HasText(bus, cDriveUnit, "Loaded OK"));
    EXPECT_EQ(Integers(bus, cInterfaceBoard, cProgress).back(), 102);
    EXPECT_EQ(Integers(bus, cDriveUnit, cProgress).back(), 102);

    // Which task talks from which port: the first byte of its first piece.
    std::map<std::string, std::string> boardOfPort;
    for (const auto& command : board.Received()) {
        if (command.Code() == 4 && !command.Data().empty()) {
            const std::string port = "C" + std::to_string(command.sourcePort);
            // emplace keeps the first mapping found for each port.
            boardOfPort.emplace(port, command.Data()[0] == interfaceFile[0] ? "30" : "24");
        }
        EXPECT_NE(driveFile[0], interfaceFile[0]);
    }
    ASSERT_EQ(boardOfPort.size(), 2u);
    // Per board: each command of the first stage follows a wake-up of its own.
    std::map<std::string, std::string> sequence;
    for (const std::string& event : timeline.Events()) {
        // A wake-up names its board directly; a command is mapped to its board through its port.
        const std::string boardId = event[0] == 'W' ? event.substr(1) : boardOfPort[event];
        sequence[boardId] += event[0];
    }
    // The three first-stage commands each follow a wake-up, and no further wake-up comes for that
    // board after them.
    EXPECT_EQ(sequence["30"].substr(0, 6), "WCWCWC");
    EXPECT_EQ(sequence["24"].substr(0, 6), "WCWCWC");
    EXPECT_EQ(sequence["30"].find('W', 6), std::string::npos);
    EXPECT_EQ(sequence["24"].find('W', 6), std::string::npos);
}

// The board restarts at the end of its update: under way that would drop the
// drive unit (or the board link) while the pilot steers.
TEST_F(FirmwareUpdateTest, RefusedWhileThePilotIsEngaged)
{
    WriteUpload("PCtest.cry", 30);
    FakeBootLoader board("127.0.0.1");
    ASSERT_TRUE(board.Ready());
    board.Start(nullptr);
    EventLogWatch log;
    FirmwareUpdateManager manager(&config, &devices, &bus, &autopilot);
    // Engaged before the start is requested.
    autopilot.Engage(true);

    // Refused, with nothing published, woken or sent.
    EXPECT_FALSE(manager.StartFirmwareUpdate(cDriveUnit));
    EXPECT_TRUE(log.WaitFor("Firmware Update for Drive Unit refused: pilot engaged"));
    EXPECT_TRUE(WakeUpsFor(24).empty());
    EXPECT_TRUE(ItemsOf(bus, cDriveUnit).empty());
    EXPECT_TRUE(board.Received().empty());

    autopilot.Engage(false);
    // The same manager accepts the update once the pilot is disengaged.
    EXPECT_TRUE(manager.StartFirmwareUpdate(cDriveUnit));
    EXPECT_FALSE(board.WaitForDatagrams(1).empty()) << "disengaged, the update runs";
}

TEST_F(FirmwareUpdateTest, OneEntryPerBoardUntilMaintenanceReapsItAfterItHasFinished)
{
    // The drive unit's update runs (a silent board); the interface board's
    // ends at once, as it has no update file.
    WriteUpload("PCtest.cry", 30);
    // Only PCtest.cry exists, so the interface board's IFtest.cry cannot be opened.
    config.Set("settings", "BoardUpdateFile", "BDtest.1");
    FakeBootLoader board("127.0.0.1");
    ASSERT_TRUE(board.Ready());
    // With no handler, the drive unit's update keeps waiting on a silent board.
    board.Start(nullptr);
    EventLogWatch log;
    FirmwareUpdateManager manager(&config, &devices, &bus, &autopilot);
    ASSERT_TRUE(manager.StartFirmwareUpdate(cDriveUnit));
    ASSERT_TRUE(manager.StartFirmwareUpdate(cInterfaceBoard));
    ASSERT_TRUE(log.WaitFor("Firmware Update: Unable to open file IFtest.cry"));
    ASSERT_FALSE(board.WaitForDatagrams(1).empty()) << "the drive unit's update is running";

    // The failed update's entry stays until Maintenance reaps it, so a second start is refused.
    EXPECT_FALSE(manager.StartFirmwareUpdate(cInterfaceBoard)) << "finished, not yet reaped";
    EXPECT_FALSE(manager.StartFirmwareUpdate(cDriveUnit)) << "running";
    EXPECT_TRUE(log.WaitFor("Firmware Update for Pilot Interface Board already exists"));
    EXPECT_TRUE(log.WaitFor("Firmware Update for Drive Unit already exists"));

    // Polled: the task's future turns ready a moment after its last line.
    EXPECT_TRUE(WaitUntil([&] {
        manager.Maintenance();
        // True once the finished entry is reaped; that call starts a new update for the board,
        // which fails again the same way.
        return manager.StartFirmwareUpdate(cInterfaceBoard);
    }, 5s));
    EXPECT_FALSE(manager.StartFirmwareUpdate(cDriveUnit)) << "a running update is never reaped";
    EXPECT_FALSE(Finished(bus, cDriveUnit));
    // Two progress values, a -1 from each start.
    EXPECT_TRUE(WaitUntil([&] { return Integers(bus, cInterfaceBoard, cProgress).size() == 2; }))
        << "the update started again";

    // Stopping a running update returns true and logs the abort.
    EXPECT_TRUE(manager.StopFirmwareUpdate(cDriveUnit));
    EXPECT_TRUE(log.WaitFor("Firmware Update of Drive Unit aborted"));
    EXPECT_TRUE(WaitUntil([&] {
        manager.Maintenance();
        // Repeated until the ended task is reaped; the last call, which returns false, logs that
        // no update is in progress.
        return !manager.StopFirmwareUpdate(cDriveUnit);
    }, 5s));
    EXPECT_TRUE(log.WaitFor("Received Firmware Update abort for Drive Unit, but no update in progress"));
}

TEST_F(FirmwareUpdateTest, NoUsableAddressEndsTheUpdateBeforeAnythingIsSent)
{
    WriteUpload("IFtest.cry", 30);
    // The display's file exists, so only the missing address can stop its update.
    config.Set("settings", "DisplayUpdateFile", "DStest.1");
    WriteUpload("PHtest.cry", 30);
    FakeBootLoader board("127.0.0.1");
    ASSERT_TRUE(board.Ready());
    board.Start(FakeBootLoader::Answering());
    EventLogWatch log;
    {
        // A display that never registered has no address at all.
        FirmwareUpdateManager manager(&config, &devices, &bus, &autopilot);
        // The fake registry has no address for this display, so the address is empty.
        ASSERT_TRUE(manager.StartFirmwareUpdate(cPilotHead));
        ASSERT_TRUE(log.WaitFor("Firmware Update: No usable address \"\" for board Pilot Head Display"));
    }
    const char* const addresses[] = {"255.255.255.255", "0.0.0.0", "225.0.0.37", "240.0.0.1", "127.0.0.01",
                                     "127.0.0", "127.0.0.1 ", "127.1", "0x7f.0.0.1", "localhost"};
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        // Called directly on this thread with the abort flag clear; each call logs its address and
        // ends at -1.
        FirmwareUpdate::UpdateBoard(&config, &bus, cInterfaceBoard, address, 1, std::make_shared<std::atomic<bool>>(false));
        EXPECT_TRUE(log.WaitFor(std::string("No usable address \"") + address + "\""));
    }
    EXPECT_EQ(Integers(bus, cPilotHead, cProgress), std::vector<int>{-1});
    // One -1 per refused address.
    EXPECT_EQ(Integers(bus, cInterfaceBoard, cProgress), std::vector<int>(std::size(addresses), -1));
    std::vector<FakeBootLoader::Datagram> received;
    ASSERT_TRUE(board.ReceivedUpToNow(received));
    EXPECT_TRUE(received.empty());
    // Neither a datagram nor a wake-up left for any address.
    EXPECT_TRUE(wakeUps.Packets().empty());
}

TEST_F(FirmwareUpdateTest, AFailureInsideTheTaskEndsItAsAFailedUpdate)
{
    WriteUpload("IFtest.cry", 30);
    FakeBootLoader board("127.0.0.1");
    ASSERT_TRUE(board.Ready());
    board.Start(FakeBootLoader::Answering());
    // Every wake-up send fails with EIO, so the error arises inside the task.
    wakeUps.FailSends(EIO);
    EventLogWatch log;
    {
        FirmwareUpdateManager manager(&config, &devices, &bus, &autopilot);
        ASSERT_TRUE(manager.StartFirmwareUpdate(cInterfaceBoard));
        ASSERT_TRUE(WaitUntil([&] { return Finished(bus, cInterfaceBoard); }));
    }
    // -1, 0, then 101: the error ends the update as a failed one.
    EXPECT_EQ(Integers(bus, cInterfaceBoard, cProgress), (std::vector<int>{-1, 0, 101}));
    EXPECT_EQ(Texts(bus, cInterfaceBoard, cStatus), (std::vector<std::string>{"Loading", "Load Failed"}));
    EXPECT_TRUE(log.WaitFor("Firmware Update Aborted"));
}

TEST_F(FirmwareUpdateTest, TeardownWithUpdatesRunningReturnsWithinAPass)
{
    WriteUpload("IFtest.cry", 30);
    WriteUpload("PCtest.cry", 30);
    FakeBootLoader board("127.0.0.1");
    ASSERT_TRUE(board.Ready());
    // The loader is silent, so both updates stay waiting on their first command.
    board.Start(nullptr);
    auto manager = std::make_unique<FirmwareUpdateManager>(&config, &devices, &bus, &autopilot);
    ASSERT_TRUE(manager->StartFirmwareUpdate(cInterfaceBoard));
    ASSERT_TRUE(manager->StartFirmwareUpdate(cDriveUnit));
    ASSERT_EQ(board.WaitForDatagrams(2).size(), 2u) << "both updates are waiting for their boards";
    const auto start = SteadyClock::now();
    manager.reset();
    // Both flags are set before the first wait: about one pass, not one per update.
    EXPECT_LT(SteadyClock::now() - start, 500ms);
    // Torn down this way, neither update publishes a final status.
    EXPECT_FALSE(Finished(bus, cInterfaceBoard));
    EXPECT_FALSE(Finished(bus, cDriveUnit));
}

}  // namespace
