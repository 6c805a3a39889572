#pragma once
// Settings of a working steering installation, shared by the control tests
// and benchmarks.
#include "core/ConfigNames.h"
#include "FakeConfigManager.h"

#include <string>

// A calibration that passes every check: counts 400/2000/3600, endstops -35/+35.
inline void SetValidRudderCalibration(FakeConfigManager& config)
{
    config.Set(Section::cRudder, Key::cADCPort, "400");
    config.Set(Section::cRudder, Key::cADCCentre, "2000");
    config.Set(Section::cRudder, Key::cADCStbd, "3600");
    config.Set(Section::cRudder, Key::cPortEndstop, "-35");
    config.Set(Section::cRudder, Key::cStbdEndstop, "35");
}

// A commissioned drive with the given direction and rates.
inline void SetCommissionedDrive(FakeConfigManager& config, int direction, double low, double high)
{
    config.Set(Section::cCommissioning, Key::cIsCommissioned, "true");
    config.Set(Section::cCommissioning, Key::cDriveDirection, std::to_string(direction));
    config.Set(Section::cCommissioning, Key::cLowDriveRate, std::to_string(low));
    config.Set(Section::cCommissioning, Key::cHighDriveRate, std::to_string(high));
}
