// The receive handler through the binding: every handled PGN with a normal
// value, a not-available field and a signed or wrapping case, the expected
// values worked out from the field layouts (raw x resolution, unit, sign);
// each PGN's own condition, and the kind it records; the time to the waypoint
// on a fake clock; sources that may not steer.
#include "control/CalcEngine.h"
#include "control/DriveManager.h"
#include "control/DriveUnit.h"
#include "control/PilotController.h"
#include "control/Rudder.h"
#include "control/ShipModel.h"
#include "control/TillerManager.h"
#include "core/Autopilot.h"
#include "core/ConfigNames.h"
#include "core/DampingManagerImplementation.h"
#include "core/DataStoreImplementation.h"
#include "core/ErrorHandler.h"
#include "support/AlarmCodes.h"
#include "support/N2kBindingRig.h"
#include "support/ScopedBearings.h"
#include "support/WebRouteRig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {
using namespace n2ktest;
using namespace std::chrono_literals;

// Radians to degrees. Expected angles are raw × 1e-4 rad × kDeg, so a raw 10000 gives 1.0 rad,
// which is 57.2958 degrees, the pilot heading the last test checks.
constexpr double kDeg = 180.0 / M_PI;
// Speeds that arrive in m/s are also expected in knots through this factor, so 2.5 m/s is expected
// as 2.5 × 1.943784 = 4.85946 knots.
constexpr double kKnots = 1.943784;  // per m/s
// In an expected map, kNaN means the field must be present but unset. ExpectValues tests it with
// isnan because NaN never compares equal.
constexpr double kNaN = NAN;
// The table's variation: magnetic = true - 2.
constexpr double kVariation = 2.0;
// The bus address every table message comes from. The tests expect it back as m_senderInstance and
// use it as the senderinstance of the web query.
constexpr uint8_t kSource = 40;
// The NAME claimed for kSource. The first test expects it in the device set of the kind the PGN
// records.
constexpr uint64_t kSourceName = 0xA0A0000000000001ULL;

// The kind each handled PGN records for its device.
const std::map<unsigned long, eN2KSourceType> kKinds = {
    {126992, eN2KSystemTime}, {127245, eN2KRudder},     {127250, eN2KHeading},    {127251, eN2KHeading},
    {127257, eN2KSensor},     {128259, eN2KSpeed},      {128267, eN2KDepth},      {129025, eN2KPosition},
    {129026, eN2KPosition},   {129029, eN2KPosition},   {129033, eN2KSystemTime}, {129283, eN2KNavigation},
    {129284, eN2KNavigation}, {130306, eN2KWind},       {130310, eN2KEnvironment}, {130311, eN2KEnvironment},
};

