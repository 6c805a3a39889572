#pragma once
#include "control/PilotModeRun.h"
#include "control/eCommissioningState.h"
#include "core/Clock.h"
#include "core/IPilotStateObserver.h"
#include "core/Identifiers.h"
#include "core/PriorityInheritanceMutex.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class Autopilot;
class ConfigManager;
class DataItem;
class DataStore;
class Drive;
class ErrorHandler;
class Rudder;
template <typename T>
class MessageQueue;

// Dockside commissioning: the run, in pilot mode -2 "Rudder Timing", that
// learns the drive's direction and rates with the boat alongside and stores
// them in section "commissioning". This is the frame: the state machine, its
// 10 ms tick, its guards (boat speed, 20 s per state, unknown state), the
// start and abort on engage and disengage, completion and reset. Subclasses
// give the steps of each kind of drive. Every drive owns one.
//
// Threads: the tick and the steps run on the calculation thread inside the
// drive manager's mutex, as do Reset and the drive-level fields the steps use
// (reference rudder, drive level, level time, run-on); PilotEngageCallback
// runs on whichever thread engages or disengages; SetMaximumDriveRate and
// SetMinimumDriveRate also on the bus thread (the variable drive's reload).
// m_mutex guards the state, its entry time, whether the pilot is engaged in
// -2 as the callback recorded it, and the two rates. It is held only to read or write them,
// never while a step runs or anything is called out, so a callback or a mode
// change may come from inside a step. No callback takes the drive manager's
// mutex.
//
// A tick acts only while the pilot is engaged in -2 as this object's own
// callback recorded it together with the state: the pilot task ticks engaged
// or not, and between the Autopilot's flag change and the callback the state
// would not match the flag. A tick keeps the state it computed only if no start, abort
// or reset changed it meanwhile.
//
// Lifetime: the most-derived constructor ends with StartObserving() and every
// destructor begins with StopObserving().
class DocksideCommissioning : public IPilotStateObserver {
public:
    // The step signature: the rudder angle (degrees, starboard positive), the
    // demanded rudder and the drive of this tick to set; the next state.
    using Step = std::function<eCommissioningState(double rudder, double& demand, double& drive)>;

    // Reads the stored commissioning; a commissioned drive starts in state
    // 17 with its stored rates.
    DocksideCommissioning(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore, Drive* drive,
                          ErrorHandler* errors, MessageQueue<DataItem>* bus, Rudder* rudder);
    ~DocksideCommissioning() override;

    // Start (engage in -2) and abort (disengage in -2 mid-run).
    void PilotEngageCallback() override;

    // Step handlers, called by the tick through the step table (public so
    // that a step can be exercised alone).
    virtual eCommissioningState DocksideCommissioningCentreInitial(double rudder, double& demand, double& drive) = 0;
    virtual eCommissioningState DocksideCommissioningMinRateStbd(double rudder, double& demand, double& drive) = 0;
    virtual eCommissioningState DocksideCommissioningCentreSecond(double rudder, double& demand, double& drive) = 0;
    virtual eCommissioningState DocksideCommissioningMinRatePort(double rudder, double& demand, double& drive) = 0;
    virtual eCommissioningState DocksideCommissioningStbdEndstop(double rudder, double& demand, double& drive) = 0;
    virtual eCommissioningState DocksideCommissioningStbdPortMinRate(double rudder, double& demand,
                                                                     double& drive) = 0;
    virtual eCommissioningState DocksideCommissioningStbdPortMaxRate(double rudder, double& demand,
                                                                     double& drive) = 0;
    virtual eCommissioningState DocksideCommissioningPortEndstop(double rudder, double& demand, double& drive) = 0;
    virtual eCommissioningState DocksideCommissioningPortStbdMinRate(double rudder, double& demand,
                                                                     double& drive) = 0;
    virtual eCommissioningState DocksideCommissioningPortStbdMaxRate(double rudder, double& demand,
                                                                     double& drive) = 0;
    virtual eCommissioningState DocksideCommissioningStbdEndstopSecond(double rudder, double& demand,
                                                                       double& drive);
    // Stores the results, marks the drive commissioned, switches to Power Steer.
    virtual eCommissioningState DocksideCommissioningComplete(double rudder, double& demand, double& drive);
    // The drive level a search starts from.
    virtual double InitialDriveRate() = 0;

    eCommissioningState DocksideCommissioningStart(double rudder, double& demand, double& drive);
    eCommissioningState DocksideCommissioningDirection(double rudder, double& demand, double& drive);
    eCommissioningState DocksideCommissioningStbdRunOn(double rudder, double& demand, double& drive);
    eCommissioningState DocksideCommissioningPortRunOn(double rudder, double& demand, double& drive);
    eCommissioningState DocksideCommissioningCentreFinal(double rudder, double& demand, double& drive);
    // Publishes progress 102 and switches to Power Steer, which disengages.
    eCommissioningState DocksideCommissioningError(double rudder, double& demand, double& drive);

