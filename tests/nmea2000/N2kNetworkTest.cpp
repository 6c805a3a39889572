// ctest-labels: concurrency
// The NMEA 2000 side as the pilot interface board sees it: the real bus, data
// store, board reader, binding, sender and output thread, with lo as the
// internal interface inside a private network namespace. The board's CAN
// frames are made by the test itself; the sensor sources and the time base
// follow the compass by its NAME.
#include "boards/MulticastReader.h"
#include "boards/MulticastSocketFactory.h"
#include "boards/OVProtocolHandler.h"
#include "control/Rudder.h"
#include "core/Autopilot.h"
#include "core/ConfigNames.h"
#include "core/DataElement.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/ErrorHandler.h"
#include "core/IDataItemObserver.h"
#include "core/MessageQueueImplementation.h"
#include "core/N2KAddressLookup.h"
#include "core/TimeSyncImplementation.h"
#include "nmea2000/N2kDistribution.h"
#include "nmea2000/N2kLogger.h"
#include "nmea2000/N2kSender.h"
#include "nmea2000/NMEA2000_Impl.h"
#include "sensors/GNSS.h"
#include "sensors/HeadingSource.h"
#include "sensors/LatLongDistributionData.h"
#include "sensors/N2KSpeedSource.h"
#include "sensors/N2KWindSource.h"
#include "support/ControlSettings.h"
#include "support/FakeCanBoard.h"
#include "support/FakeConfigManager.h"
#include "support/LoopbackInternalNetwork.h"
#include "support/RecordingBoardRequests.h"
#include "support/RepeatingThread.h"
#include "support/TestIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using n2ktest::Bytes;
using SteadyClock = std::chrono::steady_clock;

constexpr uint64_t cCompassName = 0xA0A0000000000001ULL;
// Smaller than the pilot's NAME (0xC078BE00FFC004D2), so it wins address 15.
constexpr uint64_t cWinnerName = 0x8000000000000005ULL;
// Larger, so it loses address 15 to the pilot.
constexpr uint64_t cLoserName = 0xE000000000000006ULL;
constexpr uint64_t cDisplayName = 0xA0A0000000000007ULL;
constexpr uint32_t cRudderFrom15 = 0x09F10D0F;
constexpr uint32_t cRudderFrom16 = 0x09F10D10;
// Bytes 4-7 of the rudder frame: position, then two reserved bytes.
constexpr uint32_t cRudderTenDegrees = 0xD106FFFF;

// Little-endian fields of a message payload.
class Payload {
public:
    Payload& U8(unsigned value) { return Put(value, 1); }
    Payload& U16(unsigned value) { return Put(value, 2); }
    Payload& U32(uint64_t value) { return Put(value, 4); }
    Payload& I32(int64_t value) { return Put(static_cast<uint64_t>(value), 4); }
    Payload& I64(int64_t value) { return Put(static_cast<uint64_t>(value), 8); }
    operator Bytes() const { return m_bytes; }

private:
    Payload& Put(uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i) {
            m_bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
        }
        return *this;
    }
    Bytes m_bytes;
};

// The fields of every item the handler publishes (sender 13), by instance.
class CanBusItems : private IDataItemObserver {
public:
    explicit CanBusItems(MessageQueue<DataItem>* bus) : IDataItemObserver(bus) { bus->Subscribe(eSenderCanBus, this); }
    ~CanBusItems() override { Unsubscribe(); }