// Little-endian field writers, as the fields travel.
Bytes U(uint64_t value, int width)
{
    // Collects the low `width` bytes of value, lowest first. Higher bytes are dropped, so
    // U(0x1234, 2) yields 34 12 and U(0x1234, 1) yields only 34.
    Bytes bytes;
    for (int i = 0; i < width; ++i) {
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
    return bytes;
}
// The cast keeps the two's complement bits, so S(-150, 2) writes 6A FF and a negative field comes
// out as the handler has to read it.
Bytes S(int64_t value, int width) { return U(static_cast<uint64_t>(value), width); }

// GNSS position (129029), field by field.
struct Gnss {
    uint16_t date = 19000;
    // Time in 0.0001 s: 36000000 × 1e-4 = 3600 s, which the gnss map expects under 0x106.
    uint32_t time = 36000000;  // 3600 s
    // 515000000000000000 × 1e-16 = 51.5, expected under 0x100. The longitude below gives -1.25
    // under 0x101.
    int64_t latitude = 515000000000000000LL;  // 51.5 degrees in 1e-16
    int64_t longitude = -12500000000000000LL;  // -1.25
    // -12500000 × 1e-6 = -12.5 m, expected under 0x142.
    int64_t altitude = -12500000;               // -12.5 m in 1e-6
    // The gnss map expects 0x143 = 0 and 0x144 = 2, so the type is read from the low nibble and
    // the method from the high nibble.
    uint8_t typeAndMethod = 0x20;               // GPS, method 2
    // Only the low two bits carry the value (0x145 = 1). GnssNotAvailable's 0xFC has the same
    // upper bits and yields 0.
    uint8_t integrity = 0xFD;                   // 1, the rest set
    uint8_t satellites = 9;
    // Dilutions are × 0.01: hdop 80 gives 0.8 under 0x102, and pdop 150 gives 1.5 under 0x147.
    int16_t hdop = 80;
    int16_t pdop = 150;
    // 4725 × 0.01 = 47.25 m, expected under 0x148.
    int32_t separation = 4725;  // 47.25 m
    // The reference station count, published under 0x149. It also decides in Payload whether a
    // station block follows.
    uint8_t stations = 1;
    // The gnss map expects 0x14a = 4 and 0x14b = 0x123: the low 4 bits are the type and the upper
    // 12 bits the identifier.
    uint16_t station = 0x1234;  // type 4, identifier 0x123
    uint16_t age = 250;

    Bytes Payload() const
    {
        // A leading SID of 7, then the fields at their widths. That is 1+2+4+8+8+8+1+1+1+2+2+4+1 =
        // 43 bytes before any station block.
        Bytes payload = Concat({U(7, 1), U(date, 2), U(time, 4), S(latitude, 8), S(longitude, 8), S(altitude, 8),
                                U(typeAndMethod, 1), U(integrity, 1), U(satellites, 1), S(hdop, 2), S(pdop, 2),
                                S(separation, 4), U(stations, 1)});
        // Only a count from 1 to 254 appends one station's type/identifier and age, giving 47
        // bytes. A count of 0 or the N/A 0xFF ends the payload after the count, which the
        // no-station and station-count-N/A rows depend on.
        if (stations >= 1 && stations <= 254) {
            payload = Concat({payload, U(station, 2), U(age, 2)});
        }
        return payload;
    }
};

// Navigation data (129284), field by field.
struct Navigation {
    // 123456 × 0.01 = 1234.56 m. The flags decide the field: 0x122 for a rhumb line, 0x12a for a
    // great circle.
    uint32_t distance = 123456;  // 1234.56 m
    // Besides the route kind, bit 0 decides whether the bearings are taken as true or magnetic. It
    // therefore selects which field ids the bearings fill, and which way kVariation is applied.
    uint8_t flags = 0xEA;        // rhumb line (bit 6), true (bit 0 clear), unused bits set
    // 860000000 × 1e-4 = 86000 s. With the clock at kTableTimeOfDayS (35100 s), the time to the
    // waypoint under 0x127 is 86000 − 35100 = 50900.
    uint32_t etaTime = 860000000;  // 86000 s
    // Expected as given under 0x133, with no scaling.
    uint16_t etaDate = 20000;
    // Bearings are × 1e-4 rad: 5000 is 0.5 rad (dHalf, the origin bearing under 0x131) and 10000
    // is 1.0 rad (d1, under 0x123) on a true rhumb line.
    uint16_t bearingOrigin = 5000;     // 0.5 rad
    uint16_t bearingPosition = 10000;  // 1.0 rad
    // 515000000 × 1e-7 = 51.5 degrees, expected under 0x12d. The longitude gives -1.25 under
    // 0x12e.
    int32_t latitude = 515000000;      // 51.5 in 1e-7
    int32_t longitude = -12500000;     // -1.25
    // -150 × 0.01 = -1.5 m/s, expected under 0x121.
    int16_t closing = -150;            // -1.5 m/s

    Bytes Payload() const
    {
        // A SID of 3, then the fields at their widths, 34 bytes in all. The two fixed U(1, 4) and
        // U(2, 4) fields between the bearings and the destination have no expected entry in any
        // row.
        return Concat({U(3, 1), U(distance, 4), U(flags, 1), U(etaTime, 4), U(etaDate, 2), U(bearingOrigin, 2),
                       U(bearingPosition, 2), U(1, 4), U(2, 4), S(latitude, 4), S(longitude, 4), S(closing, 2)});
    }
};

// Every optional field is at its N/A code while latitude and longitude stay valid. The message
// therefore still meets 129029's condition, and the table expects the rest unset, except integrity
// and the station count, which go out as 0.
Gnss GnssNotAvailable()
{
    Gnss g;
    g.time = 0xFFFFFFFF;
    // The largest signed 64-bit value is the N/A code of the 8-byte signed fields. The latitude
    // and longitude condition rows use it too.
    g.altitude = 0x7FFFFFFFFFFFFFFFLL;
    g.typeAndMethod = 0xFF;
    g.integrity = 0xFC;  // 0
    g.satellites = 0xFF;
    g.hdop = 0x7FFF;
    g.pdop = 0x7FFF;
    g.separation = 0x7FFFFFFF;
    // A count of 0 leaves the station block out of the payload (see Payload).
    g.stations = 0;
    return g;
}

// The distance and both bearings stay valid, so they go out under the great-circle magnetic ids.
// The true bearings are the magnetic ones plus kVariation, e.g. 0x12b = d1 + 2. ETA, destination
// and closing velocity are at their N/A codes.
Navigation NavigationGreatCircleMagnetic()
{
    Navigation n;
    n.flags = 0xAB;  // great circle (bit 6 clear), magnetic (bit 0)
    n.etaTime = 0xFFFFFFFF;
    n.etaDate = 0xFFFF;
    n.latitude = 0x7FFFFFFF;
    n.longitude = 0x7FFFFFFF;
    // 0x7FFF is the N/A code of a 2-byte signed field. The 4-byte destination fields above use
    // 0x7FFFFFFF.
    n.closing = 0x7FFF;
    return n;
}

// The distance and both bearings N/A, the rest as Navigation().
Navigation NavigationWithoutBearings()
{
    // The table expects none of the distance or bearing ids for this payload, while the ETA,
    // destination and closing velocity still publish.
    Navigation n;
    n.distance = 0xFFFFFFFF;
    n.bearingOrigin = 0xFFFF;
    n.bearingPosition = 0xFFFF;
    return n;
}

Navigation NavigationNotAvailable()
{
    // Starts from the great-circle variant to take its N/A ETA, destination and closing velocity.
    // It then blanks the distance and bearings, so no field is left and the table expects nothing
    // published.
    Navigation n = NavigationGreatCircleMagnetic();
    // Back to rhumb line and true, so the result does not depend on the great-circle and magnetic
    // flag path.
    n.flags = 0xEA;
    n.distance = 0xFFFFFFFF;
    n.bearingOrigin = 0xFFFF;
    n.bearingPosition = 0xFFFF;
    return n;
}

// One table row: the name for SCOPED_TRACE, the PGN, the payload bytes and the expected values
// keyed by field id.
struct HandlerCase {
    const char* name;
    unsigned long pgn;
    Bytes payload;
    std::map<int, double> expected;  // empty: nothing published
};

// 09:45 UT on the fake clock's day.
constexpr int64_t kDayStartS = 1796083200;
// 35100 s into the day. Both the first test and the 0x127 expectations of 86000 − kTableTimeOfDayS
// depend on the clock being set to exactly this value.
constexpr int64_t kTableTimeOfDayS = 9 * 3600 + 45 * 60;

std::vector<HandlerCase> Cases()
{
    // 10000 × 1e-4 = 1.0 rad, i.e. 57.2958 degrees.
    const double d1 = 10000 * 1e-4 * kDeg;  // 1.0 rad
    // 0.5 rad, i.e. 28.6479 degrees.
    const double dHalf = 5000 * 1e-4 * kDeg;
    // 6.28 rad is 359.8175 degrees. A positive deviation or variation pushes it past 360, so the
    // rows that wrap subtract 360 and those that stay below do not.
    const double dFull = 62800 * 1e-4 * kDeg;  // just under a full turn
    Gnss stationsNotAvailable;
    // 0xFF is the N/A code of the count. Payload then appends no station block.
    stationsNotAvailable.stations = 0xFF;
    Gnss latitudeNotAvailable;
    latitudeNotAvailable.latitude = 0x7FFFFFFFFFFFFFFFLL;
    Gnss longitudeNotAvailable;
    longitudeNotAvailable.longitude = 0x7FFFFFFFFFFFFFFFLL;
    // What Gnss() publishes; the rows with one field N/A differ from it only there.
    const std::map<int, double> gnss = {{0x106, 3600}, {0x100, 51.5}, {0x101, -1.25}, {0x142, -12.5},
                                        {0x143, 0},     {0x144, 2},    {0x145, 1},     {0x146, 9},
                                        {0x147, 1.5},   {0x102, 0.8},  {0x148, 47.25}, {0x149, 1},
                                        {0x14a, 4},     {0x14b, 0x123}};
    // With the count N/A, the count itself goes out unset, not as 0, and so do the station type
    // and identifier.
    std::map<int, double> gnssStationsNotAvailable = gnss;
    gnssStationsNotAvailable[0x149] = kNaN;
    gnssStationsNotAvailable[0x14a] = kNaN;
    gnssStationsNotAvailable[0x14b] = kNaN;
    Gnss noStation;
    noStation.stations = 0;
    // With no station, the count goes out as 0, while the type and identifier it would carry go
    // out unset.
    std::map<int, double> gnssNoStation = gnss;
    gnssNoStation[0x149] = 0;
    gnssNoStation[0x14a] = kNaN;
    gnssNoStation[0x14b] = kNaN;
    // Each variant below differs from Navigation() only in the fields set here. They pair with the
    // navigation rows of the same wording.
    Navigation rhumbWithoutDistance;
    rhumbWithoutDistance.distance = 0xFFFFFFFF;
    Navigation withoutEta;
    withoutEta.etaTime = 0xFFFFFFFF;
    Navigation withoutDestination;
    withoutDestination.latitude = 0x7FFFFFFF;
    withoutDestination.longitude = 0x7FFFFFFF;
    withoutDestination.closing = 0x7FFF;
    // Rows are grouped by PGN, each with its layout. A value is raw × resolution, e.g. rudder raw
    // 349 × 1e-4 rad × kDeg = 1.9996 degrees. True and magnetic values differ by the fixture's
    // kVariation of 2, not by the message's variation field: in every heading row, 0x501 is 0x500
    // less 2. An empty map means the message fails its PGN's condition.
    return {
        // 126992: SID, source in bits 0-3, date u2 days, time u4 x 0.0001 s.
        {"system time", 126992, FromHex("05 F1 20 4E 00 CC BF 19"),
         {{0x1147, 20000.0 * 86400 + 432000000 * 1e-4}, {0x1146, 20000.0 * 86400 + 432000000 * 1e-4}}},
        {"system time N/A", 126992, FromHex("05 F1 20 4E FF FF FF FF"), {}},
        {"system time without a date", 126992, FromHex("05 F1 FF FF 00 CC BF 19"), {{0x1147, kNaN}, {0x1146, kNaN}}},

        // 127245: instance, direction order, angle order s2, position s2 x 0.0001 rad.
        {"rudder", 127245, FromHex("00 F8 FF 7F 5D 01 FF FF"), {{0x711, 349 * 1e-4 * kDeg}}},
        {"rudder to port", 127245, FromHex("00 F8 FF 7F A3 FE FF FF"), {{0x711, -349 * 1e-4 * kDeg}}},
        {"rudder past the half turn", 127245, FromHex("00 F8 FF 7F FE 7F FF FF"), {{0x711, 32766 * 1e-4 * kDeg - 360}}},
        {"rudder N/A", 127245, FromHex("00 F8 FF 7F FF 7F FF FF"), {}},

        // 127250: SID, heading u2, deviation s2, variation s2 (x 0.0001 rad), reference bits 0-1.
        {"heading true with deviation and variation", 127250, FromHex("01 10 27 9C FF 5D 01 FC"),
         {{0x500, d1 - 100 * 1e-4 * kDeg},
          {0x501, d1 - 100 * 1e-4 * kDeg - kVariation},
          {0x502, 349 * 1e-4 * kDeg},
          {0x503, -100 * 1e-4 * kDeg}}},
        {"heading magnetic", 127250, FromHex("01 00 00 FF 7F FF 7F FD"), {{0x501, 0.0}, {0x500, kVariation}}},
        {"heading true without deviation or variation", 127250, FromHex("01 10 27 FF 7F FF 7F FC"),
         {{0x500, d1}, {0x501, d1 - kVariation}}},
        {"heading with deviation past north, variation N/A", 127250, FromHex("01 50 F5 64 00 FF 7F FC"),
         {{0x500, dFull + 100 * 1e-4 * kDeg - 360}, {0x501, dFull + 100 * 1e-4 * kDeg - kVariation},
          {0x503, 100 * 1e-4 * kDeg}}},
        {"heading with variation, deviation N/A", 127250, FromHex("01 10 27 FF 7F 5D 01 FC"),
         {{0x500, d1}, {0x501, d1 - kVariation}, {0x502, 349 * 1e-4 * kDeg}}},
        {"heading N/A", 127250, FromHex("01 FF FF FF 7F FF 7F FC"), {}},
        {"heading N/A with deviation and variation", 127250, FromHex("01 FF FF 9C FF 5D 01 FD"), {}},
        {"heading of no reference", 127250, FromHex("01 10 27 FF 7F FF 7F FF"), {}},
        {"heading of no reference with a variation", 127250, FromHex("01 10 27 FF 7F 5D 01 FF"),
         {{0x502, 349 * 1e-4 * kDeg}}},
        {"heading above a full turn", 127250, FromHex("01 FF F5 FF 7F FF 7F FC"), {}},

        // 127251: SID, rate s4 x 3.125e-8 rad/s.
        {"rate of turn", 127251, FromHex("01 A0 86 01 00 FF FF FF"), {{0x520, 100000 * 3.125e-8 * kDeg}}},
        {"rate of turn to port", 127251, FromHex("01 60 79 FE FF FF FF FF"), {{0x520, -100000 * 3.125e-8 * kDeg}}},
        {"rate of turn N/A", 127251, FromHex("01 FF FF FF 7F FF FF FF"), {}},

        // 127257: SID, yaw, pitch, roll s2 x 0.0001 rad.
        {"attitude", 127257, FromHex("01 E8 03 0C FE D0 07 FF"),
         {{0x747, 1000 * 1e-4 * kDeg}, {0x722, -500 * 1e-4 * kDeg}, {0x710, 2000 * 1e-4 * kDeg}}},
        {"attitude, yaw and roll N/A", 127257, FromHex("01 FF 7F 00 00 FF 7F FF"), {{0x722, 0.0}}},
        {"attitude, only yaw, not reduced", 127257, FromHex("01 D0 8A FF 7F FF 7F FF"),
         {{0x747, -30000 * 1e-4 * kDeg}}},
        {"attitude, only roll", 127257, FromHex("01 FF 7F FF 7F D0 07 FF"), {{0x710, 2000 * 1e-4 * kDeg}}},
        {"attitude N/A", 127257, FromHex("01 FF 7F FF 7F FF 7F FF"), {}},

        // 128259: SID, water u2, ground u2 (x 0.01 m/s), reference type bits 0-3.
        {"boat speed", 128259, FromHex("03 00 02 FF FF 00 FF FF"), {{0x203, 5.12}, {0x202, 5.12 * kKnots}}},
        {"boat speed, N/A type", 128259, FromHex("03 00 02 FF FF FF FF FF"), {{0x203, 5.12}, {0x202, 5.12 * kKnots}}},
        {"boat speed, Doppler", 128259, FromHex("03 00 02 FF FF 02 FF FF"), {}},
        {"boat speed N/A", 128259, FromHex("03 FF FF 00 02 00 FF FF"), {}},

        // 128267: SID, depth u4 x 0.01 m, offset s2 x 0.001 m, range u1 x 10 m.
        {"depth with a keel offset", 128267, FromHex("04 D2 04 00 00 0C FE 0A"), {{0x404, -0.5}, {0x401, 12.34}}},
        {"depth N/A", 128267, FromHex("04 FF FF FF FF F4 01 0A"), {{0x404, 0.5}}},

        // 129025: latitude, longitude s4 x 1e-7 degrees.
        {"position rapid update", 129025, FromHex("C0 46 B2 1E E0 43 41 FF"), {{0x100, 51.5}, {0x101, -1.25}}},
        {"position rapid update, latitude N/A", 129025, FromHex("FF FF FF 7F E0 43 41 FF"), {}},
        {"position rapid update, longitude N/A", 129025, FromHex("C0 46 B2 1E FF FF FF 7F"), {}},

        // 129026: SID, reference bits 0-1, COG u2 x 0.0001 rad, SOG u2 x 0.01 m/s.
        {"COG true", 129026, FromHex("06 FC 10 27 FA 00 FF FF"),
         {{0x104, d1}, {0x105, d1 - kVariation}, {0x103, 2.5 * kKnots}}},
        {"COG magnetic past north", 129026, FromHex("06 FD 50 F5 FA 00 FF FF"),
         {{0x104, dFull + kVariation - 360}, {0x105, dFull}, {0x103, 2.5 * kKnots}}},
        {"COG with reference N/A", 129026, FromHex("06 FF 10 27 FA 00 FF FF"),
         {{0x104, kNaN}, {0x105, kNaN}, {0x103, 2.5 * kKnots}}},
        {"COG with reference 2", 129026, FromHex("06 FE 10 27 FA 00 FF FF"),
         {{0x104, kNaN}, {0x105, kNaN}, {0x103, 2.5 * kKnots}}},
        {"COG N/A", 129026, FromHex("06 FC FF FF FA 00 FF FF"), {{0x103, 2.5 * kKnots}}},
        {"COG N/A, reference 2", 129026, FromHex("06 FE FF FF FA 00 FF FF"), {{0x103, 2.5 * kKnots}}},
        {"SOG N/A", 129026, FromHex("06 FC 10 27 FF FF FF FF"), {{0x104, d1}, {0x105, d1 - kVariation}}},
        {"SOG N/A, reference 2", 129026, FromHex("06 FE 10 27 FF FF FF FF"), {{0x104, kNaN}, {0x105, kNaN}}},
        {"COG and SOG N/A", 129026, FromHex("06 FC FF FF FF FF FF FF"), {}},

        // 129029: see Gnss.
        {"GNSS position", 129029, Gnss().Payload(), gnss},
        {"GNSS position, the rest N/A", 129029, GnssNotAvailable().Payload(),
         {{0x106, kNaN},
          {0x100, 51.5},
          {0x101, -1.25},
          {0x142, kNaN},
          {0x143, kNaN},
          {0x144, kNaN},
          {0x145, 0},
          {0x146, kNaN},
          {0x147, kNaN},
          {0x102, kNaN},
          {0x148, kNaN},
          {0x149, 0},
          {0x14a, kNaN},
          {0x14b, kNaN}}},
        {"GNSS position, no reference station", 129029, noStation.Payload(), gnssNoStation},
        {"GNSS position, latitude N/A", 129029, latitudeNotAvailable.Payload(), {}},
        {"GNSS position, longitude N/A", 129029, longitudeNotAvailable.Payload(), {}},
        {"GNSS position, station count N/A", 129029, stationsNotAvailable.Payload(), gnssStationsNotAvailable},

        // 129033: date u2, time u4 x 0.0001 s, local offset s2 minutes.
        {"time and date west of Greenwich", 129033, FromHex("20 4E 00 CC BF 19 D4 FE"), {{0x125, 20000}, {0x126, -300}}},
        {"time and date, offset N/A", 129033, FromHex("20 4E FF FF FF FF FF 7F"), {{0x125, 20000}, {0x126, kNaN}}},
        {"time and date N/A", 129033, FromHex("FF FF 00 CC BF 19 FF 7F"), {{0x125, kNaN}, {0x126, kNaN}}},

        // 129283: SID, mode, XTE s4 x 0.01 m.
        {"cross-track error to port", 129283, FromHex("01 F0 2E FB FF FF FF FF"), {{0x120, -12.34}}},
        {"cross-track error N/A", 129283, FromHex("01 F0 FF FF FF 7F FF FF"), {}},

        // 129284: see Navigation; 86000 s less 09:45 is 50900 s.
        {"navigation, rhumb line, true", 129284, Navigation().Payload(),
         {{0x122, 1234.56},
          {0x123, d1},
          {0x124, d1 - kVariation},
          {0x131, dHalf},
          {0x132, dHalf - kVariation},
          {0x127, 86000 - kTableTimeOfDayS},
          {0x133, 20000},
          {0x12d, 51.5},
          {0x12e, -1.25},
          {0x121, -1.5}}},
        {"navigation, great circle, magnetic, the rest N/A", 129284, NavigationGreatCircleMagnetic().Payload(),
         {{0x12a, 1234.56},
          {0x12c, d1},
          {0x12b, d1 + kVariation},
          {0x130, dHalf},
          {0x12f, dHalf + kVariation},
          {0x133, kNaN}}},
        {"navigation, rhumb line, distance N/A", 129284, rhumbWithoutDistance.Payload(),
         {{0x123, d1},
          {0x124, d1 - kVariation},
          {0x131, dHalf},
          {0x132, dHalf - kVariation},
          {0x127, 86000 - kTableTimeOfDayS},
          {0x133, 20000},
          {0x12d, 51.5},
          {0x12e, -1.25},
          {0x121, -1.5}}},
        {"navigation, ETA time N/A", 129284, withoutEta.Payload(),
         {{0x122, 1234.56},
          {0x123, d1},
          {0x124, d1 - kVariation},
          {0x131, dHalf},
          {0x132, dHalf - kVariation},
          {0x133, 20000},
          {0x12d, 51.5},
          {0x12e, -1.25},
          {0x121, -1.5}}},
        {"navigation, destination and closing velocity N/A", 129284, withoutDestination.Payload(),
         {{0x122, 1234.56},
          {0x123, d1},
          {0x124, d1 - kVariation},
          {0x131, dHalf},
          {0x132, dHalf - kVariation},
          {0x127, 86000 - kTableTimeOfDayS},
          {0x133, 20000}}},
        {"navigation, distance and bearings N/A", 129284, NavigationWithoutBearings().Payload(),
         {{0x127, 86000 - kTableTimeOfDayS},
          {0x133, 20000},
          {0x12d, 51.5},
          {0x12e, -1.25},
          {0x121, -1.5}}},
        {"navigation N/A", 129284, NavigationNotAvailable().Payload(), {}},

        // 130306: SID, speed u2 x 0.01 m/s, angle u2 x 0.0001 rad, reference bits 0-2.
        {"wind true to north", 130306, FromHex("00 F4 01 10 27 F8 FF FF"),
         {{0x1325, d1}, {0x1320, 5 * kKnots}, {0x1321, 5.0}}},
        {"wind true to magnetic north", 130306, FromHex("00 F4 01 10 27 F9 FF FF"),
         {{0x1325, d1}, {0x1320, 5 * kKnots}, {0x1321, 5.0}}},
        {"wind apparent to port", 130306, FromHex("00 F4 01 D8 D6 FA FF FF"),
         {{0x303, 55000 * 1e-4 * kDeg - 360},
          {0x306, 5 * kKnots},
          {0x304, 5.0},
          {0x1302, 55000 * 1e-4 * kDeg - 360},
          {0x1300, 5 * kKnots}}},
        {"wind true, boat referenced", 130306, FromHex("00 F4 01 10 27 FB FF FF"),
         {{0x1322, d1}, {0x1320, 5 * kKnots}, {0x1321, 5.0}}},
        {"wind of no reference", 130306, FromHex("00 F4 01 10 27 FF FF FF"), {}},
        {"wind angle N/A", 130306, FromHex("00 F4 01 FF FF F8 FF FF"), {}},
        {"apparent wind, speed N/A", 130306, FromHex("00 FF FF D8 D6 FA FF FF"), {}},
        {"true wind, speed N/A", 130306, FromHex("00 FF FF 10 27 F8 FF FF"), {}},
        {"wind angle above a full turn", 130306, FromHex("00 F4 01 FF F5 F8 FF FF"), {}},

        // 130310: SID, water, air u2 x 0.01 K, pressure u2 x 100 Pa (stored in bar).
        {"environment legacy", 130310, FromHex("01 8F 70 83 72 F5 03 FF"),
         {{0x702, 288.15 - 273.15}, {0x700, 293.15 - 273.15}, {0x720, 101300 / 1e5}}},
        {"environment legacy below freezing, the rest N/A", 130310, FromHex("01 FF FF CB 66 FF FF FF"),
         {{0x700, 263.15 - 273.15}}},
        {"environment legacy, only sea temperature", 130310, FromHex("01 8F 70 FF FF FF FF FF"),
         {{0x702, 288.15 - 273.15}}},
        {"environment legacy, only pressure", 130310, FromHex("01 FF FF FF FF F5 03 FF"), {{0x720, 101300 / 1e5}}},
        {"environment legacy N/A", 130310, FromHex("01 FF FF FF FF FF FF FF"), {}},

        // 130311: SID, temperature source bits 0-5, humidity source 6-7,
        // temperature u2 x 0.01 K, humidity s2 x 0.004 %, pressure u2 x 100 Pa.
        {"environment, sea temperature", 130311, FromHex("02 40 8F 70 B6 35 F5 03"),
         {{0x702, 288.15 - 273.15}, {0x720, 101300 / 1e5}}},
        {"environment, outside temperature", 130311, FromHex("02 41 83 72 B6 35 F5 03"),
         {{0x700, 293.15 - 273.15}, {0x720, 101300 / 1e5}}},
        {"environment, temperature of another source", 130311, FromHex("02 44 83 72 B6 35 F5 03"),
         {{0x720, 101300 / 1e5}}},
        {"environment N/A", 130311, FromHex("02 FF FF FF FF 7F FF FF"), {}},
        {"environment, sea temperature and pressure N/A", 130311, FromHex("02 40 FF FF B6 35 FF FF"), {}},
        {"environment, temperature of another source, pressure N/A", 130311, FromHex("02 44 83 72 B6 35 FF FF"),
         {}},
        {"environment, sea temperature N/A", 130311, FromHex("02 40 FF FF B6 35 F5 03"), {{0x720, 101300 / 1e5}}},
        {"environment, outside temperature, pressure N/A", 130311, FromHex("02 41 83 72 B6 35 FF FF"),
         {{0x700, 293.15 - 273.15}}},
    };
}

// Runs the binding through N2kBindingRig's clock, claims, ReceiveMessage and Published. Each test
// sets the fake clock itself, because time to the waypoint depends on it.
class N2kHandlerTest : public ::testing::Test, public N2kBindingRig {
protected:
    // Sets the fake system clock to kDayStartS plus the given seconds, rounded to whole
    // milliseconds. For example, 35100.75 becomes 35100750 ms after the day start.
    void SetTimeOfDay(double seconds)
    {
        clock.SetSystem(FakeClock::SystemTime(std::chrono::seconds(kDayStartS)) +
                        std::chrono::milliseconds(static_cast<int64_t>(std::llround(seconds * 1000))));
    }

    // The one item published for this message, or none.
    std::vector<DataItem> Send(unsigned long pgn, const Bytes& payload, uint8_t source = kSource)
    {
        // The rig's Published is returned as it is. Callers expect at most one item per message.
        ReceiveMessage(pgn, source, payload);
        return Published();
    }

    // The message into the web rig's store, then the field of kSource as the web reads it.
    std::string SendAndRead(WebRouteRig& web, unsigned long pgn, const Bytes& payload, const std::string& field)
    {
        // Only what the message published reaches web.store. A message that publishes nothing
        // leaves the store, and so the reply, as they were.
        for (const DataItem& item : Send(pgn, payload)) {
            web.store.Update(item);
        }
        return Read(web, field);
    }
    // Queries one field of sender CanBus, instance kSource. If the web handler does not handle the
    // request, EXPECT_TRUE fails the test, but the reply is still returned.
    static std::string Read(WebRouteRig& web, const std::string& field)
    {
        std::string reply;
        EXPECT_TRUE(web.handler.HandleWebRequest(
            "fieldid=" + field + "&senderid=CanBus&senderinstance=" + std::to_string(kSource), reply));
        return reply;
    }

    // The second argument sets the variation of 2 degrees that every true/magnetic expectation in
    // the table uses, for the fixture's lifetime.
    ScopedBearings bearings{0, kVariation};
};

// Works in two passes. The first rejects any published field the row does not list, and any N/A
// code that leaked out as a large negative number. The second requires each listed field and
// compares its value.
void ExpectValues(const DataItem& item, const std::map<int, double>& expected)
{
    const auto values = Values(item);
    for (const auto& value : values) {
        // A field published but absent from the row fails the check, so "left out" rows prove that
        // the handler really omitted the field.
        EXPECT_EQ(expected.count(value.first), 1u) << "unexpected field " << std::hex << value.first;
        // No N/A code or its scaled image goes out as a number: unset instead.
        EXPECT_TRUE(std::isnan(value.second) || value.second > -1e8) << std::hex << value.first;
    }
    for (const auto& want : expected) {
        // An ASSERT leaves only ExpectValues, so one missing field stops this item's checks while
        // the caller's loop goes on to the next row.
        ASSERT_EQ(values.count(want.first), 1u) << "missing field " << std::hex << want.first;
        // EXPECT_NEAR cannot match NaN, so fields expected unset are tested with isnan.
        if (std::isnan(want.second)) {
            EXPECT_TRUE(std::isnan(values.at(want.first))) << std::hex << want.first;
        } else {
            // The 1e-6 tolerance absorbs floating-point error from raw × resolution × kDeg.
            EXPECT_NEAR(values.at(want.first), want.second, 1e-6) << std::hex << want.first;
        }
    }
}

// A message that fails its PGN's condition publishes nothing; one that meets
// it publishes its fields: an N/A value that is passed on as decoded goes out
// unset, one that is added only when present is left out. Every decoded
// message records its device's kind, but for a GNSS position without a whole,
// safe fix.
TEST_F(N2kHandlerTest, EveryHandledPgn_PublishesItsFieldsScaledAndSignedAndNotAvailableFieldsUnsetOrLeftOut)
{
    // The clock is set to 35100 s so that the 129284 rows get 0x127 = 86000 − 35100 = 50900.
    SetTimeOfDay(kTableTimeOfDayS);
    // Binds kSource to kSourceName, so the recorded kind holds this NAME.
    Claim(kSource, kSourceName);
    for (const HandlerCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Cleared before each row so the kind check sees only this message.
        NMEA2000_Impl::m_sourceTypeDevices.clear();
        const std::vector<DataItem> published = Send(c.pgn, c.payload);
        // Every row records its kind, except a 129029 row whose map is empty (latitude or
        // longitude N/A).
        const bool kindRecorded = c.pgn != 129029 || !c.expected.empty();
        // operator[] inserts an empty set for a kind that was not recorded, so the comparison also
        // covers the empty case.
        EXPECT_EQ(NMEA2000_Impl::m_sourceTypeDevices[kKinds.at(c.pgn)],
                  kindRecorded ? std::set<uint64_t>{kSourceName} : std::set<uint64_t>{});
        if (c.expected.empty()) {
            EXPECT_TRUE(published.empty());
            continue;
        }
        // A published message must come back as exactly one item, from CanBus and kSource.
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].m_senderId, eSenderCanBus);
        EXPECT_EQ(published[0].m_senderInstance, kSource);
        ExpectValues(published[0], c.expected);
    }
}

