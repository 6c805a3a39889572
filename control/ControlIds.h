#pragma once
#include "core/Identifiers.h"

// Fields, addresses and configuration areas the steering control reads and
// publishes.
namespace Control {
constexpr eFieldId cFieldRateOfTurn = static_cast<eFieldId>(0x0520);       // "Rate Of Turn &deg;/s"
constexpr eFieldId cFieldRudderAngle = static_cast<eFieldId>(0x0711);      // "Rudder Angle &deg;"
constexpr eFieldId cFieldRawAnalogue1 = static_cast<eFieldId>(0x0801);     // the rudder feedback count
constexpr eFieldId cFieldBoatSpeed = static_cast<eFieldId>(0x1202);        // knots
constexpr eFieldId cFieldPortDriveLimit = static_cast<eFieldId>(0x1A30);
constexpr eFieldId cFieldStbdDriveLimit = static_cast<eFieldId>(0x1A31);
constexpr eFieldId cFieldCommissioningStatus = static_cast<eFieldId>(0x1A40);  // 1 commissioned, 0 not
constexpr eFieldId cFieldDriveDirection = static_cast<eFieldId>(0x1A41);
constexpr eFieldId cFieldRudderDriveRate = static_cast<eFieldId>(0x1A42);  // degrees/s, positive to starboard
constexpr eFieldId cFieldYawAcceleration = static_cast<eFieldId>(0x1A44);  // "Rate of change of RoT", deg/s^2
constexpr eFieldId cFieldSeaTrialProgress = static_cast<eFieldId>(0x1A45);
constexpr eFieldId cFieldRudderTimingProgress = static_cast<eFieldId>(0x1A46);
constexpr eFieldId cFieldHighDriveRate = static_cast<eFieldId>(0x1A47);
constexpr eFieldId cFieldLowDriveRate = static_cast<eFieldId>(0x1A48);
constexpr eFieldId cFieldSeaTrialSpeed = static_cast<eFieldId>(0x1A49);  // knots

// What the steering controller and the tack/gybe state read, all from the pilot's own address.
constexpr eFieldId cFieldApparentWindAngle = static_cast<eFieldId>(0x1302);  // "App Wind Angle"
constexpr eFieldId cFieldTrueWindSpeed = static_cast<eFieldId>(0x1320);      // knots
constexpr eFieldId cFieldTrueWindAngle = static_cast<eFieldId>(0x1322);      // "True Wind Angle"
constexpr eFieldId cFieldHeadingTrue = static_cast<eFieldId>(0x1500);        // "Heading &deg;T"
constexpr eFieldId cFieldPilotMode = static_cast<eFieldId>(0x1A50);

// The rudder angle is published and read back under the drive unit's address.
constexpr unsigned short cRudderSenderAddress = PackSender(eSenderDriveUnit, static_cast<eSenderInstance>(0));

constexpr eConfigId cConfigRudder = static_cast<eConfigId>(25);
constexpr eConfigId cConfigAdvanced = static_cast<eConfigId>(26);
constexpr eConfigId cConfigCommissioning = static_cast<eConfigId>(27);
}  // namespace Control
