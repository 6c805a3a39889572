#include "boards/NetworkUtils.h"

#include "support/RecordingCommandRunner.h"
#include "support/TestHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The reboot a second later, in a process apart from the service.
const std::vector<std::string> cReboot{"sh", "-c", "(sleep 1; sudo reboot -f) &"};

const std::string cHead =
    "#Interface file written by OVPilot (Do Not Edit)\n"
    "\n"
    "# The loopback network interface\n"
    "auto lo\n"
    "iface lo inet loopback\n"
    "\n"
    "#The Primary network interface\n"
    "auto enp2s0\n"
    "iface enp2s0 inet static\n"
    "\taddress 172.16.31.1\n"
    "\tnetmask 255.255.0.0\n"
    "\tpost-up ip route add 225.0.0.0/16 via 172.16.31.1\n";

const std::string cOldFile = "old interfaces\n";

std::string Directory()
{
    return TestRoot() + "/etc/network";
}
std::string FilePath()
{
    return Directory() + "/interfaces";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : "<missing>";
}

std::vector<std::string> DirectoryEntries()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Directory())) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// The unit's baseboard names enp2s0 as its internal interface; a development
// override to lo must not reach the file.
class NetworkSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path boardName = TestRoot() + "/sys/devices/virtual/dmi/id/board_name";
        fs::create_directories(boardName.parent_path());
        std::ofstream(boardName) << "NUC5CPYB\n";
        NetworkUtils::SetInternalInterfaceOverride("lo");
        fs::remove_all(Directory());
        fs::create_directories(Directory());
        std::ofstream(FilePath()) << cOldFile;
    }
    void TearDown() override
    {
        NetworkUtils::SetInternalInterfaceOverride("");
        // A scheduled reboot must reach this recorder, never the real runner.
        if (m_expectReboot) {
            m_commands.WaitForCommands(1);
        }
    }

    // Calls SetNetworkInterfaces; returns its result and the log lines it wrote.
    bool Set(bool dhcp, const std::string& address, const std::string& netmask, const std::string& gateway,
             std::string& log)
    {
        CaptureStdout();
        const bool result = NetworkUtils::SetNetworkInterfaces(dhcp, address, netmask, gateway);
        log = GetCapturedStdout();
        m_expectReboot = m_expectReboot || result;
        return result;
    }

    RecordingCommandRunner m_commands;
    bool m_expectReboot = false;
};

}  // namespace

TEST_F(NetworkSettings, WritesTheWholeFileThenStartsTheDelayedRebootBeforeReturning)
{
    struct Case {
        const char* name;
        bool dhcp;
        const char *address, *netmask, *gateway;
        std::string external;
        const char* logLine;
    };
    const Case cases[] = {
        // In the DHCP form the client's texts are not written at all.
        {"dhcp", true, "1.2.3.4\n\tpost-up x", "junk", "junk",
         "\n"
         "allow-hotplug eth0\n"
         "auto eth0\n"
         "iface eth0 inet dhcp\n"
         "\n"
         "auto eth0:1\n"
         "iface eth0:1 inet static\n"
         "\taddress 192.168.1.229\n"
         "\tnetmask 255.255.255.0\n",
         "Written DHCP configuration for external interface"},
        {"static defaults", false, "", "", "",
         "auto eth0\n"
         "iface eth0 inet static\n"
         "\taddress 192.168.1.229\n"
         "\tnetmask 255.255.255.0\n",
         "Written static configuration for external interfacewith address "},
        {"static", false, "10.0.0.20", "255.255.254.0", "10.0.0.1",
         "auto eth0\n"
         "iface eth0 inet static\n"
         "\taddress 10.0.0.20\n"
         "\tnetmask 255.255.254.0\n"
         "\tgateway 10.0.0.1\n",
         "Written static configuration for external interfacewith address 10.0.0.20"},
    };
    size_t reboots = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        ASSERT_TRUE(Set(c.dhcp, c.address, c.netmask, c.gateway, log));
        // Already started: a service that stops now does not lose it.
        const auto commands = m_commands.Commands();
        ASSERT_EQ(commands.size(), ++reboots);
        EXPECT_EQ(commands.back(), cReboot);
        EXPECT_EQ(ReadFile(FilePath()), cHead + c.external);
        struct stat info {};
        ASSERT_EQ(stat(FilePath().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u);
        EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"interfaces"}) << "no temporary file left";
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_NE(log.find("Restarting Pilot to update interfaces"), std::string::npos) << log;
        EXPECT_EQ(log.find("post-up x"), std::string::npos) << log;
    }
}

