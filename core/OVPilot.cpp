#include "core/OVPilot.h"

#include "core/EventLogger.h"
#include "core/MaintenancePass.h"
#include "core/ProcessPrivileges.h"

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

std::atomic<OVPilot*> pPilot{nullptr};

namespace {
// A stop signal seen while no pilot was published; both atomics are lock-free,
// so the signal handler may touch them.
std::atomic<bool> stopPending{false};

constexpr const char* cMaintenanceThreadName = "OVP/Maintenance";
constexpr uid_t cServiceUser = 1000;
constexpr gid_t cServiceGroup = 1000;
// The system's limit on supplementary groups.
constexpr int cMaxGroups = 65536;
}  // namespace

void sig_handler(int signal)
{
    // Below the fixed log level: writes nothing and takes no lock.
    EventLogger::Debug("Received signal %d\n", signal);
    if (signal != SIGHUP && signal != SIGINT) {
        return;
    }
    // Recorded first, then the pointer read: whichever order this and SetPilot
    // run in, the stop reaches the pilot.
    stopPending = true;
    OVPilot* pilot = pPilot.load();
    if (pilot) {
        pilot->running = false;
        stopPending = false;
    }
}

void SetPilot(OVPilot* pilot)
{
    pPilot.store(pilot);
    if (pilot && stopPending.exchange(false)) {
        pilot->running = false;
    }
}

OVPilot::OVPilot()
{
    // Components built before the drop run their set-up with the start-up
    // user's rights; everything after it as user 1000.
    DropPrivileges();

    // The maintenance thread starts last; main sees the result through `running`.
    StartThread();
}

OVPilot::~OVPilot()
{
    // The maintenance thread uses every component: it ends before any is stopped
    // or deleted (main has normally joined it already).
    StopThread();
}

bool OVPilot::StartThread()
{
    return StartThreadWith([this] { SystemMaintenanceThread(); }, "Unable to start System Maintenance thread");
}

void OVPilot::SystemMaintenanceThread()
{
    SetThreadName(cMaintenanceThreadName);
    EventLogger::Debug("#%s Thread Started", cMaintenanceThreadName);
    // Components not built are skipped.
    MaintenancePass pass{m_maintenance};
    pass.Run(running);
    EventLogger::Debug("$%s Thread Exit", cMaintenanceThreadName);
}

void OVPilot::DropPrivileges()
{
    ProcessPrivileges& system = ProcessPrivileges::Get();
    if (system.GetUid() != 0) {
        return;
    }

    std::string userName;
    gid_t primaryGroup = 0;
    if (!system.GetAccount(cServiceUser, userName, primaryGroup)) {
        EventLogger::Error("Could not find group membership for user, aborting");
        system.Abort();
        return;
    }

    std::vector<gid_t> groups(cMaxGroups);
    int groupCount = cMaxGroups;
    system.GetGroupList(userName.c_str(), primaryGroup, groups.data(), &groupCount);
    if (groupCount < 0) {
        groupCount = 0;
    } else if (groupCount > cMaxGroups) {
        groupCount = cMaxGroups;
    }

    // Groups first: once the user id is 1000 they can no longer be changed.
    if (system.SetGroups(static_cast<size_t>(groupCount), groups.data()) != 0) {
        EventLogger::Error("Unable to set group membership for user, aborting");
        system.Abort();
        return;
    }
    if (system.SetRegid(cServiceGroup, cServiceGroup) != 0) {
        EventLogger::Error("Unable to drop group root privilege, aborting");
        system.Abort();
        return;
    }
    if (system.SetReuid(cServiceUser, cServiceUser) != 0) {
        EventLogger::Error("Unable to drop user root privilege, aborting");
        system.Abort();
        return;
    }
}
