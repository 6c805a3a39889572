/*
 * Keeps the pilot's engaged flag and steering mode, and applies each change in one pass under
 * m_changeMutex. The flag or mode is set under its own short lock, the change is logged, observers
 * are called, and the new value is published on the bus. Mode changes also queue the mode for the
 * database. The stored mode is reapplied at construction and on autopilot configuration notices.
 * Calls to observers are tracked, so unregistering waits for a callback running on another thread.
 */
#include "core/Autopilot.h"

#include "core/ConfigNames.h"
#include "core/ConfigManager.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/Identifiers.h"

#include <algorithm>
#include <string>

namespace {
constexpr unsigned short cFieldEngageStatus = 0x1A14;
constexpr unsigned short cFieldPilotMode = 0x1A50;
}  // namespace

std::string Pilot::GetStringForPilotMode(ePilotMode mode)
{
    switch (mode) {
    case ePilotModeRudderTiming:
        return "Rudder Timing";
    case ePilotModeSeaTrial:
        return "Sea Trial";
    case ePilotModeCompass:
        return "Compass";
    case ePilotModeTrueWind:
        return "True Wind";
    case ePilotModePowerSteer:
        return "Power Steer";
    case ePilotModeApparentWind:
        return "Apparent Wind";
    // Also covers ePilotModeUnknown.
    default:
        return "Unknown Mode";
    }
}

Autopilot::Autopilot(ConfigManager* config, MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus), m_config(config), m_bus(bus), m_engaged(false), m_mode(ePilotModeUnknown)
{
    m_observers.max_load_factor(1.0f);
    // At construction the flag is false, so ChangeMode's Engage(false) does nothing, and no
    // observer is registered yet; the notice subscription follows the first load.
    LoadConfig();
    m_bus->Subscribe(eSenderConfigNotice, this);
}

Autopilot::~Autopilot()
{
    Unsubscribe();
}

bool Autopilot::Engage(bool engage)
{
    std::lock_guard<PriorityInheritanceMutex> change(m_changeMutex);
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_engageMutex);
        if (m_engaged == engage) {
            return false;
        }
        m_engaged = engage;
    }
    if (!engage) {
        // Power Steer has no meaning without the pilot driving the rudder.
        if (GetMode() == ePilotModePowerSteer) {
            // This runs recursively under the same m_changeMutex, and its own Engage(false) finds
            // the flag already clear. So mode observers hear of Compass before engage observers
            // hear of the disengage.
            ChangeMode(ePilotModeCompass);
        }
        EventLogger::LogEventNoWait("Pilot Disengaged");
    } else {
        EventLogger::LogEventNoWait("Pilot Engaged");
    }
    NotifyObservers(&IPilotStateObserver::PilotEngageCallback);
    // The flag as it is now: an observer may have disengaged again meanwhile.
    PublishState(cFieldEngageStatus, GetEngaged() ? 1 : 0);
    return true;
}

bool Autopilot::ChangeMode(ePilotMode mode)
{
    std::lock_guard<PriorityInheritanceMutex> change(m_changeMutex);
    if (mode == GetMode()) {
        return false;
    }
    if (mode < ePilotModeRudderTiming || mode > ePilotModeApparentWind) {
        return false;
    }
    // Example: engaged in Power Steer, a request for True Wind disengages, which switches to
    // Compass and publishes it before True Wind is set and published.
    Engage(false);
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_modeMutex);
        m_mode = mode;
    }
    EventLogger::LogEventNoWait("Pilot mode changed to %s", Pilot::GetStringForPilotMode(mode).c_str());
    // The mode is queued even when LoadConfig has just applied it from the same store.
    m_config->QueueDatabaseUpdate(Section::cAutopilot, Key::cPilotMode, std::to_string(static_cast<int>(mode)),
                                  eConfigNone);
    NotifyObservers(&IPilotStateObserver::PilotModeChangeCallback);
    PublishState(cFieldPilotMode, static_cast<int>(GetMode()));
    return true;
}

void Autopilot::LoadConfig()
{
    EventLogger::LogEvent("Loading Autopilot Configuration");
    const int stored = m_config->GetIntValue(Section::cAutopilot, Key::cPilotMode, 0);
    // Rudder timing and sea trial are runs, not a state to come back to.
    const ePilotMode mode =
        static_cast<unsigned>(stored) < 4u ? static_cast<ePilotMode>(stored) : ePilotModeCompass;
    // A stored mode equal to the present one does nothing; any other one disengages the pilot.
    ChangeMode(mode);
}

void Autopilot::Update(const DataItem& item)
{
    if (item.m_senderId != eSenderConfigNotice) {
        return;
    }
    if (item.m_configId == eConfigAutopilot || item.m_configId == eConfigAll) {
        LoadConfig();
    }
}

bool Autopilot::GetEngaged() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_engageMutex);
    return m_engaged;
}

ePilotMode Autopilot::GetMode() const
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_modeMutex);
    return m_mode;
}

void Autopilot::RegisterObserver(IPilotStateObserver* observer)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_observerMutex);
    // A repeated registration leaves one entry, so the observer is called once per change.
    m_observers.insert(observer);
}

void Autopilot::UnregisterObserver(IPilotStateObserver* observer)
{
    std::unique_lock<PriorityInheritanceMutex> lock(m_observerMutex);
    m_observers.erase(observer);
    // A call already under way on another thread must end before the observer
    // may go; one on this thread is the observer leaving from its own callback.
    const std::thread::id self = std::this_thread::get_id();
    // Returns at once when no such call is under way; each finished call wakes it through
    // m_callFinished.
    m_callFinished.wait(lock, [&] {
        return std::none_of(m_callsUnderWay.begin(), m_callsUnderWay.end(), [&](const auto& call) {
            return call.first == observer && call.second != self;
        });
    });
}

void Autopilot::NotifyObservers(void (IPilotStateObserver::*callback)())
{
    std::vector<IPilotStateObserver*> snapshot;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_observerMutex);
        // Callbacks run on this copy without m_observerMutex, so they may register or unregister;
        // an observer added meanwhile is first called at the next change.
        snapshot.assign(m_observers.begin(), m_observers.end());
    }
    const std::thread::id self = std::this_thread::get_id();
    for (IPilotStateObserver* observer : snapshot) {
        {
            std::lock_guard<PriorityInheritanceMutex> lock(m_observerMutex);
            // Left since the snapshot was taken: its object may be gone.
            if (m_observers.count(observer) == 0) {
                continue;
            }
            m_callsUnderWay.emplace_back(observer, self);
        }
        // The destructor removes the entry and wakes waiters even when the callback leaves by an
        // exception.
        struct CallRecord {
            Autopilot* autopilot;
            IPilotStateObserver* observer;
            std::thread::id thread;
            ~CallRecord()
            {
                {
                    std::lock_guard<PriorityInheritanceMutex> lock(autopilot->m_observerMutex);
                    auto& calls = autopilot->m_callsUnderWay;
                    // Removes one entry only; a nested call for the same observer on this thread
                    // has its own entry.
                    const auto it = std::find(calls.begin(), calls.end(), std::make_pair(observer, thread));
                    if (it != calls.end()) {
                        calls.erase(it);
                    }
                }
                autopilot->m_callFinished.notify_all();
            }
        } record{this, observer, self};
        (observer->*callback)();
    }
}

void Autopilot::PublishState(unsigned short field, int value)
{
    DataItem item(cPilotSenderAddress, eLinkPilot, nullptr, eConfigNone);
    item.AddIntegerDataElement(static_cast<eFieldId>(field), value, false);
    m_bus->PublishData(std::move(item));
}
