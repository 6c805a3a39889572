#pragma once
// Private network namespaces for tests that open sockets or watch links.
//
// A test (or its fixture's SetUp) calls ENTER_PRIVATE_NETWORK_NAMESPACE() before
// it starts any thread: the process moves into a fresh network namespace with
// only lo, lo is brought up and multicast (224.0.0.0/4) is routed over it. The
// test is skipped when the system does not let the process create a namespace
// (not root, no CAP_SYS_ADMIN, no kernel support), and fails when the process
// still sees a non-loopback interface with an address afterwards: traffic of
// the test must never reach a real network.
//
// `ip` always runs with a fixed argument vector, never through a shell. Inside
// the namespace a test may add veth pairs and TAP devices of its own; they vanish
// with the namespace when the process ends.
#include "support/RunProgram.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace NetworkNamespace {

struct Entry {
    enum class Outcome { Entered, NotPermitted, Failed };
    Outcome outcome;
    std::string reason;
};

// Runs `ip` with these arguments; true when it exits with status 0. Its
// standard output and error go to `output` when given.
inline bool RunIp(const std::vector<std::string>& arguments, std::string* output = nullptr)
{
    // Fixed places first, so a test does not depend on PATH holding /sbin.
    static const char* const candidates[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
    std::string program = "ip";
    for (const char* candidate : candidates) {
        if (access(candidate, X_OK) == 0) {
            program = candidate;
            break;
        }
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ProgramResult result = RunProgram(argv);
    if (output) {
        *output = result.output;
    }
    return result.started && result.status == 0;
}

// Runs `ip` and fails the test (without leaving it) when ip fails.
inline void Ip(const std::vector<std::string>& arguments)
{
    std::string output;
    EXPECT_TRUE(RunIp(arguments, &output)) << "ip failed: " << output;
}

// Names of the non-loopback interfaces that carry an IPv4 or IPv6 address,
// leaving out those named in `own` (the ones the test made itself).
inline std::vector<std::string> AddressedInterfaces(const std::vector<std::string>& own = {})
{
    std::vector<std::string> found;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        found.push_back("<getifaddrs failed>");
        return found;
    }
    for (const struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || (entry->ifa_flags & IFF_LOOPBACK)) {
            continue;
        }
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) {
            continue;
        }
        const std::string name = entry->ifa_name ? entry->ifa_name : "?";
        bool listed = false;
        for (const std::string& known : found) {
            listed = listed || known == name;
        }
        for (const std::string& mine : own) {
            listed = listed || mine == name;
        }
        if (!listed) {
            found.push_back(name);
        }
    }
    freeifaddrs(list);
    return found;
}

inline std::string NamespaceId()
{
    char target[128] = "";
    const ssize_t length = readlink("/proc/self/ns/net", target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// ThreadSanitizer's runtime keeps a helper thread of its own once the first
// thread has started; it never touches the network.
#if defined(__SANITIZE_THREAD__)
constexpr int cRuntimeThreads = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int cRuntimeThreads = 1;
#else
constexpr int cRuntimeThreads = 0;
#endif
#else
constexpr int cRuntimeThreads = 0;
#endif

inline int ThreadCount()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const struct dirent* entry = readdir(tasks)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(tasks);
    }
    return count;
}

// Moves the whole process into a fresh network namespace; see the top of the file.
inline Entry Enter()
{
    // Namespaces belong to threads: one already running would stay outside
    // and a thread it starts later would use the real network.
    const int threads = ThreadCount();
    if (threads > 1 + cRuntimeThreads) {
        return {Entry::Outcome::Failed, std::to_string(threads) +
                                            " threads are running; enter the namespace before starting any"};
    }
    const std::string before = NamespaceId();
    if (unshare(CLONE_NEWNET) != 0) {
        const int error = errno;
        const std::string reason = std::string("unshare(CLONE_NEWNET) refused: ") + std::strerror(error);
        if (error == EPERM || error == EACCES || error == EINVAL || error == ENOSYS) {
            return {Entry::Outcome::NotPermitted,
                    reason + " (needs root or CAP_SYS_ADMIN and network namespaces in the kernel)"};
        }
        return {Entry::Outcome::Failed, reason};
    }
    if (NamespaceId().empty() || NamespaceId() == before) {
        return {Entry::Outcome::Failed, "the network namespace did not change"};
    }
    std::string output;
    if (!RunIp({"link", "set", "lo", "up"}, &output)) {
        return {Entry::Outcome::Failed, "ip link set lo up: " + output};
    }
    if (!RunIp({"route", "add", "224.0.0.0/4", "dev", "lo"}, &output)) {
        return {Entry::Outcome::Failed, "ip route add 224.0.0.0/4 dev lo: " + output};
    }
    const std::vector<std::string> visible = AddressedInterfaces();
    if (!visible.empty()) {
        std::string names;
        for (const std::string& name : visible) {
            names += " " + name;
        }
        return {Entry::Outcome::Failed, "interfaces with addresses visible after entering:" + names};
    }
    return {Entry::Outcome::Entered, ""};
}

// A veth pair `first` <-> `second`, both down.
inline bool AddVethPair(const std::string& first, const std::string& second, std::string* output = nullptr)
{
    return RunIp({"link", "add", first, "type", "veth", "peer", "name", second}, output);
}

// A TAP device no process holds open: up, but without carrier.
inline bool AddTap(const std::string& name, std::string* output = nullptr)
{
    return RunIp({"tuntap", "add", name, "mode", "tap"}, output);
}

// Waits until the interface reports a carrier (IFF_RUNNING); a veth end
// gets it only once both ends are up, and the kernel sets it a moment later.
inline bool WaitForRunning(const std::string& name, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool running = false;
        struct ifaddrs* list = nullptr;
        if (getifaddrs(&list) == 0) {
            for (const struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
                running = running || (entry->ifa_name && name == entry->ifa_name && (entry->ifa_flags & IFF_RUNNING));
            }
            freeifaddrs(list);
        }
        if (running) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace NetworkNamespace

// In a test body or SetUp: skips when no namespace may be made, fails (and
// leaves the function) when the process is not isolated.
#define ENTER_PRIVATE_NETWORK_NAMESPACE()                                                    \
    do {                                                                                     \
        const NetworkNamespace::Entry namespaceEntry_ = NetworkNamespace::Enter();           \
        if (namespaceEntry_.outcome == NetworkNamespace::Entry::Outcome::NotPermitted) {     \
            GTEST_SKIP() << namespaceEntry_.reason;                                          \
        }                                                                                    \
        ASSERT_EQ(namespaceEntry_.outcome, NetworkNamespace::Entry::Outcome::Entered)        \
            << namespaceEntry_.reason;                                                       \
    } while (false)

// Base of fixtures whose tests run in a private network namespace. A fixture
// with a SetUp of its own calls this one first and returns when
// IsSkipped() or HasFatalFailure().
class PrivateNetworkTest : public ::testing::Test {
protected:
    void SetUp() override { ENTER_PRIVATE_NETWORK_NAMESPACE(); }
};
