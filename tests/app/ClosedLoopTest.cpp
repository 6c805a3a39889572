// ctest-labels: realtime
// The whole pilot steering a simulated boat: the real OVPilot in this process,
// engaged and acknowledged over HTTP as the web client does, with
// a peer process in a second network namespace joined by a veth pair acting as
// drive unit, heading source, pilot interface board and display, with a simple
// ship model behind them.
#include "app/OVPilot.h"
#include "boards/MulticastSocketFactory.h"
#include "core/MulticastSenderFactory.h"
#include "core/CanReceiveBound.h"
#include "support/CapturedLog.h"
#include "support/ClosedLoopPeer.h"
#include "support/EventLogWatch.h"
#include "support/FakeCanBoard.h"
#include "support/N2kTestDriver.h"
#include "support/NetworkNamespace.h"
#include "support/NonRootPrivileges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using namespace ClosedLoopPeer;

class ClosedLoop : public ClosedLoopTestBase {
protected:
    // Once drive commands reach the peer (so heading and feedback reach the
    // pilot), engages the started pilot for a turn.
    void EngageOnceSteering(WebCrew& access)
    {
        ASSERT_TRUE(WaitFor([&] { return m_state->commands > 10; }, 5s)) << access.Alarms();
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(m_rig.EngageForTurn(access)) << access.Alarms();
    }

    NonRootPrivileges m_privileges;
};

TEST_F(ClosedLoop, CompassSteersTheBoatToANewDemand)
{
    OVPilot pilot;
    ASSERT_TRUE(pilot.StartThread());
    // The crew engages and acknowledges over HTTP, as the web client does.
    WebCrew access;
    ASSERT_NO_FATAL_FAILURE(EngageOnceSteering(access));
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
        // A demand change sets the drive going.
        ASSERT_EQ(m_rig.SetDriveGoing(access, [&] { m_state->pendingAdjust = direction * cDemandChange; }, 2s), "");
        direction = -direction;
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

// Real sockets whose set-up takes long, as one can when the kernel makes it
// wait for something a thread off the CPU holds. One for the whole process
// (an opening under way may outlast its use), installed from Slow() to
// Remove(), which puts the service's own factory back.
class SlowSocketFactory final : public MulticastSenderFactory {
public:
    static SlowSocketFactory& Slow(std::chrono::milliseconds delay)
    {
        static SlowSocketFactory factory;
        {
            std::lock_guard<std::mutex> lock(factory.m_mutex);
            factory.m_delay = delay;
            factory.m_opens.clear();
        }
        Set(&factory);
        return factory;
    }
    static void Remove() { MulticastSocketFactory::Install(); }

    std::unique_ptr<MulticastSenderInterface> Open(uint16_t port) override
    {
        char name[16] = "?";
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::chrono::milliseconds delay{};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            delay = m_delay;
        }
        const int64_t start = RealtimeNs();
        std::this_thread::sleep_for(delay);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_opens.push_back({name, port, start, RealtimeNs()});
        }
        // Outlives the senders it makes, as the service's own does.
        static MulticastSocketFactory real;
        return real.Open(port);
    }
    int Opened() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_opens.size());
    }
    // Which threads set up sockets for which port, and when.
    std::string Opens() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text;
        for (const Opening& open : m_opens) {
            text += open.thread + " port " + std::to_string(open.port) + " from " +
                    std::to_string(open.startNs / 1e9) + " to " + std::to_string(open.endNs / 1e9) + "\n";
        }
        return text;
    }

    static int64_t RealtimeNs()
    {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    }

private:
    struct Opening {
        std::string thread;
        uint16_t port;
        int64_t startNs;
        int64_t endNs;
    };
    SlowSocketFactory() = default;
    SlowSocketFactory(const SlowSocketFactory&) = delete;
    SlowSocketFactory& operator=(const SlowSocketFactory&) = delete;

    mutable std::mutex m_mutex;
    std::chrono::milliseconds m_delay{};
    std::vector<Opening> m_opens;
};

