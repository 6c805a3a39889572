#pragma once
#include "control/PilotModeRun.h"
#include "control/eSeaTrialState.h"
#include "core/BoxCarFilter.h"
#include "core/Clock.h"
#include "core/FixedHistory.h"
#include "core/IPilotStateObserver.h"
#include "core/PriorityInheritanceMutex.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class Autopilot;
class DataItem;
class DataStore;
class Drive;
class ErrorHandler;
class Rudder;
class ShipModel;
template <typename T>
class MessageQueue;

// The sea trial: a manoeuvre the pilot steers by itself under way, in pilot
// mode -1. It holds the rudder for 5 s, puts it over to the turn angle, waits
// for the rate of turn to settle, holds the turn 15 s, centres the rudder,
// waits for the turn to die away and holds 15 s more, recording the rudder
// angle and the rate of turn on every tick. At the end it hands the ratio of
// stable rudder to stable rate of turn and the samples to the ship model,
// which fits and stores it, and returns the pilot to Compass, disengaged.
// Progress goes out as field 0x1A45 (0 reset ... 101 done, 102 failed), the
// smoothed yaw acceleration as 0x1A44 on every running tick.
//
// Threads: RunSeaTrial and the handlers on the calculation thread; Reset on
// the web thread; PilotEngageCallback on whichever thread engages or
// disengages (the calculation thread itself when the trial ends).
// m_mutex guards the state, the state start time, the generation, the turn
// angle, whether the pilot is engaged in -1 as the callback recorded it, the
// samples and the turn-hold indices. It is held only to read or write them,
// never while a handler runs or anything is called out (alarms, bus, data
// store, drive, ship model, pilot state), because a mode change calls back
// into PilotEngageCallback. The filters, the rate window and the previous
// mean belong to the calculation thread alone.
//
// A tick acts only while the pilot is engaged in -1 as this object's own
// callback recorded it, together with the state: the pilot task ticks in mode
// -1 engaged or not. A tick keeps what it computed only if no Reset, start or
// abort changed the state meanwhile.
class SeaTrial : private IPilotStateObserver {
public:
    using Handler = std::function<eSeaTrialState(double rudderAngle, double& demand, Drive* drive)>;

    // Registers with the pilot state; built while engaged in -1 it counts as
    // engaged. None of the pointers is owned.
    SeaTrial(Autopilot* autopilot, DataStore* dataStore, ErrorHandler* errors, MessageQueue<DataItem>* bus,
             Rudder* rudder, ShipModel* shipModel);
    ~SeaTrial() override;

    // One 10 ms tick: the rudder demand in degrees for the measured rudder
    // angle. Calculation thread.
    double RunSeaTrial(double rudderAngle, Drive* drive);
    // A new trial with the turn angle cut to the limits of mode -1: state
    // Start, samples emptied. Web thread.
    void Reset(double turnRudder);
    // Start on engage in -1, failure on a disengage mid-trial.
    void PilotEngageCallback() override;
    bool IsRunning() const;
    eSeaTrialState GetState() const;
    double GetTurnRudderAngle() const;
    std::size_t GetSampleCount() const;
    // The smoothed yaw acceleration in degrees per second squared, from the
    // least-squares slope of the last 101 rates of turn. Calculation thread.
    double CalculateYawAcceleration(double rateOfTurn);

    // The handlers, called by the tick through the handler table (public so
    // that one can be exercised alone). `demand` arrives holding rudderAngle.
    eSeaTrialState SeaTrialStart(double rudderAngle, double& demand, Drive* drive);
    eSeaTrialState SeaTrialTurn(double rudderAngle, double& demand, Drive* drive);
    eSeaTrialState SeaTrialStabilise(double rudderAngle, double& demand, Drive* drive);
    eSeaTrialState SeaTrialHold(double rudderAngle, double& demand, Drive* drive);
    eSeaTrialState SeaTrialCentreTurn(double rudderAngle, double& demand, Drive* drive);
    eSeaTrialState SeaTrialCentreStabilise(double rudderAngle, double& demand, Drive* drive);
    eSeaTrialState SeaTrialCentreHold(double rudderAngle, double& demand, Drive* drive);
    eSeaTrialState SeaTrialComplete(double rudderAngle, double& demand, Drive* drive);
    eSeaTrialState SeaTrialError(double rudderAngle, double& demand, Drive* drive);

    // Every state of a trial that runs to its limit: 42,000 sample pairs.
    static constexpr std::size_t cMaximumSamples = 7 * 60 * 100;

private:
    Clock::SteadyTime::duration Elapsed() const;
    // Stabilise and CentreStabilise: settled once the one-second mean stops growing after 5 s.
    bool TurnSettled();
    // Hold and CentreHold: true for 15 s, publishing the first progress plus
    // the whole seconds held, at most the last.
    bool Holding(int firstProgress, int lastProgress);
    // Sets a pair of turn-hold indices to the last samples (the counts less
    // one), under m_mutex.
    void MarkLastSamples(int& rudderIndex, int& rateIndex);
    // Log, progress 102, Compass: the Error handler and the abort on disengage.
    void ErrorActions();
    void PublishProgress(int progress);

    DataStore* m_dataStore;
    ErrorHandler* m_errors;
    MessageQueue<DataItem>* m_bus;
    Rudder* m_rudder;
    ShipModel* m_shipModel;

    std::map<eSeaTrialState, Handler> m_handlers;

    // Calculation thread only.
    std::unique_ptr<BoxCarFilter<double>> m_rateOfTurnFilter;
    std::unique_ptr<BoxCarFilter<double>> m_accelerationFilter;
    // The latest rates of turn; no allocation on the tick.
    FixedHistory<101> m_rateWindow;
    double m_previousMeanRateOfTurn = 0.0;

    // Under m_mutex.
    mutable PriorityInheritanceMutex m_mutex;
    double m_turnRudderAngle = 5.0;
    // The state, its start time and generation, and whether engaged in -1.
    PilotModeRun<eSeaTrialState> m_run{m_mutex, ePilotModeSeaTrial,
                                       {eSeaTrialIdle, eSeaTrialStart, eSeaTrialComplete, eSeaTrialError}};
    std::vector<double> m_rateOfTurnSamples;
    std::vector<double> m_rudderSamples;
    int m_holdStartRudderIndex = 0;
    int m_holdStartRateIndex = 0;
    int m_holdEndRudderIndex = 0;
    int m_holdEndRateIndex = 0;
};
