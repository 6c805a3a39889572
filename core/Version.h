#pragma once

// Fixed at build time. RELEASE_DATE comes from the build ("Sat, 12 December 2026").
#ifndef OVPILOT_RELEASE_DATE
#define OVPILOT_RELEASE_DATE "Sat, 12 December 2026"
#endif

inline constexpr const char* VERSION = "1.12.9";
inline constexpr const char* PRODUCT_CODE = "OVAP1";
inline constexpr const char* PRODUCT = "Orvane Autopilot";
inline constexpr const char* RELEASE_DATE = OVPILOT_RELEASE_DATE;
