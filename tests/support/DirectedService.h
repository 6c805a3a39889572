#pragma once
// For a benchmark's director process: it makes its own network namespace and
// HOME and runs the service binary there, as the service runs on the unit
// (lo as its internal interface, its output in a file).
#include "support/NetworkNamespace.h"
#include "support/ServiceHome.h"

#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace DirectedService {

// Moves the calling process into a fresh network namespace with lo up and
// multicast routed over it. Before any thread starts.
inline bool EnterPrivateNetwork()
{
    return unshare(CLONE_NEWNET) == 0 && NetworkNamespace::RunIp({"link", "set", "lo", "up"}) &&
           NetworkNamespace::RunIp({"route", "add", "224.0.0.0/4", "dev", "lo"});
}

// A new folder /tmp/ovpilot-<name>-XXXXXX prepared as the service's HOME for
// user 1000 (plus `extra` settings); the empty text when that failed.
inline std::string MakeHome(const std::string& name, const std::vector<CommissionedBoat::Setting>& extra = {})
{
    std::string pattern = "/tmp/ovpilot-" + name + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr || !PrepareServiceHome(pattern, 1000, 1000, extra)) {
        return std::string();
    }
    return pattern;
}

// Forks and runs `service` with lo as its internal interface, its output and
// errors to `outputPath`, at normal scheduling; the child's pid.
inline pid_t Start(const std::string& service, const std::string& outputPath)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        setenv("OVPILOT_INTERNAL_INTERFACE", "lo", 1);
        struct sched_param normal {};
        sched_setscheduler(0, SCHED_OTHER, &normal);
        execl(service.c_str(), service.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

}  // namespace DirectedService
