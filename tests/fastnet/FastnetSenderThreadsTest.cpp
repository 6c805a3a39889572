// ctest-labels: concurrency
#include "fastnet/FastnetSenderImplementation.h"

#include "fastnet/FastnetLoggerImplementation.h"
#include "fastnet/FastnetMenus.h"
#include "support/DecodedPacket.h"
#include "support/FinishWithin.h"
#include "support/RecordingSenderFactory.h"
#include "support/SensorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {
using Frame = std::vector<unsigned char>;

// Decodes a recorded packet and copies its payload into a byte vector, so the case predicates can
// index it as unsigned bytes.
Frame FrameOf(const RecordingSenderFactory::Packet& packet)
{
    const DecodedPacket decoded = DecodedPacket::From(packet.bytes);
    return Frame(decoded.payload.begin(), decoded.payload.end());
}

// A housekeeping pass stopped inside the send of one of its frames must not
// keep the channel and menu tables from the bus thread (Resend) or from a
// thread turning a channel value into text (GetChannelFormat).
TEST(FastnetSenderThreads, PassHeldInsideSend_ResendAndFormatLookupComplete)
{
    const struct {
        const char* name;
        std::function<bool(const Frame&)> holdAt;
    } cases[] = {
        {"channel enable", [](const Frame& f) { return f.size() > 7 && f[3] == 0xFC && f[7] == 0x00; }},
        {"label", [](const Frame& f) { return f.size() > 3 && f[3] == 0x02; }},
        {"menu item", [](const Frame& f) { return f.size() > 7 && f[3] == 0xFC && f[7] == 0xC1; }},
    };
    // Each case gets its own rig, recorder, promises and sender, so a hold left over from one case
    // cannot reach the next.
    for (const auto& c : cases) {
        SensorRig rig;
        RecordingSenderFactory packets;
        std::promise<void> held;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> holding{false};
        // The callback blocks whichever thread is sending. The exchange lets only the first
        // matching frame block, because a second held.set_value on the same promise would throw
        // std::future_error.
        packets.OnSend([&](const RecordingSenderFactory::Packet& packet) {
            if (c.holdAt(FrameOf(packet)) && !holding.exchange(true)) {
                held.set_value();
                released.wait();
            }
        });
        FastnetLoggerImplementation log(&rig.bus);
        FastnetMenus menus(&rig.config);
        FastnetSenderImplementation sender(&rig.config, &rig.alarms, &log, &menus, &rig.bus);
        menus.Resend();  // labels due

        std::thread maintenance([&] { sender.Maintenance(); });
        // If no matching frame is sent within 5 s, the lookups are skipped, but the release and
        // join below still run.
        const bool reached = held.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        EXPECT_TRUE(reached) << c.name << ": the pass never sent such a frame";
        if (reached) {
            uint8_t format = 0;
            // Both lookups run on their own threads while the pass is parked. FinishWithin turns a
            // table lock held across the send into a failure after 10 s instead of a test that
            // hangs.
            FinishWithin(std::chrono::seconds(10), "Resend and GetChannelFormat during a pass", [&] {
                std::thread bus([&] { menus.Resend(); });
                std::thread web([&] { format = FastnetMenus::GetChannelFormat(0x41, 1); });
                bus.join();
                web.join();
            });
            EXPECT_EQ(format, 0x31) << c.name;
        }
        // The release must come before the join, because a pass still parked in the callback would
        // otherwise never return.
        release.set_value();
        maintenance.join();
    }
}

// Senders come and go while alarms are raised and acknowledged on another
// thread: an alarm reaches only a whole sender.
TEST(FastnetSenderThreads, SendersBuiltAndDestroyedWhileAlarmsComeAndGo)
{
    SensorRig rig;
    RecordingSenderFactory packets;
    FastnetLoggerImplementation log(&rig.bus);
    FastnetMenus menus(&rig.config);
    std::atomic<bool> stop{false};
    std::atomic<int> alarmRounds{0};
    // Raises and acknowledges one alarm in a tight loop until stop is set, counting each finished
    // round.
    std::thread alarms([&] {
        while (!stop) {
            rig.alarms.Error(eErrorNoPhdHeartbeat, true, eSeverityAlarm);
            rig.alarms.AcknowledgeAlarms(true);
            ++alarmRounds;
        }
    });
    // Waits for one full round, so every sender below is built and destroyed while alarms are
    // already moving.
    while (alarmRounds == 0) {
        std::this_thread::yield();
    }
    constexpr int cSenders = 200;
    // Each sender is destroyed at the end of its iteration, so both construction and destruction
    // overlap the alarm thread.
    for (int i = 0; i < cSenders; ++i) {
        FastnetSenderImplementation sender(&rig.config, &rig.alarms, &log, &menus, &rig.bus);
    }
    // The alarm thread is joined before the packets are read, so no send can still be under way.
    stop = true;
    alarms.join();

    int announces = 0;
    for (const auto& packet : packets.Packets()) {
        const DecodedPacket decoded = DecodedPacket::From(packet.bytes);
        ASSERT_TRUE(decoded.checkBytesMatch);
        ASSERT_EQ(decoded.header.LinkLetter(), 'F');
        const Frame frame = FrameOf(packet);
        // The length is checked before byte 3 is read. Exactly one announce per sender is
        // expected, so a lost or doubled announce shows as a count other than 200.
        ASSERT_GE(frame.size(), 5u);
        // Alarm set, alarm clear or announce, never anything else.
        EXPECT_TRUE(frame[3] == 0xE8 || frame[3] == 0xE7 || frame[3] == 0x0A) << static_cast<int>(frame[3]);
        announces += frame[3] == 0x0A ? 1 : 0;
    }
    EXPECT_EQ(announces, cSenders);
}
}  // namespace
