// ctest-labels: concurrency
// The registries and the request handler as the service connects them: the
// reader thread registers displays and records status senders, whose reports
// reach the board registry over the real bus, while the maintenance thread
// persists, the web thread looks addresses up and settings reloads push to the
// boards. Run under ThreadSanitizer in CI.
#include "boards/BoardManagerImplementation.h"
#include "boards/DeviceManagerImplementation.h"
#include "boards/OVProtocolHandler.h"
#include "boards/RequestHandler.h"
#include "control/DriveUnit.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"
#include "core/OVProtocolBuffer.h"
#include "support/BoardPacketBuilder.h"
#include "support/FakeConfigManager.h"
#include "support/FakeNmeaBaud.h"
#include "support/ReaderBuffer.h"
#include "support/RecordingSenderFactory.h"
#include "support/TestIds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace std::chrono_literals;

// Packs a sender id into the high byte and an instance into the low byte, e.g. Unit(32, 3) = 32 <<
// 8 | 3 = 0x2003; the reader thread splits it back with >> 8 and & 0xFF, so an instance must fit
// in eight bits.
constexpr unsigned short Unit(unsigned sender, unsigned instance)
{
    return static_cast<unsigned short>(sender << 8 | instance);
}

// Tells when everything published before a marker item has been delivered.
class DeliveryWatch : public IDataItemObserver {
public:
    // Subscribing only to the marker id means Update runs for marker items alone, never for the
    // reports the test publishes.
    explicit DeliveryWatch(MessageQueue<DataItem>* bus) : IDataItemObserver(bus)
    {
        m_messageQueue->Subscribe(cMarker, this);
    }
    ~DeliveryWatch() override { Unsubscribe(); }
    // The flag is set under the same mutex that WaitForMarker's predicate reads, so the
    // notification cannot slip in between that check and the wait.
    void Update(const DataItem&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_markerSeen = true;
        m_seen.notify_all();
    }
    // Returns false if no marker arrives within 10 s; the flag is never cleared, so a later call
    // returns true at once.
    bool WaitForMarker()
    {
        m_messageQueue->PublishData(DataItem(cMarker, eSenderInstance{}, eLinkGeneral, nullptr, eConfigNone));
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_seen.wait_for(lock, 10s, [this] { return m_markerSeen; });
    }

private:
    static constexpr eSenderId cMarker = static_cast<eSenderId>(153);
    std::mutex m_mutex;
    std::condition_variable m_seen;
    bool m_markerSeen = false;
};

