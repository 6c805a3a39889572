#pragma once
#include "control/TillerSettings.h"
#include "core/IDataItemObserver.h"
#include "core/IPilotStateObserver.h"
#include "core/PriorityInheritanceMutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class Autopilot;
class ConfigManager;
class DataItem;
class DataStore;
class ExternalTillerController;
class Rudder;
class TillerController;

// The tillers: the pilot's own (input 0) and up to four external levers
// (inputs 1..4, "settings"/"tillerinputs", sections tillersource1..4). Exactly
// one is in control; its demand is the rudder demand of Power Steer, read by
// the tiller task every 10 ms. The board output asks every second which
// station is in control.
//
// A demand from an external lever is good only while the lever is heard: when
// the active input is external and its last reading is more than 1000 ms old,
// GetDemandRudder gives NaN and the pilot holds the rudder. The internal
// tiller's demand is a set point and does not age.
//
// Threads: Update, LoadConfig and the controllers' Updates (with the
// SetDemand and SetControllerActive calls they make) on the bus thread;
// PilotEngageCallback on whichever thread changed the pilot state;
// GetDemandRudder on the calculation thread (10 ms path: atomics only, no
// lock); GetActiveTillerIndicator on the board output thread.
//
// Locks: m_mutex guards the controller map; it is held by LoadConfig,
// PilotEngageCallback, GetActiveTillerIndicator and around each control-signal
// packet, and never while the pilot mode or engagement is changed (that calls
// back into PilotEngageCallback). m_demandMutex, taken after m_mutex when both
// are held, makes "is this input active? then store its demand" one step
// against a change of the active input. The demand, the active input and the
// time of the active lever's last reading are atomics, read without a lock.
class TillerManager : public IDataItemObserver, private IPilotStateObserver {
public:
    static constexpr int cInternalInput = 0;
    static constexpr uint16_t cPilotIndicator = 0x1F00;  // the pilot itself in control
    static constexpr uint16_t cDisplayIndicator = 0x2000;  // ORed with the announced instance
    static constexpr long long cMaxLeverAgeMs = 1000;

    // None of the pointers is owned. Loads the settings, then subscribes to
    // the configuration notices and registers for the pilot state.
    TillerManager(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore, MessageQueue<DataItem>* bus,
                  Rudder* rudder);
    ~TillerManager() override;

    // Reloads on a configuration notice for the tillers (23) or all areas (31).
    void Update(const DataItem& item) override;
    // Rebuilds every controller and returns control to input 0. The demand
    // stays as readers saw it (NaN when the active lever had gone silent).
    void LoadConfig();

    // 10 ms path. Degrees; NaN when there is no demand, or none that is finite.
    double GetDemandRudder() const;
    // Stores the demand only when `input` is the active input.
    void SetDemand(int input, double demand);
    // Makes `input` the active one; with `engage`, also Power Steer, engaged.
    void SetControllerActive(int input, bool engage);
    // 0x2000 | announced instance while an external tiller is in control,
    // 0x1F00 otherwise.
    uint16_t GetActiveTillerIndicator();

    bool IsPilotEngaged() const { return PilotEngaged(); }

private:
    void PilotEngageCallback() override;

    // Under m_mutex: `input` becomes the active one, with its lever's last
    // reading as the time of the active lever.
    void MakeActiveLocked(int input);
    // Under m_mutex: the external controller of `input`, or null.
    ExternalTillerController* ExternalLocked(int input) const;

    const SourceSettings m_settings = Tiller::InputSettings();
    ConfigManager* m_config;
    DataStore* m_dataStore;
    Rudder* m_rudder;

    PriorityInheritanceMutex m_mutex;
    std::map<int, std::unique_ptr<TillerController>> m_controllers;

    PriorityInheritanceMutex m_demandMutex;
    std::atomic<int> m_activeInput{cInternalInput};
    std::atomic<double> m_demand;
    // Steady-clock ns of the active external lever's last reading.
    std::atomic<long long> m_activeHeardNs{0};
};
