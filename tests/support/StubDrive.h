#pragma once
// A drive whose law is a settable number, without a commissioning object, for
// tests of what drives a Drive (commissioning, sea trial, pilot step). The
// dwell, reversal, direction and rate monitor are the real ones of Drive.
#include "control/Drive.h"

#include <atomic>
#include <cmath>

class StubDrive final : public Drive {
public:
    StubDrive(Autopilot* autopilot, ConfigManager* config, ErrorHandler* errors, MessageQueue<DataItem>* bus,
              Rudder* rudder, eDriveType type = eDriveTypeBangBang)
        : Drive(autopilot, config, errors, bus, rudder), m_type(type)
    {
        LoadConfig(true);
        StartObserving();
    }
    ~StubDrive() override { StopObserving(); }

    eDriveType GetDriveType() const override { return m_type; }
    double CalculateDirectDrive(double actualRudder, double demandRudder) override
    {
        ++lawSteps;
        return PreviewDirectDrive(actualRudder, demandRudder);
    }
    double PreviewDirectDrive(double actualRudder, double demandRudder) const override
    {
        return std::isfinite(actualRudder) && std::isfinite(demandRudder) ? directDrive.load() : 0.0;
    }

    // What the law answers for any finite rudder and demand.
    std::atomic<double> directDrive{0.0};
    // Steps of the law taken (CalculateDrive), previews not counted.
    std::atomic<int> lawSteps{0};

private:
    const eDriveType m_type;
};
