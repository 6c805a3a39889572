// ctest-labels: concurrency
// ctest-resource-lock: service
#include "app/OVPilot.h"
#include "support/LoopbackInternalNetwork.h"

#include "config/ConfigManagerImplementation.h"
#include "core/DampingManagerImplementation.h"
#include "core/DataItem.h"
#include "core/DataStoreImplementation.h"
#include "core/EventLogger.h"
#include "core/ProcessPrivileges.h"
#include "core/TimeUtility.h"
#include "core/Version.h"
#include "nmea2000/NMEA2000_Impl.h"
#include "support/CapturedLog.h"
#include "support/DecodedPacket.h"
#include "support/FakeCanBoard.h"
#include "support/FakeClock.h"
#include "support/HttpClient.h"
#include "support/MulticastTestSockets.h"
#include "support/RecordingCommandRunner.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <map>
#include <regex>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using testing::internal::CaptureStdout;

// A step's capture ends once every line logged in it is on standard output.
std::string GetCapturedStdout()
{
    return CapturedStdoutWritten();
}

TEST(OVPilotVersion, ConstantsAndReleaseDateOfTheBuild)
{
    EXPECT_STREQ(VERSION, "1.12.9");
    EXPECT_STREQ(PRODUCT_CODE, "OVAP1");
    EXPECT_STREQ(PRODUCT, "Orvane Autopilot");

    const std::regex format(
        R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat), ([1-9]|[12][0-9]|3[01]) )"
        R"((January|February|March|April|May|June|July|August|September|October|November|December) ([0-9]{4}))");
    std::cmatch match;
    ASSERT_TRUE(std::regex_match(RELEASE_DATE, match, format)) << RELEASE_DATE;

    // The weekday belongs to that date.
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    struct tm date {};
    date.tm_mday = std::stoi(match[2]);
    date.tm_year = std::stoi(match[4]) - 1900;
    while (match[3] != months[date.tm_mon]) {
        ++date.tm_mon;
    }
    date.tm_hour = 12;
    const time_t noon = timegm(&date);
    struct tm check {};
    gmtime_r(&noon, &check);
    static const char* const weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    EXPECT_EQ(match[1].str(), std::string(weekdays[check.tm_wday])) << RELEASE_DATE;
}

struct AbortCalled {};

// Records every user and group call; Abort throws so nothing after it can run.
class FakePrivileges final : public ProcessPrivileges {
public:
    FakePrivileges() { ProcessPrivileges::Set(this); }
    ~FakePrivileges() override { ProcessPrivileges::Set(nullptr); }

    uid_t uid = 0;
    bool hasAccount = true;
    std::vector<gid_t> accountGroups{1000, 27, 44};
    int setGroupsResult = 0;
    int setRegidResult = 0;
    int setReuidResult = 0;
    std::vector<std::string> calls;
    // Runs inside GetUid, in the middle of whatever asked.
    std::function<void()> onGetUid;

    uid_t GetUid() override
    {
        calls.push_back("getuid");
        if (onGetUid) {
            onGetUid();
        }
        return uid;
    }
    bool GetAccount(uid_t id, std::string& name, gid_t& primaryGroup) override
    {
        calls.push_back("getpwuid " + std::to_string(id));
        name = "skipper";
        primaryGroup = 1000;
        return hasAccount;
    }
    int GetGroupList(const char* user, gid_t group, gid_t* groups, int* count) override
    {
        calls.push_back(std::string("getgrouplist ") + user + " " + std::to_string(group) + " room " +
                        std::to_string(*count));
        // As the system does: fill the room, and report the full number with -1
        // when the list does not fit.
        const size_t room = static_cast<size_t>(*count);
        for (size_t i = 0; i < accountGroups.size() && i < room; ++i) {
            groups[i] = accountGroups[i];
        }
        *count = static_cast<int>(accountGroups.size());
        return accountGroups.size() > room ? -1 : *count;
    }
    int SetGroups(size_t count, const gid_t* groups) override
    {
        std::string call = "setgroups";
        for (size_t i = 0; i < count; ++i) {
            call += " " + std::to_string(groups[i]);
        }
        calls.push_back(call);
        return setGroupsResult;
    }
    int SetRegid(gid_t realGroup, gid_t effectiveGroup) override
    {
        calls.push_back("setregid " + std::to_string(realGroup) + " " + std::to_string(effectiveGroup));
        return setRegidResult;
    }
    int SetReuid(uid_t realUser, uid_t effectiveUser) override
    {
        calls.push_back("setreuid " + std::to_string(realUser) + " " + std::to_string(effectiveUser));
        return setReuidResult;
    }
    int ChangeOwner(int fd, uid_t user, gid_t group) override
    {
        std::error_code error;
        const std::filesystem::path path =
            std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        calls.push_back("chown " + path.string() + " " + std::to_string(user) + " " + std::to_string(group));
        return 0;
    }
    void Abort() override
    {
        calls.push_back("abort");
        throw AbortCalled();
    }
};

