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
#include "support/BoardPacketBuilder.h"
#include "support/ControlSettings.h"
#include "support/DecodedPacket.h"
#include "support/MulticastTestSockets.h"
#include "support/NetworkNamespace.h"
#include "support/NonRootPrivileges.h"
#include "support/RecordingBus.h"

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

// The simulated boat: tau * dr/dt = K * rudder - r, heading += r * dt.
constexpr double cShipGain = 0.5;         // (deg/s) per degree of rudder
constexpr double cShipTimeConstant = 2.0;  // s
constexpr double cRudderRate = 6.0;        // deg/s at full drive
constexpr double cStartHeading = 350.0;    // the 20 degree change crosses 0/360
constexpr int cDemandChange = 20;

// Rudder calibration stored for the pilot and used by the peer.
using CommissionedBoat::cCentreAdc;
using CommissionedBoat::cEndstop;
using CommissionedBoat::cStbdAdc;

// Gains tuned to the boat above (ideal form).
constexpr double cAlpha = 1.0;
constexpr double cBeta = 2.0;
constexpr double cGamma = 0.005;

// The peer stands for boards with their own processors: real time (when
// permitted), so that a loaded machine does not delay its 20 ms feedback. The
// pilot's steering threads take their class themselves.
constexpr int cPeerPriority = 20;

constexpr const char* cPilotEnd = "vethA";
constexpr const char* cPeerEnd = "vethB";
constexpr const char* cPilotAddress = "192.0.2.1";
constexpr const char* cPeerAddress = "192.0.2.2";

int64_t NowNs()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Shared between the test and the peer (anonymous shared mapping made before the fork).
struct PeerState {
    std::atomic<bool> stopHeading{false};
    std::atomic<bool> stopFeedback{false};
    std::atomic<bool> stopSending{false};
    std::atomic<int> pendingAdjust{0};
    std::atomic<int> pendingAbsoluteTenths{-1};
    std::atomic<double> heading{cStartHeading};
    std::atomic<double> rudder{0.0};
    std::atomic<int> lastDrive{0};
    std::atomic<int> lastEngaged{0};
    std::atomic<int64_t> commands{0};
    std::atomic<int64_t> lastCommandNs{0};
    std::atomic<int64_t> lastNonZeroDriveNs{0};
};

double Wrap360(double angle)
{
    angle = std::fmod(angle, 360.0);
    return angle < 0.0 ? angle + 360.0 : angle;
}

double SignedDifference(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) {
        d -= 360.0;
    } else if (d <= -180.0) {
        d += 360.0;
    }
    return d;
}