TEST(BoardNetworkRegistryConcurrency, RegistrationsReportsPersistingLookUpsAndPushesTogether)
{
    RecordingSenderFactory senders;
    FakeConfigManager config;
    MessageQueueImplementation<DataItem> bus;
    // The bus thread must be running before any component publishes, or the final marker wait
    // would time out.
    ASSERT_TRUE(bus.StartThread());
    DeviceManagerImplementation devices(&config);
    BoardManagerImplementation boards(&config, &devices, &bus);
    DeliveryWatch watch(&bus);
    FakeNmeaBaud baudRates;
    DriveUnit driveUnit(&config, &bus);
    RequestHandler handler(&devices, &driveUnit, &baudRates);
    // The sink is cleared again at the end: handler is declared after driveUnit, so it is
    // destroyed first.
    driveUnit.SetDriveUnitSink(&handler);
    OVProtocolHandler reader(&bus, &handler);

    constexpr int cRounds = 1000;
    std::atomic<bool> readerDone{false};
    std::atomic<int> wrongAddresses{0};

    std::thread readerThread([&] {
        // One buffer for every datagram, as the reader thread keeps it.
        ReaderBuffer buffer;
        const auto receive = [&](const std::vector<uint8_t>& datagram) { buffer.Feed(reader, datagram); };
        for (int round = 0; round < cRounds; ++round) {
            // The display's parity always equals the round's, so each display always registers one
            // address: display 0 in even rounds gets 10 + 0 = .10, display 1 in odd rounds 10 + 1
            // + 4 = .15, giving .10, .15, .12 and .17 as checked at the end.
            const unsigned display = static_cast<unsigned>(round % 4);
            const std::string text = "{RE~PHD-" + std::to_string(display) + ",172.16.32." +
                                     std::to_string(10 + display + 4 * (round % 2)) + "}";
            receive(BoardPacketBuilder()
                        .From(32, display)
                        .Type('S')
                        .Payload(std::vector<uint8_t>(text.begin(), text.end()))
                        .Bytes());
            // Every round each of the four units reports field 0x5100 with the round number, so
            // reports and registrations interleave on the bus.
            for (const unsigned short unit : {Unit(24, 0), Unit(1, 1), Unit(30, 0), Unit(32, display)}) {
                receive(BoardPacketBuilder().From(unit >> 8, unit & 0xFF).Type('W').Field(0x5100, round).Bytes());
            }
            receive(BoardPacketBuilder().From(24, 0).Type('R').Bytes());
        }
        // The other three threads loop until this is set, so they overlap the whole reader run.
        readerDone = true;
    });
    std::thread maintenance([&] {
        while (!readerDone) {
            boards.PersistBoards();
        }
    });
    std::thread web([&] {
        while (!readerDone) {
            for (unsigned display = 0; display < 4; ++display) {
                // An empty address is allowed because the web thread may ask before the display's
                // first registration has been read.
                const std::string address = devices.GetDisplayAddress(Unit(32, display));
                const std::set<std::string> allowed{"", "172.16.32." + std::to_string(10 + display),
                                                    "172.16.32." + std::to_string(14 + display)};
                wrongAddresses += allowed.count(address) == 0 ? 1 : 0;
            }
            // Any other answer, empty included, counts as wrong from the first pass on.
            wrongAddresses += devices.GetDeviceAddress(Unit(24, 0)) == "172.16.24.10" ? 0 : 1;
        }
    });
    std::thread reloads([&] {
        // Values alternate each pass so every reload really changes the hold voltage and the baud
        // rate for key 1.
        for (int round = 0; !readerDone; ++round) {
            config.Set(Section::cCommissioning, Key::cHoldVoltage, round % 2 ? "6.5" : "7.5");
            driveUnit.LoadConfig();
            const std::map<int, std::string> rates{{1, round % 2 ? "4800" : "9600"}, {5, "38400"}};
            baudRates.Set(rates);
            handler.UpdateBaudRates(rates);
        }
    });
    // The reader is joined first; the other threads stop on their next check of readerDone.
    readerThread.join();
    maintenance.join();
    web.join();
    reloads.join();
    // Reports reach the board registry over the bus thread, so the settled check below waits until
    // they have been delivered.
    ASSERT_TRUE(watch.WaitForMarker());
    EXPECT_EQ(wrongAddresses.load(), 0);

    // Settled: each display is persisted with its last registered address, and
    // every board heard is written.
    config.TakeWrites();
    boards.PersistBoards();
    std::map<std::string, std::string> displays;
    std::set<std::string> boardKeys;
    for (const FakeConfigManager::Write& write : config.Writes()) {
        if (write.section == "display") {
            displays[write.key] = write.value.substr(0, write.value.find(','));
        } else if (write.section == "boards") {
            boardKeys.insert(write.key);
        }
    }
    EXPECT_EQ(displays, (std::map<std::string, std::string>{{"phd-0", "172.16.32.10"},
                                                            {"phd-1", "172.16.32.15"},
                                                            {"phd-2", "172.16.32.12"},
                                                            {"phd-3", "172.16.32.17"}}));
    EXPECT_EQ(boardKeys, (std::set<std::string>{"Drive Unit:0", "Speed Board:1", "Pilot Interface Board:0"}));
    // driveUnit outlives handler, so its sink pointer is cleared before the handler is destroyed.
    driveUnit.SetDriveUnitSink(nullptr);
}

}  // namespace