    // One 10 ms tick: the drive output; may set the demanded rudder.
    double RunDocksideCommissioning(double rudder, double& demand);
    // Back to idle with the commissioned status withdrawn; the rates stay.
    void Reset();
    // Store, queue ("highdriverate" / "lowdriverate") and publish a rate.
    void SetMaximumDriveRate(double degreesPerSecond);
    void SetMinimumDriveRate(double degreesPerSecond);
    double GetMaximumDriveRate() const;
    double GetMinimumDriveRate() const;
    // Both rates read together.
    void GetDriveRates(double& high, double& low) const;

    // The return-to-centre test of the centring steps: with no drive and the
    // rudder within 5 degrees of centre, restarts the level and gives next.
    eCommissioningState DriveCentre(double rudder, double drive, eCommissioningState stay,
                                    eCommissioningState next);

    eCommissioningState GetState() const;

protected:
    void StartObserving();
    void StopObserving();

    // A search has found what it looks for once the rudder has moved this far.
    static constexpr double cSearchTravelDeg = 5.0;
    static constexpr double cFullDrive = 100.0;

    // Helpers of the steps (calculation thread).
    // No drive this tick; gives state.
    static eCommissioningState WithoutDrive(eCommissioningState state, double& drive);
    // A state this kind of drive does not use: no drive, on to next. Without
    // a rudder angle it stays, so that the next state's reference (the angle
    // at the change) is always a number.
    static eCommissioningState PassOn(double rudder, eCommissioningState here, eCommissioningState next,
                                      double& drive);
    // Without a rudder angle to act on: no drive, the drive told so, and stay.
    eCommissioningState StopWithoutRudder(eCommissioningState here, double& drive);
    // The rudder's drive rate (0x1A42); false, with alarm 54 and the step's
    // failure text as an error line, when it cannot be read or is not a number.
    bool ReadRudderRate(double& rate, const char* failureText);
    // A failed read ends the run: no drive this tick.
    static eCommissioningState Fail(double& drive);
    // Raises the drive level by increment once interval has passed since it
    // last changed, while it is below 100 %.
    void IncreaseDriveLevel(std::chrono::milliseconds interval, double increment);
    // Degrees moved since the reference.
    double Travel(double rudder) const;
    // 0.9 x the drive limits, so on the same side as each.
    double StbdTarget() const;
    double PortTarget() const;
    // The drive's deadband in the present mode.
    double Deadband() const;
    // One step of the drive's full law towards a target; true once the law
    // itself gives no drive with the rudder on the target's side. The output
    // alone is also 0 during the dwell or a severe alarm, which is no arrival.
    bool DriveByLawTo(double rudder, double target, double& drive);
    // Both rates in memory; completion queues and publishes them.
    void SetDriveRates(double high, double low);
    void PublishProgress(int progress);
    // Queues one result in section "commissioning" (area 0).
    void QueueResult(const std::string& key, const std::string& value);
    // Results are stored as the "%f" text of the number.
    static std::string FixedText(double value);

    // The 18 rows, bound to this object's handlers at construction; a
    // subclass may bind a row to another handler in its constructor.
    std::map<eCommissioningState, Step> m_steps;

    ConfigManager* m_config;
    DataStore* m_dataStore;
    Drive* m_drive;
    ErrorHandler* m_errors;
    MessageQueue<DataItem>* m_bus;
    Rudder* m_rudder;

    // Calculation thread (inside the drive manager's mutex).
    double m_referenceRudder;
    double m_runOn = 0.0;
    double m_driveLevel = 0.0;
    Clock::SteadyTime m_levelTime{};

private:
    // The two run-on steps: no drive until the rate says the rudder moving
    // towards the target's side (sign +1 starboard, -1 port) has stopped;
    // the run-on is then its travel since the step began.
    eCommissioningState MeasureRunOn(double rudder, double& drive, int sign, const char* failureText,
                                     eCommissioningState here, eCommissioningState next);
    // Sets one of the two rates under m_mutex, then queues and publishes it.
    void StoreRate(double& rate, const std::string& key, eFieldId field, double degreesPerSecond);
    // Progress 102 and the switch to Power Steer, as the Error step and the abort do.
    void ErrorActions();

    // Under m_mutex.
    mutable PriorityInheritanceMutex m_mutex;
    double m_highDriveRate = 1.0;
    double m_lowDriveRate = 1.0;
    // The state, its entry time and generation, and whether engaged in -2.
    PilotModeRun<eCommissioningState> m_run{
        m_mutex, ePilotModeRudderTiming,
        {eCommissioningIdle, eCommissioningStart, eCommissioningComplete, eCommissioningError}};
};
