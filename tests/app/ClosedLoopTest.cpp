// ctest-resource-lock: service
// The whole pilot steering a simulated boat: the real OVPilot in this process,
// a peer process in a second network namespace joined by a veth pair acting as
// drive unit, heading source, pilot interface board and display, with a simple
// ship model behind them.
#include "app/OVPilot.h"
#include "boards/NetworkUtils.h"
#include "config/ConfigManagerImplementation.h"
#include "core/Autopilot.h"
#include "core/ConfigNames.h"
#include "core/ErrorHandler.h"
#include "core/Multicast.h"
#include "support/ClosedLoopPeer.h"
#include "support/NetworkNamespace.h"
#include "support/NonRootPrivileges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Reaches what nothing outside can yet: engaging Compass and acknowledging alarms.
class OVPilotTestAccess {
public:
    explicit OVPilotTestAccess(OVPilot& pilot) : m_pilot(pilot) {}
    bool Engage() { return m_pilot.m_autopilot->Engage(true); }
    void Acknowledge() { m_pilot.m_errorHandler->AcknowledgeAlarms(false); }
    bool SeverePending() const { return m_pilot.m_errorHandler->SevereAlarmPending(); }
    std::string Alarms() { return m_pilot.m_errorHandler->GetErrorJSON(); }
    bool AlarmActive(int code) { return Alarms().find("\"enum\":" + std::to_string(code) + ",") != std::string::npos; }

private:
    OVPilot& m_pilot;
};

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
    OVPilotTestAccess access(pilot);
    ASSERT_TRUE(pilot.StartThread());

    // Drive commands reach the peer; heading and feedback reach the pilot.
    ASSERT_TRUE(WaitFor([&] { return m_state->commands > 10; }, 5s)) << access.Alarms();
    std::this_thread::sleep_for(1500ms);
    // Engaged with no severe alarm pending before the measured turn: a late
    // input on a loaded machine can raise one (acknowledging disengages).
    for (int attempt = 0; attempt < 3; ++attempt) {
        access.Acknowledge();
        access.Engage();
        std::this_thread::sleep_for(2s);
        if (!access.SeverePending() && PeerSeesEngaged()) {
            break;
        }
        std::printf("after engage: %s\n", access.Alarms().c_str());
    }
    ASSERT_TRUE(PeerSeesEngaged()) << access.Alarms();
    ASSERT_FALSE(access.SeverePending()) << access.Alarms();
    const double start = m_state->heading;
    const double target = Wrap360(start + cDemandChange);
    m_state->pendingAdjust = cDemandChange;

    // Sail: note the first arrival, the overshoot past the demand and the error after.
    const auto begin = std::chrono::steady_clock::now();
    bool reached = false;
    std::chrono::steady_clock::time_point reachedAt;
    double overshoot = 0.0, errorSum = 0.0;
    int samples = 0;
    int acknowledged = 0;
    while (std::chrono::steady_clock::now() - begin < 60s) {
        std::this_thread::sleep_for(50ms);
        // A late input on a loaded machine raises a severe alarm that holds the
        // drive at 0; acknowledging it disengages. The crew acknowledges,
        // engages again and sets the same demand.
        if (access.SeverePending() || !PeerSeesEngaged()) {
            std::printf("interrupted: %s\n", access.Alarms().c_str());
            access.Acknowledge();
            access.Engage();
            m_state->pendingAbsoluteTenths = static_cast<int>(std::lround(target * 10.0)) % 3600;
            ++acknowledged;
            std::this_thread::sleep_for(150ms);
        }
        const double error = SignedDifference(m_state->heading, target);
        if (!reached && error >= 0.0) {
            reached = true;
            reachedAt = std::chrono::steady_clock::now();
        }
        if (reached) {
            overshoot = std::max(overshoot, error);
            errorSum += std::fabs(error);
            ++samples;
            if (std::chrono::steady_clock::now() - reachedAt >= 30s) {
                break;
            }
        }
    }
    ASSERT_TRUE(reached) << "heading " << m_state->heading << " demand " << target << " rudder " << m_state->rudder
                         << " alarms " << access.Alarms();
    const double meanError = errorSum / samples;
    std::printf("closed loop: from %.1f to %.1f, overshoot %.2f deg, mean abs error %.2f deg over %d samples, %d interruptions\n",
                start, target, overshoot, meanError, samples, acknowledged);
    EXPECT_TRUE(PeerSeesEngaged()) << access.Alarms();
    EXPECT_LT(overshoot, 8.0);
    EXPECT_LT(meanError, 1.5);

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
        ASSERT_TRUE(PeerSeesEngaged() || access.Engage()) << access.Alarms();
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
