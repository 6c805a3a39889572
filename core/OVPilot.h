#pragma once
#include "core/IThread.h"
#include "core/MaintenancePass.h"

#include <atomic>

// The application object. Its constructor builds every component in a fixed
// order and its destructor stops and deletes them; its own thread is the
// maintenance thread, and clearing `running` stops the service.
// Built and destroyed on the main thread; `running` is also cleared from the
// signal handler.
class OVPilot : public IThread {
public:
    OVPilot();
    ~OVPilot() override;

    // Starts the maintenance thread (SystemMaintenanceThread).
    bool StartThread() override;

    // As root: take on user and group 1000 with that account's groups, or
    // abort. Otherwise nothing changes. Uses no member, so tests call it alone.
    static void DropPrivileges();

private:
    void SystemMaintenanceThread();

    // What the maintenance pass drives: filled in by the constructor as the
    // components are built, unchanged while the maintenance thread runs.
    MaintenanceCollaborators m_maintenance;
};

// Set by main once the constructor returns (through SetPilot); read by the
// signal handler.
extern std::atomic<OVPilot*> pPilot;

// Handler of SIGINT and SIGHUP: clears the pilot's `running` flag. One that
// arrives before pPilot is set is kept and applied by SetPilot.
void sig_handler(int signal);

// Publishes the pilot to the signal handler (nullptr withdraws it before the
// object is deleted). A stop signal that came during construction stops it at once.
void SetPilot(OVPilot* pilot);
