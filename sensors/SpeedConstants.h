#pragma once
#include "core/Identifiers.h"

#include <string>

// Names and fields shared by the boat-speed module and its sources.
namespace Speed {
// The one input lives in section speedsource0.
const std::string cSpeedSource = "speedsource";

constexpr eFieldId cBoatSpeed = static_cast<eFieldId>(0x0202);
}  // namespace Speed
