#pragma once

// Fixed at build time. The build defines OVPILOT_RELEASE_DATE as the day it
// was configured, e.g. "Sat, 5 December 2026"; the fallback serves other builds.
#ifndef OVPILOT_RELEASE_DATE
#define OVPILOT_RELEASE_DATE "Sat, 12 December 2026"
#endif

inline constexpr const char* VERSION = "1.12.9";
inline constexpr const char* PRODUCT_CODE = "OVAP1";
inline constexpr const char* PRODUCT = "Orvane Autopilot";
inline constexpr const char* RELEASE_DATE = OVPILOT_RELEASE_DATE;
