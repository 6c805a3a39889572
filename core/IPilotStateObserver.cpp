/*
 * Forwards pilot-state reads and registration to the Autopilot it was given; the plain constructor
 * registers at once, while the deferred one leaves RegisterPilotStateObserver() to the derived
 * class.
 */
#include "core/IPilotStateObserver.h"

#include "core/Autopilot.h"

IPilotStateObserver::IPilotStateObserver(Autopilot* autopilot) : m_autopilot(autopilot)
{
    RegisterPilotStateObserver();
}

// Registers nothing, so no callback arrives before the derived constructor ends.
IPilotStateObserver::IPilotStateObserver(Autopilot* autopilot, DeferRegistration) : m_autopilot(autopilot) {}

IPilotStateObserver::~IPilotStateObserver()
{
    UnregisterPilotStateObserver();
}

bool IPilotStateObserver::PilotEngaged() const
{
    return m_autopilot->GetEngaged();
}

ePilotMode IPilotStateObserver::PilotMode() const
{
    return m_autopilot->GetMode();
}

void IPilotStateObserver::RegisterPilotStateObserver()
{
    m_autopilot->RegisterObserver(this);
}

void IPilotStateObserver::UnregisterPilotStateObserver()
{
    m_autopilot->UnregisterObserver(this);
}
