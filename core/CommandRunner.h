#pragma once
#include <string>
#include <vector>

// Runs the few outside commands of the service (sudo date, hwclock, reboot).
// The program and its arguments are a fixed vector: no shell ever sees them,
// so no outside text can change what runs. Tests install a recorder with Set().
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
