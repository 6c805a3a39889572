#pragma once
#include "core/Identifiers.h"

#include <cstdint>
#include <map>

// The settings a drive-unit board needs, one record per drive-unit instance,
// in the order and widths the board requests send them.
struct DriveUnitConfiguration {
    int32_t clutchMode = 1;       // "clutchmode"
    double clutchVoltage = 12.0;  // volts, "clutchvoltage"
    double holdVoltage = 12.0;    // volts, "holdvoltage"
    int32_t driveType = -1;       // the eDriveType, "ruddertype"
};

using DriveUnitConfigurationMap = std::map<eSenderInstance, DriveUnitConfiguration>;
