#pragma once
// The far side of a closed-loop test: a peer process in a second network
// namespace, joined to the pilot's by a veth pair, acting as drive unit,
// heading source, pilot interface board and display, with a simple ship model
// behind them; and the commissioning settings the pilot needs to steer that
// boat. The test process forks the peer after mapping a PeerState shared with
// it, moves the peer's end of the pair into the peer's namespace, and reads
// what the drive unit received from the shared state.
#include "boards/NetworkUtils.h"
#include "config/ConfigManagerImplementation.h"
#include "core/ConfigNames.h"
#include "core/Multicast.h"
#include "support/AlarmCodes.h"
#include "support/BoardPacketBuilder.h"
#include "support/ControlSettings.h"
#include "support/DecodedPacket.h"
#include "support/HttpClient.h"
#include "support/MulticastTestSockets.h"
#include "support/NetworkNamespace.h"
#include "support/RecordingBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <linux/sockios.h>
#include <new>
#include <poll.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ClosedLoopPeer {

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

// The simulated boat's real-time priority (when permitted): a loaded machine
// must not make the boat's inputs to the pilot late. The pilot's steering
// threads take their own class, as in service.
constexpr int cPeerPriority = 20;

// The pilot sends one drive command per 10 ms step, and the boat sails one
// such step per command it receives: the boat's time is the pilot's. A pilot
// kept off the CPU (by other real-time work on a loaded machine) then finds
// the boat where it left it, instead of a boat that sailed on unsteered for
// as long, so the turn measures the steering and not the machine.
constexpr int64_t cPilotStepNs = 10000000;
constexpr int cBoatStepsPerPilotStep = 2;

// The pilot reads the rudder angle as its mean over this long.
constexpr auto cRudderReadingWindow = 10s;
// A heading error the pilot leaves alone in compass mode (its default).
constexpr double cCompassDeadband = 1.0;

constexpr const char* cPilotEnd = "vethA";
constexpr const char* cPeerEnd = "vethB";
constexpr const char* cPilotAddress = "192.0.2.1";
constexpr const char* cPeerAddress = "192.0.2.2";

inline int64_t NowNs()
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
    // Set by the crew: the helm is put amidships (the peer clears it).
    std::atomic<bool> centreHelm{false};
    std::atomic<int> pendingAbsoluteTenths{-1};
    std::atomic<double> heading{cStartHeading};
    std::atomic<double> rudder{0.0};
    std::atomic<int> lastDrive{0};
    std::atomic<int> lastEngaged{0};
    std::atomic<int64_t> commands{0};
    std::atomic<int64_t> lastCommandNs{0};
    std::atomic<int64_t> lastNonZeroDriveNs{0};
    // Drive commands that said "not engaged" (0x1A14 = 0).
    std::atomic<int64_t> disengagedCommands{0};
    // The largest gap between the kernel's receive stamps of two drive
    // commands; setting resetGap starts a new measurement.
    std::atomic<int64_t> maxCommandGapNs{0};
    std::atomic<bool> resetGap{false};
    // When the longest gap ended (kernel receive time, CLOCK_REALTIME).
    std::atomic<int64_t> maxCommandGapEndNs{0};
    // Set to a CAN identifier (watchedCanIdNs 0): the peer, as the interface
    // board, notes when the first frame of the pilot's with it arrives on
    // port 2060 (to within the peer's 5 ms step).
    std::atomic<uint32_t> watchedCanId{0};
    std::atomic<int64_t> watchedCanIdNs{0};
    // When the peer, as the interface board, last heard the pilot switch the
    // alarm contact (field 0x0992 on port 2050; repeated every 100 ms until
    // answered or for 1 s), to within the peer's 5 ms step.
    std::atomic<int64_t> lastContactNs{0};
};

inline double Wrap360(double angle)
{
    angle = std::fmod(angle, 360.0);
    return angle < 0.0 ? angle + 360.0 : angle;
}