using Calls = std::vector<std::string>;

// The event log's folders, and the day's file, that root owns go to the
// service's user before the drop; which of the test home's those are depends
// on who runs the test.
Calls LogFolderHandOver()
{
    Calls calls;
    std::string path = TestHome();
    const std::string dayFile = "EventLog_" + TimeUtility::GetFileDateString() + ".log";
    for (const char* name : {"autopilot", "logs", "eventlogs", dayFile.c_str()}) {
        path += std::string("/") + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) == 0 && info.st_uid == 0) {
            calls.push_back("chown " + path + " 1000 1000");
        }
    }
    return calls;
}

Calls FullDrop()
{
    Calls calls = {"getuid", "getpwuid 1000", "getgrouplist skipper 1000 room 65536"};
    for (const std::string& call : LogFolderHandOver()) {
        calls.push_back(call);
    }
    for (const char* call : {"setgroups 1000 27 44", "setregid 1000 1000", "setreuid 1000 1000"}) {
        calls.push_back(call);
    }
    return calls;
}

// The full drop up to its step `step` (1 getuid ... 6 setreuid), hand-over included from step 4 on.
Calls Upto(size_t step, bool aborted)
{
    const Calls full = FullDrop();
    const size_t count = step <= 3 ? step : step + LogFolderHandOver().size();
    Calls calls(full.begin(), full.begin() + count);
    if (aborted) {
        calls.push_back("abort");
    }
    return calls;
}

TEST(OVPilotDropPrivileges, OrderAndFailurePaths)
{
    // The day's file exists before the expected calls are listed, as it does
    // when the service drops (its banner made it).
    EventLogger::LogEvent("Privilege drop cases");
    const struct {
        const char* name;
        uid_t uid;
        bool hasAccount;
        int failingStep;  // 1 setgroups, 2 setregid, 3 setreuid
        Calls calls;
        const char* errorText;
    } cases[] = {
        {"not root", 1000, true, 0, {"getuid"}, nullptr},
        {"not root, no account", 1234, false, 0, {"getuid"}, nullptr},
        {"root", 0, true, 0, FullDrop(), nullptr},
        {"no account 1000", 0, false, 0, Upto(2, true), "Could not find group membership for user, aborting"},
        {"groups refused", 0, true, 1, Upto(4, true), "Unable to set group membership for user, aborting"},
        {"group id refused", 0, true, 2, Upto(5, true), "Unable to drop group root privilege, aborting"},
        {"user id refused", 0, true, 3, Upto(6, true), "Unable to drop user root privilege, aborting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePrivileges fake;
        fake.uid = c.uid;
        fake.hasAccount = c.hasAccount;
        fake.setGroupsResult = c.failingStep == 1 ? -1 : 0;
        fake.setRegidResult = c.failingStep == 2 ? -1 : 0;
        fake.setReuidResult = c.failingStep == 3 ? -1 : 0;

        CaptureStdout();
        bool aborted = false;
        try {
            OVPilot::DropPrivileges();
        } catch (const AbortCalled&) {
            aborted = true;
        }
        const std::string out = GetCapturedStdout();

        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_EQ(aborted, c.errorText != nullptr);
        if (c.errorText) {
            EXPECT_NE(out.find(std::string(" Error: ") + c.errorText + " "), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        }
    }
}

TEST(OVPilotDropPrivileges, GroupListLongerThanTheRoomIsCutToTheLimit)
{
    FakePrivileges fake;
    fake.accountGroups.assign(70000, 5);
    OVPilot::DropPrivileges();
    ASSERT_EQ(fake.calls.size(), FullDrop().size());
    // 65,536 groups handed on whole, not one more.
    const std::string& setGroups = fake.calls[fake.calls.size() - 3];
    EXPECT_EQ(setGroups.size(), std::string("setgroups").size() + 65536 * 2);
}

// The names of this process's threads.
std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) {
        return names;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(tasks);
    return names;
}

// Each text as a whole line of the captured output, each after the one before.
::testing::AssertionResult LinesInOrder(const std::string& out, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& line : lines) {
        const std::string whole = "\n" + line + "\n";
        const size_t found = ("\n" + out).find(whole, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "missing in order: \"" << line << "\" in\n" << out;
        }
        at = found + whole.size() - 1;
    }
    return ::testing::AssertionSuccess();
}