TEST_F(NetworkSettings, RefusesAnythingButStrictDottedQuadsAndKeepsTheOldFile)
{
    const struct {
        const char* name;
        std::string address, netmask, gateway;
    } cases[] = {
        {"line break", "1.2.3.4\n\tpost-up touch /tmp/owned", "", ""},
        {"trailing space", "1.2.3.4 ", "", ""},
        {"leading space", " 1.2.3.4", "", ""},
        {"above 255", "256.1.1.1", "", ""},
        {"three numbers", "1.2.3", "", ""},
        {"five numbers", "1.2.3.4.5", "", ""},
        {"empty number", "1..3.4", "", ""},
        {"trailing dot", "1.2.3.4.", "", ""},
        {"sign", "+1.2.3.4", "", ""},
        {"leading zero", "01.2.3.4", "", ""},
        {"four digits", "1.2.3.0004", "", ""},
        {"hex", "0x1.2.3.4", "", ""},
        {"nul inside", std::string("1.2.3.4\0x", 9), "", ""},
        {"non-contiguous mask", "", "255.0.255.0", ""},
        {"mask with a hole at the end", "", "255.255.255.253", ""},
        {"mask not a quad", "", "24", ""},
        {"carriage return in gateway", "", "", "1.2.3.1\r"},
        {"gateway with a directive", "", "", "1.2.3.1\n\tup reboot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        EXPECT_FALSE(Set(false, c.address, c.netmask, c.gateway, log));
        EXPECT_EQ(ReadFile(FilePath()), cOldFile);
        EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"interfaces"});
        EXPECT_NE(log.find(" Error: Network settings refused"), std::string::npos) << log;
        EXPECT_EQ(log.find("Restarting Pilot"), std::string::npos) << log;
        EXPECT_EQ(log.find("post-up"), std::string::npos) << "the refused text is not echoed: " << log;
    }
    EXPECT_TRUE(m_commands.Commands().empty());
}

