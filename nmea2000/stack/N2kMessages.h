#pragma once
#include "nmea2000/stack/N2kMsg.h"

#include <cstdint>

// Codecs of the data PGNs the service receives and sends: the one place where
// their byte layouts are written down.
//
// Values are SI: angles in radians, speeds in m/s, distances in metres,
// temperatures in kelvin, pressures in pascal, times of day in seconds since
// midnight, dates in days since 1970-01-01. Enumerations are the small
// integers of the NMEA 2000 standard.
//
// Decoders: a message of another PGN gives false and leaves every output
// untouched. Otherwise the fields are read in layout order from index 0 and
// the result is true; the data length is not tested, so a short message gives
// not-available values, not a failure: a field that does not lie wholly within
// the data is missing, and so is every field after it (never the bytes of
// another field). A scaled field that is not available (or missing) comes back
// as N2kDoubleNA. Unsigned integer fields (dates, counts, identifiers, the
// SID) and bit fields come back raw, their not-available codes included (a
// date of 0xFFFF is 0xFFFF, a missing byte gives all ones in its bits): the
// caller tests those codes itself. Each decoder lists its raw outputs with
// their N/A codes in brackets.
//
// Encoders: SetPGN (which clears the data) and the priority, then the fields;
// N2kDoubleNA is written as the field's N/A code, a value that does not fit as
// its out-of-range code.
//
// Threads: any; the functions keep no state. Nothing allocates.

enum tN2kHeadingReference : uint8_t {
    N2kHeadingTrue = 0,
    N2kHeadingMagnetic = 1,
};

// Three bits; 0 is no order.
enum tN2kRudderDirectionOrder : uint8_t {
    N2kRudderNoDirectionOrder = 0,
};

// 126992 system time. TimeSource = byte 1 bits 0-3.
// Raw: SID (0xFF), TimeSource (15), SystemDate (0xFFFF).
bool ParseN2kPGN126992(const tN2kMsg& N2kMsg, unsigned char& SID, uint8_t& TimeSource, uint16_t& SystemDate,
                       double& SystemTime);

// 127245 rudder, priority 2. The direction order goes into bits 0-2 of byte 1,
// bits 3-7 sent as 1.
// Raw when decoded: Instance (0xFF), RudderDirectionOrder (7).
void SetN2kPGN127245(tN2kMsg& N2kMsg, double RudderPosition, unsigned char Instance,
                     tN2kRudderDirectionOrder RudderDirectionOrder, double AngleOrder);
bool ParseN2kPGN127245(const tN2kMsg& N2kMsg, double& RudderPosition, unsigned char& Instance,
                       tN2kRudderDirectionOrder& RudderDirectionOrder, double& AngleOrder);

// 127250 vessel heading. Reference = byte 7 bits 0-1.
// Raw: SID (0xFF), ref (3).
bool ParseN2kPGN127250(const tN2kMsg& N2kMsg, unsigned char& SID, double& Heading, double& Deviation,
                       double& Variation, tN2kHeadingReference& ref);

// 127251 rate of turn, rad/s.
// Raw: SID (0xFF).
bool ParseN2kPGN127251(const tN2kMsg& N2kMsg, unsigned char& SID, double& RateOfTurn);

// 127257 attitude, priority 3.
// Raw when decoded: SID (0xFF).
void SetN2kPGN127257(tN2kMsg& N2kMsg, unsigned char SID, double Yaw, double Pitch, double Roll);
bool ParseN2kPGN127257(const tN2kMsg& N2kMsg, unsigned char& SID, double& Yaw, double& Pitch, double& Roll);

// 128259 speed. WaterReferenceType = byte 5 bits 0-3.
// Raw: SID (0xFF), WaterReferenceType (15).
bool ParseN2kPGN128259(const tN2kMsg& N2kMsg, unsigned char& SID, double& WaterReferenced,
                       double& GroundReferenced, uint8_t& WaterReferenceType);

// 128267 water depth: below the transducer, transducer offset, range (m).
// Raw: SID (0xFF).
bool ParseN2kPGN128267(const tN2kMsg& N2kMsg, unsigned char& SID, double& DepthBelowTransducer, double& Offset,
                       double& Range);

