#pragma once
#include <string>

// How the pilot steers. Values are stored in the settings and sent on the bus
// as plain integers, so they are fixed.
enum ePilotMode : int {
    ePilotModeRudderTiming = -2,  // dockside commissioning run
    ePilotModeSeaTrial = -1,
    ePilotModeCompass = 0,
    ePilotModeTrueWind = 1,
    ePilotModePowerSteer = 2,
    ePilotModeApparentWind = 3,
    ePilotModeUnknown = 4,  // held from construction until the first accepted change
};

namespace Pilot {
// Display text of a mode; "Unknown Mode" for any value outside -2..3.
std::string GetStringForPilotMode(ePilotMode mode);
}  // namespace Pilot