    void Update(const DataItem& item) override
    {
        std::map<int, double> values;
        for (const auto& element : item.m_elements) {
            if (dynamic_cast<const AngleDataElement*>(element.get()) != nullptr) {
                values[element->m_fieldId] = element->GetAngleData().Degrees();
            } else if (dynamic_cast<const IntegerDataElement*>(element.get()) != nullptr) {
                values[element->m_fieldId] = element->GetIntegerData();
            } else {
                values[element->m_fieldId] = element->GetFloatData();
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.emplace_back(item.m_senderInstance, values);
    }
    // The values of each item from `instance` that carries `field`.
    std::vector<std::map<int, double>> WithField(int instance, int field) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::map<int, double>> found;
        for (const auto& [from, values] : m_items) {
            if (from == instance && values.count(field) != 0) {
                found.push_back(values);
            }
        }
        return found;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, std::map<int, double>>> m_items;
};

template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds timeout)
{
    const auto end = SteadyClock::now() + timeout;
    while (!done()) {
        if (SteadyClock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class N2kNetworkTest : public LoopbackInternalNetworkTest {
protected:
    void SetUpOnLoopback() override { MulticastSocketFactory::Install(); }
};

TEST_F(N2kNetworkTest, CompassValuesReachTheSourcesAndTheRudderGoesOutEvery100ms)
{
    FakeCanBoard board;
    ASSERT_TRUE(board.Ready());

    MessageQueueImplementation<DataItem> bus;
    bus.StartThread();
    {
        FakeConfigManager config;
        config.Set(Section::cTime, Key::cEnabled, "true");
        config.Set(Section::cTime, Key::cSource, "NMEA2000");
        config.Set(Section::cTime, Key::cUniqueId, std::to_string(cCompassName));
        SetValidRudderCalibration(config);
        DataStoreImplementation store(nullptr, nullptr, nullptr, &bus);
        Autopilot autopilot(&config, &bus);
        ErrorHandler alarms(&autopilot, &config, &bus);
        Rudder rudder(&config, &store, &alarms, &bus);
        TimeSyncImplementation timeSync(&config, &bus);
        N2kLogger log(&bus);
        CanBusItems published(&bus);
        NMEA2000_Impl binding(&config, &bus, &log, &timeSync);
        N2kSender sender(&config, &bus, &log, &binding);
        RecordingBoardRequests requests;
        OVProtocolHandler protocol(&bus, &requests);
        MulticastReader reader(&protocol, &bus);
        ASSERT_TRUE(reader.StartThread());

        SourceDescriptor compass;
        compass.sender = eSenderCanBus;
        compass.instance = eInstanceAny;
        compass.uniqueId = cCompassName;
        N2KHeadingSource headingSource(&config, &store, &alarms, compass);
        N2KSpeedSource speedSource(&config, &store, compass);
        N2KWindSource windSource(&config, &store, &alarms, &bus, compass);
        N2KGNSSSource positionSource(&store, compass);

        // The rudder task's angle every 20 ms while it has one (NaN: none).
        std::atomic<double> rudderDegrees{NAN};
        RepeatingThread rudderTask(20ms, [&] {
            const double degrees = rudderDegrees;
            if (!std::isnan(degrees)) {
                DataItem item(cPilotSenderAddress, eLinkGeneral, nullptr, eConfigNone);
                item.AddAngleDataElement(F(0x0711), SignedAngle(degrees), true);
                store.Update(item);
            }
        });
        const auto lastRudderLow = [&board](uint32_t id) {
            const auto frames = board.FramesWithId(id);
            return frames.empty() ? 0u : frames.back().low;
        };

        {
            N2kDistribution output(&autopilot, &store, &sender, &rudder);
            ASSERT_TRUE(output.StartThread());

            // No rudder value and a silent bus: nothing goes out, not even
            // the claim, which waits for the stack's first work.
            std::this_thread::sleep_for(1s);
            EXPECT_TRUE(board.Frames().empty()) << std::hex << board.Frames().front().id;

            // The compass claims 40 and sends its heading at 10 Hz from then on.
            board.Claim(40, cCompassName);
            std::atomic<int> compassAddress{40};
            RepeatingThread compassThread(100ms, [&] {
                board.SendMessage(127250, static_cast<uint8_t>(compassAddress.load()),
                                  n2ktest::FromHex("01 10 27 FF 7F FF 7F FC"));
            });

            // The pilot's claim, its first frame: its NAME with unique number
            // 1234 and an empty serial number.
            ASSERT_TRUE(WaitUntil([&] { return !board.FramesWithId(0x18EEFF0F).empty(); }, 5s));
            const auto claims = board.FramesWithId(0x18EEFF0F);
            ASSERT_FALSE(claims.empty());
            EXPECT_EQ(board.Frames().front().id, 0x18EEFF0Fu);
            EXPECT_EQ(claims.front().length, 8);
            EXPECT_EQ(claims.front().high, 0xD204C0FFu);
            EXPECT_EQ(claims.front().low, 0x00BE78C0u);

            // Position, a 7-frame fix, apparent wind, boat speed, then the time without and with a date.
            board.SendMessage(129025, 40, Payload().I32(505000000).I32(-12500000));
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            const auto days = std::chrono::duration_cast<std::chrono::hours>(now).count() / 24;
            const auto secondsToday = std::chrono::duration_cast<std::chrono::seconds>(now).count() - days * 86400;
            const Bytes fix = Payload()
                                  .U8(1)
                                  .U16(static_cast<unsigned>(days))
                                  .U32(static_cast<uint64_t>(secondsToday) * 10000)
                                  .I64(506000000000000000LL)
                                  .I64(-13000000000000000LL)
                                  .I64(12000000)
                                  .U8(0x10)
                                  .U8(0xFC)
                                  .U8(9)
                                  .U16(90)
                                  .U16(150)
                                  .I32(4700)
                                  .U8(0);
            ASSERT_EQ(n2ktest::FastPacketFrames(fix).size(), 7u);
            board.SendMessage(129029, 40, fix, 3);
            board.SendMessage(130306, 40, n2ktest::FromHex("00 F4 01 D8 D6 FA FF FF"));
            board.SendMessage(128259, 40, n2ktest::FromHex("00 F4 01 FF FF 00 FF FF"));
            board.SendMessage(126992, 40,
                              Payload().U8(2).U8(0xF0).U16(0xFFFF).U32(static_cast<uint64_t>(secondsToday) * 10000),
                              3);
            board.SendMessage(126992, 40,
                              Payload().U8(3).U8(0xF0).U16(static_cast<unsigned>(days)).U32(
                                  static_cast<uint64_t>(secondsToday) * 10000),
                              3);

            // The handler's values from 13/40, read by the sources that follow the compass.
            ASSERT_TRUE(WaitUntil([&] { return published.WithField(40, 0x1147).size() >= 2; }, 5s));
            const auto times = published.WithField(40, 0x1147);
            ASSERT_EQ(times.size(), 2u);
            EXPECT_TRUE(std::isnan(times[0].at(0x1147))) << "a time without a date goes out unset";
            EXPECT_NEAR(times[1].at(0x1147), static_cast<double>(days * 86400 + secondsToday), 1e-3);
            const auto winds = published.WithField(40, 0x1302);
            ASSERT_EQ(winds.size(), 1u);
            EXPECT_NEAR(winds[0].at(0x303), -44.87, 0.01);
            EXPECT_NEAR(winds[0].at(0x1302), -44.87, 0.01);
            EXPECT_NEAR(winds[0].at(0x1300), 9.72, 0.01);
            EXPECT_NEAR(winds[0].at(0x304), 5.0, 1e-9);
            const auto fixes = published.WithField(40, 0x106);
            ASSERT_EQ(fixes.size(), 1u);
            EXPECT_NEAR(fixes[0].at(0x100), 50.6, 1e-9);
            EXPECT_NEAR(fixes[0].at(0x101), -1.3, 1e-9);
            EXPECT_NEAR(fixes[0].at(0x106), static_cast<double>(secondsToday), 1.0);

            Angle heading;
            EXPECT_TRUE(headingSource.GetHeading(heading));
            EXPECT_NEAR(heading.Degrees(), 57.2958, 0.01);
            double knots = 0;
            EXPECT_TRUE(speedSource.GetBoatSpeed(knots));
            EXPECT_NEAR(knots, 9.72, 0.01);
            Angle apparent;
            EXPECT_TRUE(windSource.GetApparentWindAngle(apparent));
            EXPECT_NEAR(std::fmod(apparent.Degrees() + 360.0, 360.0), 360 - 44.87, 0.01);
            EXPECT_TRUE(windSource.GetApparentWindSpeed(knots));
            EXPECT_NEAR(knots, 9.72, 0.01);
            LatLongDistributionData position;
            EXPECT_TRUE(positionSource.GetPosition(position));
            EXPECT_NEAR(position.latitude, 50.6, 1e-9);
            EXPECT_NEAR(position.longitude, -1.3, 1e-9);
            // The time base took the compass's time: one sample, a small delta.
            // It publishes the delta on the bus when the time item reaches it,
            // so the delta comes after the item the wait above saw.
            double delta = NAN;
            EXPECT_TRUE(
                WaitUntil([&] { return store.RetrieveFloatData(F(0x1148), cPilotSenderAddress, delta, 0); }, 5s));
            EXPECT_LT(std::fabs(delta), 5.0);

            // Still no rudder value: still no rudder frame.
            EXPECT_TRUE(board.FramesWithId(cRudderFrom15).empty());

            // Rudder 10 degrees for ten seconds: a frame every 100 ms or so.
            rudderDegrees = 10.0;
            ASSERT_TRUE(WaitUntil([&] { return lastRudderLow(cRudderFrom15) == cRudderTenDegrees; }, 2s));
            board.Clear();
            std::this_thread::sleep_for(10s);
            const auto rudderFrames = board.FramesWithId(cRudderFrom15);
            ASSERT_GE(rudderFrames.size(), 2u);
            const double seconds =
                std::chrono::duration<double>(rudderFrames.back().at - rudderFrames.front().at).count();
            const double perSecond = (rudderFrames.size() - 1) / seconds;
            EXPECT_GT(perSecond, 7.0);
            EXPECT_LT(perSecond, 11.0);
            std::chrono::microseconds largestGap(0);
            for (size_t i = 1; i < rudderFrames.size(); ++i) {
                largestGap = std::max(largestGap, std::chrono::duration_cast<std::chrono::microseconds>(
                                                      rudderFrames[i].at - rudderFrames[i - 1].at));
            }
            std::printf("rudder frames: %zu in %.2f s (%.2f/s), largest gap %.1f ms\n", rudderFrames.size(), seconds,
                        perSecond, largestGap.count() / 1000.0);
            for (const auto& frame : rudderFrames) {
                EXPECT_EQ(frame.high, 0x00F8FF7Fu);
                EXPECT_EQ(frame.low, cRudderTenDegrees);
            }

            // Port rudder, wrapped or not, goes out as -10 degrees.
            for (const double port : {350.0, -10.0}) {
                SCOPED_TRACE(port);
                rudderDegrees = port;
                board.Clear();
                EXPECT_TRUE(WaitUntil([&] { return lastRudderLow(cRudderFrom15) == 0x2FF9FFFFu; }, 2s));
            }

            // The angle stops: the frames stop, with no last word of "not
            // available" and no older angle.
            rudderDegrees = NAN;
            const auto angleLost = SteadyClock::now();
            std::this_thread::sleep_for(1s);
            const auto afterLoss = board.FramesWithId(cRudderFrom15);
            ASSERT_FALSE(afterLoss.empty());
            for (const auto& frame : afterLoss) {
                EXPECT_EQ(frame.low, 0x2FF9FFFFu);
            }
            const double lastAfterMs =
                std::chrono::duration<double, std::milli>(afterLoss.back().at - angleLost).count();
            std::printf("last rudder frame %.0f ms after the angle stopped\n", lastAfterMs);
            EXPECT_LT(lastAfterMs, 500.0);
            rudderDegrees = 10.0;

            // Requests seen from the bus: the rudder is in the transmit list
            // and answered to a global request; a global request for a PGN the
            // pilot does not send is not refused, an addressed one is.
            board.Clear();
            board.SendMessage(59904, 40, n2ktest::FromHex("00 EE 01"), 6, 15);
            const Bytes transmitList = board.WaitForFastPacket(0x19EE280F, 5s);
            ASSERT_FALSE(transmitList.empty());
            EXPECT_EQ(transmitList[0], 0);
            const Bytes rudderPGN = {0x0D, 0xF1, 0x01};
            EXPECT_NE(std::search(transmitList.begin() + 1, transmitList.end(), rudderPGN.begin(), rudderPGN.end()),
                      transmitList.end());
            board.Clear();
            board.SendMessage(59904, 40, n2ktest::FromHex("02 FA 01"), 6, 0xff);
            board.SendMessage(59904, 40, n2ktest::FromHex("02 FA 01"), 6, 15);
            ASSERT_TRUE(WaitUntil([&] { return !board.FramesWithId(0x18E8280F).empty(); }, 5s));
            EXPECT_EQ(board.FramesWithId(0x18E8280F).size(), 1u);
            EXPECT_TRUE(board.FramesWithId(0x18E8FF0F).empty());

            // An ISO request for product information: 20 frames.
            board.Clear();
            board.SendMessage(59904, 40, n2ktest::FromHex("14 F0 01"), 6, 15);
            const Bytes product = board.WaitForFastPacket(0x19F0140F, 5s);
            ASSERT_FALSE(product.empty());
            EXPECT_EQ(board.FramesWithId(0x19F0140F).size(), 20u);
            EXPECT_EQ(FakeCanBoard::ProductTexts(product),
                      (std::vector<std::string>{"Orvane Autopilot", "1.12.9", "OVAP1"}));

            // A larger NAME claims 15 and a display claims 42: the pilot keeps
            // 15, and the device list asks the display for its product, never
            // the pilot itself (both records are due at the same moment, 15 first).
            board.Clear();
            board.Claim(15, cLoserName);
            board.Claim(42, cDisplayName);
            const auto productRequestsTo = [&board](uint32_t id) {
                size_t count = 0;
                for (const auto& frame : board.FramesWithId(id)) {
                    count += frame.data == Bytes{0x14, 0xF0, 0x01} ? 1 : 0;
                }
                return count;
            };
            EXPECT_TRUE(WaitUntil([&] { return productRequestsTo(0x18EA2A0F) >= 1; }, 5s));
            EXPECT_TRUE(board.FramesWithId(0x18EA0F0F).empty()) << "no request to itself";

            // A smaller NAME claims 15: the pilot moves to 16 and its rudder
            // with it; the node that had 15 is asked to claim anew once the
            // pilot's own claim period has passed.
            board.Clear();
            board.Claim(15, cWinnerName);
            EXPECT_TRUE(WaitUntil([&] { return board.FramesWithId(cRudderFrom16).size() >= 2; }, 3s));
            EXPECT_TRUE(WaitUntil([&] { return !board.FramesWithId(0x18EAFF10).empty(); }, 3s));

            // The compass moves to 41: the lookup follows it, and so do the sources.
            compassAddress = 41;
            board.Claim(41, cCompassName);
            EXPECT_TRUE(WaitUntil([] { return N2KAddressLookup::Find(cCompassName) == std::optional<uint8_t>(41); },
                                  3s));
            EXPECT_EQ(NMEA2000_Impl::GetSourceFromUniqueId(cCompassName), 41);
            EXPECT_TRUE(WaitUntil([&] { return !published.WithField(41, 0x500).empty(); }, 3s));
            // The bus hands an item to its observers one after another: the
            // store may have it a moment after the recorder above.
            const auto storeHasHeadingFrom41 = [&store] {
                std::shared_ptr<DataElement> element;
                return store.RetrieveDataElement(F(0x500), static_cast<unsigned short>((eSenderCanBus << 8) | 41),
                                                 element, 0);
            };
            EXPECT_TRUE(WaitUntil(storeHasHeadingFrom41, 3s));
            EXPECT_TRUE(headingSource.GetHeading(heading));
            EXPECT_EQ(headingSource.Input().instance, 41);
        }
        rudderTask.Stop();
        reader.StopThread();
    }
}

}  // namespace