// 129025 position, rapid update, degrees. No raw field.
bool ParseN2kPGN129025(const tN2kMsg& N2kMsg, double& Latitude, double& Longitude);

// 129026 COG and SOG, rapid update. Reference = byte 1 bits 0-1.
// Raw: SID (0xFF), ref (3).
bool ParseN2kPGN129026(const tN2kMsg& N2kMsg, unsigned char& SID, tN2kHeadingReference& ref, double& COG,
                       double& SOG);

// 129029 GNSS position. GNSSType = bits 0-3 and GNSSMethod = bits 4-7 of
// byte 31, Integrity = byte 32 bits 0-1.
// Raw: SID (0xFF), DaysSince1970 (0xFFFF), GNSSType (15), GNSSMethod (15),
// Integrity (3), nSatellites (0xFF), nReferenceStations (0xFF),
// ReferenceStationType (15), ReferenceStationID (0xFFF). The station outputs are
// written only when the station count is 1 to 254; otherwise they keep what
// the caller set.
bool ParseN2kPGN129029(const tN2kMsg& N2kMsg, unsigned char& SID, uint16_t& DaysSince1970,
                       double& SecondsSinceMidnight, double& Latitude, double& Longitude, double& Altitude,
                       uint8_t& GNSSType, uint8_t& GNSSMethod, uint8_t& Integrity, unsigned char& nSatellites,
                       double& HDOP, double& PDOP, double& GeoidalSeparation, unsigned char& nReferenceStations,
                       uint8_t& ReferenceStationType, uint16_t& ReferenceStationID, double& AgeOfCorrection);

// 129033 time and date; LocalOffset in minutes.
// Raw: DaysSince1970 (0xFFFF), LocalOffset (0x7FFF).
bool ParseN2kPGN129033(const tN2kMsg& N2kMsg, uint16_t& DaysSince1970, double& SecondsSinceMidnight,
                       int16_t& LocalOffset);

// 129283 cross-track error. XTEMode = byte 1 bits 0-3, NavigationTerminated = bit 6.
// Raw: SID (0xFF), XTEMode (15).
bool ParseN2kPGN129283(const tN2kMsg& N2kMsg, unsigned char& SID, uint8_t& XTEMode, bool& NavigationTerminated,
                       double& XTE);

// 129284 navigation data. Byte 5 holds single bits: bearing reference (bit 0),
// perpendicular crossed (bit 2), arrival circle entered (bit 4), calculation
// type (bit 6: 0 great circle, 1 rhumb line). The waypoint numbers are
// 4-byte fields handed out in their low 8 bits.
// Raw: SID (0xFF), ETADate (0xFFFF), the waypoint numbers (0xFF), the bits.
bool ParseN2kPGN129284(const tN2kMsg& N2kMsg, unsigned char& SID, double& DistanceToWaypoint,
                       tN2kHeadingReference& BearingReference, bool& PerpendicularCrossed,
                       bool& ArrivalCircleEntered, uint8_t& CalculationType, double& ETATime, uint16_t& ETADate,
                       double& BearingOriginToDestinationWaypoint, double& BearingPositionToDestinationWaypoint,
                       uint8_t& OriginWaypointNumber, uint8_t& DestinationWaypointNumber,
                       double& DestinationLatitude, double& DestinationLongitude, double& WaypointClosingVelocity);

// 130306 wind data. WindReference = byte 5 bits 0-2.
// Raw: SID (0xFF), WindReference (7).
bool ParseN2kPGN130306(const tN2kMsg& N2kMsg, unsigned char& SID, double& WindSpeed, double& WindAngle,
                       uint8_t& WindReference);

// 130310 environmental parameters (legacy).
// Raw: SID (0xFF).
bool ParseN2kPGN130310(const tN2kMsg& N2kMsg, unsigned char& SID, double& WaterTemperature,
                       double& OutsideAmbientAirTemperature, double& AtmosphericPressure);

// 130311 environmental parameters. TempSource = byte 1 bits 0-5,
// HumiditySource = bits 6-7; humidity in percent.
// Raw: SID (0xFF), TempSource (63), HumiditySource (3).
bool ParseN2kPGN130311(const tN2kMsg& N2kMsg, unsigned char& SID, uint8_t& TempSource, uint8_t& HumiditySource,
                       double& Temperature, double& Humidity, double& AtmosphericPressure);
