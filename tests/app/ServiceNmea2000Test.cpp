// ctest-resource-lock: service
// The NMEA 2000 side of the service binary as the bus sees it. The service
// runs as a process in the test's private network namespace with lo as its
// internal interface; the test is the pilot interface board (CAN frames of its
// own making as 'C' packets from 30/0 on port 2031, the pilot's frames
// collected on port 2060) and the drive unit with its rudder feedback. What
// went out and when is printed, for the figures of a note.
#include "core/Multicast.h"
#include "support/BoardPacketBuilder.h"
#include "support/ClosedLoopPeer.h"
#include "support/FakeCanBoard.h"
#include "support/FieldJsonQuery.h"
#include "support/HttpClient.h"
#include "support/MulticastTestSockets.h"
#include "support/NetworkNamespace.h"
#include "support/ServiceProcess.h"
#include "support/ShownWithin.h"
#include "support/UdpSocketDrops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using n2ktest::Bytes;

constexpr uint32_t cPilotClaim = 0x18EEFF0F;
constexpr uint32_t cRudderFrom15 = 0x09F10D0F;
constexpr uint64_t cCompassName = 0xA0A0000000000001ULL;
// The rudder frame's position when not available.
constexpr int cPositionNotAvailable = 0x7FFF;

unsigned long PgnOf(uint32_t id)
{
    const uint32_t pf = (id >> 16) & 0xFF;
    return pf < 240 ? (id >> 8) & 0x1FF00 : (id >> 8) & 0x1FFFF;
}

// The rudder frame's position (bytes 4-5), raw.
int Position(const FakeCanBoard::Frame& frame)
{
    return static_cast<int16_t>(frame.data.at(4) | (frame.data.at(5) << 8));
}

double PositionDegrees(const FakeCanBoard::Frame& frame)
{
    return Position(frame) * 1e-4 * 180.0 / M_PI;
}

double MsBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The drive unit: every 20 ms a data packet, carrying the rudder feedback
// count while an angle is set.
class DriveUnit {
public:
    DriveUnit()
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~DriveUnit()
    {
        m_stop = true;
        m_thread.join();
    }
    DriveUnit(const DriveUnit&) = delete;
    DriveUnit& operator=(const DriveUnit&) = delete;