// A message with a value, then another of the same PGN, and the field read
// over the web after each.
struct TwoMessages {
    const char* name;
    unsigned long pgn;
    // The first message, which carries the value.
    Bytes good;
    // The second message of the same PGN, read after good.
    Bytes then;
    // The field id as the web query spells it, e.g. "0x0104".
    const char* field;
};

// A field passed on as decoded, first received with a value and then with its
// N/A code, reads over the web as not available: the N/A replaces the older
// value, which must not stay readable until it ages (or for ever).
TEST_F(N2kHandlerTest, NotAvailableAfterAValue_ReadsNotAvailableOverTheWeb)
{
    SetTimeOfDay(kTableTimeOfDayS);
    WebRouteRig web(nullptr);  // field reads only: no route that stops the service
    // Altitude at its 8-byte N/A code, while the rest stays as in Gnss().
    Gnss altitudeNotAvailable;
    altitudeNotAvailable.altitude = 0x7FFFFFFFFFFFFFFFLL;
    Gnss noStation;
    noStation.stations = 0;
    // Each then message keeps the message publishing but sets the read field to N/A, through the
    // N/A reference, the N/A code itself or a station count of 0.
    const TwoMessages cases[] = {
        {"course, reference 2", 129026, FromHex("06 FC 10 27 FA 00 FF FF"), FromHex("06 FE 10 27 FA 00 FF FF"),
         "0x0104"},
        {"course magnetic, reference N/A", 129026, FromHex("06 FD 10 27 FA 00 FF FF"),
         FromHex("06 FF 10 27 FA 00 FF FF"), "0x0105"},
        {"GNSS altitude", 129029, Gnss().Payload(), altitudeNotAvailable.Payload(), "0x0142"},
        {"GNSS station type, no station", 129029, Gnss().Payload(), noStation.Payload(), "0x014A"},
        {"GNSS station identifier, no station", 129029, Gnss().Payload(), noStation.Payload(), "0x014B"},
        {"GNSS fix time", 129029, Gnss().Payload(), GnssNotAvailable().Payload(), "0x0106"},
        {"GNSS satellites", 129029, Gnss().Payload(), GnssNotAvailable().Payload(), "0x0146"},
        {"GNSS HDOP", 129029, Gnss().Payload(), GnssNotAvailable().Payload(), "0x0102"},
        {"date", 129033, FromHex("20 4E 00 CC BF 19 D4 FE"), FromHex("FF FF 00 CC BF 19 D4 FE"), "0x0125"},
        {"local offset", 129033, FromHex("20 4E 00 CC BF 19 D4 FE"), FromHex("20 4E 00 CC BF 19 FF 7F"), "0x0126"},
        {"ETA date", 129284, Navigation().Payload(), NavigationGreatCircleMagnetic().Payload(), "0x0133"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop runs over pointers so the branch can tell by address which of the two messages
        // was just sent.
        for (const Bytes* payload : {&c.good, &c.then}) {
            const std::string reply = SendAndRead(web, c.pgn, *payload, c.field);
            if (payload == &c.good) {
                // After the value, the reply holds neither the n/a text nor OFF.
                EXPECT_EQ(reply.find("n/a"), std::string::npos) << reply;
                EXPECT_EQ(reply.find("OFF"), std::string::npos) << reply;
            } else {
                // After the N/A, the reply must be exactly {"<field>":"n/a"}.
                EXPECT_EQ(reply, std::string("{\"") + c.field + "\":\"n/a\"}");
            }
            // An unset value must never appear as the text nan in either reply.
            EXPECT_EQ(reply.find("nan"), std::string::npos) << reply;
        }
    }
}

// A message that fails its PGN's condition publishes nothing at all: what the
// device sent before still reads over the web, no field of it turned n/a.
TEST_F(N2kHandlerTest, ConditionFailsAfterAValue_TheOlderValueStillReadsOverTheWeb)
{
    SetTimeOfDay(kTableTimeOfDayS);
    WebRouteRig web(nullptr);
    Gnss latitudeNotAvailable;
    latitudeNotAvailable.latitude = 0x7FFFFFFFFFFFFFFFLL;
    // A different fix time: if the failing message published anything, the 0x106 read would change
    // from 3600 to 7200.
    latitudeNotAvailable.time = 72000000;  // 7200 s
    // The then messages fail their PGN's condition. Some carry other valid bytes, e.g. a different
    // variation or angle, so any publishing would change the read.
    const TwoMessages cases[] = {
        {"system time N/A", 126992, FromHex("05 F1 20 4E 00 CC BF 19"), FromHex("05 F1 20 4E FF FF FF FF"), "0x1147"},
        {"rudder N/A", 127245, FromHex("00 F8 FF 7F 5D 01 FF FF"), FromHex("00 F8 FF 7F FF 7F FF FF"), "0x0711"},
        {"heading N/A", 127250, FromHex("01 10 27 FF 7F FF 7F FC"), FromHex("01 FF FF FF 7F FF 7F FC"), "0x0500"},
        {"heading N/A, its variation", 127250, FromHex("01 10 27 FF 7F 5D 01 FC"),
         FromHex("01 FF FF FF 7F C8 00 FC"), "0x0502"},
        {"rate of turn N/A", 127251, FromHex("01 A0 86 01 00 FF FF FF"), FromHex("01 FF FF FF 7F FF FF FF"), "0x0520"},
        {"boat speed N/A", 128259, FromHex("03 00 02 FF FF 00 FF FF"), FromHex("03 FF FF 00 02 00 FF FF"), "0x0202"},
        {"position rapid update, latitude N/A, its longitude", 129025, FromHex("C0 46 B2 1E E0 43 41 FF"),
         FromHex("FF FF FF 7F E0 43 41 FF"), "0x0101"},
        {"GNSS position, latitude N/A, its fix time", 129029, Gnss().Payload(), latitudeNotAvailable.Payload(),
         "0x0106"},
        {"cross-track error N/A", 129283, FromHex("01 F0 2E FB FF FF FF FF"), FromHex("01 F0 FF FF FF 7F FF FF"),
         "0x0120"},
        {"apparent wind without speed, its angle", 130306, FromHex("00 F4 01 D8 D6 FA FF FF"),
         FromHex("00 FF FF 10 27 FA FF FF"), "0x1302"},
        {"apparent wind without speed, its speed", 130306, FromHex("00 F4 01 D8 D6 FA FF FF"),
         FromHex("00 FF FF 10 27 FA FF FF"), "0x0306"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = SendAndRead(web, c.pgn, c.good, c.field);
        EXPECT_EQ(before.find("n/a"), std::string::npos) << before;
        // The second read must match the first exactly, with no field turned to n/a.
        EXPECT_EQ(SendAndRead(web, c.pgn, c.then, c.field), before);
    }
}

// A value added only when present, first received and then N/A in a message
// that still publishes other values: nothing replaces it, and the older value
// still reads over the web until it ages.
TEST_F(N2kHandlerTest, NotAvailableWhereAddedOnlyWhenPresent_TheOlderValueStillReadsOverTheWeb)
{
    SetTimeOfDay(kTableTimeOfDayS);
    WebRouteRig web(nullptr);
    // Builds a Navigation() payload with one change applied, for the variants below.
    const auto navigation = [](const std::function<void(Navigation&)>& change) {
        Navigation n;
        change(n);
        return n.Payload();
    };
    Navigation greatCircle = NavigationGreatCircleMagnetic();
    Navigation greatCircleWithoutDistance = greatCircle;
    greatCircleWithoutDistance.distance = 0xFFFFFFFF;
    // Distance and both bearings N/A, on top of the great-circle magnetic N/A fields.
    Navigation greatCircleWithoutBearings = greatCircleWithoutDistance;
    greatCircleWithoutBearings.bearingOrigin = 0xFFFF;
    greatCircleWithoutBearings.bearingPosition = 0xFFFF;
    greatCircleWithoutBearings.latitude = 515000000;  // something else to publish
    const Bytes withoutEta = navigation([](Navigation& n) { n.etaTime = 0xFFFFFFFF; });
    const Bytes withoutDestination = navigation([](Navigation& n) {
        n.latitude = 0x7FFFFFFF;
        n.longitude = 0x7FFFFFFF;
        n.closing = 0x7FFF;
    });
    const Bytes rhumbWithoutDistance = navigation([](Navigation& n) { n.distance = 0xFFFFFFFF; });
    // Yaw, pitch and roll all present. Each attitude row's then message drops the field being
    // read.
    const Bytes attitude = FromHex("01 E8 03 0C FE D0 07 FF");
    const TwoMessages cases[] = {
        {"variation", 127250, FromHex("01 10 27 FF 7F 5D 01 FC"), FromHex("01 10 27 FF 7F FF 7F FC"), "0x0502"},
        {"deviation", 127250, FromHex("01 10 27 9C FF FF 7F FC"), FromHex("01 10 27 FF 7F FF 7F FC"), "0x0503"},
        {"pitch, only yaw", 127257, attitude, FromHex("01 E8 03 FF 7F FF 7F FF"), "0x0722"},
        {"roll, only yaw", 127257, attitude, FromHex("01 E8 03 FF 7F FF 7F FF"), "0x0710"},
        {"yaw, only pitch", 127257, attitude, FromHex("01 FF 7F 0C FE FF 7F FF"), "0x0747"},
        {"depth", 128267, FromHex("04 D2 04 00 00 0C FE 0A"), FromHex("04 FF FF FF FF F4 01 0A"), "0x0401"},
        {"speed over ground", 129026, FromHex("06 FC 10 27 FA 00 FF FF"), FromHex("06 FC 10 27 FF FF FF FF"),
         "0x0103"},
        {"course true", 129026, FromHex("06 FC 10 27 FA 00 FF FF"), FromHex("06 FC FF FF FA 00 FF FF"), "0x0104"},
        {"course magnetic", 129026, FromHex("06 FC 10 27 FA 00 FF FF"), FromHex("06 FC FF FF FA 00 FF FF"),
         "0x0105"},
        {"distance, rhumb line", 129284, Navigation().Payload(), rhumbWithoutDistance, "0x0122"},
        {"distance, great circle", 129284, greatCircle.Payload(), greatCircleWithoutDistance.Payload(), "0x012A"},
        {"bearing to destination, rhumb line, true", 129284, Navigation().Payload(),
         NavigationWithoutBearings().Payload(), "0x0123"},
        {"bearing to destination, rhumb line, magnetic", 129284, Navigation().Payload(),
         NavigationWithoutBearings().Payload(), "0x0124"},
        {"bearing origin to destination, rhumb line, true", 129284, Navigation().Payload(),
         NavigationWithoutBearings().Payload(), "0x0131"},
        {"bearing origin to destination, rhumb line, magnetic", 129284, Navigation().Payload(),
         NavigationWithoutBearings().Payload(), "0x0132"},
        {"bearing to destination, great circle, true", 129284, greatCircle.Payload(),
         greatCircleWithoutBearings.Payload(), "0x012B"},
        {"bearing origin to destination, great circle, magnetic", 129284, greatCircle.Payload(),
         greatCircleWithoutBearings.Payload(), "0x0130"},
        {"time to waypoint", 129284, Navigation().Payload(), withoutEta, "0x0127"},
        {"destination latitude", 129284, Navigation().Payload(), withoutDestination, "0x012D"},
        {"destination longitude", 129284, Navigation().Payload(), withoutDestination, "0x012E"},
        {"closing velocity", 129284, Navigation().Payload(), withoutDestination, "0x0121"},
        {"legacy sea temperature", 130310, FromHex("01 8F 70 83 72 F5 03 FF"), FromHex("01 FF FF 83 72 F5 03 FF"),
         "0x0702"},
        {"legacy air temperature", 130310, FromHex("01 8F 70 83 72 F5 03 FF"), FromHex("01 8F 70 FF FF F5 03 FF"),
         "0x0700"},
        {"legacy pressure", 130310, FromHex("01 8F 70 83 72 F5 03 FF"), FromHex("01 8F 70 83 72 FF FF FF"),
         "0x0720"},
        {"sea temperature", 130311, FromHex("02 40 8F 70 B6 35 F5 03"), FromHex("02 40 FF FF B6 35 F5 03"),
         "0x0702"},
        {"outside temperature", 130311, FromHex("02 41 83 72 B6 35 F5 03"), FromHex("02 41 FF FF B6 35 F5 03"),
         "0x0700"},
        {"pressure", 130311, FromHex("02 40 8F 70 B6 35 F5 03"), FromHex("02 40 8F 70 B6 35 FF FF"), "0x0720"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = SendAndRead(web, c.pgn, c.good, c.field);
        EXPECT_EQ(before.find("n/a"), std::string::npos) << before;
        // The second message publishes its other values: it meets its condition.
        const std::vector<DataItem> published = Send(c.pgn, c.then);
        // The second message must publish a non-empty item, which shows it met the condition,
        // before the store is updated.
        ASSERT_EQ(published.size(), 1u);
        EXPECT_FALSE(published[0].m_elements.empty());
        web.store.Update(published[0]);
        // The older value is still read, so leaving a field out does not overwrite it.
        EXPECT_EQ(Read(web, c.field), before);
    }
}

// Expects 0x127 to be the ETA less the corrected UT time of day, truncated towards zero and taken
// within one day.
TEST_F(N2kHandlerTest, TimeToWaypoint_IsTheEtaLessTheUtTimeOfDay)
{
    const struct {
        const char* name;
        double timeOfDay;  // s since UT midnight on the clock
        // Added to the clock before the time of day is taken, as the rows below trace.
        int64_t offsetMs;  // the time base's correction
        uint32_t etaRaw;   // x 0.0001 s
        // Whole seconds.
        int expected;
    } cases[] = {
        {"at 09:45, the issue's reading", 35100, 0, 860000000, 50900},
        {"before the ETA, truncated", 35100.75, 0, 860000000, 50899},
        {"after the ETA", 50000, 0, 400000000, -10000},
        {"after the ETA, truncated towards zero", 40000.5, 0, 400000000, 0},
        {"just before midnight", 86399.5, 0, 863999000, 0},
        {"just after midnight", 0.25, 0, 1000000, 99},
        {"the time base's correction crosses midnight", 86399.0, 2000, 100000, 9},
        {"the time base's correction goes back over midnight", 1.0, -2000, 863980000, -1},
    };
    // For example, 86000 − 35100.75 = 50899.25 truncates to 50899, and 40000 − 40000.5 = −0.5
    // gives 0, not −1. With a correction, 86399 + 2 s wraps to 1 s past midnight, so an ETA of 10
    // s gives 9. Also, 1 − 2 s wraps back to 86399, so an ETA of 86398 gives −1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetTimeOfDay(c.timeOfDay);
        // Set for each row, since timeSync is shared by every case in the loop.
        timeSync.offsetMs = c.offsetMs;
        Navigation n;
        n.etaTime = c.etaRaw;
        const std::vector<DataItem> published = Send(129284, n.Payload());
        ASSERT_EQ(published.size(), 1u);
        const auto values = Values(published[0]);
        ASSERT_EQ(values.count(0x127), 1u);
        // An exact comparison, so the value must be a whole number of seconds.
        EXPECT_EQ(values.at(0x127), c.expected);
    }
}

TEST_F(N2kHandlerTest, TimeToWaypoint_StaysRightPastTheYear2038)
{
    // 2040-01-01 00:00:30 UT: seconds since 1970 beyond the int range.
    clock.SetSystem(FakeClock::SystemTime(std::chrono::seconds(2208988800LL + 30)));
    Navigation n;
    // 600000 × 1e-4 = 60 s, so the expected time to the waypoint is 60 − 30 = 30.
    n.etaTime = 600000;  // 60 s
    const std::vector<DataItem> published = Send(129284, n.Payload());
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(Values(published[0]).at(0x127), 30);
}

TEST_F(N2kHandlerTest, AddressesThatCannotSend_AreDroppedBeforeTheHandler)
{
    // kSource is claimed, while 254 and 255 are not.
    Claim(kSource, 0xA0A0000000000001ULL);
    for (const uint8_t source : {uint8_t(254), uint8_t(255)}) {
        SCOPED_TRACE(static_cast<int>(source));
        EXPECT_TRUE(Send(127250, FromHex("01 20 4E FF 7F FF 7F FC"), source).empty());
        EXPECT_TRUE(Send(127245, FromHex("00 F8 FF 7F 5D 01 FF FF"), source).empty());
        // The receive bookkeeping holds no entry for these addresses, so they are dropped before
        // any PGN is counted, not only before publishing.
        EXPECT_EQ(NMEA2000_Impl::m_receivedPGNs.count(source), 0u);
    }
    // The same from a claimed address goes out, from 253 too.
    for (const uint8_t source : {kSource, uint8_t(253)}) {
        const std::vector<DataItem> published = Send(127250, FromHex("01 20 4E FF 7F FF 7F FC"), source);
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].m_senderInstance, source);
    }
}

