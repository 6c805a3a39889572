#pragma once
#include "control/eDriveType.h"
#include "core/Clock.h"
#include "core/IDataItemObserver.h"
#include "core/IPilotStateObserver.h"
#include "core/PriorityInheritanceMutex.h"
#include "core/ePilotMode.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class Autopilot;
class ConfigManager;
class DataItem;
class DataStore;
class DocksideCommissioning;
class ErrorHandler;
class Rudder;

// A drive law: turns a demanded rudder angle into the drive output sent to the
// drive unit, a signed percentage of full drive multiplied by the learned
// drive direction (+1 or -1), so that a positive raw drive always moves the
// rudder to starboard. Between a drive and its reversal, and after every
// disengage, the output stays 0 for one dwell time. Each drive owns the
// dockside commissioning object that learns its direction and rates.
//
// Threads: the laws, ProcessRawDrive, the previews and MonitorDriveRate run on
// the calculation thread inside the drive manager's mutex, as do the
// commissioning steps that call them and Reset; Update (LoadConfig) on the bus
// thread; PilotEngageCallback on whichever thread changes the pilot state.
// m_mutex guards the settings and the dynamic state (previous output, the
// timestamps, the hold counter of the variable law). It is held only to read
// or write them, never while calling out (rudder, alarms, bus, settings, data
// store, commissioning object, pilot state), so a callback may come on any
// thread at any time. m_loadMutex only keeps two reloads apart and is never
// taken on the 10 ms path. No callback takes the drive manager's mutex.
//
// Lifetime: the most-derived constructor ends with StartObserving() (bus
// subscription and pilot-state registration), and every destructor begins
// with StopObserving(), so no notice or callback reaches a part-built or
// part-destroyed drive.
class Drive : private IDataItemObserver, public IPilotStateObserver {
public:
    ~Drive() override;

    virtual eDriveType GetDriveType() const = 0;
    // The law alone: not multiplied by the direction, no dwell; 0 for a
    // rudder or demand that is not finite. The variable law keeps state.
    virtual double CalculateDirectDrive(double actualRudder, double demandRudder) = 0;
    // Rereads the settings; initial only from the constructor.
    virtual void LoadConfig(bool initial);
    void PilotEngageCallback() override;

    // One 10 ms step: ProcessRawDrive(CalculateDirectDrive(actual, demand)).
    double CalculateDrive(double actualRudder, double demandRudder);
    // Applies the severe-alarm inhibit, the dwell and the reversal rule to a
    // raw drive (non-finite taken as 0) and multiplies by the direction.
    double ProcessRawDrive(double rawDrive);
    // What CalculateDrive / CalculateDirectDrive would return now, changing
    // nothing (no dwell start, no hold counter, no rudder-rate reset).
    double PreviewDrive(double actualRudder, double demandRudder) const;
    virtual double PreviewDirectDrive(double actualRudder, double demandRudder) const = 0;
    // The output of the last ProcessRawDrive before the direction: 0 when the
    // inhibit or the dwell held the drive back, whatever the direction.
    double GetPreviousOutput() const;
    // Raises alarm 40 (rudder too slow) or 39 (wrong direction) once the
    // drive has run for the monitor time-out; clears both while idle.
    void MonitorDriveRate(DataStore* dataStore, double driveOutput);
    // Withdraws the commissioning: flag cleared, commissioning object reset.
    void Reset();

    bool IsCommissioned() const;
    void SetCommissioned(bool commissioned);
    int GetDriveDirection() const;
    void SetDriveDirection(int direction);
    double GetDeadband() const;
    double GetPowerSteerDeadband() const;
    // The power-steer deadband in Power Steer, else the deadband.
    double GetDeadbandForMode(ePilotMode mode) const;
    DocksideCommissioning* GetDocksideCommissioning() const { return m_commissioning.get(); }

protected:
    Drive(Autopilot* autopilot, ConfigManager* config, ErrorHandler* errors, MessageQueue<DataItem>* bus,
          Rudder* rudder);

    void StartObserving();
    void StopObserving();

    // Whether a stored text differs from the one this drive last read (and
    // remembers it). Queued writes reach the store only at the next drain, so
    // a reload meanwhile reads the old text; applying only what changed keeps
    // what commissioning or Reset set in memory. Called under m_loadMutex.
    static bool TextChanged(std::string& last, const std::string& text, bool initial);

    // One member read or written alone under m_mutex: the accessors of this
    // drive and of its subclasses.
    template <typename T>
    T Guarded(const T& member) const
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        return member;
    }
    template <typename T>
    void SetGuarded(T& member, T value)
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        member = value;
    }

    ConfigManager* m_config;
    std::unique_ptr<DocksideCommissioning> m_commissioning;
    ErrorHandler* m_errors;
    Rudder* m_rudder;

    mutable PriorityInheritanceMutex m_mutex;
    PriorityInheritanceMutex m_loadMutex{PriorityInheritanceMutex::Kind::Recursive};
    // Under m_mutex: the last output before the direction, for the variable law.
    double m_previousOutput = 0.0;

private:
    void Update(const DataItem& item) override;

    struct DwellState {
        double previousOutput;
        Clock::SteadyTime driveStartTime;
        Clock::SteadyTime stopTime;
    };
    // The dwell and reversal rule on a raw drive; returns the output before
    // the direction and advances the state. `reversal` tells the caller to
    // restart the rudder rates (done outside m_mutex).
    static double ApplyDwell(DwellState& state, double rawDrive, Clock::SteadyTime now, int64_t dwellTimeMs,
                             bool& reversal);
    // The raw drive after the non-finite and severe-alarm rules.
    double InhibitedRawDrive(double rawDrive) const;

    // Under m_mutex.
    int m_driveDirection = 0;
    Clock::SteadyTime m_driveStartTime;
    bool m_commissioned = false;
    double m_deadband = 1.0;
    double m_powerSteerDeadband = 1.0;
    int64_t m_rateMonitorTimeoutMs = 2000;
    Clock::SteadyTime m_stopTime;
    int64_t m_dwellTimeMs = 200;
    bool m_rateErrorLogged = false;

    // Under m_loadMutex.
    std::string m_lastCommissionedText;
    std::string m_lastDirectionText;
};