const std::string cStars(48, '*');
// The completion banner, then the maintenance thread's goodbye.
const std::vector<std::string> cStartedThenStopped = {"  ", " " + cStars, " ** Startup Completed OK", " " + cStars, "  ",
                                                      " Shutting down Orvane Pilot"};

// The application object with every component built, in the test's own HOME.
// Not root as far as the pilot can tell, so nothing is dropped; no command
// (clock setting) reaches the machine. The pilot joins the board multicast
// group, so it runs in a private network namespace with lo as its internal
// interface.
class OVPilotShell : public LoopbackInternalNetworkTest {
protected:
    void SetUpOnLoopback() override { m_privileges.uid = 1000; }
    void TearDown() override
    {
        SetPilot(nullptr);
        LoopbackInternalNetworkTest::TearDown();
    }
    FakePrivileges m_privileges;
    RecordingCommandRunner m_commands;
};

TEST_F(OVPilotShell, MaintenanceThreadRunsUntilRunningClearsThenSaysGoodbye)
{
    CaptureStdout();
    OVPilot pilot;
    EXPECT_TRUE(pilot.running);
    EXPECT_TRUE(pilot.StartThread());
    // The thread names itself as it begins.
    long named = 0;
    for (int i = 0; i < 200 && named == 0; ++i) {
        const std::vector<std::string> names = ThreadNames();
        named = std::count(names.begin(), names.end(), "OVP/Maintenance");
        if (named == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(named, 1);

    // As the signal handler does: only the flag.
    pilot.running = false;
    pilot.Join();
    EXPECT_FALSE(pilot.IsJoinable());
    EXPECT_TRUE(LinesInOrder(GetCapturedStdout(), cStartedThenStopped));
}

TEST_F(OVPilotShell, OnlyIntHupAndTermStopThePublishedPilot)
{
    CaptureStdout();
    OVPilot pilot;
    SetPilot(&pilot);
    sig_handler(SIGUSR1);
    sig_handler(SIGPIPE);
    sig_handler(SIGQUIT);
    EXPECT_TRUE(pilot.running);
    // What kill and service managers send stops in order too.
    sig_handler(SIGTERM);
    EXPECT_FALSE(pilot.running);
    // A second stop signal while shutting down changes nothing.
    sig_handler(SIGINT);
    pilot.StopThread();
    EXPECT_FALSE(pilot.running);
    SetPilot(nullptr);
    const std::string out = GetCapturedStdout();
    EXPECT_TRUE(LinesInOrder(out, cStartedThenStopped));
    EXPECT_EQ(out.find("Shutting down"), out.rfind("Shutting down")) << out;
}

// Installs sig_handler for SIGINT as main does, for one test.
class ScopedStopHandler {
public:
    ScopedStopHandler()
    {
        struct sigaction action {};
        action.sa_handler = sig_handler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_previous);
    }
    ~ScopedStopHandler() { sigaction(SIGINT, &m_previous, nullptr); }

private:
    struct sigaction m_previous {};
};

TEST_F(OVPilotShell, StopSignalDuringConstructionStopsThePilotOncePublished)
{
    ScopedStopHandler handler;
    // Delivered in the middle of construction, with the bus already running.
    m_privileges.onGetUid = [] { raise(SIGINT); };

    CaptureStdout();
    auto pilot = std::make_unique<OVPilot>();
    m_privileges.onGetUid = nullptr;
    // Construction went to the end and started the maintenance thread.
    EXPECT_TRUE(pilot->running);
    SetPilot(pilot.get());
    EXPECT_FALSE(pilot->running);
    // As main goes on: wait for the maintenance thread, withdraw, delete.
    pilot->StopThread();
    SetPilot(nullptr);
    pilot.reset();
    EXPECT_TRUE(LinesInOrder(GetCapturedStdout(), cStartedThenStopped));

    // Kept only once: the next pilot is not stopped by the same signal.
    OVPilot next;
    SetPilot(&next);
    EXPECT_TRUE(next.running);
    SetPilot(nullptr);
}

TEST_F(OVPilotShell, StartAndStopRepeatedly)
{
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        CaptureStdout();
        auto pilot = std::make_unique<OVPilot>();
        SetPilot(pilot.get());
        EXPECT_TRUE(pilot->running);
        // Half the cycles stop once the maintenance thread is under way.
        if (cycle % 2 == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const int stopSignals[] = {SIGINT, SIGHUP, SIGTERM};
        sig_handler(stopSignals[cycle % 3]);
        EXPECT_FALSE(pilot->running);
        pilot->StopThread();
        SetPilot(nullptr);
        pilot.reset();
        EXPECT_TRUE(LinesInOrder(GetCapturedStdout(), cStartedThenStopped));
    }
    // Nothing of the clock setting ran on a fresh home with no time offset.
    EXPECT_TRUE(m_commands.Commands().empty());
}

TEST_F(OVPilotShell, StopEndsTheMaintenanceWaitAtOnce)
{
    // Time stands still: the wait for the next pass ends only when it is woken.
    FakeClock clock;
    ScopedFakeClock scopedClock(clock);
    CaptureStdout();
    auto pilot = std::make_unique<OVPilot>();
    ASSERT_TRUE(pilot->running);

    auto stopped = std::async(std::launch::async, [&pilot] { pilot->StopThread(); });
    if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "StopThread waited for the next maintenance pass";
        // Let the wait end so the test can finish.
        clock.Advance(std::chrono::seconds(2));
    }
    stopped.get();
    pilot.reset();
    EXPECT_TRUE(LinesInOrder(GetCapturedStdout(), cStartedThenStopped));
}