    void SetRudder(double degrees) { m_degrees = degrees; }
    // When the last packet with feedback was sent.
    SteadyClock::time_point LastFeedback() const
    {
        return SteadyClock::time_point(SteadyClock::duration(m_last.load()));
    }

private:
    void Run()
    {
        using namespace CommissionedBoat;
        FakeBoard board;
        auto next = SteadyClock::now();
        while (!m_stop) {
            BoardPacketBuilder unit('A');
            unit.From(24, 0);
            const double degrees = m_degrees;
            if (!std::isnan(degrees)) {
                unit.Field(0x801, static_cast<int32_t>(std::lround(cCentreAdc + degrees / cEndstop *
                                                                                    (cStbdAdc - cCentreAdc))));
            }
            unit.Field(0x1B00, 1);
            const auto sentAt = SteadyClock::now();
            if (board.Send(Multicast::cDriveUnitDataPort, unit.Bytes()) && !std::isnan(degrees)) {
                m_last = sentAt.time_since_epoch().count();
            }
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
    }

    std::atomic<double> m_degrees{NAN};
    std::atomic<SteadyClock::rep> m_last{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The "da" texts of a field query's reply, in order.
std::vector<std::string> ShownTexts(const std::string& reply)
{
    std::vector<std::string> texts;
    const std::string key = "\"da\":\"";
    for (size_t at = reply.find(key); at != std::string::npos; at = reply.find(key, at)) {
        at += key.size();
        const size_t end = reply.find('"', at);
        if (end == std::string::npos) {
            break;
        }
        texts.push_back(reply.substr(at, end - at));
    }
    return texts;
}

class ServiceNmea2000 : public PrivateNetworkTest {
protected:
    void SetUp() override
    {
        PrivateNetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(ClosedLoopPeer::StoreCommissioning());
        m_home = getenv("HOME");
        ServiceProcess::OwnHomeByServiceUser(m_home);
    }
    void TearDown() override
    {
        if (m_service > 0) {
            kill(m_service, SIGINT);
            EXPECT_EQ(ServiceProcess::WaitForExit(m_service, 30s), 0) << Output();
        }
    }

    // Starts the service and waits until its web port answers, which it does
    // once every component is up.
    void Start()
    {
        m_started = SteadyClock::now();
        m_service = ServiceProcess::Start("lo", m_home + "/service.out");
        ASSERT_GT(m_service, 0);
        ASSERT_TRUE(ServiceProcess::WaitUntilAnswering(20s)) << Output();
    }
    std::string Output() const { return ServiceProcess::ReadFile(m_home + "/service.out"); }

    template <typename Done>
    static bool WaitUntil(Done done, std::chrono::milliseconds timeout)
    {
        const auto end = SteadyClock::now() + timeout;
        while (!done()) {
            if (SteadyClock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // A field of CAN bus device `instance` as the web shows it.
    static std::string ReadField(const char* field, int instance)
    {
        return HttpClient::Get(std::string("fieldid=") + field + "&senderid=CanBus&senderinstance=" +
                               std::to_string(instance));
    }

    // A rate of turn from 40 other than the last, sent until it reads: every
    // message from 40 before it has then been handled. Frames that come while
    // the stack is still opening are not taken, hence the repeats.
    bool Mark(FakeCanBoard& board)
    {
        const std::string before = ReadField("0x0520", 40);
        m_markRate += 1000000;  // 1.79 degrees/s more each time
        n2ktest::Bytes marker = {0x01};
        for (int i = 0; i < 4; ++i) {
            marker.push_back(static_cast<unsigned char>(static_cast<uint32_t>(m_markRate) >> (8 * i)));
        }
        marker.insert(marker.end(), {0xFF, 0xFF, 0xFF});
        return WaitUntil(
            [&] {
                board.SendMessage(127251, 40, marker);
                return WaitUntil([&] { return ReadField("0x0520", 40) != before; }, 200ms);
            },
            10s);
    }

    std::string m_home;
    pid_t m_service = -1;
    SteadyClock::time_point m_started;
    int32_t m_markRate = 0;
};

// The rudder frame goes only while the pilot has a valid angle, and nothing
// goes out at start on a silent bus. When the feedback stops, the frame stops
// with it, at the window alarm 2 uses (600 ms of feedback age), with no
// frame saying "not available".
TEST_F(ServiceNmea2000, RudderFrameOnlyWithAValidAngle)
{
    FakeCanBoard board;
    ASSERT_TRUE(board.Ready());
    DriveUnit driveUnit;
    ASSERT_NO_FATAL_FAILURE(Start());

    // A calibrated rudder without feedback, and a silent bus.
    std::this_thread::sleep_for(1500ms);
    const auto atStart = board.Frames();
    std::printf("start-up, no feedback, %.1f s: %zu frames (%zu claims, %zu rudder)\n",
                MsBetween(m_started, SteadyClock::now()) / 1000.0, atStart.size(),
                board.FramesWithId(cPilotClaim).size(), board.FramesWithId(cRudderFrom15).size());
    EXPECT_TRUE(atStart.empty());

    // Feedback at 10 degrees: the pilot claims, then sends its angle.
    driveUnit.SetRudder(10.0);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto frames = board.FramesWithId(cRudderFrom15);
            return !frames.empty() && std::fabs(PositionDegrees(frames.back()) - 10.0) < 0.2;
        },
        5s));
    EXPECT_EQ(board.Frames().front().id, cPilotClaim);
    std::this_thread::sleep_for(1s);

    // The feedback stops: once a packet without it has gone, the last with it
    // is known.
    driveUnit.SetRudder(NAN);
    std::this_thread::sleep_for(100ms);
    const SteadyClock::time_point lastFeedback = driveUnit.LastFeedback();
    // The rudder frames stop: wait until none has come for a second (ten of
    // the frame's periods), as long as a loaded machine needs.
    const bool framesStopped = WaitUntil(
        [&] {
            const auto frames = board.FramesWithId(cRudderFrom15);
            const SteadyClock::time_point last = frames.empty() ? lastFeedback : frames.back().at;
            return SteadyClock::now() - std::max(last, lastFeedback) >= 1s;
        },
        20s);
    EXPECT_TRUE(framesStopped) << "rudder frames still going 20 s after the feedback stopped";
    std::string angles;
    std::string notAvailable;
    double lastAngleMs = -1.0;
    double firstNotAvailableMs = -1.0;
    for (const auto& frame : board.FramesWithId(cRudderFrom15)) {
        if (frame.at <= lastFeedback) {
            continue;
        }
        const double ageMs = MsBetween(lastFeedback, frame.at);
        char text[32];
        std::snprintf(text, sizeof text, " %.0f", ageMs);
        if (Position(frame) == cPositionNotAvailable) {
            notAvailable += text;
            if (firstNotAvailableMs < 0) {
                firstNotAvailableMs = ageMs;
            }
        } else {
            angles += text;
            lastAngleMs = ageMs;
        }
    }
    std::printf("rudder frames after the last feedback, by feedback age (ms): angle:%s; not available:%s\n",
                angles.c_str(), notAvailable.empty() ? " none" : notAvailable.substr(0, 60).c_str());
    std::printf("last angle at %.0f ms, first not available at %.0f ms\n", lastAngleMs, firstNotAvailableMs);
    EXPECT_TRUE(notAvailable.empty());
    EXPECT_GT(lastAngleMs, 0.0) << "the angle goes on within the window";
    // 600 ms of window, the 100 ms task period and delivery.
    EXPECT_LT(lastAngleMs, 800.0);
}

// ISO 11783-5: 255 is never a source, and a node at 254 may send only an
// address claim or a request for one. Each request below is followed by one
// from 40 whose refusal shows it has been handled.
TEST_F(ServiceNmea2000, MessagesFrom254And255AreNotAnswered)
{
    FakeCanBoard board;
    ASSERT_TRUE(board.Ready());
    ASSERT_NO_FATAL_FAILURE(Start());

    // The compass claims 40 and sends its heading every 100 ms: the stack runs.
    board.Claim(40, cCompassName);
    std::atomic<bool> compassRuns{true};
    std::thread compass([&] {
        while (compassRuns) {
            board.SendMessage(127250, 40, n2ktest::FromHex("01 10 27 FF 7F FF 7F FC"));
            std::this_thread::sleep_for(100ms);
        }
    });
    const bool claimed = WaitUntil([&] { return !board.FramesWithId(cPilotClaim).empty(); }, 5s);
    std::this_thread::sleep_for(400ms);

    const Bytes groupRequest = n2ktest::FromHex("00 02 FD 01 FF FF FF FF FF FF 00");
    struct Case {
        std::string name;
        unsigned long pgn;
        uint8_t source;
        uint8_t destination;
        Bytes payload;
        bool claimAnswered;
    };
    std::vector<Case> cases;
    for (const uint8_t source : {254, 255}) {
        for (const uint8_t destination : {15, 255}) {
            const std::string fromTo = " from " + std::to_string(source) + " to " + std::to_string(destination);
            cases.push_back({"request for 130306" + fromTo, 59904, source, destination, {0x02, 0xFD, 0x01}, false});
            cases.push_back({"request for 126464" + fromTo, 59904, source, destination, {0x00, 0xEE, 0x01}, false});
            cases.push_back({"request for 126996" + fromTo, 59904, source, destination, {0x14, 0xF0, 0x01}, false});
            cases.push_back({"126208 request" + fromTo, 126208, source, destination, groupRequest, false});
            cases.push_back({"request for 60928" + fromTo, 59904, source, destination, {0x00, 0xEE, 0x00},
                             source == 254});
        }
    }
    const uint32_t markerAnswer = 0x18E8280F;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.Clear();
        board.SendMessage(c.pgn, c.source, c.payload, c.pgn == 126208 ? 3 : 6, c.destination);
        board.SendMessage(59904, 40, {0x02, 0xFD, 0x01}, 6, 15);
        ASSERT_TRUE(WaitUntil([&] { return !board.FramesWithId(markerAnswer).empty(); }, 5s));
        std::string answers;
        size_t claims = 0;
        for (const auto& frame : board.Frames()) {
            const unsigned long pgn = PgnOf(frame.id);
            if (frame.id == markerAnswer || pgn == 59904) {
                continue;
            }
            char text[16];
            std::snprintf(text, sizeof text, " %08X", frame.id);
            answers += text;
            claims += frame.id == cPilotClaim ? 1 : 0;
        }
        std::printf("%-36s answered with:%s\n", c.name.c_str(), answers.empty() ? " nothing" : answers.c_str());
        if (c.claimAnswered) {
            EXPECT_EQ(claims, 1u) << answers;
            EXPECT_EQ(answers, " 18EEFF0F");
        } else {
            EXPECT_EQ(answers, "");
        }
    }
    compassRuns = false;
    compass.join();
    EXPECT_TRUE(claimed);
}

// A value that a message adds only when present leaves, when the message
// marks it not available, the device's older value readable over the web,
// while the message's other values replace theirs. A GNSS fix without a
// reference station carries its station as not available: the previous fix's
// station does not read on as if current.
TEST_F(ServiceNmea2000, ValuesAMessageLeavesOutStayReadable)
{
    FakeCanBoard board;
    ASSERT_TRUE(board.Ready());
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Mark(board)) << Output();

    const char* const gnssFix =
        "07 38 4A 00 51 25 02 00 80 53 7B C5 A5 25 07 00 C0 4E F4 50 97 D3 FF 20 BC BE 00 00 00 00 00 31 FD 09 "
        "50 00 96 00 75 12 00 00 01 34 12 FA 00";
    const struct {
        const char* name;
        unsigned long pgn;
        const char* first;
        const char* then;
        std::vector<const char*> stay;   // read as after the first message
        std::vector<const char*> unset;  // read "n/a" after the second
        const char* changed;             // another value of the second message
    } cases[] = {
        {"127250 without deviation and variation", 127250, "01 10 27 9C FF 5D 01 FC", "01 20 4E FF 7F FF 7F FC",
         {"0x0502", "0x0503"}, {}, "0x0500"},
        {"127257 only yaw", 127257, "01 E8 03 0C FE D0 07 FF", "01 D0 07 FF 7F FF 7F FF", {"0x0722", "0x0710"}, {},
         "0x0747"},
        {"128267 depth N/A", 128267, "04 D2 04 00 00 0C FE 0A", "04 FF FF FF FF F4 01 0A", {"0x0401"}, {}, "0x0404"},
        {"129026 COG N/A", 129026, "06 FC 10 27 FA 00 FF FF", "06 FC FF FF F4 01 FF FF", {"0x0104", "0x0105"}, {},
         "0x0103"},
        {"129026 SOG N/A", 129026, "06 FC 10 27 FA 00 FF FF", "06 FC 20 4E FF FF FF FF", {"0x0103"}, {}, "0x0104"},
        {"129284 distance, ETA, destination and closing velocity N/A", 129284,
         "03 40 E2 01 00 EA 00 8F 42 33 20 4E 88 13 10 27 01 00 00 00 02 00 00 00 C0 46 B2 1E E0 43 41 FF 6A FF",
         "03 FF FF FF FF EA FF FF FF FF 20 4E 88 13 20 4E 01 00 00 00 02 00 00 00 FF FF FF 7F FF FF FF 7F FF 7F",
         {"0x0122", "0x0127", "0x012D", "0x012E", "0x0121"}, {}, "0x0123"},
        {"130310 sea temperature and pressure N/A", 130310, "01 8F 70 83 72 F5 03 FF", "01 FF FF CB 66 FF FF FF",
         {"0x0702", "0x0720"}, {}, "0x0700"},
        {"130311 temperature N/A", 130311, "02 40 8F 70 B6 35 F5 03", "02 40 FF FF B6 35 D1 03", {"0x0702"}, {},
         "0x0720"},
        {"130311 pressure N/A", 130311, "02 41 83 72 B6 35 F5 03", "02 41 CB 66 B6 35 FF FF", {"0x0720"}, {},
         "0x0700"},
        {"129029 without a reference station", 129029, gnssFix,
         "07 38 4A 00 51 25 02 00 80 53 7B C5 A5 25 08 00 C0 4E F4 50 97 D3 FF 20 BC BE 00 00 00 00 00 31 FD 09 "
         "50 00 96 00 75 12 00 00 00",
         {}, {"0x014A", "0x014B"}, "0x0100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned long priority = c.pgn == 129029 ? 3 : 2;
        ASSERT_TRUE(board.SendMessage(c.pgn, 40, n2ktest::FromHex(c.first), priority));
        ASSERT_TRUE(Mark(board)) << Output();
        std::map<std::string, std::string> before;
        for (const auto* fields : {&c.stay, &c.unset}) {
            for (const char* field : *fields) {
                before[field] = ReadField(field, 40);
                EXPECT_EQ(before[field].find("n/a"), std::string::npos) << before[field];
                EXPECT_NE(before[field], ReadField(field, 41)) << "the first message's value reads";
            }
        }
        const std::string changedBefore = ReadField(c.changed, 40);
        ASSERT_TRUE(board.SendMessage(c.pgn, 40, n2ktest::FromHex(c.then), priority));
        ASSERT_TRUE(Mark(board)) << Output();
        std::printf("%s: %s -> %s;", c.name, changedBefore.c_str(), ReadField(c.changed, 40).c_str());
        EXPECT_NE(ReadField(c.changed, 40), changedBefore) << "the second message publishes";
        for (const char* field : c.stay) {
            const std::string reply = ReadField(field, 40);
            std::printf(" %s -> %s", before[field].c_str(), reply.c_str());
            EXPECT_EQ(reply, before[field]);
        }
        for (const char* field : c.unset) {
            const std::string reply = ReadField(field, 40);
            std::printf(" %s -> %s", before[field].c_str(), reply.c_str());
            EXPECT_EQ(reply, std::string("{\"") + field + "\":\"n/a\"}");
        }
        std::printf("\n");
    }
}

// A message that fails its PGN's own condition publishes nothing, as the web
// shows it: after each one from 40, and a rate of turn from 40 that shows it
// has been handled, every field it carries reads as from a device that never
// sent (41).
TEST_F(ServiceNmea2000, MessagesThatFailTheirConditionPublishNothing)
{
    FakeCanBoard board;
    ASSERT_TRUE(board.Ready());
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Mark(board)) << Output();

    const struct {
        const char* name;
        unsigned long pgn;
        const char* payload;
        std::vector<const char*> fields;
    } cases[] = {
        {"130306 apparent wind without a speed", 130306, "00 FF FF D8 D6 FA FF FF",
         {"0x0303", "0x1302", "0x0306", "0x0304", "0x1300"}},
        {"127250 heading N/A with deviation and variation", 127250, "01 FF FF 9C FF 5D 01 FD",
         {"0x0500", "0x0501", "0x0502", "0x0503"}},
        {"129025 latitude N/A", 129025, "FF FF FF 7F E0 43 41 FF", {"0x0100", "0x0101"}},
        {"129029 longitude N/A", 129029,
         "07 38 4A 00 51 25 02 00 80 53 7B C5 A5 25 07 FF FF FF FF FF FF FF 7F 20 BC BE 00 00 00 00 00 31 FD 09 "
         "50 00 96 00 75 12 00 00 01 34 12 FA 00",
         {"0x0100", "0x0101", "0x0106", "0x0142", "0x0146", "0x0102"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(board.SendMessage(c.pgn, 40, n2ktest::FromHex(c.payload), c.pgn == 129029 ? 3 : 2));
        ASSERT_TRUE(Mark(board)) << Output();
        std::printf("%s:", c.name);
        for (const char* field : c.fields) {
            const std::string reply = ReadField(field, 40);
            std::printf(" %s", reply.c_str());
            EXPECT_EQ(reply, ReadField(field, 41));
        }
        std::printf("\n");
    }
}

// Sources 150 to 154 each send frame 0 of a position (129029) every 50 ms and
// never finish it, so all five reassembly buffers stay taken, each by a fast
// packet begun within the last 100 ms. Beside them a compass (60) sends its
// heading at 10 Hz, each time a new one, and a GNSS (61) its position at
// 20 Hz, each time a new latitude; both are read over HTTP as fast as the web
// answers. Each heading is awaited (a second at most) before the next goes,
// so a slow moment of this process or the service costs no heading. A
// heading is a single frame and needs no buffer: the compass's values
// follow. The position is a fast packet and finds no buffer, as the stack
// has it (printed, not judged: a late orphan frame on a loaded machine lets
// one through). With four orphans, the control, both follow.
TEST_F(ServiceNmea2000, HeadingFollowsBesideFiveUnfinishedFastPackets)
{
    constexpr int cHeadings = 50;
    constexpr int cPositions = 100;
    // Before the fault was mended one in fifty came through, then "OFF"; the
    // mend reads 50 of 50. Each heading has a second to show, so only a
    // loaded machine's rare slow moment may cost one: at most five.
    constexpr int cHeadingsNeeded = cHeadings - 5;
    FakeCanBoard board;
    ASSERT_TRUE(board.Ready());
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Mark(board)) << Output();

    const Bytes orphanFrame = n2ktest::FastPacketFrames(Bytes(43, 0x11))[0];
    // Fix without a reference station (43 bytes); its latitude's byte 6 is
    // stepped, 0.028 degrees a step.
    Bytes fix = n2ktest::FromHex(
        "07 38 4A 00 51 25 02 00 80 53 7B C5 A5 25 07 00 C0 4E F4 50 97 D3 FF 20 BC BE 00 00 00 00 00 31 FD 09 "
        "50 00 96 00 75 12 00 00 00");
    constexpr size_t cLatitudeStep = 13;
    const auto shown = [](const std::string& reply) {
        return reply.find("OFF") == std::string::npos && reply.find("n/a") == std::string::npos;
    };
    int step = 0;
    int headingStep = 0;
    struct Case {
        const char* name;
        int orphans;
    };
    // The control first, so that no orphan of a run before holds a buffer.
    for (const Case& c : {Case{"four orphan sources (control)", 4}, Case{"five orphan sources", 5}}) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> running{true};
        std::thread others([&] {
            auto next = SteadyClock::now();
            for (int tick = 0; running; ++tick) {
                for (int orphan = 0; orphan < c.orphans; ++orphan) {
                    board.Send(static_cast<uint32_t>(n2ktest::CanId(3, 129029, 150 + orphan)), orphanFrame);
                }
                if (tick < cPositions) {
                    fix[cLatitudeStep] = static_cast<unsigned char>(++step);
                    board.SendMessage(129029, 61, fix, 3);
                }
                next += 50ms;
                std::this_thread::sleep_until(next);
            }
        });
        std::set<std::string> headings;
        std::set<std::string> positions;
        int offReads = 0;
        int missed = 0;
        // What the run before left is not counted.
        std::string heading = ReadField("0x0500", 60);
        const std::string headingBefore = heading;
        const std::string positionBefore = ReadField("0x0100", 61);
        const auto read = [&] {
            heading = ReadField("0x0500", 60);
            if (shown(heading) && heading != headingBefore) {
                headings.insert(heading);
            }
            offReads += !shown(heading) && !headings.empty() ? 1 : 0;
            const std::string position = ReadField("0x0100", 61);
            if (shown(position) && position != positionBefore) {
                positions.insert(position);
            }
        };
        auto next = SteadyClock::now();
        for (int sent = 0; sent < cHeadings && missed <= cHeadings - cHeadingsNeeded; ++sent) {
            const std::string before = heading;
            // 10 degrees and 2 more each time, with a sequence number of its own.
            const auto raw =
                static_cast<uint16_t>(std::lround((10.0 + 2 * ++headingStep) * M_PI / 180.0 / 1e-4));
            board.SendMessage(127250, 60,
                              {static_cast<unsigned char>(headingStep), static_cast<unsigned char>(raw & 0xFF),
                               static_cast<unsigned char>(raw >> 8), 0xFF, 0x7F, 0xFF, 0x7F, 0xFC});
            const auto deadline = SteadyClock::now() + 1s;
            do {
                read();
            } while ((heading == before || !shown(heading)) && SteadyClock::now() < deadline);
            missed += heading == before || !shown(heading) ? 1 : 0;
            next = std::max(next + 100ms, SteadyClock::now());
            while (SteadyClock::now() < next) {
                read();
            }
        }
        running = false;
        others.join();
        std::printf("%s: %zu of %d headings read, %zu of %d positions; %d reads of OFF after the first heading\n",
                    c.name, headings.size(), cHeadings, positions.size(), cPositions, offReads);
        EXPECT_GE(headings.size(), static_cast<size_t>(cHeadingsNeeded));
        EXPECT_EQ(offReads, 0);
    }
}

// Datagrams lost at the service's own socket are a gap the service sees: the
// first frames of A arrive, the service is stopped while its socket fills
// with other datagrams, A's last frame and C's first four (same source, PGN
// and sequence number) are sent into the full socket and lost, and after it
// goes on C's last frame arrives. A's frames 0-3 with C's frame 4 would read
// a latitude neither carried; the service abandons A instead, says so, and
// goes on showing C's values, as before the gap.
TEST_F(ServiceNmea2000, AFastPacketIsNotCompletedAcrossDatagramsLostAtTheSocket)
{
    FakeCanBoard board;
    ASSERT_TRUE(board.Ready());
    ASSERT_NO_FATAL_FAILURE(Start());
    const auto navigationId = static_cast<uint32_t>(n2ktest::CanId(2, 129284, 110));
    const std::vector<Bytes> framesA = n2ktest::FastPacketFrames(
        n2ktest::GreatCircleNavigation(n2ktest::cNavigationBearingA, n2ktest::cNavigationLatitudeA), 2);
    const std::vector<Bytes> framesC = n2ktest::FastPacketFrames(
        n2ktest::GreatCircleNavigation(n2ktest::cNavigationBearingC, n2ktest::cNavigationLatitudeC), 2);
    const std::string query = "fieldidjson=" + FieldJsonQuery::UrlEncoded(
                                                   R"({"CanBus":[{"110":[{"id":"0x012F","da":""},)"
                                                   R"({"id":"0x012D","da":""}]}]})");
    const auto shown = [&] { return ShownTexts(HttpClient::Get(query)); };
    // A rate of turn from 40 other than the last, sent until it reads: every
    // frame sent before it has then been taken.
    int32_t rate = 0;
    const auto handled = [&] {
        const auto read = [] { return HttpClient::Get("fieldid=0x0520&senderid=CanBus&senderinstance=40"); };
        const std::string before = read();
        rate += 1000000;
        Bytes marker = {0x01};
        for (int i = 0; i < 4; ++i) {
            marker.push_back(static_cast<unsigned char>(static_cast<uint32_t>(rate) >> (8 * i)));
        }
        marker.insert(marker.end(), {0xFF, 0xFF, 0xFF});
        return WaitUntil(
            [&] {
                board.SendMessage(127251, 40, marker);
                return WaitUntil([&] { return read() != before; }, 200ms);
            },
            10s);
    };
    const auto sendFrames = [&](const std::vector<Bytes>& frames, size_t from, size_t to) {
        for (size_t frame = from; frame < to; ++frame) {
            ASSERT_TRUE(board.Send(navigationId, frames[frame]));
        }
    };

    // Frames that come while the stack is still opening are not taken.
    ASSERT_TRUE(handled()) << Output();
    // What A and C each show alone; C is shown last.
    std::vector<std::string> shownBy[2];
    for (int message = 0; message < 2; ++message) {
        ASSERT_NO_FATAL_FAILURE(sendFrames(message == 0 ? framesA : framesC, 0, 5));
        ASSERT_TRUE(handled()) << Output();
        shownBy[message] = shown();
        ASSERT_EQ(shownBy[message].size(), 2u);
    }
    ASSERT_NE(shownBy[0], shownBy[1]);

    ASSERT_NO_FATAL_FAILURE(sendFrames(framesA, 0, 4));
    ASSERT_TRUE(handled()) << Output();
    // The drops are the reader's socket's own: no other socket of the
    // namespace is bound to the port.
    const auto socketDrops = [] { return UdpDropsAtPort(Multicast::cBoardDataPort).drops; };
    ASSERT_EQ(UdpDropsAtPort(Multicast::cBoardDataPort).sockets, 1);
    ASSERT_EQ(kill(m_service, SIGSTOP), 0);
    // Other datagrams until the socket drops them, then A's tail and C's head.
    const long long dropsAtStop = socketDrops();
    FakeBoard flood;
    const std::vector<uint8_t> floodPacket =
        FakeCanBoard::Packet({{static_cast<uint32_t>(n2ktest::CanId(2, 127258, 111)), {0, 0, 0xFF, 0xFF, 0xFF, 0xFF}}});
    int floodSent = 0;
    while (socketDrops() == dropsAtStop && floodSent < 100000) {
        for (int i = 0; i < 20; ++i) {
            floodSent += flood.Send(Multicast::cBoardDataPort, floodPacket) ? 1 : 0;
        }
    }
    const long long dropsBeforeTail = socketDrops();
    ASSERT_NO_FATAL_FAILURE(sendFrames(framesA, 4, 5));
    ASSERT_NO_FATAL_FAILURE(sendFrames(framesC, 0, 4));
    const long long tailDrops = socketDrops() - dropsBeforeTail;
    ASSERT_EQ(kill(m_service, SIGCONT), 0);
    std::printf("%d datagrams sent into the stopped service's socket; A's tail and C's head: %lld of 5 dropped\n",
                floodSent, tailDrops);
    ASSERT_EQ(tailDrops, 5) << "the frames meant to be lost were not all lost";

    // Once the socket has room again, C's last frame, not lost.
    ASSERT_TRUE(handled()) << Output();
    const long long dropsBeforeLast = socketDrops();
    ASSERT_NO_FATAL_FAILURE(sendFrames(framesC, 4, 5));
    ASSERT_TRUE(handled()) << Output();
    ASSERT_EQ(socketDrops(), dropsBeforeLast) << "C's last frame was lost";
    const std::vector<std::string> after = shown();
    std::printf("shown: A %s %s, C %s %s, after the gap %s %s\n", shownBy[0][0].c_str(), shownBy[0][1].c_str(),
                shownBy[1][0].c_str(), shownBy[1][1].c_str(), after.size() > 0 ? after[0].c_str() : "-",
                after.size() > 1 ? after[1].c_str() : "-");
    EXPECT_EQ(after, shownBy[1]) << "a message made of A's head and C's tail";
    // Logged by the board reader through the event log's writer threads.
    EXPECT_TRUE(ShowsWithin(Shown::cLimit, [&] { return Output(); },
                            "NMEA 2000 receive socket full: board packets lost, unfinished fast packets dropped"));

    // Messages after the gap are whole.
    ASSERT_NO_FATAL_FAILURE(sendFrames(framesA, 0, 5));
    ASSERT_TRUE(handled()) << Output();
    EXPECT_EQ(shown(), shownBy[0]);
}

// A GNSS position (129029, seven frames) with this time, latitude and
// longitude; the rest as the fix above, so that it publishes.
Bytes GnssFix(double seconds, double latitude, double longitude)
{
    Bytes fix = n2ktest::FromHex("07 38 4A 00 51 25 02 00 80 53 7B C5 A5 25 07 00 C0 4E F4 50 97 D3 FF 20 BC BE 00 00 "
                                 "00 00 00 31 FD 09 50 00 96 00 75 12 00 00 01 34 12 FA 00");
    const auto put = [&fix](size_t at, uint64_t value, int width) {
        for (int i = 0; i < width; ++i) {
            fix[at + i] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    put(3, static_cast<uint32_t>(std::llround(seconds * 1e4)), 4);
    put(7, static_cast<uint64_t>(std::llround(latitude * 1e16)), 8);
    put(15, static_cast<uint64_t>(std::llround(longitude * 1e16)), 8);
    return fix;
}

// Every datagram has one exit: every CAN frame it holds for the pilot is
// published, or it is a loss of frames the service cannot name. Position X
// from one source, frames 0-2 in one packet; then one packet with X's frames
// 3-6 and Y's frames 0-2 (Y: same source, PGN and sequence number, other
// values); then Y's frames 3-6. Not published whole, the middle packet would
// leave X's head to be completed by Y's tail: X's time and latitude with
// Y's longitude. So the service abandons X at the loss instead, and shows
// nothing from that source, whatever is wrong with the middle packet: its
// check bytes (and with them, damage to its link byte, recipient or
// instance: a header that fails its check bytes is not believed), 20 bytes
// missing, a header that claims less than the packet holds (payload
// length 0 or 1) or more fields than its length, or a frame in it that the
// binding would not take whole (a length of 9, or no identifier, its fields
// then read with the next frame's). With the middle packet
// whole it shows Y. A datagram that provably holds no frames for the pilot
// costs X nothing: an empty one, or another link's packet with right check
// bytes. Each loss is said in the drop lines.
TEST_F(ServiceNmea2000, AFastPacketIsNotCompletedAcrossABoardPacketTheReaderThrowsAway)
{
    FakeCanBoard board;
    ASSERT_TRUE(board.Ready());
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(Mark(board)) << Output();

    constexpr unsigned char cSequence = 3;
    const std::vector<Bytes> x = n2ktest::FastPacketFrames(GnssFix(43200, 50.5, -1.25), cSequence);
    const std::vector<Bytes> y = n2ktest::FastPacketFrames(GnssFix(45000, 36.75, 14.625), cSequence);
    ASSERT_EQ(x.size(), 7u);
    const auto packet = [&](uint8_t source, std::vector<std::pair<const std::vector<Bytes>*, size_t>> frames) {
        std::vector<std::pair<uint32_t, Bytes>> carried;
        for (const auto& [message, frame] : frames) {
            carried.push_back({static_cast<uint32_t>(n2ktest::CanId(3, 129029, source)), message->at(frame)});
        }
        return FakeCanBoard::Packet(carried);
    };
    const auto head = [&](uint8_t source) { return packet(source, {{&x, 0}, {&x, 1}, {&x, 2}}); };
    const auto middle = [&](uint8_t source) {
        return packet(source, {{&x, 3}, {&x, 4}, {&x, 5}, {&x, 6}, {&y, 0}, {&y, 1}, {&y, 2}});
    };
    const auto tail = [&](uint8_t source) { return packet(source, {{&y, 3}, {&y, 4}, {&y, 5}, {&y, 6}}); };
    const auto wrongCheckBytes = [](std::vector<uint8_t> datagram) {
        datagram.back() ^= 0x55;
        return datagram;
    };
    // Check bytes wrong, and a byte of the header changed as well.
    const auto damaged = [&](std::vector<uint8_t> datagram, size_t offset, uint8_t value) {
        datagram = wrongCheckBytes(datagram);
        datagram[offset] = value;
        return datagram;
    };
    // A header byte changed, with the check bytes made right for it.
    const auto claiming = [](std::vector<uint8_t> datagram, size_t offset, uint8_t value) {
        datagram[offset] = value;
        if (offset == 14) {
            datagram[15] = 0;  // the payload length's high byte
        }
        uint8_t a = 0;
        uint8_t b = 0;
        for (size_t i = 0; i + 2 < datagram.size(); ++i) {
            a ^= datagram[i];
            b ^= a;
        }
        datagram[datagram.size() - 2] = a;
        datagram[datagram.size() - 1] = b;
        return datagram;
    };
    const auto cutShort = [](std::vector<uint8_t> datagram) {
        datagram.resize(datagram.size() - 20);
        return datagram;
    };
    // Fastnet, for the pilot, check bytes right.
    const std::vector<uint8_t> otherLink = BoardPacketBuilder('F').Payload({0x01, 0x02, 0x03, 0x04}).Bytes();
    const auto xTail = [&](uint8_t source) { return packet(source, {{&x, 3}, {&x, 4}, {&x, 5}, {&x, 6}}); };
    // The middle packet with one of its frames spoilt: the fields of X's frame
    // `spoilt` as `fields` gives them (identifier, length, bytes 0-3, 4-7).
    const auto spoiltMiddle = [&](uint8_t source, size_t spoilt,
                                  std::function<void(BoardPacketBuilder&, uint32_t, int32_t, int32_t)> fields) {
        BoardPacketBuilder middlePacket('C');
        const std::vector<std::pair<const std::vector<Bytes>*, size_t>> frames = {
            {&x, 3}, {&x, 4}, {&x, 5}, {&x, 6}, {&y, 0}, {&y, 1}, {&y, 2}};
        for (const auto& [message, index] : frames) {
            Bytes data = message->at(index);
            const auto length = static_cast<int32_t>(data.size());
            data.resize(8, 0);
            const auto word = [&data](size_t first) {
                return static_cast<int32_t>(uint32_t(data[first]) << 24 | uint32_t(data[first + 1]) << 16 |
                                            uint32_t(data[first + 2]) << 8 | data[first + 3]);
            };
            const auto id = static_cast<uint32_t>(n2ktest::CanId(3, 129029, source));
            if (message == &x && index == spoilt) {
                fields(middlePacket, id, word(0), word(4));
                continue;
            }
            middlePacket.Field(0x6001, static_cast<int32_t>(id)).Field(0x6002, length).Field(0x6010, word(0)).Field(
                0x6011, word(4));
        }
        return middlePacket.Bytes();
    };
    const auto lengthNine = [](BoardPacketBuilder& p, uint32_t id, int32_t high, int32_t low) {
        p.Field(0x6001, static_cast<int32_t>(id)).Field(0x6002, 9).Field(0x6010, high).Field(0x6011, low);
    };
    const auto noIdentifier = [](BoardPacketBuilder& p, uint32_t, int32_t high, int32_t low) {
        p.Field(0x6002, 8).Field(0x6010, high).Field(0x6011, low);
    };

    const auto shown = [](int source) {
        std::vector<std::string> texts;
        for (const char* field : {"0x0106", "0x0100", "0x0101"}) {
            texts.push_back(ReadField(field, source));
        }
        return texts;
    };
    // What each message shows alone, and a source that never sent.
    const std::vector<std::string> nothing = shown(99);
    std::map<std::string, std::vector<std::string>> alone;
    for (const auto& [name, frames, source] :
         {std::make_tuple("X", &x, 60), std::make_tuple("Y", &y, 61)}) {
        for (const Bytes& frame : *frames) {
            ASSERT_TRUE(board.Send(static_cast<uint32_t>(n2ktest::CanId(3, 129029, source)), frame));
        }
        ASSERT_TRUE(Mark(board)) << Output();
        alone[name] = shown(source);
        ASSERT_NE(alone[name], nothing) << name;
    }
    ASSERT_NE(alone["X"], alone["Y"]);

    // Header offsets: link 0, recipient 9, its instance 10, field count 13,
    // payload length 14-15. The middle packet holds 28 fields, 196 bytes.
    const struct {
        const char* name;
        std::vector<std::vector<uint8_t>> datagrams;
        const char* expected;  // "X", "Y" or "nothing"
        int lost;  // datagrams the service is to count as discarded
    } cases[] = {
        {"middle packet whole (control)", {head(70), middle(70), tail(70)}, "Y", 0},
        {"middle packet with wrong check bytes", {head(71), wrongCheckBytes(middle(71)), tail(71)}, "nothing", 1},
        {"middle packet 20 bytes short", {head(72), cutShort(middle(72)), tail(72)}, "nothing", 1},
        {"middle packet claiming a payload of 0", {head(73), claiming(middle(73), 14, 0), tail(73)}, "nothing", 1},
        {"middle packet claiming a payload of 1", {head(74), claiming(middle(74), 14, 1), tail(74)}, "nothing", 1},
        {"middle packet claiming 29 fields, past its length", {head(75), claiming(middle(75), 13, 29), tail(75)},
         "nothing", 1},
        {"middle packet with wrong check bytes, link C to B", {head(76), damaged(middle(76), 0, 'B'), tail(76)},
         "nothing", 1},
        {"middle packet with wrong check bytes, recipient 31 to 30",
         {head(77), damaged(middle(77), 9, 30), tail(77)}, "nothing", 1},
        {"middle packet with wrong check bytes, recipient instance 0 to 1",
         {head(78), damaged(middle(78), 10, 1), tail(78)}, "nothing", 1},
        {"an empty datagram within X", {head(79), {}, xTail(79)}, "X", 0},
        {"another link's packet within X", {head(80), otherLink, xTail(80)}, "X", 0},
        // Frames the binding would not take whole: dropped alone, or joined
        // with the next frame's identifier, they would leave the rest to go on.
        {"middle packet with X's frame 3 of length 9", {head(81), spoiltMiddle(81, 3, lengthNine), tail(81)},
         "nothing", 1},
        {"middle packet with X's frame 6 without its identifier",
         {head(82), spoiltMiddle(82, 6, noIdentifier), tail(82)}, "nothing", 1},
    };
    int lostInAll = 0;
    uint8_t source = 70;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<uint8_t>& datagram : c.datagrams) {
            ASSERT_TRUE(board.SendDatagram(datagram));
        }
        ASSERT_TRUE(Mark(board)) << Output();
        const std::vector<std::string> texts = shown(source++);
        std::string which = "a message neither sent";
        if (texts == nothing) {
            which = "nothing";
        } else if (texts == alone["X"] || texts == alone["Y"]) {
            which = texts == alone["X"] ? "X" : "Y";
        }
        std::printf("%s: %s (%s %s %s)\n", c.name, which.c_str(), texts[0].c_str(), texts[1].c_str(),
                    texts[2].c_str());
        EXPECT_EQ(which, c.expected);
        lostInAll += c.lost;
    }

    // The packets thrown away: counted in the drop lines, once the reader
    // has gone a second without a loss.
    const auto discardedInStopLines = [&] {
        unsigned long long discarded = 0;
        std::istringstream lines(Output());
        for (std::string line; std::getline(lines, line);) {
            const size_t part = line.find(" corrupt or cut-short board packets discarded");
            unsigned long long count = 0;
            if (line.find("dropping stopped") != std::string::npos && part != std::string::npos &&
                std::sscanf(line.c_str() + line.rfind(", ", part) + 2, "%llu", &count) == 1) {
                discarded += count;
            }
        }
        return discarded;
    };
    EXPECT_TRUE(WaitUntil([&] { return discardedInStopLines() == static_cast<unsigned long long>(lostInAll); }, 10s))
        << discardedInStopLines() << " of " << lostInAll << "\n"
        << Output();
    std::istringstream lines(Output());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("discarded") != std::string::npos) {
            std::printf("%s\n", line.c_str());
        }
    }
    EXPECT_TRUE(ShowsWithin(
        Shown::cLimit, [&] { return Output(); },
        "NMEA 2000 receive: corrupt or cut-short board packet discarded, unfinished fast packets dropped"));
}

