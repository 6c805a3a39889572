// ctest-labels: realtime
// The service binary as a process steering the simulated boat, commanded over
// HTTP from its own network namespace as the web client does; the peer acts
// as drive unit, heading source, board and display in a second namespace.
// A second instance started while the first is engaged must leave the boat
// alone.
#include "support/ClosedLoopPeer.h"
#include "support/EventLogWatch.h"
#include "support/HttpClient.h"
#include "support/ServiceProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace ClosedLoopPeer;

using ServiceProcess::ReadFile;
using ServiceProcess::WaitForExit;

bool IsFifo(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// A FIFO at `path` for the service's user, held open for reading so the
// service can open it for writing, and never read; its descriptor.
int HeldFifo(const std::string& path)
{
    if (mkfifo(path.c_str(), 0666) != 0) {
        return -1;
    }
    if (geteuid() == 0 && lchown(path.c_str(), ServiceProcess::cServiceUser, ServiceProcess::cServiceUser) != 0) {
        return -1;
    }
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Fills the FIFO held open by HeldFifo to the last byte, so that any write
// to it waits.
bool FillFifo(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const std::string block(4096, '#');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    // A write of up to a page is taken whole or not at all: the last bytes
    // one at a time.
    while (write(fd, block.data(), 1) > 0) {
    }
    const bool full = errno == EAGAIN;
    close(fd);
    return full;
}

pid_t StartService(const std::string& outputPath, const std::string& errorPath = "")
{
    return ServiceProcess::Start(cPilotEnd, outputPath, errorPath);
}

class ServiceClosedLoop : public ClosedLoopTestBase {
protected:
    void SetUp() override
    {
        ClosedLoopTestBase::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_home = getenv("HOME");
        ServiceProcess::OwnHomeByServiceUser(m_home);
    }
    // Starts the service, waits until the drive unit hears it (its commands
    // reach the peer) and engages it for a turn.
    void StartAndEngageForTurn(const std::string& output, WebCrew& crew)
    {
        ASSERT_NO_FATAL_FAILURE(StartUntilHeard(output));
        ASSERT_TRUE(m_rig.EngageForTurn(crew)) << crew.Alarms() << PilotEvents();
    }
    // Starts the service and waits until the drive unit hears its own
    // commands and, with `heading`, until it has its heading: engaged before
    // that, the pilot would capture no demand. The commands are counted from
    // this start on: a test may start the service several times.
    void StartUntilHeard(const std::string& output, const std::string& errorOutput = "", bool heading = true)
    {
        const int64_t before = m_state->commands;
        m_log.emplace();
        m_service = StartService(output, errorOutput);
        ASSERT_GT(m_service, 0);
        // Whichever of the two is a file: a FIFO is never read here.
        const std::string shown = errorOutput.empty() || IsFifo(errorOutput) ? output : errorOutput;
        ASSERT_TRUE(WaitFor([&] { return m_state->commands > before + 10; }, 20s)) << ReadFile(shown);
        if (heading) {
            ASSERT_TRUE(WaitFor([] { return PilotHeadingIn(); }, 20s)) << PilotEvents();
            std::this_thread::sleep_for(1500ms);
        }
    }
    // Whether the pilot publishes a heading, as the web client reads it.
    static bool PilotHeadingIn()
    {
        const std::string reply = HttpClient::Get("fieldid=0x1500&senderid=Autopilot&senderinstance=0");
        return reply.rfind("{\"0x1500\":\"", 0) == 0 && reply.find("OFF") == std::string::npos;
    }
    // What the event log of the service started last says of its alarms and
    // of the pilot: each alarm raised, regraded and cleared, the
    // acknowledgements, engages and demand adjustments, in order.
    std::string PilotEvents() const
    {
        std::string events = "\nevent log since the start:\n";
        std::istringstream lines(m_log ? m_log->Text() : "");
        for (std::string line; std::getline(lines, line);) {
            for (const char* subject : {"Alarm", "Pilot Engaged", "Pilot Disengaged", "Demand Adjust"}) {
                if (line.find(subject) != std::string::npos) {
                    events += line + "\n";
                    break;
                }
            }
        }
        return events;
    }

    // Sends the requests one after another and counts those answered, up to
    // the first that is not (its number in `firstUnanswered`): a timed-out
    // request takes 5 s, the rest would take hours.
    static int AnsweredInARow(int count, const std::function<std::string(int)>& query, int& firstUnanswered)
    {
        for (int i = 1; i <= count; ++i) {
            const std::string reply = HttpClient::Get(query(i));
            if (reply.rfind("<", 0) == 0 || reply.rfind("HTTP/", 0) == 0) {
                firstUnanswered = i;
                return i - 1;
            }
        }
        firstUnanswered = 0;
        return count;
    }
    // A stop right after an alarm request (a raise, an acknowledge) also waits
    // for the alarm contact's repeat to the boards, about a second, whatever
    // the standard streams do: a test of how long they hold up the stop
    // leaves that out. True once the board has heard the contact switched
    // since `since` (NowNs) and then nothing of it for 300 ms.
    bool WaitOutTheAlarmContactRepeat(int64_t since)
    {
        return WaitFor(
            [&] {
                const int64_t last = m_state->lastContactNs;
                return last > since && NowNs() - last > 300000000LL;
            },
            10s);
    }
    // SIGINT to the service: its exit status within `limit` (-1 after it had
    // to be killed), and how long the stop took in ms.
    std::pair<int, long long> InterruptAndWait(std::chrono::seconds limit)
    {
        const auto signalled = std::chrono::steady_clock::now();
        kill(m_service, SIGINT);
        const int status = WaitForExit(m_service, limit);
        m_service = -1;
        return {status, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                              signalled)
                            .count()};
    }

    void TearDown() override
    {
        for (pid_t pid : {m_second, m_service}) {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        ClosedLoopTestBase::TearDown();
    }

    std::string m_home;
    // The event log from the start of the service started last.
    std::optional<EventLogWatch> m_log;
    pid_t m_service = -1;
    pid_t m_second = -1;
};

TEST_F(ServiceClosedLoop, WebClientSteersTheBoatAndASecondInstanceLeavesItAlone)
{
    const std::string output = m_home + "/service.out";
    WebCrew crew;
    ASSERT_NO_FATAL_FAILURE(StartAndEngageForTurn(output, crew));

    const TurnResult turn = m_rig.TurnBy(crew, [&crew](int degrees) { EXPECT_TRUE(crew.AdjustDemand(degrees)); });
    ASSERT_TRUE(turn.reached) << "heading " << m_state->heading << " demand " << turn.target << " alarms "
                              << crew.Alarms() << PilotEvents();
    // Sampled every 50 ms or so through the 30 s after the arrival.
    EXPECT_GT(turn.samples, 300);
    EXPECT_LT(turn.overshoot, 8.0);
    EXPECT_LT(turn.meanError, 1.5);
    ASSERT_TRUE(PeerSeesEngaged()) << crew.Alarms();

    // A second instance while engaged: refused at its first step, exit 0, and
    // not one drive command of its own ("not engaged") reaches the drive unit.
    const int64_t disengagedBefore = m_state->disengagedCommands;
    const std::string secondOutput = m_home + "/second.out";
    m_second = StartService(secondOutput);
    ASSERT_GT(m_second, 0);
    EXPECT_EQ(WaitForExit(m_second, 20s), 0) << ReadFile(secondOutput);
    m_second = -1;
    // What the second sent before it ended has reached the drive unit once
    // the first's commands sent since have.
    const int64_t commandsAtExit = m_state->commands;
    EXPECT_TRUE(WaitFor([&] { return m_state->commands > commandsAtExit + 20; }, 5s));
    // Its output is whole: it has ended.
    const std::string second = ReadFile(secondOutput);
    EXPECT_NE(second.find("Error: Unable to bind web socket: Address already in use"), std::string::npos) << second;
    EXPECT_NE(second.find("Error: Autopilot already running - terminating"), std::string::npos) << second;
    EXPECT_EQ(second.find("Startup Completed"), std::string::npos) << second;
    EXPECT_EQ(m_state->disengagedCommands, disengagedBefore);
    EXPECT_TRUE(PeerSeesEngaged());

    // Disengaged over HTTP: the drive commands say so.
    EXPECT_TRUE(crew.Engage(false));
    EXPECT_TRUE(WaitFor([&] { return m_state->lastEngaged == 0; }, 2s));
    const int64_t disengaged = m_state->disengagedCommands;
    EXPECT_TRUE(WaitFor([&] { return m_state->disengagedCommands > disengaged + 5; }, 2s));
    EXPECT_EQ(m_state->lastDrive, 0);

    kill(m_service, SIGINT);
    EXPECT_EQ(WaitForExit(m_service, 30s), 0) << ReadFile(output);
    m_service = -1;
}

// The crew engages before the first heading is in (the web port answers
// before the compass is heard), having acknowledged the heading's alarm while
// the pilot was off. Once the heading comes the pilot is shown not steering:
// the alarm stays raised, severe and unacknowledged, a change of demand is
// refused with a line, and the drive unit gets no drive; the acknowledgement
// disengages, and engaged again the pilot steers.
TEST_F(ServiceClosedLoop, EngagedBeforeTheFirstHeadingIsShownNotSteeringUntilEngagedAgain)
{
    m_state->stopHeading = true;
    const std::string output = m_home + "/service.out";
    ASSERT_NO_FATAL_FAILURE(StartUntilHeard(output, "", false));
    WebCrew crew;
    ASSERT_TRUE(WaitFor([&] { return crew.AlarmActive(eErrorHeadingMissing); }, 5s)) << crew.Alarms();
    EXPECT_TRUE(crew.Acknowledge());
    const int64_t lastDriveBefore = m_state->lastNonZeroDriveNs;
    EXPECT_TRUE(crew.Engage());
    ASSERT_TRUE(WaitFor([&] { return PeerSeesEngaged(); }, 2s)) << crew.Alarms() << PilotEvents();

    std::this_thread::sleep_for(500ms);
    m_state->stopHeading = false;
    ASSERT_TRUE(WaitFor([] { return PilotHeadingIn(); }, 5s)) << PilotEvents();
    EXPECT_TRUE(crew.AdjustDemand(90));
    // Looked at for 5 s: at every look the heading's alarm is severe and not
    // acknowledged, and the pilot still engaged.
    int looks = 0;
    int shown = 0;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        ++looks;
        if (SevereUnacknowledgedCodes(crew.Alarms()).count(eErrorHeadingMissing) != 0 && PeerSeesEngaged()) {
            ++shown;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(shown, looks) << crew.Alarms() << PilotEvents();
    EXPECT_EQ(m_state->lastNonZeroDriveNs, lastDriveBefore) << "the pilot drove with no demand";
    EXPECT_TRUE(m_log->WaitFor("Demand Adjust (90) refused: no demand captured")) << PilotEvents();

    EXPECT_TRUE(crew.Acknowledge());
    EXPECT_TRUE(WaitFor([&] { return m_state->lastEngaged == 0; }, 2s)) << crew.Alarms() << PilotEvents();
    ASSERT_EQ(m_rig.SetDriveGoing(crew, [&] { EXPECT_TRUE(crew.AdjustDemand(90)); }, 5s), "") << PilotEvents();

    kill(m_service, SIGINT);
    EXPECT_EQ(WaitForExit(m_service, 30s), 0) << ReadFile(output);
    m_service = -1;
}

// An orderly stop while engaged and steering leaves the drive unit at rest:
// the last drive command it hears is 0, not engaged, whether a stop signal
// (SIGTERM, SIGHUP; SIGINT takes the same path) or the web's factory reset
// ended the service. The pilot state itself is not changed by the stop.
TEST_F(ServiceClosedLoop, OrderlyStopWhileEngagedLeavesTheDriveUnitAtRest)
{
    enum class Stop { Terminate, HangUp, FactoryReset };
    for (const Stop stop : {Stop::Terminate, Stop::HangUp, Stop::FactoryReset}) {
        SCOPED_TRACE(static_cast<int>(stop));
        const std::string output = m_home + "/service.out";
        WebCrew crew;
        ASSERT_NO_FATAL_FAILURE(StartAndEngageForTurn(output, crew));
        // A turn under way: the drive is working.
        ASSERT_EQ(m_rig.SetDriveGoing(crew, [&] { EXPECT_TRUE(crew.AdjustDemand(90)); }, 5s), "") << PilotEvents();

        if (stop == Stop::FactoryReset) {
            // The factory file is a backup of these very settings.
            ASSERT_EQ(HttpClient::Get("dbbackup=1&name=factory"), "Configuration Backed-up Successfully");
            const std::string archive = m_home + "/autopilot/config/archive/";
            for (const auto& entry : std::filesystem::directory_iterator(archive)) {
                if (entry.path().filename().string().rfind("factory_", 0) == 0) {
                    std::filesystem::rename(entry.path(), archive + "config.default");
                }
            }
            EXPECT_EQ(HttpClient::Get("dbreset=1"), "Reset request received. Processor will restart\n");
        } else {
            kill(m_service, stop == Stop::Terminate ? SIGTERM : SIGHUP);
        }
        EXPECT_EQ(WaitForExit(m_service, 30s), 0) << ReadFile(output);
        m_service = -1;
        // The last packet may still be on its way to the peer.
        EXPECT_TRUE(WaitFor([&] { return m_state->lastEngaged == 0; }, 2s));
        EXPECT_EQ(m_state->lastDrive, 0);
        EXPECT_EQ(m_state->lastEngaged, 0);
    }
}

// Standard output a pipe that is held open and never read, as a paused
// terminal or a stalled log collector: the web port goes on answering, and a
// stop while engaged ends within 2 s with drive 0, not engaged, as the last
// drive command.
TEST_F(ServiceClosedLoop, StandardOutputNobodyReadsHoldsUpNeitherTheWebPortNorTheStop)
{
    constexpr int cRequests = 10000;
    const std::string fifo = m_home + "/stdout.fifo";
    const int held = HeldFifo(fifo);
    ASSERT_GE(held, 0);
    const std::string errors = m_home + "/service.err";
    ASSERT_NO_FATAL_FAILURE(StartUntilHeard(fifo, errors));

    // Every acknowledge logs a line: standard output is full long before the end.
    int firstUnanswered = 0;
    const int answered = AnsweredInARow(cRequests, [](int) { return "alarms=ack"; }, firstUnanswered);
    EXPECT_EQ(answered, cRequests) << "first unanswered: " << firstUnanswered;
    EXPECT_EQ(HttpClient::Get("version=1"), "Version 1.12.9");

    WebCrew crew;
    ASSERT_TRUE(m_rig.EngageForTurn(crew)) << crew.Alarms() << PilotEvents();
    const int64_t beforeAcknowledging = NowNs();
    ASSERT_EQ(m_rig.SetDriveGoing(crew, [&] { EXPECT_TRUE(crew.AdjustDemand(90)); }, 5s), "") << PilotEvents();

    // The crew acknowledged before engaging.
    ASSERT_TRUE(WaitOutTheAlarmContactRepeat(beforeAcknowledging));
    const auto [status, stopMs] = InterruptAndWait(2s);
    close(held);
    EXPECT_EQ(status, 0) << "stop took " << stopMs << " ms\n" << ReadFile(errors);
    std::printf("standard output never read: %d of %d requests answered; stop in %lld ms\n", answered, cRequests,
                stopMs);
    // The last packet may still be on its way to the peer.
    EXPECT_TRUE(WaitFor([&] { return m_state->lastEngaged == 0; }, 2s));
    EXPECT_EQ(m_state->lastDrive, 0);
    EXPECT_EQ(m_state->lastEngaged, 0);
}

// Standard error a 4 KiB pipe that is held open, never read and already full
// when the service starts, and an event-log folder the service's user cannot
// write: the report that the file cannot be opened, made by whichever thread
// logs first, finds standard error taking nothing. The service starts all
// the same, the web port goes on answering requests that log, and a stop
// ends within 2 s with status 0.
TEST_F(ServiceClosedLoop, StandardErrorNobodyReadsHoldsUpNeitherTheWebPortNorTheStop)
{
    constexpr int cRequests = 3000;
    const std::string logs = m_home + "/autopilot/logs";
    std::error_code ignored;
    std::filesystem::remove_all(logs, ignored);
    ASSERT_TRUE(std::filesystem::create_directories(logs));
    if (geteuid() == 0) {
        ASSERT_EQ(lchown(logs.c_str(), ServiceProcess::cServiceUser, ServiceProcess::cServiceUser), 0);
    }
    // Not writable by its owner: "eventlogs" cannot be made in it.
    ASSERT_EQ(chmod(logs.c_str(), 0555), 0);
    const std::string fifo = m_home + "/stderr.fifo";
    const int held = HeldFifo(fifo);
    ASSERT_GE(held, 0);
    ASSERT_GE(fcntl(held, F_SETPIPE_SZ, 4096), 0);
    ASSERT_TRUE(FillFifo(fifo));
    const std::string output = m_home + "/service.out";
    ASSERT_NO_FATAL_FAILURE(StartUntilHeard(output, fifo));

    // Each raises or acknowledges the test alarm, and logs.
    int firstUnanswered = 0;
    const int64_t beforeRequests = NowNs();
    const int answered = AnsweredInARow(
        cRequests, [](int i) { return i % 2 == 1 ? "alarmtest=1" : "alarms=ack"; }, firstUnanswered);
    EXPECT_EQ(answered, cRequests) << "first unanswered: " << firstUnanswered;
    EXPECT_EQ(HttpClient::Get("version=1"), "Version 1.12.9");

    ASSERT_TRUE(WaitOutTheAlarmContactRepeat(beforeRequests));
    const auto [status, stopMs] = InterruptAndWait(2s);
    close(held);
    EXPECT_EQ(status, 0) << "stop took " << stopMs << " ms\n" << ReadFile(output);
    std::printf("standard error never read: %d of %d requests answered; stop in %lld ms\n", answered, cRequests,
                stopMs);
}

}  // namespace