TEST_F(NetworkSettings, RefusesSettingsThatWouldLeaveTheUnitUnreachable)
{
    const struct {
        const char* name;
        const char *address, *netmask, *gateway;
        const char* reason;
    } cases[] = {
        {"no network at all", "0.0.0.0", "0.0.0.0", "", "the netmask"},
        {"zero mask", "10.0.0.2", "0.0.0.0", "", "the netmask"},
        {"non-contiguous mask", "10.0.0.2", "255.255.0.255", "", "the netmask"},
        {"this network", "0.1.2.3", "255.255.255.0", "", "not a unicast host address"},
        {"limited broadcast", "255.255.255.255", "255.255.255.0", "", "not a unicast host address"},
        {"loopback", "127.0.0.1", "255.0.0.0", "", "not a unicast host address"},
        {"multicast", "224.0.0.1", "255.255.255.0", "", "not a unicast host address"},
        {"reserved", "240.0.0.1", "255.255.255.0", "", "not a unicast host address"},
        {"network address", "10.0.0.0", "255.255.255.0", "", "network or broadcast address"},
        {"broadcast address", "10.0.0.255", "255.255.255.0", "", "network or broadcast address"},
        {"single-host mask", "10.0.0.2", "255.255.255.255", "", "network or broadcast address"},
        {"point-to-point mask, lower", "10.0.0.2", "255.255.255.254", "", "network or broadcast address"},
        {"the internal network itself", "172.16.31.1", "255.255.0.0", "", "overlaps the internal network"},
        {"inside the internal network", "172.16.40.5", "255.255.255.0", "", "overlaps the internal network"},
        {"a subnet holding it", "172.20.0.5", "255.240.0.0", "", "overlaps the internal network"},
        {"default address, mask holding it", "", "128.0.0.0", "", "overlaps the internal network"},
        {"gateway outside the subnet", "10.0.0.2", "255.255.255.0", "10.0.1.1", "the gateway"},
        {"gateway is the address", "10.0.0.2", "255.255.255.0", "10.0.0.2", "the gateway"},
        {"gateway is the network address", "10.0.0.2", "255.255.255.0", "10.0.0.0", "the gateway"},
        {"gateway is the broadcast address", "10.0.0.2", "255.255.255.0", "10.0.0.255", "the gateway"},
        {"gateway is loopback", "1.2.3.4", "128.0.0.0", "127.0.0.1", "the gateway"},
        {"gateway outside the default subnet", "", "", "10.0.0.1", "the gateway"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        EXPECT_FALSE(Set(false, c.address, c.netmask, c.gateway, log));
        EXPECT_EQ(ReadFile(FilePath()), cOldFile);
        EXPECT_NE(log.find(" Error: Network settings refused: "), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_EQ(log.find("Restarting Pilot"), std::string::npos) << log;
    }
    EXPECT_TRUE(m_commands.Commands().empty());

    // The edges that are still good settings.
    const struct {
        const char *address, *netmask, *gateway;
    } good[] = {
        {"10.0.0.1", "255.255.255.252", "10.0.0.2"},
        {"172.17.0.5", "255.255.0.0", "172.17.255.254"},
        {"172.15.255.1", "255.255.255.0", ""},
        {"223.255.255.1", "255.255.255.0", "223.255.255.254"},
        {"1.0.0.1", "255.0.0.0", ""},
        {"", "", "192.168.1.1"},
    };
    for (const auto& g : good) {
        SCOPED_TRACE(g.address);
        std::string log;
        EXPECT_TRUE(Set(false, g.address, g.netmask, g.gateway, log)) << log;
    }
}

// The real command runner, with a PATH of its own in which "sudo" only
// records what it was asked: the reboot survives a service that ends at once.
TEST(NetworkSettingsReboot, RunsOnAfterTheServiceHasEnded)
{
    const fs::path bin = TestRoot() + "/reboot-bin";
    const fs::path marker = TestRoot() + "/rebooted";
    fs::create_directories(bin);
    fs::remove(marker);
    for (const char* program : {"sh", "sleep"}) {
        for (const char* directory : {"/usr/bin/", "/bin/"}) {
            const fs::path real = std::string(directory) + program;
            if (fs::exists(real) && !fs::exists(bin / program)) {
                fs::create_symlink(real, bin / program);
            }
        }
        ASSERT_TRUE(fs::exists(bin / program)) << program;
    }
    std::ofstream(bin / "sudo") << "#!/bin/sh\necho \"$@\" > '" << marker.string() << "'\n";
    fs::permissions(bin / "sudo", fs::perms::owner_all);
    const fs::path board = TestRoot() + "/sys/devices/virtual/dmi/id/board_name";
    fs::create_directories(board.parent_path());
    std::ofstream(board) << "NUC5CPYB\n";
    fs::remove_all(Directory());
    fs::create_directories(Directory());

    const auto start = std::chrono::steady_clock::now();
    const pid_t service = fork();
    ASSERT_GE(service, 0);
    if (service == 0) {
        // The service: changes the settings and ends straight away, as a
        // clock change right after would make it.
        setenv("PATH", bin.c_str(), 1);
        _exit(NetworkUtils::SetNetworkInterfaces(true, "", "", "") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(service, &status, 0), service);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms) << "the service did not wait for the reboot";
    EXPECT_FALSE(fs::exists(marker)) << "a second first, for the reply to leave";
    // The command's shell makes the file before it writes the line.
    const auto deadline = start + 20s;
    while (ReadFile(marker.string()) != "reboot -f\n" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(ReadFile(marker.string()), "reboot -f\n");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

TEST_F(NetworkSettings, UnusableDirectoryIsReportedAndNothingIsRun)
{
    const struct {
        const char* name;
        void (*prepare)();
    } cases[] = {
        {"missing directory", [] { fs::remove_all(Directory()); }},
        {"directory is a file",
         [] {
             fs::remove_all(Directory());
             std::ofstream(Directory()) << "x";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        std::string log;
        EXPECT_FALSE(Set(true, "", "", "", log));
        EXPECT_NE(log.find(" Error: Failed to open interfaces file to write"), std::string::npos) << log;
        EXPECT_EQ(log.find("Restarting Pilot"), std::string::npos) << log;
    }
    if (geteuid() != 0) {
        // Root writes into a read-only directory anyway.
        fs::remove_all(Directory());
        fs::create_directories(Directory());
        chmod(Directory().c_str(), 0555);
        std::string log;
        EXPECT_FALSE(Set(true, "", "", "", log));
        EXPECT_NE(log.find(" Error: Failed to open interfaces file to write"), std::string::npos) << log;
        chmod(Directory().c_str(), 0755);
    }
    EXPECT_TRUE(m_commands.Commands().empty());
}

TEST_F(NetworkSettings, FailedWriteOrRenameKeepsTheOldFileAndLeavesNoTemporary)
{
    // A file-size limit makes the write fail part way (EFBIG instead of SIGXFSZ).
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string log;
    const bool written = Set(true, "", "", "", log);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(written);
    EXPECT_NE(log.find(" Error: Failed to write interfaces file"), std::string::npos) << log;
    EXPECT_EQ(ReadFile(FilePath()), cOldFile);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"interfaces"});

    // The target is a directory: the rename fails.
    fs::remove(FilePath());
    fs::create_directories(FilePath() + "/inside");
    EXPECT_FALSE(Set(true, "", "", "", log));
    EXPECT_NE(log.find(" Error: Failed to write interfaces file"), std::string::npos) << log;
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"interfaces"});
    EXPECT_TRUE(fs::is_directory(FilePath() + "/inside"));
    EXPECT_TRUE(m_commands.Commands().empty());
}