inline double SignedDifference(double a, double b)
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
[[noreturn]] inline void RunPeer(PeerState* state, int fromParent, int toParent)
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
    GroupListener canFrames(Multicast::cInterfaceBoardPort, local);
    GroupListener service(Multicast::cServicePort, local);
    FakeBoard board(local);
    ok = ok && commands.Ready() && canFrames.Ready() && service.Ready();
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
    int64_t lastStampNs = 0;
    // One pilot step of rudder and boat under this drive command.
    const auto sail = [&](int drive, int engaged) {
        const double dt = static_cast<double>(cPilotStepNs) / cBoatStepsPerPilotStep / 1e9;
        double rudder = state->rudder;
        for (int step = 0; step < cBoatStepsPerPilotStep; ++step) {
            if (engaged == 1) {
                rudder += std::clamp(drive, -100, 100) / 100.0 * cRudderRate * dt;
                rudder = std::clamp(rudder, -cEndstop, cEndstop);
            }
            rate += (cShipGain * rudder - rate) / cShipTimeConstant * dt;
            state->heading = Wrap360(state->heading + rate * dt);
        }
        state->rudder = rudder;
    };
    for (;;) {
        next += stepNs;
        struct timespec due {static_cast<time_t>(next / 1000000000LL), static_cast<long>(next % 1000000000LL)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        const int64_t now = NowNs();
        struct pollfd closed {fromParent, POLLIN, 0};
        if (now > limit || (poll(&closed, 1, 0) == 1 && read(fromParent, &byte, 1) <= 0)) {
            _exit(0);
        }
        if (state->centreHelm.exchange(false)) {
            state->rudder = 0.0;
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
                struct timespec stamp {};
                if (ioctl(commands.Descriptor(), SIOCGSTAMPNS, &stamp) == 0) {
                    const int64_t stampNs = static_cast<int64_t>(stamp.tv_sec) * 1000000000LL + stamp.tv_nsec;
                    if (state->resetGap.exchange(false)) {
                        lastStampNs = 0;
                        state->maxCommandGapNs = 0;
                    }
                    if (lastStampNs > 0 && stampNs - lastStampNs > state->maxCommandGapNs) {
                        state->maxCommandGapNs = stampNs - lastStampNs;
                        state->maxCommandGapEndNs = stampNs;
                    }
                    lastStampNs = stampNs;
                }
                state->lastDrive = drive;
                state->lastEngaged = engaged;
                state->lastCommandNs = now;
                state->commands++;
                if (engaged == 0) {
                    state->disengagedCommands++;
                }
                if (drive != 0) {
                    state->lastNonZeroDriveNs = now;
                }
                sail(drive, engaged);
            }
        }
        // The pilot's CAN frames, as the interface board hears them: a few a
        // step, so that a busy stack (a flood's answers) cannot hold up the
        // drive unit's feedback; what the socket cannot hold meanwhile is lost.
        int canDatagrams = 0;
        for (std::vector<uint8_t> datagram = canFrames.Receive(0ms); !datagram.empty();
             datagram = ++canDatagrams < 20 ? canFrames.Receive(0ms) : std::vector<uint8_t>()) {
            const uint32_t watched = state->watchedCanId;
            if (watched == 0 || state->watchedCanIdNs != 0) {
                continue;
            }
            const DecodedPacket packet = DecodedPacket::From(datagram);
            if (packet.header.LinkLetter() == 'C' && packet.Has(0x6001) &&
                static_cast<uint32_t>(packet.Value(0x6001)) == watched) {
                state->watchedCanIdNs = now;
            }
        }
        // The alarm contact's switchings, a few a step as for the CAN frames.
        int serviceDatagrams = 0;
        for (std::vector<uint8_t> datagram = service.Receive(0ms); !datagram.empty();
             datagram = ++serviceDatagrams < 20 ? service.Receive(0ms) : std::vector<uint8_t>()) {
            if (DecodedPacket::From(datagram).Has(0x0992)) {
                state->lastContactNs = now;
            }
        }
        const double rudder = state->rudder;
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

inline bool StoreCommissioning()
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
    return config.ProcessQueue();
}

// The crew at the web client: every command over HTTP to the pilot's port.
class WebCrew {
public:
    // Each true when the route answered 200 with an empty body.
    bool Acknowledge() { return HttpClient::Get("alarms=ack").empty(); }
    bool Engage(bool engage = true) { return HttpClient::Get(engage ? "pilotengage=1" : "pilotengage=0").empty(); }
    bool AdjustDemand(int degrees) { return HttpClient::Get("adjustdemand=" + std::to_string(degrees)).empty(); }
    std::string Alarms() { return HttpClient::Get("alarms=request"); }
    // A severe alarm not yet acknowledged: it holds the drive at 0.
    bool SeverePending() { return Alarms().find("\"severity\":3,\"ack\":false") != std::string::npos; }
    bool AlarmActive(int code)
    {
        return Alarms().find("\"enum\":" + std::to_string(code) + ",") != std::string::npos;
    }
};

struct TurnResult {
    bool reached = false;
    double start = 0.0;
    double target = 0.0;
    double overshoot = 0.0;
    double meanError = 0.0;
    int samples = 0;
    int interruptions = 0;
};

