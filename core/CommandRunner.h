#pragma once
#include <string>
#include <vector>

// Runs the few outside commands of the service (sudo date, hwclock, reboot).
// The program and its arguments are a vector passed to the program as they
// stand, with no shell between. The one command that is a shell (the reboot,
// "sh -c" with fixed text, so that it runs on after the service) holds no
// outside text; a caller must never put outside text into a shell's command.
// Tests install a recorder with Set().
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // argv[0] is looked up on PATH. Returns the exit status, or -1 when the
    // program could not be started or did not exit normally.
    virtual int Run(const std::vector<std::string>& argv) = 0;

    static CommandRunner& Get();
    // nullptr restores the real runner; the runner must outlive its use.
    static void Set(CommandRunner* runner);
};
