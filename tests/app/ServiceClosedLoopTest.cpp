// ctest-resource-lock: service
// The service binary as a process steering the simulated boat, commanded over
// HTTP from its own network namespace as the web client does; the peer acts
// as drive unit, heading source, board and display in a second namespace.
// A second instance started while the first is engaged must leave the boat
// alone.
#include "support/ClosedLoopPeer.h"
#include "support/HttpClient.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace ClosedLoopPeer;

constexpr uid_t cServiceUser = 1000;

// Starts the service with the pilot's end of the pair as its internal
// interface, its output to `outputPath` (standard error too, unless
// `errorPath` names a file of its own). As root it runs as user 1000 from the
// start, as the service runs on the unit. -1 when it cannot be started.
pid_t StartService(const std::string& outputPath, const std::string& errorPath = "")
{
    std::vector<std::string> argv;
    if (geteuid() == 0) {
        argv = {"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups", "--"};
    }
    argv.push_back(OVPILOT_SERVICE_BINARY);
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(&arg[0]);
    }
    args.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (std::string(*entry).rfind("OVPILOT_INTERNAL_INTERFACE=", 0) != 0) {
            environment.push_back(*entry);
        }
    }
    environment.push_back(std::string("OVPILOT_INTERNAL_INTERFACE=") + cPilotEnd);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(&entry[0]);
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (errorPath.empty()) {
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// The exit status, or -1 when the process did not exit normally within the
// limit (it is then killed).
int WaitForExit(pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (done < 0 && errno != EINTR) {
            return -1;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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
        // The service's user must reach the test's HOME and own what is in it.
        if (geteuid() == 0) {
            chmod(std::filesystem::path(m_home).parent_path().c_str(), 0755);
            for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home)) {
                ASSERT_EQ(lchown(entry.path().c_str(), cServiceUser, cServiceUser), 0) << entry.path();
            }
            ASSERT_EQ(lchown(m_home.c_str(), cServiceUser, cServiceUser), 0);
        }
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
        ASSERT_EQ(lchown(fifo.c_str(), cServiceUser, cServiceUser), 0);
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