// One source sends navigation data (129284), messages A and C in turn, both
// framed with sequence number 2, while another sends single frames at 30,000
// a second, three times the rate the board reader lets through, so that the
// reader's bound drops about two frames in three, of both sources. Read over
// HTTP every 5 ms, the destination's bearing and latitude show only what A or
// C carried: no message is put together from the frames of both. The
// messages follow each other without pause, their frames at uneven spacing
// (100 to 500 us, as on a busy bus), so that drops fall within messages at
// every phase and a joined message would come within the few seconds.
TEST_F(ServiceNmea2000, NavigationDuringAFloodShowsOnlyValuesThatWereSent)
{
    constexpr int cFloodPacketsPerMs = 30;
    constexpr auto cFlood = 4s;
    FakeCanBoard board;
    ASSERT_TRUE(board.Ready());
    ASSERT_NO_FATAL_FAILURE(Start());

    const auto navigationId = static_cast<uint32_t>(n2ktest::CanId(2, 129284, 110));
    const auto floodId = static_cast<uint32_t>(n2ktest::CanId(2, 127258, 111));
    const Bytes floodFrame = {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    const std::vector<Bytes> messages[2] = {
        n2ktest::FastPacketFrames(n2ktest::GreatCircleNavigation(n2ktest::cNavigationBearingA,
                                                                 n2ktest::cNavigationLatitudeA),
                                  2),
        n2ktest::FastPacketFrames(n2ktest::GreatCircleNavigation(n2ktest::cNavigationBearingC,
                                                                 n2ktest::cNavigationLatitudeC),
                                  2),
    };
    const std::string query = "fieldidjson=" + FieldJsonQuery::UrlEncoded(
                                                   R"({"CanBus":[{"110":[{"id":"0x012F","da":""},)"
                                                   R"({"id":"0x012D","da":""}]}]})");
    const auto shown = [&] { return ShownTexts(HttpClient::Get(query)); };

    // What each message shows alone: bearing, then latitude.
    const std::vector<std::string> none = shown();
    ASSERT_EQ(none.size(), 2u);
    std::vector<std::string> shownBy[2];
    for (int message = 0; message < 2; ++message) {
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (const Bytes& frame : messages[message]) {
                    board.Send(navigationId, frame);
                }
                shownBy[message] = shown();
                // Both fields new: a read between the store's updates of the
                // two would take one message's bearing for the other's.
                const std::vector<std::string>& before = message == 0 ? none : shownBy[0];
                return shownBy[message].size() == 2 && shownBy[message][0] != before[0] &&
                       shownBy[message][1] != before[1];
            },
            5s))
            << Output();
    }
    std::printf("shown alone: A %s %s, C %s %s, none \"%s\"\n", shownBy[0][0].c_str(), shownBy[0][1].c_str(),
                shownBy[1][0].c_str(), shownBy[1][1].c_str(), none[0].c_str());

    ASSERT_EQ(UdpDropsAtPort(Multicast::cBoardDataPort).sockets, 1);
    const long long socketDropsBefore = UdpDropsAtPort(Multicast::cBoardDataPort).drops;
    std::atomic<bool> running{true};
    std::atomic<long> framesSent{0};
    std::vector<std::vector<uint8_t>> packets[2];
    for (int message = 0; message < 2; ++message) {
        for (const Bytes& frame : messages[message]) {
            packets[message].push_back(FakeCanBoard::Packet({{navigationId, frame}}));
        }
    }
    std::thread flood([&] {
        const std::vector<uint8_t> packet = FakeCanBoard::Packet({{floodId, floodFrame}});
        FakeBoard sender;
        auto next = SteadyClock::now();
        while (running) {
            for (int i = 0; i < cFloodPacketsPerMs; ++i) {
                if (sender.Send(Multicast::cBoardDataPort, packet)) {
                    ++framesSent;
                }
            }
            next += 1ms;
            std::this_thread::sleep_until(next);
        }
    });
    std::thread navigator([&] {
        FakeBoard sender;
        // A fixed sequence of spacings, 100 to 500 us.
        uint32_t spacing = 12345;
        auto next = SteadyClock::now();
        for (int message = 0; running; message ^= 1) {
            for (const std::vector<uint8_t>& packet : packets[message]) {
                if (sender.Send(Multicast::cBoardDataPort, packet)) {
                    ++framesSent;
                }
                spacing = spacing * 1103515245u + 12345u;
                next += std::chrono::microseconds(100 + (spacing >> 16) % 401);
                std::this_thread::sleep_until(next);
            }
        }
    });
    std::map<std::string, int> counts[2];
    int reads = 0;
    int answered = 0;
    int wrong = 0;
    const auto end = SteadyClock::now() + cFlood;
    for (auto next = SteadyClock::now(); next < end; next += 5ms) {
        const std::vector<std::string> texts = shown();
        ++reads;
        if (texts.size() == 2) {
            ++answered;
            bool mixed = false;
            for (size_t field = 0; field < 2; ++field) {
                ++counts[field][texts[field]];
                mixed = mixed || (texts[field] != shownBy[0][field] && texts[field] != shownBy[1][field] &&
                                  texts[field] != none[field]);
            }
            wrong += mixed ? 1 : 0;
        }
        std::this_thread::sleep_until(next);
    }
    running = false;
    flood.join();
    navigator.join();
    const long long socketDrops = UdpDropsAtPort(Multicast::cBoardDataPort).drops - socketDropsBefore;

    std::printf("%ld frames in %lld s; %d reads, %d answered, %d showing a value neither message carried; "
                "datagrams dropped at the reader's socket: %lld\n",
                framesSent.load(), static_cast<long long>(cFlood.count()), reads, answered, wrong, socketDrops);
    for (int field = 0; field < 2; ++field) {
        std::string tally;
        for (const auto& [text, count] : counts[field]) {
            tally += " \"" + text + "\" " + std::to_string(count);
        }
        std::printf("%s:%s\n", field == 0 ? "0x012F" : "0x012D", tally.c_str());
    }
    // The episode's count, once the reader has gone a second without a drop.
    EXPECT_TRUE(ShowsWithin(Shown::cLimit, [&] { return Output(); }, "dropping stopped, "));
    const std::string output = Output();
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("dropping") != std::string::npos || line.find("board packets lost") != std::string::npos) {
            std::printf("%s\n", line.c_str());
        }
    }
    // The episode may have begun with a loss at the socket, whose line then
    // stands for it: the bound's drops are in the count.
    unsigned long long boundDropped = 0;
    const size_t stopLine = output.find("dropping stopped, ");
    if (stopLine != std::string::npos) {
        std::sscanf(output.c_str() + stopLine, "dropping stopped, %llu", &boundDropped);
    }
    EXPECT_GT(boundDropped, 0u) << "the bound never dropped";
    EXPECT_GT(answered, 100);
    // Datagrams lost at the service's socket (a reader too slow for the
    // flood, on a loaded machine) are a gap the service sees as well: no
    // joined value either way.
    if (socketDrops != 0) {
        EXPECT_TRUE(ShowsWithin(Shown::cLimit, [&] { return Output(); }, "board packets lost"))
            << "socket losses not seen";
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