// The crew acknowledging while the pilot steers switches the alarm contact,
// which sets up a socket and a thread. The steering threads take the alarm
// lock every step and must never wait for that work: with each socket's
// set-up taking half a second, the drive commands go on every 10 ms and the
// pilot stays engaged.
TEST_F(ClosedLoop, AcknowledgingNeverHoldsUpTheSteeringWhileASocketTakesLong)
{
    constexpr auto cSlowOpen = 500ms;
    OVPilot pilot;
    ASSERT_TRUE(pilot.StartThread());
    WebCrew access;
    ASSERT_NO_FATAL_FAILURE(EngageOnceSteering(access));
    ASSERT_FALSE(access.SeverePending()) << access.Alarms();

    int opened = 0;
    std::string log;
    std::string opens;
    {
        CapturedLog capture;
        SlowSocketFactory& slow = SlowSocketFactory::Slow(cSlowOpen);
        m_state->resetGap = true;
        EXPECT_TRUE(WaitFor([&] { return !m_state->resetGap; }, 1s));
        for (int press = 0; press < 6; ++press) {
            access.Acknowledge();
            std::this_thread::sleep_for(400ms);
        }
        SlowSocketFactory::Remove();
        opened = slow.Opened();
        opens = slow.Opens();
        // A steering thread raises those alarms in its step before it sends a
        // drive command: once it has sent more since the last press, any it
        // raised are logged, and the capture ends once they are written.
        const int64_t commandsAfterPresses = m_state->commands;
        EXPECT_TRUE(WaitFor([&] { return m_state->commands > commandsAfterPresses + 10; }, 5s));
        log = capture.Take();
    }
    const double longestGapMs = m_state->maxCommandGapNs / 1e6;
    std::printf("acknowledged 6 times with sockets taking %lld ms to set up: %d set up, longest gap between drive "
                "commands %.1f ms\n",
                static_cast<long long>(cSlowOpen.count()), opened, longestGapMs);
    EXPECT_GE(opened, 1) << "the contact was switched";
    EXPECT_LT(longestGapMs, 250.0) << "ended at " << std::to_string(m_state->maxCommandGapEndNs / 1e9) << "\n"
                                   << opens << access.Alarms();
    EXPECT_TRUE(PeerSeesEngaged()) << access.Alarms();
    EXPECT_FALSE(access.SeverePending()) << access.Alarms();
    // A steering thread kept waiting lets its inputs age into these alarms.
    for (const char* alarm : {"Alarm 1 raised ", "Alarm 2 raised ", "Alarm 43 raised "}) {
        EXPECT_EQ(log.find(alarm), std::string::npos) << log;
    }

    pilot.running = false;
    pilot.StopThread();
}

// Packets of `perPacket` random frames of broadcast PGNs from sources other
// than the pilot's: random claims or requests would only move the pilot's address.
std::vector<std::vector<uint8_t>> FloodPackets(std::size_t count, int perPacket)
{
    std::mt19937 random(53);
    std::vector<std::vector<uint8_t>> packets;
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::pair<uint32_t, n2ktest::Bytes>> frames;
        for (int f = 0; f < perPacket; ++f) {
            const unsigned long pgn = 0xF000 + random() % 0x1000 + (random() % 2) * 0x10000;
            const auto source = static_cast<unsigned long>(16 + random() % 200);
            n2ktest::Bytes data(8);
            for (auto& byte : data) {
                byte = static_cast<uint8_t>(random());
            }
            frames.emplace_back(static_cast<uint32_t>(n2ktest::CanId(random() % 8, pgn, source)), data);
        }
        packets.push_back(FakeCanBoard::Packet(frames));
    }
    return packets;
}

// Sums the counts of the "dropping stopped" lines.
uint64_t CountedInStopLines(const std::vector<std::string>& lines, std::size_t& stopLines)
{
    uint64_t total = 0;
    stopLines = 0;
    for (const std::string& line : lines) {
        const auto at = line.find("dropping stopped, ");
        if (at != std::string::npos) {
            ++stopLines;
            total += std::stoull(line.substr(at + 18));
        }
    }
    return total;
}

