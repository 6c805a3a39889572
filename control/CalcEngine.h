#pragma once
#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/IPilotStateObserver.h"
#include "core/ITaskScheduler.h"
#include "core/MessageQueue.h"
#include "core/ePilotMode.h"

#include <cstdint>
#include <memory>

class AnalogueData;
class Autopilot;
class BoatSpeed;
class ConfigManager;
class DataStore;
class Drive;
class DriveManager;
class DriveUnit;
class ErrorHandler;
class GNSS;
class Heading;
class Heartbeat;
class HeelAngleImplementation;
class PilotController;
class RateOfTurn;
class Rudder;
class ShipModel;
class TillerManager;
class TimeSync;
class Variation;
class WindData;

// The calculation engine: one scheduler thread, "Autopilot/Calc", on which
// every sensor computation and the 10 ms control step run. It builds and owns
// the sensor modules and borrows the steering components, which the
// application object builds before it and deletes after it. The hardware
// version listener belongs to the boards layer and is built by the
// application object, not here.
//
// Tasks (fixed delay, registration order): attitude, GNSS 100 ms; position
// 1 s; heading 100 ms; rudder, pilot 10 ms; speed 100 ms; system time 5 s;
// tiller 10 ms; time, wind 100 ms. Rudder, pilot and tiller keep that order
// within every 10 ms cycle.
//
// Threads: the constructor, StartThread and the destructor on the
// application's thread; the tasks on the engine thread (tests call them
// directly); PilotEngageCallback on whichever thread engaged or disengaged.
// The engine holds no lock of its own beyond the scheduler's. The control step
// runs inside the drive manager's mutex and holds nothing else across a call
// out: an alarm raised in the step may disengage the pilot and run every
// pilot-state callback on this thread. A task's exception is caught at the
// task's boundary and logged; the engine runs on.
class CalcEngine : public ITaskScheduler, private IPilotStateObserver {
public:
    // None of the pointers is owned; each must outlive the engine. Builds the
    // sensor modules (their constructors load settings and subscribe) and
    // starts the display heartbeat watchdog; registers no task.
    CalcEngine(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore, DriveManager* driveManager,
               DriveUnit* driveUnit, ErrorHandler* errorHandler, MessageQueue<DataItem>* bus,
               PilotController* pilotController, Rudder* rudder, ShipModel* shipModel, TillerManager* tillerManager,
               TimeSync* timeSync);
    // Stops and joins the engine thread, leaves the pilot state, then deletes
    // the modules.
    ~CalcEngine() override;

    // Starts the thread, disengages the pilot and registers the eleven tasks.
    // A second call does nothing.
    bool StartThread() override;

    void SystemTimeTask();

    void AttitudeTask();
    void GNSSTask();
    void PositionTask();
    void HeadingTask();
    void RudderTask();
    // The control step. 10 ms path.
    void PilotTask();
    void SpeedTask();
    // 10 ms path.
    void TillerTask();
    void TimeTask();
    void WindTask();

    // Steering reads no older than these (ms): the rudder task republishes
    // every 10 ms and the heading task every 100 ms while their sources live.
    static constexpr int cRudderMaxAgeMs = 100;
    static constexpr int cHeadingMaxAgeMs = 300;

    // The published drive: non-finite as 0, limited to [-100, 100], then
    // single precision rounded half away from zero.
    static int DriveOutput(double drive);

private:
    void PilotEngageCallback() override;

    // The control step under the drive manager's mutex: the drive value for
    // this pass, adding the demand elements to `item`.
    double ControlStep(Drive* drive, bool configured, DataItem& item);
    // The demanded rudder of the steering modes; `rudder` when a mode cannot
    // produce one.
    double ModeDemand(ePilotMode mode, double rudder, Drive* drive, DataItem& item);
    double HeadingModeDemand(ePilotMode mode, double rudder, DataItem& item);
    void AddHeadingDemand(DataItem& item, const Angle& headingDemand);

    // Runs one task body; an exception is logged naming the task.
    template <typename Body>
    bool RunGuarded(const char* taskName, Body&& body);
    void Schedule(int periodMs, void (CalcEngine::*task)());

    static DataItem NewItem();
    void PublishIfAny(DataItem& item);

    // The Autopilot is the observer part's m_autopilot.
    std::unique_ptr<AnalogueData> m_analogueData;
    std::unique_ptr<BoatSpeed> m_boatSpeed;
    ConfigManager* m_config;
    DataStore* m_dataStore;
    DriveManager* m_driveManager;
    DriveUnit* m_driveUnit;
    ErrorHandler* m_errorHandler;
    std::unique_ptr<GNSS> m_gnss;
    std::unique_ptr<Heading> m_heading;
    std::unique_ptr<Heartbeat> m_heartbeat;
    std::unique_ptr<HeelAngleImplementation> m_heelAngle;
    MessageQueue<DataItem>* m_bus;
    PilotController* m_pilotController;
    std::unique_ptr<RateOfTurn> m_rateOfTurn;
    Rudder* m_rudder;
    ShipModel* m_shipModel;
    TillerManager* m_tillerManager;
    TimeSync* m_timeSync;
    std::unique_ptr<Variation> m_variation;
    std::unique_ptr<WindData> m_windData;

    // Guards against a second registration even when the first start failed.
    bool m_tasksRegistered = false;
    // Engine thread only: the UT second of the time task's last publication.
    int64_t m_lastPublishedSecond = 0;
};