// The pilot's namespace (this process, already entered) and the peer's,
// joined by the pair; the commissioning stored in this HOME. The pilot's end
// of the pair is its internal interface.
class ClosedLoopRig {
public:
    ClosedLoopRig() = default;
    ClosedLoopRig(const ClosedLoopRig&) = delete;
    ClosedLoopRig& operator=(const ClosedLoopRig&) = delete;
    ~ClosedLoopRig() { Stop(); }

    // Empty on success, else what failed.
    std::string Start()
    {
        void* shared = mmap(nullptr, sizeof(PeerState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) {
            return "mmap";
        }
        m_state = new (shared) PeerState();
        std::string output;
        if (!NetworkNamespace::AddVethPair(cPilotEnd, cPeerEnd, &output)) {
            return "veth pair: " + output;
        }
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) {
            return "pipe";
        }
        m_peer = fork();
        if (m_peer < 0) {
            return "fork";
        }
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
        if (read(m_fromPeer, &byte, 1) != 1 || byte != 'u') {
            return "the peer could not make its namespace";
        }
        using NetworkNamespace::RunIp;
        if (!RunIp({"link", "set", cPeerEnd, "netns", std::to_string(m_peer)}, &output) ||
            !RunIp({"addr", "add", std::string(cPilotAddress) + "/24", "dev", cPilotEnd}, &output) ||
            !RunIp({"link", "set", cPilotEnd, "up"}, &output)) {
            return "ip: " + output;
        }
        if (write(m_toPeer, "g", 1) != 1 || read(m_fromPeer, &byte, 1) != 1 || byte != 'r') {
            return "the peer did not get ready";
        }
        // Multicast leaves by the pair, no longer by lo.
        if (!RunIp({"route", "replace", "224.0.0.0/4", "dev", cPilotEnd}, &output)) {
            return "ip route: " + output;
        }
        if (!NetworkNamespace::WaitForRunning(cPilotEnd)) {
            return std::string(cPilotEnd) + " has no carrier";
        }
        NetworkUtils::SetInternalInterfaceOverride(cPilotEnd);
        if (!StoreCommissioning()) {
            return "the commissioning was not stored";
        }
        return "";
    }

    void Stop()
    {
        NetworkUtils::SetInternalInterfaceOverride("");
        if (m_toPeer >= 0) {
            close(m_toPeer);
            close(m_fromPeer);
            m_toPeer = m_fromPeer = -1;
        }
        if (m_peer > 0) {
            int status = 0;
            waitpid(m_peer, &status, 0);
            m_peer = -1;
        }
        if (m_state) {
            m_state->~PeerState();
            munmap(m_state, sizeof(PeerState));
            m_state = nullptr;
        }
    }

    PeerState* State() const { return m_state; }

    // Waits (real time) until the condition holds; false after the timeout.
    template <typename Condition>
    static bool WaitFor(Condition condition, std::chrono::milliseconds timeout)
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

