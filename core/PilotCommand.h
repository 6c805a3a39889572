#pragma once
#include "core/DataItem.h"
#include "core/Identifiers.h"

// Demand changes from the displays and from the web client reach the steering
// as one pilot-command item: the network-notice sender (152), instance 0, link
// 0xE102, area 22, no originator, with at most one of the two fields below,
// ageing. Whoever publishes a demand change builds it here.

// Whole degrees added to the demand (integer).
constexpr eFieldId cFieldAdjustDemand = FieldId(0x1A1C);
// The demand itself in degrees (float).
constexpr eFieldId cFieldDemandSetPoint = FieldId(0x1A1D);

// The item without a field: a display command in a mode where it changes nothing.
DataItem PilotCommand();
DataItem AdjustDemandCommand(int degrees);
DataItem DemandSetPointCommand(double degrees);