TEST_F(OVPilotShell, SecondInstanceStopsBeforeBuildingAnything)
{
    CaptureStdout();
    OVPilot first;
    ASSERT_TRUE(first.running);
    GetCapturedStdout();
    const size_t threadsBefore = ThreadNames().size();

    CaptureStdout();
    {
        OVPilot second;
        EXPECT_FALSE(second.running);
        // Not even the bus: nothing of it can reach the boards or the settings.
        // (A short-lived thread of the first may end meanwhile, never start.)
        EXPECT_LE(ThreadNames().size(), threadsBefore);
    }
    const std::string out = GetCapturedStdout();
    const size_t refused = out.find("Error: Unable to bind web socket: Address already in use\n");
    const size_t terminating = out.find("Error: Autopilot already running - terminating");
    EXPECT_NE(refused, std::string::npos) << out;
    EXPECT_NE(terminating, std::string::npos) << out;
    EXPECT_LT(refused, terminating) << out;
    EXPECT_EQ(out.find("Startup Completed"), std::string::npos) << out;

    // The first keeps its port and answers.
    EXPECT_EQ(HttpClient::Exchange("GET /?version=1 HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-Length: 14\r\nContent-Type: text/html\r\n\r\nVersion 1.12.9");
}

// The Fastnet sender is built with the pilot: it announces the pilot, and the
// maintenance thread runs its housekeeping, whose first pass enables the
// pilot's channels on the displays. The periodic output's data frames come
// in between and are passed over.
TEST_F(OVPilotShell, FastnetAnnounceAtStartThenChannelEnablesFromMaintenance)
{
    constexpr uint8_t cChannelEnableCommand = 0xFC;
    GroupListener board(Multicast::cBoardTrafficPort, htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(board.Ready());
    CaptureStdout();
    auto pilot = std::make_unique<OVPilot>();
    std::vector<std::vector<uint8_t>> frames;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (frames.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        const DecodedPacket packet = DecodedPacket::From(board.Receive());
        if (packet.header.LinkLetter() == 'F' && packet.payload.size() >= 5 &&
            (frames.empty() || static_cast<uint8_t>(packet.payload[3]) == cChannelEnableCommand)) {
            frames.emplace_back(packet.payload.begin(), packet.payload.end());
        }
    }
    pilot->StopThread();
    pilot.reset();
    GetCapturedStdout();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (std::vector<uint8_t>{0xFF, 0x12, 0x02, 0x0A, 0xE3, 0x00, 0x00}));
    // Node 1's last group goes first: five channels.
    EXPECT_EQ(std::vector<uint8_t>(frames[1].begin(), frames[1].begin() + 4),
              (std::vector<uint8_t>{0xFF, 0x01, 0x10, 0xFC}));
}

// The NMEA 2000 side of the whole service, with a pilot interface board of
// the test's own on the internal network: nothing goes out on a silent bus,
// and no rudder frame for a rudder the pilot does not know; once the bus
// speaks the pilot claims, the stack answers a product-information request,
// and what it learned of the bus is in the database once the service has
// stopped.
TEST_F(OVPilotShell, Nmea2000ClaimsWhenTheBusSpeaksSendsNoRudderItLacksAnswersProductInformationSavesDevices)
{
    using namespace std::chrono_literals;
    constexpr uint64_t compassName = 0xA0A0000000000001ULL;
    constexpr uint32_t pilotClaimId = 0x18EEFF0F;
    constexpr uint32_t productInformationId = 0x19F0140F;
    FakeCanBoard board;
    ASSERT_TRUE(board.Ready());
    CaptureStdout();
    auto pilot = std::make_unique<OVPilot>();
    ASSERT_TRUE(pilot->running);

    // No rudder calibration, no feedback and a silent bus: nothing at all.
    constexpr uint32_t rudderId = 0x09F10D0F;
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(board.Frames().empty()) << std::hex << board.Frames().front().id;

    // The compass claims 40; its heading every 100 ms keeps the stack going.
    board.Claim(40, compassName);
    const auto heading = [&board] { board.SendMessage(127250, 40, n2ktest::FromHex("01 10 27 FF 7F FF 7F FC")); };
    const auto headingsUntil = [&](const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done() && std::chrono::steady_clock::now() < end) {
            heading();
            std::this_thread::sleep_for(100ms);
        }
        return done();
    };
    ASSERT_TRUE(headingsUntil([&] { return !board.FramesWithId(pilotClaimId).empty(); }, 5s));
    EXPECT_EQ(board.Frames().front().id, pilotClaimId);
    const FakeCanBoard::Frame claim = board.FramesWithId(pilotClaimId).front();
    EXPECT_EQ(claim.length, 8);
    EXPECT_EQ(claim.high, 0xD204C0FFu);
    EXPECT_EQ(claim.low, 0x00BE78C0u);

    // Past the claim period, an ISO request for product information to 15.
    headingsUntil([] { return false; }, 500ms);
    board.SendMessage(59904, 40, n2ktest::FromHex("14 F0 01"), 6, 15);
    ASSERT_TRUE(headingsUntil([&] { return board.FramesWithId(productInformationId).size() >= 20; }, 5s));
    const auto frames = board.FramesWithId(productInformationId);
    EXPECT_EQ(frames.size(), 20u);
    EXPECT_EQ(FakeCanBoard::ProductTexts(FakeCanBoard::FastPacket(frames)),
              (std::vector<std::string>{"Orvane Autopilot", "1.12.9", "OVAP1"}));
    EXPECT_TRUE(board.FramesWithId(rudderId).empty());

    // The web's device page reads the same binding: the compass, heard
    // within the last 100 ms, with the PGN it sends and no product texts.
    const std::string devicePage = HttpClient::Exchange("GET /?fieldid=candevices HTTP/1.0\r\n\r\n");
    EXPECT_EQ(devicePage.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << devicePage;
    EXPECT_NE(devicePage.find("<tr bgcolor=#e6e6e6><td align=\"left\"></td><td>PGN127250 (Heading)</br></td>"
                              "<td>1</td><td></td><td></td><td>40</td>"),
              std::string::npos)
        << devicePage;

    // Two maintenance passes see the compass; the stop writes what they queued.
    headingsUntil([] { return false; }, 2500ms);
    pilot->running = false;
    pilot->StopThread();
    pilot.reset();
    GetCapturedStdout();

    ConfigManagerImplementation saved(nullptr);
    EXPECT_EQ(saved.GetStringValue("candevices:" + std::to_string(compassName), "Address"), "40");
    EXPECT_EQ(saved.GetStringValue("cansource", "Heading"), std::to_string(compassName));
    EXPECT_EQ(saved.GetStringValue("distribution", "CanReceiveList"), NMEA2000_Impl::cCANRxHeadings);
}

// The policy and priority of every thread of this process, by thread name.
std::multimap<std::string, std::pair<int, int>> ThreadPolicies()
{
    std::multimap<std::string, std::pair<int, int>> policies;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return policies;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const pid_t thread = static_cast<pid_t>(std::stoi(entry->d_name));
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        struct sched_param parameter {};
        const int policy = sched_getscheduler(thread);
        sched_getparam(thread, &parameter);
        policies.emplace(name, std::make_pair(policy & ~SCHED_RESET_ON_FORK, parameter.sched_priority));
    }
    closedir(tasks);
    return policies;
}