// A flood of CAN frames from the interface board while the pilot steers: the
// frames waiting for the stack stay bounded and the rest are dropped and
// counted, with one line as dropping starts and one with the count as it
// stops; the drive unit's feedback, every 20 ms beside the flood, keeps alarms
// 1 and 2 quiet and the pilot engaged; and an ISO request a second after the
// flood is answered at once.
TEST_F(ClosedLoop, CanFloodKeepsTheDriveUnitHeardAndTheReceiveQueueBounded)
{
    // 320,000 frames a second, 8 to a packet as the board sends them.
    constexpr auto cFlood = 3s;
    constexpr int cFramesPerPacket = 8;
    constexpr int cPacketsPerMs = 40;
    constexpr uint32_t cClaimFrom15 = 0x18EEFF0F;
    const std::vector<std::vector<uint8_t>> packets = FloodPackets(256, cFramesPerPacket);

    OVPilot pilot;
    ASSERT_TRUE(pilot.StartThread());
    WebCrew access;
    ASSERT_NO_FATAL_FAILURE(EngageOnceSteering(access));
    ASSERT_FALSE(access.AlarmActive(1) || access.AlarmActive(2)) << access.Alarms();

    // The interface board's side of this namespace: loop-back on, so the
    // pilot's reader hears it.
    const FakeBoard board(inet_addr(cPilotAddress));
    CapturedLog capture;
    const EventLogWatch watch;
    std::atomic<bool> flooding{true};
    std::atomic<long> sent{0};
    std::thread flood([&] {
        auto next = std::chrono::steady_clock::now();
        std::size_t at = 0;
        while (flooding) {
            for (int i = 0; i < cPacketsPerMs; ++i) {
                sent += board.Send(Multicast::cBoardDataPort, packets[at++ % packets.size()]) ? 1 : 0;
            }
            next += 1ms;
            std::this_thread::sleep_until(next);
        }
    });
    std::set<int> raised;
    const auto watchAlarms = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            for (const int code : {1, 2}) {
                if (access.AlarmActive(code)) {
                    raised.insert(code);
                }
            }
            std::this_thread::sleep_for(20ms);
        }
    };
    watchAlarms(cFlood);
    flooding = false;
    flood.join();
    watchAlarms(1200ms);
    const double frames = static_cast<double>(cFramesPerPacket) * sent;

    // The ISO request for the address claim, from 40 to the pilot at 15.
    m_state->watchedCanIdNs = 0;
    m_state->watchedCanId = cClaimFrom15;
    const int64_t askedNs = NowNs();
    const uint32_t requestFrom40 = static_cast<uint32_t>(n2ktest::CanId(6, 59904, 40, 15));
    ASSERT_TRUE(board.Send(Multicast::cBoardDataPort, FakeCanBoard::Packet({{requestFrom40, {0x00, 0xEE, 0x00}}})));
    const bool answered = WaitFor([&] { return m_state->watchedCanIdNs != 0; }, 5s);
    const double answerMs = answered ? (m_state->watchedCanIdNs - askedNs) / 1e6 : 5000.0;
    // The end of the dropping is logged within 2 s of the last drop, as the
    // maintenance thread runs: however late that is, every frame dropped is
    // then counted in a line.
    const bool stopLogged = WaitFor(
        [&] {
            std::size_t logged = 0;
            return CountedInStopLines(LogLines(watch.Text()), logged) == CanReceiveBound::FramesDropped();
        },
        20s);
    const std::vector<std::string> lines = LogLines(capture.Take());
    std::printf("CAN flood: %.0f frames in %lld s, %llu dropped, at most %u waiting; ISO request after it "
                "answered in %.1f ms\n",
                frames, static_cast<long long>(cFlood.count()),
                static_cast<unsigned long long>(CanReceiveBound::FramesDropped()), CanReceiveBound::MostFramesWaiting(),
                answerMs);
    for (const std::string& line : lines) {
        if (line.find("receive queue") != std::string::npos || line.find("receive rate") != std::string::npos) {
            std::printf("%s\n", line.c_str());
        }
    }
    EXPECT_LT(answerMs, 500.0);
    EXPECT_TRUE(stopLogged);

    EXPECT_TRUE(raised.empty()) << "alarms raised during the flood: " << access.Alarms();
    EXPECT_TRUE(PeerSeesEngaged()) << access.Alarms();
    EXPECT_GT(CanReceiveBound::FramesDropped(), 0u);
    EXPECT_LE(CanReceiveBound::MostFramesWaiting(), CanReceiveBound::cMaxFramesWaiting);
    // An episode may begin with datagrams lost at the reader's socket.
    const auto startLines = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("dropping CAN frames") != std::string::npos ||
               line.find("board packets lost, unfinished fast packets dropped") != std::string::npos;
    });
    std::size_t stopLines = 0;
    EXPECT_EQ(CountedInStopLines(lines, stopLines), CanReceiveBound::FramesDropped());
    EXPECT_GE(startLines, 1);
    EXPECT_EQ(static_cast<std::size_t>(startLines), stopLines);

    pilot.running = false;
    pilot.StopThread();
}

}  // namespace
