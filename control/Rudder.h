#pragma once
#include "core/Angle.h"
#include "core/FixedHistory.h"
#include "core/IDataItemObserver.h"
#include "core/PriorityInheritanceMutex.h"
#include "core/ePilotMode.h"

#include <array>
#include <cstddef>
#include <limits>
#include <mutex>

class ConfigManager;
class DataItem;
class DataStore;
class ErrorHandler;

// The rudder feedback. Turns the drive unit's feedback count (field 0x801)
// into the rudder angle 0x711, published under the drive unit's address
// 0x1800; checks the installer's calibration (section "rudder"); gives the
// endstop tests and the demand limits of each pilot mode; estimates the
// rudder's rate and acceleration from the angle history. Angles in degrees,
// port negative.
//
// Threads: Update and LoadConfig on the bus thread (LoadConfig also once in
// the constructor); GetRudder, the tests, the limits and the rates on the
// calculation thread, ResetRudderRates there too through the drive laws.
// Locks: m_calibrationMutex guards m_calibration. A reload builds the new
// calibration aside and swaps it in at once, so a reader sees the old one or
// the new one, never a mix. m_ratesMutex guards the two histories. Both are
// held only for a copy or a computation: never while calling out (settings,
// alarms, bus, data store), and never together.
class Rudder : private IDataItemObserver {
public:
    // The calibration in force and what follows from it.
    struct Calibration {
        int centreAdc = 0;
        int portAdc = 0;
        int stbdAdc = 0;
        double portEndstop = std::numeric_limits<double>::quiet_NaN();  // negative
        double stbdEndstop = std::numeric_limits<double>::quiet_NaN();
        // 0.85 x the endstops; unset until an endstop angle has been entered.
        double portDriveLimit = std::numeric_limits<double>::quiet_NaN();
        double stbdDriveLimit = std::numeric_limits<double>::quiet_NaN();
        // Symmetric demand limit of the steering modes.
        double pilotLimit = std::numeric_limits<double>::quiet_NaN();
        bool valid = false;  // every calibration check passed at the last load
    };

    // None of the pointers is owned.
    Rudder(ConfigManager* config, DataStore* dataStore, ErrorHandler* errors, MessageQueue<DataItem>* bus);
    ~Rudder() override;

    // Reads section "rudder", publishes the drive limits and sets or clears
    // the calibration alarms.
    void LoadConfig();
    // Checks the calibration in force, sets or clears alarms 44, 35, 45, 37
    // and 38 in that order, and returns whether all checks pass.
    bool ValidateConfiguration();

    // Calculation thread from here on (any thread may call them).
    // The angle for a feedback count; beyond the endstops extrapolated.
    double InterpolateRudderFeedback(int adc) const;
    // The current angle; raises alarm 18 for feedback 200 to 500 ms old.
    bool GetRudder(Angle& out);
    // A NaN demand, and any demand while the limit that applies is unset,
    // is returned unchanged.
    double LimitDemandRudder(double demand, ePilotMode mode) const;
    // Within 90 % of the endstops / within the endstops.
    bool RudderInRange(double angle) const;
    bool RudderWithinEndstops(double angle) const;
    // Called every 10 ms by the rudder task; false while fewer than two
    // angles are known (outputs untouched). Acceleration is written only once
    // 25 rates exist.
    bool CalculateRudderRates(Angle rudder, double& rate, double& acceleration);
    void ResetRudderRates();

    Calibration GetCalibration() const;
    bool IsConfigurationValid() const;
    double GetPilotLimit() const;
    double GetPortDriveLimit() const;
    double GetStbdDriveLimit() const;

private:
    // Each entry true when that check failed, in alarm order 44, 35, 45, 37, 38.
    using CheckResults = std::array<bool, 5>;
    static CheckResults CheckCalibration(const Calibration& calibration);
    void RaiseCalibrationAlarms(const CheckResults& failed);
    static double Interpolate(const Calibration& calibration, int adc);

    void Update(const DataItem& item) override;
    void PublishRudderAngle(double angle);

    ConfigManager* m_config;
    DataStore* m_dataStore;
    ErrorHandler* m_errors;

    mutable PriorityInheritanceMutex m_calibrationMutex;
    Calibration m_calibration;

    PriorityInheritanceMutex m_ratesMutex;
    FixedHistory<100> m_angleHistory;
    FixedHistory<25> m_rateHistory;
};
