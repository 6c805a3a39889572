/*
 * Runs an outside program and waits for it, spawning it with posix_spawnp so that SIGPIPE is back
 * to its default and no signals are blocked in the child. A process-wide atomic pointer selects
 * the installed runner, and Set(nullptr) returns to the spawning one.
 */
#include "core/CommandRunner.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {
class ProcessCommandRunner final : public CommandRunner {
public:
    int Run(const std::vector<std::string>& argv) override
    {
        if (argv.empty()) {
            return -1;
        }
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& arg : argv) {
            // The pointers borrow from argv's strings and stay valid only while argv lives; the
            // cast is needed because the spawn call takes non-const pointers.
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        // The exec-style argument array must end with a null pointer.
        args.push_back(nullptr);
        // The service ignores SIGPIPE and its threads block signals that
        // only it waits for; a command starts with the defaults, as a shell
        // pipeline expects.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
        sigset_t noSignals;
        sigemptyset(&noSignals);
        posix_spawnattr_setsigmask(&attributes, &noSignals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        pid_t pid = 0;
        // With no file actions, the child inherits the service's open descriptors, and it gets the
        // service's own environment.
        const int spawned = posix_spawnp(&pid, args[0], nullptr, &attributes, args.data(), environ);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) {
            return -1;
        }
        int status = 0;
        // A signal interrupting the wait is retried, so the child's status is not lost; any other
        // wait error gives -1.
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                return -1;
            }
        }
        // A normal exit returns its code, so exit 3 gives 3; death by a signal gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

ProcessCommandRunner processRunner;
std::atomic<CommandRunner*> installedCommandRunner{&processRunner};
}  // namespace

CommandRunner& CommandRunner::Get()
{
    return *installedCommandRunner.load(std::memory_order_acquire);
}

void CommandRunner::Set(CommandRunner* runner)
{
    installedCommandRunner.store(runner ? runner : &processRunner, std::memory_order_release);
}
