#pragma once
#include <cstdint>

// Where board-protocol packets travel: one multicast group on the internal
// interface, one UDP port per kind of traffic.
namespace Multicast {
constexpr const char* cMulticastGroup = "225.0.0.37";

constexpr uint16_t cPilotDataPort = 2030;       // the pilot's heading, rudder and status data
constexpr uint16_t cBoardDataPort = 2031;       // the boards' data
constexpr uint16_t cBoardTrafficPort = 2040;    // Fastnet frames, time stamps, firmware start
constexpr uint16_t cServicePort = 2050;         // ping replies, service and status messages
constexpr uint16_t cInterfaceBoardPort = 2060;  // CAN frames and NMEA 0183 sentences
constexpr uint16_t cDriveUnitPort = 2070;       // drive command and watchdog
constexpr uint16_t cDriveUnitDataPort = 2071;   // the drive unit's data
}  // namespace Multicast
