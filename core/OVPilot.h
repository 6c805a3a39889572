#pragma once
#include "core/IThread.h"

// The application object. It builds and owns every component, and its own
// thread is the maintenance thread; clearing `running` stops the service.
// Built and destroyed on the main thread.
class OVPilot : public IThread {
public:
    OVPilot();
    ~OVPilot() override;

    bool StartThread() override;

private:
    void SystemMaintenanceThread();
    void DropPrivileges();
};

// Set by main once the constructor returns; read by the signal handler.
extern OVPilot* pPilot;
