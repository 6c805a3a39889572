#pragma once
// Settings of a working steering installation, shared by the control tests
// and benchmarks.
#include "core/ConfigNames.h"
#include "FakeConfigManager.h"

#include <string>
#include <vector>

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

// A commissioned bang-bang boat steering by the processor's heading, as runs
// of the whole service store it in their database; the feedback counts and
// endstops are the ones a board peer converts its rudder with.
namespace CommissionedBoat {
constexpr int cPortAdc = 400;
constexpr int cCentreAdc = 2000;
constexpr int cStbdAdc = 3600;
constexpr double cEndstop = 35.0;

struct Setting {
    std::string section;
    std::string key;
    std::string value;
};

inline std::vector<Setting> Settings()
{
    return {
        {Section::cRudder, Key::cADCPort, std::to_string(cPortAdc)},
        {Section::cRudder, Key::cADCCentre, std::to_string(cCentreAdc)},
        {Section::cRudder, Key::cADCStbd, std::to_string(cStbdAdc)},
        {Section::cRudder, Key::cPortEndstop, std::to_string(-cEndstop)},
        {Section::cRudder, Key::cStbdEndstop, std::to_string(cEndstop)},
        {Section::cCommissioning, Key::cRudderType, "0"},
        {Section::cCommissioning, Key::cIsCommissioned, "true"},
        {Section::cCommissioning, Key::cDriveDirection, "1"},
        {Section::cSettings, Key::cHeadingInputs, "1"},
        {Section::cHeading, Key::cDefault, "headingsource0"},
        {"headingsource0", Key::cSource, "Processor"},
    };
}
}  // namespace CommissionedBoat