TEST_F(N2kHandlerTest, PersistDevices_SavesTrimmedSerialAndModelUnlessBlankOrTheSameButForCase)
{
    const struct {
        const char* name;
        const char* serial;  // as the device sends it
        const char* model;
        const char* storedSerial;  // nullptr: nothing stored
        const char* storedModel;
        const char* writtenSerial;  // nullptr: no write
        const char* writtenModel;
    } cases[] = {
        {"new device, blanks trimmed", "  SN 123 ", " Depth 5\t", nullptr, nullptr, "SN 123", "Depth 5"},
        {"blank texts", "   ", "", nullptr, nullptr, nullptr, nullptr},
        {"stored texts differ only in case", "SN 123", "Depth 5", "sn 123", "DEPTH 5", nullptr, nullptr},
        {"stored texts differ", "SN 124", "Depth 5", "SN 123", "Depth", "SN 124", "Depth 5"},
        {"stored texts the same but for blanks", " SN 123", "Depth 5 ", "SN 123", "Depth 5", nullptr, nullptr},
    };
    // Incremented for each row, so every row uses a fresh address, NAME and config section.
    uint8_t source = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The NAME follows the address, so each row's section name differs.
        const uint64_t name = 0xC0C0000000000000ULL + source;
        const std::string section = "candevices:" + std::to_string(name);
        config.Set(section, Key::cCanAddress, std::to_string(source));
        if (c.storedSerial != nullptr) {
            config.Set(section, Key::cCanSN, c.storedSerial);
        }
        if (c.storedModel != nullptr) {
            config.Set(section, Key::cCanModel, c.storedModel);
        }
        Claim(source, name);
        ReceiveMessage(126996, source, ProductInformation(c.model, "1.0", c.serial), 6);
        ReceiveMessage(127245, source, FromHex("00 F8 FF 7F 5D 01 FF FF"));
        // Drains what the two messages published, so it does not carry over into later checks.
        Published();
        // Discards the writes recorded so far, so only PersistN2KDevices's writes are compared.
        config.TakeWrites();
        binding->PersistN2KDevices();
        std::vector<FakeConfigManager::Write> expected;
        // The expected writes are the serial first, then the model, both with eConfigNone. Rows
        // with nothing to write expect an empty list.
        if (c.writtenSerial != nullptr) {
            expected.push_back({section, "SerialNumber", c.writtenSerial, eConfigNone});
        }
        if (c.writtenModel != nullptr) {
            expected.push_back({section, "Model", c.writtenModel, eConfigNone});
        }
        std::vector<FakeConfigManager::Write> writes;
        // Writes to other sections are ignored, so only this row's device is judged.
        for (const auto& write : config.TakeWrites()) {
            if (write.section == section) {
                writes.push_back(write);
            }
        }
        EXPECT_EQ(writes, expected);
        ++source;
    }
}

