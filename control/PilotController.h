#pragma once
#include "core/Angle.h"
#include "core/Clock.h"
#include "core/IDataItemObserver.h"
#include "core/IPilotStateObserver.h"
#include "core/PriorityInheritanceMutex.h"
#include "core/ePilotMode.h"

#include <mutex>

class Autopilot;
class ConfigManager;
class DampingManager;
class DataElement;
class DataItem;
class DataStore;
class ErrorHandler;
class Rudder;
class ShipModel;

// The steering controller. Holds the demand the pilot steers to (a true
// heading in [0, 360) in the heading modes, a wind angle in (-180, 180] in the
// wind modes, NaN when none was captured) and turns the heading error into a
// demanded rudder angle with a PID law in ideal form, scaled by boat speed
// against the sea-trial speed. On engage it captures the demand and preloads
// the integral so that the rudder does not kick; adjustments arrive on the
// bus (0x1A1C relative, 0x1A1D absolute). A relative one while no demand is
// captured is refused with an event-log line. Gains come from section
// "advanced".
//
// Threads: Update (adjustments, reloads) on the bus thread; the engage
// callback on whichever thread engaged; CalculateControllerOutput and
// GetDemand on the calculation thread; LoadConfig also from the constructor.
// m_mutex guards the gains, the demand, the integral and the last time. It is
// held only to read or write them, never while calling out (settings, data
// store, damping, rudder, ship model, alarms, bus, pilot state): raising an
// alarm can disengage the pilot, and the disengage calls the engage callback
// again on the same thread.
class PilotController : private IDataItemObserver, private IPilotStateObserver {
public:
    struct Gains {
        double alpha;  // proportional
        double beta;   // rate, ideal form
        double gamma;  // integral, ideal form
    };

    // None of the pointers is owned.
    PilotController(Autopilot* autopilot, ConfigManager* config, DampingManager* damping, DataStore* dataStore,
                    ErrorHandler* errors, MessageQueue<DataItem>* bus, Rudder* rudder, ShipModel* shipModel);
    ~PilotController() override;

    // Reads the gains; converts stored parallel-form gains to the ideal form once.
    void LoadConfig();
    // Sea-trial speed over boat speed, within [0.5, 2]; 1 when either is unknown.
    double CalculateSpeedAdjust();
    // The demanded rudder in degrees (port negative) for a heading and a
    // heading demand; publishes its terms. NaN, changing nothing, when either
    // angle is not a number. 10 ms path.
    double CalculateControllerOutput(Angle heading, Angle demand);
    // The demand in force, read whole. 10 ms path.
    Angle GetDemand() const;

    Gains GetGains() const;
    double GetIntegral() const;

private:
    void Update(const DataItem& item) override;
    void PilotEngageCallback() override;

    // Captures the demand of the mode; raises or clears the mode's alarm.
    Angle CaptureDemand(ePilotMode mode);
    void AdjustDemand(const DataElement& element, ePilotMode mode);
    void SetAbsoluteDemand(const DataElement& element, ePilotMode mode);
    // Whether an Apparent Wind demand (-180..180) can be steered at these
    // speeds (knots): the sector the wind heading demand can reach.
    static bool ApparentWindReachable(double candidate, double windSpeed, double boatSpeed);

    ConfigManager* m_config;
    DampingManager* m_damping;
    DataStore* m_dataStore;
    ErrorHandler* m_errors;
    Rudder* m_rudder;
    ShipModel* m_shipModel;

    // Under m_mutex.
    mutable PriorityInheritanceMutex m_mutex;
    Gains m_gains{0.0, 0.0, 0.0};
    Angle m_demand;
    double m_integral = 0.0;
    Clock::SteadyTime m_lastTime;
};
