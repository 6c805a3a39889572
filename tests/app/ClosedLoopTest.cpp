// ctest-resource-lock: service
// The whole pilot steering a simulated boat: the real OVPilot in this process,
// engaged and acknowledged over HTTP as the web client does, with
// a peer process in a second network namespace joined by a veth pair acting as
// drive unit, heading source, pilot interface board and display, with a simple
// ship model behind them.
#include "app/OVPilot.h"
#include "support/ClosedLoopPeer.h"
#include "support/NetworkNamespace.h"
#include "support/NonRootPrivileges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using namespace ClosedLoopPeer;

class ClosedLoop : public ClosedLoopTestBase {
protected:
    NonRootPrivileges m_privileges;
};

TEST_F(ClosedLoop, CompassSteersTheBoatToANewDemand)
{
    OVPilot pilot;
    ASSERT_TRUE(pilot.StartThread());
    // The crew engages and acknowledges over HTTP, as the web client does.
    WebCrew access;

    // Drive commands reach the peer; heading and feedback reach the pilot.
    ASSERT_TRUE(WaitFor([&] { return m_state->commands > 10; }, 5s)) << access.Alarms();
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(m_rig.EngageForTurn(access)) << access.Alarms();
    ASSERT_FALSE(access.SeverePending()) << access.Alarms();

    // The demand change comes from a display on the board network.
    const TurnResult turn = m_rig.TurnBy(access, [this](int degrees) { m_state->pendingAdjust = degrees; });
    ASSERT_TRUE(turn.reached) << "heading " << m_state->heading << " demand " << turn.target << " rudder "
                              << m_state->rudder << " alarms " << access.Alarms();
    EXPECT_TRUE(PeerSeesEngaged()) << access.Alarms();
    // Sampled every 50 ms or so through the 30 s after the arrival.
    EXPECT_GT(turn.samples, 300);
    EXPECT_LT(turn.overshoot, 8.0);
    EXPECT_LT(turn.meanError, 1.5);

    // Inputs stopped while the drive is busy: the alarm comes up and the drive
    // the peer receives falls to 0, with each alarm acknowledged at once.
    struct Stop {
        const char* what;
        std::atomic<bool>* flag;
        std::vector<int> alarms;
        std::chrono::milliseconds limit;
    };
    const std::vector<Stop> stops = {
        {"heading", &m_state->stopHeading, {3}, 2500ms},
        {"rudder feedback", &m_state->stopFeedback, {2}, 700ms},
        {"drive unit", &m_state->stopSending, {1, 43}, 200ms},
    };
    int direction = -1;
    std::vector<double> stopTimes;
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.what);
        access.Acknowledge();
        access.Engage();
        ASSERT_TRUE(WaitFor([&] { return PeerSeesEngaged(); }, 1s)) << access.Alarms();
        // A demand change sets the drive going.
        m_state->pendingAdjust = direction * cDemandChange;
        direction = -direction;
        ASSERT_TRUE(WaitFor([&] { return NowNs() - m_state->lastNonZeroDriveNs < 20000000LL; }, 2s));
        const int64_t stoppedAt = NowNs();
        *stop.flag = true;
        std::vector<bool> seen(stop.alarms.size(), false);
        const auto until = std::chrono::steady_clock::now() + stop.limit + 2s;
        while (std::chrono::steady_clock::now() < until) {
            for (std::size_t i = 0; i < stop.alarms.size(); ++i) {
                if (access.AlarmActive(stop.alarms[i])) {
                    seen[i] = true;
                }
            }
            access.Acknowledge();
            std::this_thread::sleep_for(10ms);
        }
        const double stopMs = std::max<int64_t>(0, m_state->lastNonZeroDriveNs - stoppedAt) / 1e6;
        stopTimes.push_back(stopMs);
        std::printf("closed loop: %s stopped, drive 0 after %.0f ms\n", stop.what, stopMs);
        for (std::size_t i = 0; i < stop.alarms.size(); ++i) {
            EXPECT_TRUE(seen[i]) << "alarm " << stop.alarms[i] << " " << access.Alarms();
        }
        EXPECT_LT(stopMs, stop.limit.count());
        EXPECT_EQ(m_state->lastDrive, 0);
        EXPECT_LT(NowNs() - m_state->lastCommandNs, 100000000LL) << "drive commands go on";
        // Back to normal for the next step.
        *stop.flag = false;
        std::this_thread::sleep_for(1500ms);
    }

    pilot.running = false;
    pilot.StopThread();
}

}  // namespace
