#pragma once
#include "core/ePilotMode.h"

class Autopilot;

// Base of every component that reacts to, or reads, the pilot state. The
// constructor registers with the Autopilot; callbacks then arrive on whichever
// thread engaged, disengaged or changed the mode, after the change and with no
// Autopilot state lock held, so a callback may read PilotEngaged()/PilotMode()
// and may itself call Engage or ChangeMode (the call nests on the same thread).
//
// The deferred form registers nothing: the derived class calls
// RegisterPilotStateObserver() at the end of its most-derived constructor, so
// that no callback reaches an object whose members are still being built.
//
// A derived class must call UnregisterPilotStateObserver() first thing in its
// own destructor: once it returns no callback of this observer runs or will
// start on another thread. The base destructor does it again, too late to
// protect the derived part.
class IPilotStateObserver {
public:
    explicit IPilotStateObserver(Autopilot* autopilot);
    struct DeferRegistration {};
    IPilotStateObserver(Autopilot* autopilot, DeferRegistration);
    virtual ~IPilotStateObserver();
    IPilotStateObserver(const IPilotStateObserver&) = delete;
    IPilotStateObserver& operator=(const IPilotStateObserver&) = delete;

    virtual void PilotEngageCallback() {}
    virtual void PilotModeChangeCallback() {}

    // Any thread.
    bool PilotEngaged() const;
    ePilotMode PilotMode() const;

protected:
    // Both idempotent. Registering again after unregistering is allowed.
    void RegisterPilotStateObserver();
    void UnregisterPilotStateObserver();

    Autopilot* m_autopilot;
};
