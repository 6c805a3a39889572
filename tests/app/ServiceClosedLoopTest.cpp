// ctest-resource-lock: service
// The service binary as a process steering the simulated boat, commanded over
// HTTP from its own network namespace as the web client does; the peer acts
// as drive unit, heading source, board and display in a second namespace.
// A second instance started while the first is engaged must leave the boat
// alone.
#include "support/ClosedLoopPeer.h"
#include "support/HttpClient.h"
#include "support/ServiceProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace ClosedLoopPeer;

using ServiceProcess::ReadFile;
using ServiceProcess::WaitForExit;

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
        ASSERT_TRUE(m_rig.EngageForTurn(crew)) << crew.Alarms();
    }
    void StartUntilHeard(const std::string& output, const std::string& errorOutput = "")
    {
        m_service = StartService(output, errorOutput);
        ASSERT_GT(m_service, 0);
        const std::string shown = errorOutput.empty() ? output : errorOutput;
        ASSERT_TRUE(WaitFor([&] { return m_state->commands > 10; }, 20s)) << ReadFile(shown);
        std::this_thread::sleep_for(1500ms);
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
                              << crew.Alarms();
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
    std::this_thread::sleep_for(200ms);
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
        EXPECT_TRUE(crew.AdjustDemand(90));
        ASSERT_TRUE(WaitFor([&] { return m_state->lastEngaged == 1 && m_state->lastDrive != 0; }, 5s));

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
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(lchown(fifo.c_str(), ServiceProcess::cServiceUser, ServiceProcess::cServiceUser), 0);
    }
    // Held open for reading so the service can open it; never read.
    const int held = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string errors = m_home + "/service.err";
    ASSERT_NO_FATAL_FAILURE(StartUntilHeard(fifo, errors));

    // Every acknowledge logs a line: standard output is full long before the end.
    int answered = 0;
    int firstUnanswered = 0;
    for (int i = 1; i <= cRequests; ++i) {
        if (HttpClient::Get("alarms=ack").empty()) {
            ++answered;
        } else if (firstUnanswered == 0) {
            firstUnanswered = i;
            // One timed-out request takes 5 s: the rest would take hours.
            break;
        }
    }
    EXPECT_EQ(answered, cRequests) << "first unanswered: " << firstUnanswered;
    EXPECT_EQ(HttpClient::Get("version=1"), "Version 1.12.9");

    WebCrew crew;
    ASSERT_TRUE(m_rig.EngageForTurn(crew)) << crew.Alarms();
    EXPECT_TRUE(crew.AdjustDemand(90));
    ASSERT_TRUE(WaitFor([&] { return m_state->lastEngaged == 1 && m_state->lastDrive != 0; }, 5s));

    const auto signalled = std::chrono::steady_clock::now();
    kill(m_service, SIGINT);
    const int status = WaitForExit(m_service, 2s);
    const auto stopMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled).count();
    m_service = -1;
    close(held);
    EXPECT_EQ(status, 0) << "stop took " << stopMs << " ms\n" << ReadFile(errors);
    std::printf("standard output never read: %d of %d requests answered; stop in %lld ms\n", answered, cRequests,
                static_cast<long long>(stopMs));
    // The last packet may still be on its way to the peer.
    EXPECT_TRUE(WaitFor([&] { return m_state->lastEngaged == 0; }, 2s));
    EXPECT_EQ(m_state->lastDrive, 0);
    EXPECT_EQ(m_state->lastEngaged, 0);
}

}  // namespace
