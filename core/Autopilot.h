#pragma once
#include "core/IDataItemObserver.h"
#include "core/IPilotStateObserver.h"
#include "core/PriorityInheritanceCondition.h"
#include "core/PriorityInheritanceMutex.h"
#include "core/ePilotMode.h"

#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

class ConfigManager;
class DataItem;

// The pilot state: whether the pilot is engaged and in which mode it steers.
// Every change goes through Engage or ChangeMode, which log it, store the mode,
// call the registered observers and publish the new value (fields 0x1A14
// engage status and 0x1A50 mode, sender 0x1F00, link 0xE102).
//
// Threads: Engage and ChangeMode may be called from any thread (web, bus,
// steering scheduler, alarm callers). A whole change, observer callbacks and
// publishing included, runs under m_changeMutex, so two threads asking at once
// are served one after the other and the last published items always match the
// state. The mutex is recursive: an observer may engage, disengage or change the
// mode from inside its callback. Observers must therefore not wait in a
// callback for another thread that may itself be changing the pilot state, and
// nobody may call Engage/ChangeMode while holding a lock a callback takes.
//
// Locks, always taken in this order: m_changeMutex, then m_engageMutex, then
// m_modeMutex; m_observerMutex is taken alone. The last three are held only for
// a few instructions, never across a call out.
class Autopilot : private IDataItemObserver {
public:
    Autopilot(ConfigManager* config, MessageQueue<DataItem>* bus);
    ~Autopilot() override;

    // False (nothing done) when the flag already has that value.
    bool Engage(bool engage);
    // False (nothing done) when mode is the current one or outside -2..3.
    // An accepted change disengages first.
    bool ChangeMode(ePilotMode mode);
    // Applies the stored mode; only 0..3 are restored, anything else gives Compass.
    void LoadConfig();
    // Any thread; for a reader that does not observe the changes.
    bool GetEngaged() const;

private:
    friend class IPilotStateObserver;

    // Bus thread: reloads on the notices of the autopilot area (22) and of all areas.
    void Update(const DataItem& item) override;

    ePilotMode GetMode() const;
    void RegisterObserver(IPilotStateObserver* observer);
    void UnregisterObserver(IPilotStateObserver* observer);
    void NotifyObservers(void (IPilotStateObserver::*callback)());
    void PublishState(unsigned short field, int value);

    ConfigManager* m_config;
    MessageQueue<DataItem>* m_bus;

    PriorityInheritanceMutex m_changeMutex{PriorityInheritanceMutex::Kind::Recursive};
    mutable PriorityInheritanceMutex m_engageMutex;  // guards m_engaged
    mutable PriorityInheritanceMutex m_modeMutex;    // guards m_mode
    bool m_engaged;
    ePilotMode m_mode;

    // Guards the observer set and the calls under way; callbacks run without it.
    PriorityInheritanceMutex m_observerMutex;
    PriorityInheritanceCondition m_callFinished;
    std::unordered_set<IPilotStateObserver*> m_observers;
    // One entry per callback under way, with the thread making it.
    std::vector<std::pair<IPilotStateObserver*, std::thread::id>> m_callsUnderWay;
};
