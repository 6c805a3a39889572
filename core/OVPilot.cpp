#include "core/OVPilot.h"

#include "core/EventLogger.h"

#include <chrono>
#include <thread>

OVPilot* pPilot = nullptr;

OVPilot::OVPilot()
{
    DropPrivileges();
    StartThread();
}

OVPilot::~OVPilot()
{
    StopThread();
}

bool OVPilot::StartThread()
{
    return StartThreadWith([this] { SystemMaintenanceThread(); }, "Unable to start System Maintenance thread");
}

void OVPilot::SystemMaintenanceThread()
{
    SetThreadName("OVP/Maintenance");
    EventLogger::Debug("#%s Thread Started", "OVP/Maintenance");
    while (running) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EventLogger::LogEvent("Shutting down Orvane Pilot");
    EventLogger::Debug("$%s Thread Exit", "OVP/Maintenance");
}

void OVPilot::DropPrivileges()
{
}
