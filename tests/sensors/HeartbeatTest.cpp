// ctest-labels: concurrency
#include "sensors/Heartbeat.h"

#include "core/DataItem.h"
#include "support/FakeClock.h"
#include "support/RecordingBus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr unsigned cHeartbeatField = 0x1A51;

DataItem HeartbeatFrom(eSenderId sender, int value)
{
    DataItem item(sender, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNone);
    item.AddIntegerDataElement(static_cast<eFieldId>(cHeartbeatField), value, true);
    return item;
}

// Fixture whose clockGuard is declared after clock, so it is built after it and destroyed before
// it; while it lives, Heartbeat's time reads follow clock.Advance. The bus records what is
// published and delivers items to subscribers.
class HeartbeatTest : public ::testing::Test {
protected:
    FakeClock clock;
    ScopedFakeClock clockGuard{clock};
    RecordingBus bus;
};

TEST_F(HeartbeatTest, AliveForTenSecondsThenLostAndAnnouncedAtEveryCheck)
{
    // A new Heartbeat counts as alive for 10 s inclusive. At exactly 10 s the check keeps it alive
    // and publishes nothing. 1 ns later it is lost, and each further check publishes another zero,
    // so two checks give two items.
    Heartbeat heartbeat(&bus);
    clock.Advance(10s);
    heartbeat.CheckHeartbeat();
    EXPECT_TRUE(heartbeat.alive);
    EXPECT_TRUE(bus.Items().empty());

    clock.Advance(1ns);
    heartbeat.CheckHeartbeat();
    EXPECT_FALSE(heartbeat.alive);
    clock.Advance(1s);
    heartbeat.CheckHeartbeat();

    const std::vector<DataItem> items = bus.Items();
    ASSERT_EQ(items.size(), 2u);
    for (const DataItem& item : items) {
        // Every announcement has the same shape: sender 0x1F00, general link, no config, and one
        // aging integer element of cHeartbeatField with value 0.
        EXPECT_EQ(item.SenderAddress(), 0x1F00);
        EXPECT_EQ(item.m_linkId, eLinkGeneral);
        EXPECT_EQ(item.m_configId, eConfigNone);
        ASSERT_EQ(item.m_elements.size(), 1u);
        EXPECT_EQ(item.m_elements[0]->m_fieldId, cHeartbeatField);
        EXPECT_EQ(item.m_elements[0]->GetIntegerData(), 0);
        EXPECT_TRUE(item.m_elements[0]->m_ages);
    }
    // Its own zero never comes back to it as a heartbeat.
    bus.Deliver(items[0]);
    EXPECT_FALSE(heartbeat.alive);
}

// A heartbeat every 2 s keeps every gap under 10 s, so all 30 checks stay alive and nothing is
// announced.
TEST_F(HeartbeatTest, HeartbeatsEveryTwoSecondsKeepTheDisplayAlive)
{
    Heartbeat heartbeat(&bus);
    for (int second = 1; second <= 30; ++second) {
        clock.Advance(1s);
        if (second % 2 == 0) {
            bus.Deliver(HeartbeatFrom(eSenderFastnet, 1));
        }
        heartbeat.CheckHeartbeat();
        EXPECT_TRUE(heartbeat.alive);
    }
    EXPECT_TRUE(bus.Items().empty());
}

TEST_F(HeartbeatTest, AnyHeartbeatItemRevivesTheDisplayAtOnce)
{
    Heartbeat heartbeat(&bus);
    clock.Advance(11s);
    heartbeat.CheckHeartbeat();
    ASSERT_FALSE(heartbeat.alive);

    // Field 0x1A50 is one below cHeartbeatField, so this checks that only the exact field id
    // revives the display.
    DataItem otherField(eSenderFastnet, static_cast<eSenderInstance>(0), eLinkGeneral, nullptr, eConfigNone);
    otherField.AddIntegerDataElement(static_cast<eFieldId>(0x1A50), 1, true);
    bus.Deliver(otherField);
    EXPECT_FALSE(heartbeat.alive);

    // A zero from another sender counts like a one.
    bus.Deliver(HeartbeatFrom(eSenderPilotHead, 0));
    EXPECT_TRUE(heartbeat.alive);
    // Reviving restarts the 10 s window from the delivery time: alive at +10 s, lost at +10 s 1
    // ms. Clearing the bus first means the single zero comes from that one check.
    bus.Clear();
    clock.Advance(10s);
    heartbeat.CheckHeartbeat();
    EXPECT_TRUE(heartbeat.alive);
    EXPECT_TRUE(bus.Items().empty());
    clock.Advance(1ms);
    heartbeat.CheckHeartbeat();
    EXPECT_FALSE(heartbeat.alive);
    EXPECT_EQ(bus.IntegerValues(cHeartbeatField), std::vector<int>{0});
}

// Shows which thread runs the watchdog.
class ThreadProbe : public Heartbeat {
public:
    using Heartbeat::Heartbeat;
    // Gives the test access to m_thread, so it can compare thread ids across StartThread calls.
    std::thread::id WatchdogId() const { return m_thread.get_id(); }
};

TEST_F(HeartbeatTest, StartingTwiceStartsOneThread)
{
    ThreadProbe heartbeat(&bus);
    ASSERT_TRUE(heartbeat.StartThread());
    const std::thread::id first = heartbeat.WatchdogId();
    EXPECT_NE(first, std::thread::id());
    // A second StartThread still reports success but keeps the first thread; the id is unchanged.
    EXPECT_TRUE(heartbeat.StartThread());
    EXPECT_EQ(heartbeat.WatchdogId(), first);
}

TEST_F(HeartbeatTest, TheWatchdogChecksAndItsDestructionDoesNotWaitOutThePeriod)
{
    auto heartbeat = std::make_unique<Heartbeat>(&bus);
    // Advancing past 10 s before starting means the watchdog's first check already finds the
    // display lost and publishes a zero, which WaitForIntegerValues blocks on.
    clock.Advance(11s);
    ASSERT_TRUE(heartbeat->StartThread());
    // The first check has run; the watchdog now waits for its next second.
    EXPECT_EQ(bus.WaitForIntegerValues(cHeartbeatField, 1), std::vector<int>{0});
    EXPECT_FALSE(heartbeat->alive);

    const auto start = std::chrono::steady_clock::now();
    // Destruction must wake the waiting watchdog instead of letting it sleep out its period (100
    // ms bound). It must also drop every bus subscription.
    heartbeat.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(bus.SubscriptionCount(), 0u);
}

}  // namespace