// The bus: a compass at 40 chosen by its NAME sends 1.0 rad and then
// stops; then frames from 255 carry 2.0 rad. The pilot's heading must go
// missing (alarm 3), not take 114.59 degrees from 255.
TEST_F(N2kHandlerTest, HeadingFromAddress255_NeverStandsInForALostCompass)
{
    // The configured heading source picks the compass by this NAME, not by its address.
    constexpr uint64_t compassName = 0xA0A0000000000001ULL;
    config.Set("headingsource0", Key::cSource, "NMEA2000");
    config.Set("headingsource0", Key::cUniqueId, std::to_string(compassName));
    // The control objects that CalcEngine takes, built on the fixture's fake config, bus and
    // timeSync.
    Autopilot autopilot(&config, &bus);
    ErrorHandler errors(&autopilot, &config, &bus);
    DataStoreImplementation store(nullptr, nullptr, nullptr, nullptr);
    DampingManagerImplementation damping(&config, nullptr);
    DriveUnit driveUnit(&config, &bus);
    Rudder rudder(&config, &store, &errors, &bus);
    DriveManager driveManager(&autopilot, &config, &store, &driveUnit, &errors, &bus, &rudder, nullptr);
    ShipModel shipModel(&autopilot, &config, &store, &errors, &bus, &rudder);
    PilotController controller(&autopilot, &config, &damping, &store, &errors, &bus, &rudder, &shipModel);
    TillerManager tiller(&autopilot, &config, &store, &bus, &rudder);
    CalcEngine engine(&autopilot, &config, &store, &driveManager, &driveUnit, &errors, &bus, &controller, &rudder,
                      &shipModel, &tiller, &timeSync);

    // One 100 ms step: the frame (if any) reaches the store, then the heading task runs.
    std::vector<double> pilotHeadings;
    // Advances the fake clock by 100 ms, feeds the selected frames, moves what was published into
    // the store and runs HeadingTask. It then collects every 0x1500 value on the bus, in degrees.
    const auto step = [&](bool compass, bool from255) {
        clock.Advance(100ms);
        if (compass) {
            // A priority-2 127250 frame from kSource, carrying 1.0 rad.
            Receive(CanId(2, 127250, kSource), FromHex("01 10 27 FF 7F FF 7F FC"));
        }
        if (from255) {
            // The frame that the test's header comment describes as coming from address 255,
            // carrying a different heading.
            Receive(0x09F112FF, FromHex("01 20 4e ff 7f ff 7f fc"));
        }
        for (const DataItem& item : Published()) {
            store.Update(item);
        }
        // Runs after the store update, so the task sees the frame received in this step.
        engine.HeadingTask();
        for (const DataItem& item : bus.Items()) {
            for (const auto& element : item.m_elements) {
                if (element->m_fieldId == 0x1500) {
                    pilotHeadings.push_back(element->GetAngleData().Degrees());
                }
            }
        }
        // Cleared so the next step collects only its own bus items.
        bus.Clear();
    };

    // Claimed under the configured NAME, so the compass frames match the heading source. Address
    // 255 is never claimed.
    Claim(kSource, compassName);
    for (int i = 0; i < 10; ++i) {
        step(true, false);
    }
    ASSERT_FALSE(pilotHeadings.empty());
    // 57.2958 degrees is the compass's 1.0 rad.
    EXPECT_NEAR(pilotHeadings.back(), 57.2958, 0.001);
    EXPECT_EQ(ActiveAlarmCodes(errors).count(3), 0u);

    pilotHeadings.clear();
    // 30 steps, 3 s of fake time, with only the 255 frames.
    for (int i = 0; i < 30; ++i) {
        step(false, true);
    }
    // Any heading the pilot still publishes must be the compass's. None may be the 2.0 rad (114.59
    // degrees) from 255.
    for (const double heading : pilotHeadings) {
        EXPECT_NEAR(heading, 57.2958, 0.001) << "a heading not from the compass";
    }
    // The lost compass must have raised alarm 3 by the end.
    EXPECT_EQ(ActiveAlarmCodes(errors).count(3), 1u);
}
}  // namespace
