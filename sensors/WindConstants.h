#pragma once
#include "core/Identifiers.h"

#include <string>

// Names and fields shared by the wind module and its sources.
namespace Wind {
// Input sections are this prefix and the input index: windsource0..windsource3.
const std::string cWindSource = "windsource";

constexpr double cKnotsPerMetrePerSecond = 1.943784;
constexpr double cMetresPerSecondPerKnot = 0.51445;

// Read from the source's own address.
constexpr eFieldId cAppWindSpeed = static_cast<eFieldId>(0x1300);
constexpr eFieldId cAppWindAngle = static_cast<eFieldId>(0x1302);
constexpr eFieldId cTrueWindSpeed = static_cast<eFieldId>(0x1320);
constexpr eFieldId cTrueWindAngle = static_cast<eFieldId>(0x1322);
constexpr eFieldId cTrueWindDirection = static_cast<eFieldId>(0x1325);
// Read from the pilot's own address.
constexpr eFieldId cSteerToTwaDirection = static_cast<eFieldId>(0x1327);
constexpr eFieldId cComputationBoatSpeed = static_cast<eFieldId>(0x1202);
constexpr eFieldId cHeelAngle = static_cast<eFieldId>(0x0710);
constexpr eFieldId cTrueHeading = static_cast<eFieldId>(0x1500);
// Published by the correction chain.
constexpr eFieldId cMeasuredAngle = static_cast<eFieldId>(0x0307);
constexpr eFieldId cMeasuredSpeed = static_cast<eFieldId>(0x0302);
constexpr eFieldId cCorrectedSpeedKnots = static_cast<eFieldId>(0x1350);
constexpr eFieldId cCorrectedSpeedMps = static_cast<eFieldId>(0x1351);
constexpr eFieldId cCorrectedAngle = static_cast<eFieldId>(0x1352);
constexpr eFieldId cHeelSpeedCorrection = static_cast<eFieldId>(0x1353);
constexpr eFieldId cHeelAngleCorrection = static_cast<eFieldId>(0x1354);
}  // namespace Wind
