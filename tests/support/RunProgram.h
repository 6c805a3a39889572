#pragma once
// Runs a program with a fixed argument vector (never through a shell) and
// collects what it writes to standard output and error.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct ProgramResult {
    bool started = false;
    // The exit status; -1 when the program did not exit normally.
    int status = -1;
    std::string output;
};

// `arguments[0]` is the program, looked up on PATH when it has no slash.
// With `errorToo` false standard error is left alone and only standard
// output is collected.
inline ProgramResult RunProgram(const std::vector<std::string>& arguments, bool errorToo = true)
{
    ProgramResult result;
    if (arguments.empty()) {
        return result;
    }
    std::vector<std::string> argv = arguments;
    std::vector<char*> args;
    for (std::string& arg : argv) {
        args.push_back(&arg[0]);
    }
    args.push_back(nullptr);

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.output = std::string("pipe2: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (errorToo) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    }
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);

    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(pipeFds[0], chunk, sizeof chunk)) != 0) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        result.output.append(chunk, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    if (spawned != 0) {
        result.output = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    result.started = true;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