// The peer: no gtest here; ends when the pipe closes or after the time limit.
[[noreturn]] void RunPeer(PeerState* state, int fromParent, int toParent)
{
    char byte = 0;
    bool ok = unshare(CLONE_NEWNET) == 0;
    byte = ok ? 'u' : 'x';
    if (write(toParent, &byte, 1) != 1 || !ok) {
        _exit(2);
    }
    // The parent has moved our end of the pair here.
    if (read(fromParent, &byte, 1) != 1) {
        _exit(3);
    }
    using NetworkNamespace::RunIp;
    ok = RunIp({"link", "set", "lo", "up"}) &&
         RunIp({"addr", "add", std::string(cPeerAddress) + "/24", "dev", cPeerEnd}) &&
         RunIp({"link", "set", cPeerEnd, "up"}) && RunIp({"route", "add", "224.0.0.0/4", "dev", cPeerEnd});
    // Its 20 ms feedback must not stall behind a busy machine.
    struct sched_param priority {};
    priority.sched_priority = cPeerPriority;
    sched_setscheduler(0, SCHED_FIFO, &priority);
    const in_addr_t local = inet_addr(cPeerAddress);
    GroupListener commands(Multicast::cDriveUnitPort, local);
    FakeBoard board(local);
    ok = ok && commands.Ready();
    byte = ok ? 'r' : 'x';
    if (write(toParent, &byte, 1) != 1 || !ok) {
        _exit(4);
    }

    const int64_t start = NowNs();
    const int64_t limit = start + 150LL * 1000000000LL;
    const int64_t stepNs = 5000000;
    int64_t next = start;
    int64_t nextUnit = start, nextHeading = start, nextHeartbeat = start;
    double rate = 0.0;
    for (;;) {
        next += stepNs;
        struct timespec due {static_cast<time_t>(next / 1000000000LL), static_cast<long>(next % 1000000000LL)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        const int64_t now = NowNs();
        struct pollfd closed {fromParent, POLLIN, 0};
        if (now > limit || (poll(&closed, 1, 0) == 1 && read(fromParent, &byte, 1) <= 0)) {
            _exit(0);
        }
        // Drive commands from the pilot.
        for (std::vector<uint8_t> datagram = commands.Receive(0ms); !datagram.empty();
             datagram = commands.Receive(0ms)) {
            const DecodedPacket packet = DecodedPacket::From(datagram);
            bool haveDrive = false;
            int drive = 0, engaged = 0;
            for (const DecodedPacket::Field& field : packet.fields) {
                if (field.identifier == 0x1A11) {
                    haveDrive = true;
                    drive = static_cast<int>(field.value);
                } else if (field.identifier == 0x1A14) {
                    engaged = static_cast<int>(field.value);
                }
            }
            if (haveDrive) {
                state->lastDrive = drive;
                state->lastEngaged = engaged;
                state->lastCommandNs = now;
                state->commands++;
                if (drive != 0) {
                    state->lastNonZeroDriveNs = now;
                }
            }
        }
        // Rudder and boat.
        const double dt = stepNs / 1e9;
        double rudder = state->rudder;
        if (state->lastEngaged == 1 && now - state->lastCommandNs < 100000000LL) {
            rudder += std::clamp(state->lastDrive.load(), -100, 100) / 100.0 * cRudderRate * dt;
            rudder = std::clamp(rudder, -cEndstop, cEndstop);
        }
        state->rudder = rudder;
        rate += (cShipGain * rudder - rate) / cShipTimeConstant * dt;
        state->heading = Wrap360(state->heading + rate * dt);

        const bool unitDue = now >= nextUnit;
        if (unitDue) {
            nextUnit += 20000000;
        }
        // Stopped, the drive unit still listens and moves its rudder.
        if (unitDue && !state->stopSending) {
            BoardPacketBuilder unit('A');
            unit.From(24, 0);
            if (!state->stopFeedback) {
                const double count = cCentreAdc + rudder / cEndstop * (cStbdAdc - cCentreAdc);
                unit.Field(0x801, static_cast<int32_t>(std::lround(count)));
            }
            unit.Field(0x1B00, 1).Field(0x5120, static_cast<int32_t>((now - start) / 1000000000LL));
            board.Send(Multicast::cDriveUnitDataPort, unit.Bytes());
        }
        if (now >= nextHeading) {
            nextHeading += 100000000;
            if (!state->stopHeading) {
                board.Send(Multicast::cBoardDataPort,
                           BoardPacketBuilder('A')
                               .From(15, 0)
                               .Field(0x1500, static_cast<int32_t>(std::lround(state->heading * 10.0)), 1)
                               .Bytes());
                board.Send(Multicast::cBoardDataPort,
                           BoardPacketBuilder('A')
                               .From(30, 0)
                               .Field(0x520, static_cast<int32_t>(std::lround(rate * 100.0)), 2)
                               .Bytes());
            }
            const int absolute = state->pendingAbsoluteTenths.exchange(-1);
            if (absolute >= 0) {
                board.Send(Multicast::cBoardDataPort,
                           BoardPacketBuilder('A').From(32, 0).Field(0x1A1D, absolute, 1).Bytes());
            }
            const int adjust = state->pendingAdjust.exchange(0);
            if (adjust != 0) {
                board.Send(Multicast::cBoardDataPort,
                           BoardPacketBuilder('A').From(32, 0).Field(0x1A1C, adjust).Bytes());
            }
        }
        if (now >= nextHeartbeat) {
            nextHeartbeat += 2000000000LL;
            board.Send(Multicast::cBoardDataPort, BoardPacketBuilder('A').From(32, 0).Field(0x1A51, 1).Bytes());
        }
    }
}

void StoreCommissioning()
{
    RecordingBus bus;
    ConfigManagerImplementation config(&bus);
    std::vector<CommissionedBoat::Setting> settings = CommissionedBoat::Settings();
    settings.insert(settings.end(), {
                                        {Section::cAdvanced, Key::cRudderDemandAlpha, std::to_string(cAlpha)},
                                        {Section::cAdvanced, Key::cRudderDemandBeta, std::to_string(cBeta)},
                                        {Section::cAdvanced, Key::cRudderDemandGamma, std::to_string(cGamma)},
                                        {Section::cAdvanced, Key::cPIDForm, "ideal"},
                                        {Section::cAutopilot, Key::cPilotMode, "0"},
                                    });
    for (const auto& s : settings) {
        config.QueueDatabaseUpdate(s.section, s.key, s.value, eConfigNone);
    }
    ASSERT_TRUE(config.ProcessQueue());
}

class ClosedLoop : public PrivateNetworkTest {
protected:
    void SetUp() override
    {
        PrivateNetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        void* shared = mmap(nullptr, sizeof(PeerState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        m_state = new (shared) PeerState();
        ASSERT_TRUE(NetworkNamespace::AddVethPair(cPilotEnd, cPeerEnd));
        int down[2], up[2];
        ASSERT_EQ(pipe(down), 0);
        ASSERT_EQ(pipe(up), 0);
        m_peer = fork();
        ASSERT_GE(m_peer, 0);
        if (m_peer == 0) {
            close(down[1]);
            close(up[0]);
            RunPeer(m_state, down[0], up[1]);
        }
        close(down[0]);
        close(up[1]);
        m_toPeer = down[1];
        m_fromPeer = up[0];
        char byte = 0;
        ASSERT_EQ(read(m_fromPeer, &byte, 1), 1);
        ASSERT_EQ(byte, 'u');
        NetworkNamespace::Ip({"link", "set", cPeerEnd, "netns", std::to_string(m_peer)});
        NetworkNamespace::Ip({"addr", "add", std::string(cPilotAddress) + "/24", "dev", cPilotEnd});
        NetworkNamespace::Ip({"link", "set", cPilotEnd, "up"});
        ASSERT_EQ(write(m_toPeer, "g", 1), 1);
        ASSERT_EQ(read(m_fromPeer, &byte, 1), 1);
        ASSERT_EQ(byte, 'r');
        // Multicast leaves by the pair, no longer by lo.
        NetworkNamespace::Ip({"route", "replace", "224.0.0.0/4", "dev", cPilotEnd});
        ASSERT_TRUE(NetworkNamespace::WaitForRunning(cPilotEnd));
        NetworkUtils::SetInternalInterfaceOverride(cPilotEnd);
        StoreCommissioning();
    }
    void TearDown() override
    {
        NetworkUtils::SetInternalInterfaceOverride("");
        if (m_toPeer >= 0) {
            close(m_toPeer);
            close(m_fromPeer);
        }
        if (m_peer > 0) {
            int status = 0;
            waitpid(m_peer, &status, 0);
        }
        if (m_state) {
            m_state->~PeerState();
            munmap(m_state, sizeof(PeerState));
        }
    }

    // Waits (real time) until the condition holds; false after the timeout.
    template <typename Condition>
    bool WaitFor(Condition condition, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The engaged flag as the drive unit last received it.
    bool PeerSeesEngaged() const { return m_state->lastEngaged == 1; }

    NonRootPrivileges m_privileges;
    PeerState* m_state = nullptr;
    pid_t m_peer = -1;
    int m_toPeer = -1;
    int m_fromPeer = -1;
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
        // A late input raises a severe alarm that holds the drive at 0. The
        // crew acknowledges, engages again and sets the same demand; a pilot
        // starved of its inputs cannot hold the overshoot and error below.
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
