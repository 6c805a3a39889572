#pragma once
// The service binary as a process of the test's own: started with a given
// internal interface and its output in a file, and waited for. As root it
// runs as user 1000 from the start, as the service runs on the unit; the
// test's HOME must then be that user's (OwnHomeByServiceUser).
#include "support/HttpClient.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ServiceProcess {

constexpr uid_t cServiceUser = 1000;

// Starts the service with `interface` as its internal interface, its output
// to `outputPath` (standard error too, unless `errorPath` names a file of its
// own). -1 when it cannot be started.
inline pid_t Start(const std::string& interface, const std::string& outputPath, const std::string& errorPath = "")
{
    std::vector<std::string> argv;
    if (geteuid() == 0) {
        argv = {"setpriv", "--reuid=1000", "--regid=1000", "--clear-groups", "--"};
    }
    // OVPILOT_SERVICE_UNDER_TEST names another build of the service, so that
    // a test can measure an earlier release from outside as well.
    const char* binary = std::getenv("OVPILOT_SERVICE_UNDER_TEST");
    argv.push_back(binary != nullptr && *binary != '\0' ? binary : OVPILOT_SERVICE_BINARY);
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
    environment.push_back("OVPILOT_INTERNAL_INTERFACE=" + interface);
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
inline int WaitForExit(pid_t pid, std::chrono::seconds limit)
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
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Waits until the service's web port answers, which it does once every
// component is up; false when it has not within `limit`.
inline bool WaitUntilAnswering(std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (HttpClient::Get("version=1") != "Version 1.12.9") {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// As root, gives `home` and everything in it to the service's user, who must
// reach it through its parent too. Nothing to do otherwise.
inline void OwnHomeByServiceUser(const std::string& home)
{
    if (geteuid() != 0) {
        return;
    }
    chmod(std::filesystem::path(home).parent_path().c_str(), 0755);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        ASSERT_EQ(lchown(entry.path().c_str(), cServiceUser, cServiceUser), 0) << entry.path();
    }
    ASSERT_EQ(lchown(home.c_str(), cServiceUser, cServiceUser), 0);
}

}  // namespace ServiceProcess