TEST_F(OVPilotShell, SteeringThreadsAloneRunInTheRealTimeClass)
{
    {
        // Whether this process may use the class at all.
        struct sched_param parameter {};
        parameter.sched_priority = 10;
        bool permitted = false;
        std::thread([&] { permitted = sched_setscheduler(0, SCHED_FIFO, &parameter) == 0; }).join();
        if (!permitted) {
            GTEST_SKIP() << "this process may not use the real-time class";
        }
    }
    const std::vector<std::string> steering = {"OVPX/MsgQ", "OVPX/Reader", "Autopilot/Calc", "OVPilot/Distrib"};
    CaptureStdout();
    OVPilot pilot;
    std::multimap<std::string, std::pair<int, int>> policies;
    // The output threads share one name (the board output is a steering
    // thread, the NMEA 0183 output is not): count the real-time ones per name.
    const auto realTimeCount = [&](const std::string& name) {
        const auto range = policies.equal_range(name);
        return std::count_if(range.first, range.second,
                             [](const auto& entry) { return entry.second.first == SCHED_FIFO; });
    };
    // Each steering thread takes its class first thing, once it runs.
    for (int attempt = 0; attempt < 200; ++attempt) {
        policies = ThreadPolicies();
        const bool all = std::all_of(steering.begin(), steering.end(),
                                     [&](const std::string& name) { return realTimeCount(name) == 1; });
        if (all) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pilot.running = false;
    pilot.StopThread();
    const std::string out = GetCapturedStdout();

    for (const std::string& name : steering) {
        EXPECT_EQ(realTimeCount(name), 1) << name;
    }
    int normal = 0;
    for (const auto& [name, policy] : policies) {
        if (policy.first == SCHED_FIFO) {
            EXPECT_NE(std::find(steering.begin(), steering.end(), name), steering.end()) << name;
            EXPECT_EQ(policy.second, 10) << name;
        } else {
            EXPECT_EQ(policy.first, SCHED_OTHER) << name;
            ++normal;
        }
    }
    EXPECT_GE(normal, 4) << "the test's own, maintenance, event log, magnetic model and data logger threads";
    EXPECT_EQ(out.find("Real-time scheduling refused"), std::string::npos) << out;
}

TEST(OVPilotDataStore, PagesWithoutBoardAndDeviceRegistries)
{
    // As the application builds it while the boards are not there.
    ConfigManagerImplementation config(nullptr);
    DampingManagerImplementation damping(&config, nullptr);
    DataStoreImplementation store(nullptr, &damping, nullptr, nullptr);
    // A head display that reports its version and board-link counts.
    DataItem display(0x2001, eLinkGeneral, nullptr, eConfigNone);
    display.AddMetaDataElement(static_cast<eFieldId>(0xFF00), "HD 2.1", true);
    display.AddIntegerDataElement(static_cast<eFieldId>(0x5132), 0x0105, true);
    display.AddIntegerDataElement(static_cast<eFieldId>(0x5120), 60, true);
    display.AddIntegerDataElement(static_cast<eFieldId>(0x5100), 3, true);
    store.Update(display);

    // Its row, with no serial or address to show.
    const std::string page = store.GetStatisticsString();
    EXPECT_NE(page.find("<tr><td></td><td></td><td>HD 2.1</td>"), std::string::npos) << page;
}

}  // namespace
