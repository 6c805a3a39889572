#pragma once
#include "control/Drive.h"

#include <cstdint>
#include <string>

class DataStore;

// The law of variable-speed drives: outside the deadband the output ramps
// from the minimum to the maximum drive over the run-up time, and ramps down
// early enough that the rudder's expected run-on stops it at the demand. The
// rudder speeds at minimum and maximum drive come from the commissioning
// object. Threads and locks as Drive; the fields below live under m_mutex
// (the remembered setting texts under m_loadMutex).
class VariableDrive final : public Drive {
public:
    VariableDrive(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore, ErrorHandler* errors,
                  MessageQueue<DataItem>* bus, Rudder* rudder, eDriveType driveType);
    ~VariableDrive() override;

    eDriveType GetDriveType() const override { return m_driveType; }
    // 10 ms path.
    double CalculateDirectDrive(double actualRudder, double demandRudder) override;
    double PreviewDirectDrive(double actualRudder, double demandRudder) const override;
    void LoadConfig(bool initial) override;

    double GetMinimumDrive() const;
    void SetMinimumDrive(double percent);
    double GetMaximumDrive() const;
    double GetRunOn() const;
    void SetRunOn(double degrees);
    int64_t GetRunUpTimeMs() const;

private:
    struct LawResult {
        double output;
        int holdCounter;
    };
    LawResult Law(double actualRudder, double demandRudder) const;

    const eDriveType m_driveType;
    double m_maximumDrive = 100.0;
    double m_minimumDrive = 100.0;
    double m_runOn = 0.0;
    int64_t m_runUpTimeMs = 1000;
    // Steps left of a ramp-down once begun.
    int m_holdCounter = 0;

    std::string m_lastMinimumText;
    std::string m_lastMaximumText;
    std::string m_lastRunUpText;
    std::string m_lastRunOnText;
};