    // Acknowledges and engages until the drive unit sees the pilot engaged
    // with no severe alarm pending: a late input on a loaded machine can raise
    // one (acknowledging disengages).
    bool EngageForTurn(WebCrew& crew)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            crew.Acknowledge();
            crew.Engage();
            std::this_thread::sleep_for(2s);
            if (!crew.SeverePending() && PeerSeesEngaged()) {
                return true;
            }
            std::printf("after engage: %s\n", crew.Alarms().c_str());
        }
        return false;
    }

    // Engages and changes the demand through `change` until the drive unit
    // receives a drive from the engaged pilot, `wait` at most each time; empty
    // then, else what held it. A late input on a loaded machine can raise a
    // severe alarm that holds the drive just then: only for such an alarm does
    // the crew acknowledge, engage and change the demand again, three times in
    // all. A pilot that fails for any other reason fails at once.
    template <typename Change>
    std::string SetDriveGoing(WebCrew& crew, Change change, std::chrono::milliseconds wait)
    {
        constexpr int cAttempts = 3;
        std::string failure;
        for (int attempt = 1; attempt <= cAttempts; ++attempt) {
            crew.Acknowledge();
            crew.Engage();
            if (WaitFor([&] { return PeerSeesEngaged(); }, 1s)) {
                change();
                if (WaitFor(
                        [&] { return PeerSeesEngaged() && NowNs() - m_state->lastNonZeroDriveNs < 20000000LL; },
                        wait)) {
                    return "";
                }
                failure = "no drive from the engaged pilot reached the drive unit within " +
                          std::to_string(wait.count()) + " ms";
            } else {
                failure = "the drive unit did not see the pilot engaged within 1 s";
            }
            const std::string alarms = crew.Alarms();
            failure += " (attempt " + std::to_string(attempt) + " of " + std::to_string(cAttempts) +
                       "); alarms: " + alarms;
            const std::set<int> severe = SevereUnacknowledgedCodes(alarms);
            const bool lateInput = std::any_of(severe.begin(), severe.end(),
                                               [](int code) { return cLateInputAlarms.count(code) != 0; });
            if (!lateInput) {
                return failure + "; no severe alarm of a late input explains it";
            }
            std::printf("setting the drive going: %s; a late input explains it, trying again\n", failure.c_str());
        }
        return failure;
    }

    // Changes the demand by cDemandChange through `adjust` and sails: notes
    // the first arrival, the overshoot past the demand and the mean absolute
    // error over 30 s of sailing after it (80 s at most in all: a test may
    // take 120 s). An interruption by the loaded machine (below) pauses the
    // measurement until the boat is back at the demand: it says nothing of
    // the steering.
    template <typename Adjust>
    TurnResult TurnBy(WebCrew& crew, Adjust adjust)
    {
        // 30 s of samples taken every 50 ms.
        constexpr int cSamplesIn30s = 600;
        TurnResult turn;
        turn.start = m_state->heading;
        turn.target = Wrap360(turn.start + cDemandChange);
        adjust(cDemandChange);
        const auto begin = std::chrono::steady_clock::now();
        double errorSum = 0.0;
        bool settling = false;
        while (std::chrono::steady_clock::now() - begin < 80s) {
            std::this_thread::sleep_for(50ms);
            // Read before the checks below: a severe alarm stays listed until
            // acknowledged and a disengaged pilot stays so, so a sample counts
            // only when the steering was whole up to the check after it,
            // however long a loaded machine keeps this thread from looking.
            const double error = SignedDifference(m_state->heading, turn.target);
            // A late input on a loaded machine raises a severe alarm that holds
            // the drive at 0; acknowledging it disengages. The crew
            // acknowledges, centres the helm, engages again and sets the same
            // demand. Engaging carries the pilot's rudder reading into the
            // steering as a standing offset, which the small integral gain
            // takes minutes to wear off, so the crew engages only once that
            // reading is of the centred helm alone.
            if (!PeerSeesEngaged() || crew.SeverePending()) {
                std::printf("interrupted %.1f s into the turn (%s): %s\n",
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(),
                            turn.reached ? "after reaching the demand" : "before reaching it", crew.Alarms().c_str());
                crew.Acknowledge();
                m_state->centreHelm = true;
                std::this_thread::sleep_for(cRudderReadingWindow + 500ms);
                crew.Acknowledge();
                crew.Engage();
                m_state->pendingAbsoluteTenths = static_cast<int>(std::lround(turn.target * 10.0)) % 3600;
                ++turn.interruptions;
                settling = true;
                std::this_thread::sleep_for(150ms);
                continue;
            }
            if (settling) {
                // Back at the demand, from either side: as close as the
                // pilot steers.
                if (std::fabs(error) >= cCompassDeadband) {
                    continue;
                }
                settling = false;
                turn.reached = true;
            }
            if (!turn.reached && error >= 0.0) {
                turn.reached = true;
            }
            if (turn.reached) {
                turn.overshoot = std::max(turn.overshoot, error);
                errorSum += std::fabs(error);
                if (++turn.samples >= cSamplesIn30s) {
                    break;
                }
            }
        }
        turn.meanError = turn.samples > 0 ? errorSum / turn.samples : 0.0;
        std::printf("closed loop: from %.1f to %.1f, overshoot %.2f deg, mean abs error %.2f deg over %d samples, "
                    "%d interruptions\n",
                    turn.start, turn.target, turn.overshoot, turn.meanError, turn.samples, turn.interruptions);
        return turn;
    }

private:
    PeerState* m_state = nullptr;
    pid_t m_peer = -1;
    int m_toPeer = -1;
    int m_fromPeer = -1;
};

// A test in the pilot's private namespace with the rig started.
class ClosedLoopTestBase : public PrivateNetworkTest {
protected:
    void SetUp() override
    {
        PrivateNetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const std::string failure = m_rig.Start();
        ASSERT_EQ(failure, "");
        m_state = m_rig.State();
    }
    void TearDown() override { m_rig.Stop(); }

    template <typename Condition>
    bool WaitFor(Condition condition, std::chrono::milliseconds timeout)
    {
        return ClosedLoopRig::WaitFor(condition, timeout);
    }
    bool PeerSeesEngaged() const { return m_rig.PeerSeesEngaged(); }

    ClosedLoopRig m_rig;
    PeerState* m_state = nullptr;
};

}  // namespace ClosedLoopPeer
