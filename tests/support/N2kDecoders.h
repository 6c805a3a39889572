/*
 * Maps each PGN number to a lambda that seeds every output variable of that PGN's parse function
 * from one value, calls the parser on the given message and packs its result into a Decoded. Each
 * lambda owns its locals, so decoders share no state and can be called in any order. Any output
 * the parser leaves unwritten comes back equal to the seed, so running a decoder with two
 * different seeds shows which outputs a given message actually set.
 */
#pragma once
// Every received-data decoder behind one shape, for tests and fuzz targets that
// run them all: each output is set to `init` before the call, and the outputs
// come back in signature order as doubles (flags as 0/1).
#include "nmea2000/stack/N2kMessages.h"

#include <functional>
#include <map>
#include <vector>

namespace n2ktest {
// Converts the seed to each output's own type, enums included, with a plain static_cast, so a
// fractional seed is truncated toward zero: 2.7 becomes 2 for the integer outputs while double
// outputs keep 2.7.
template <typename T>
inline T As(double value)
{
    return static_cast<T>(value);
}

// ok is the parser's own return value, whatever it wrote before failing; values holds one entry
// per output, so its size differs by PGN: two for 129025, seventeen for 129029.
struct Decoded {
    bool ok;
    std::vector<double> values;
};
using Decoder = std::function<Decoded(const tN2kMsg&, double init)>;

// The table is a function-local static, built once on the first call and returned by reference. It
// holds sixteen PGNs; any other PGN has no entry, so look it up with find rather than at, which
// throws.
inline const std::map<unsigned long, Decoder>& Decoders()
{
    static const std::map<unsigned long, Decoder> decoders = {
        {126992,
         [](const tN2kMsg& m, double init) {
             // sid and source take the same seed even though the parser fills them from different
             // bytes.
             auto sid = As<unsigned char>(init);
             auto source = As<uint8_t>(init);
             auto date = As<uint16_t>(init);
             double time = init;
             // The parser takes every output by reference, so the doubles returned below are read
             // after the call and reflect what it wrote.
             const bool ok = ParseN2kPGN126992(m, sid, source, date, time);
             return Decoded{ok, {double(sid), double(source), double(date), time}};
         }},
        {127245,
         [](const tN2kMsg& m, double init) {
             double position = init, order = init;
             auto instance = As<unsigned char>(init);
             // The rudder direction enum is seeded from the number itself, so a seed of 0 starts
             // it at the enum's zero value.
             auto direction = As<tN2kRudderDirectionOrder>(init);
             const bool ok = ParseN2kPGN127245(m, position, instance, direction, order);
             return Decoded{ok, {position, double(instance), double(direction), order}};
         }},
        {127250,
         [](const tN2kMsg& m, double init) {
             auto sid = As<unsigned char>(init);
             double heading = init, deviation = init, variation = init;
             auto reference = As<tN2kHeadingReference>(init);
             const bool ok = ParseN2kPGN127250(m, sid, heading, deviation, variation, reference);
             // The heading reference comes back as its underlying enum number, after the three
             // angles.
             return Decoded{ok, {double(sid), heading, deviation, variation, double(reference)}};
         }},
        {127251,
         [](const tN2kMsg& m, double init) {
             auto sid = As<unsigned char>(init);
             double rate = init;
             const bool ok = ParseN2kPGN127251(m, sid, rate);
             return Decoded{ok, {double(sid), rate}};
         }},
        {127257,
         [](const tN2kMsg& m, double init) {
             auto sid = As<unsigned char>(init);
             double yaw = init, pitch = init, roll = init;
             const bool ok = ParseN2kPGN127257(m, sid, yaw, pitch, roll);
             return Decoded{ok, {double(sid), yaw, pitch, roll}};
         }},
        {128259,
         [](const tN2kMsg& m, double init) {
             auto sid = As<unsigned char>(init);
             double water = init, ground = init;
             // The speed-reference type is a plain byte here, not an enum, so it returns as its
             // raw number.
             auto type = As<uint8_t>(init);
             const bool ok = ParseN2kPGN128259(m, sid, water, ground, type);
             return Decoded{ok, {double(sid), water, ground, double(type)}};
         }},
        {128267,
         [](const tN2kMsg& m, double init) {
             auto sid = As<unsigned char>(init);
             double depth = init, offset = init, range = init;
             const bool ok = ParseN2kPGN128267(m, sid, depth, offset, range);
             return Decoded{ok, {double(sid), depth, offset, range}};
         }},
        {129025,
         [](const tN2kMsg& m, double init) {
             double latitude = init, longitude = init;
             const bool ok = ParseN2kPGN129025(m, latitude, longitude);
             return Decoded{ok, {latitude, longitude}};
         }},
        {129026,
         [](const tN2kMsg& m, double init) {
             auto sid = As<unsigned char>(init);
             auto reference = As<tN2kHeadingReference>(init);
             double cog = init, sog = init;
             const bool ok = ParseN2kPGN129026(m, sid, reference, cog, sog);
             return Decoded{ok, {double(sid), double(reference), cog, sog}};
         }},
        {129029,
         [](const tN2kMsg& m, double init) {
             auto sid = As<unsigned char>(init);
             auto date = As<uint16_t>(init);
             double time = init, latitude = init, longitude = init, altitude = init;
             // All three GNSS code outputs share one seed, so with the same seed one cannot tell
             // which of them the parser touched.
             auto type = As<uint8_t>(init), method = As<uint8_t>(init), integrity = As<uint8_t>(init);
             auto satellites = As<unsigned char>(init);
             double hdop = init, pdop = init, separation = init;
             auto stations = As<unsigned char>(init);
             auto stationType = As<uint8_t>(init);
             auto stationId = As<uint16_t>(init);
             double age = init;
             // The argument list follows the parser's parameter order exactly; reordering two
             // same-typed outputs here would still compile but swap their values.
             const bool ok = ParseN2kPGN129029(m, sid, date, time, latitude, longitude, altitude, type, method,
                                               integrity, satellites, hdop, pdop, separation, stations,
                                               stationType, stationId, age);
             // The values list repeats the argument order, so values[i] is the i-th output after
             // the message.
             return Decoded{ok,
                            {double(sid), double(date), time, latitude, longitude, altitude, double(type),
                             double(method), double(integrity), double(satellites), hdop, pdop, separation,
                             double(stations), double(stationType), double(stationId), age}};
         }},
        {129033,
         [](const tN2kMsg& m, double init) {
             auto date = As<uint16_t>(init);
             double time = init;
             // The offset is a signed 16-bit value, so a negative seed such as -60 stays -60
             // instead of wrapping.
             auto offset = As<int16_t>(init);
             const bool ok = ParseN2kPGN129033(m, date, time, offset);
             return Decoded{ok, {double(date), time, double(offset)}};
         }},
        {129283,
         [](const tN2kMsg& m, double init) {
             auto sid = As<unsigned char>(init);
             auto mode = As<uint8_t>(init);
             // A flag seeded as init != 0 starts true for any nonzero seed; a 0 in the result
             // under such a seed means the parser wrote false.
             bool terminated = init != 0;
             double xte = init;
             const bool ok = ParseN2kPGN129283(m, sid, mode, terminated, xte);
             return Decoded{ok, {double(sid), double(mode), double(terminated), xte}};
         }},
        {129284,
         [](const tN2kMsg& m, double init) {
             auto sid = As<unsigned char>(init);
             double distance = init;
             auto reference = As<tN2kHeadingReference>(init);
             // Both flags share the seed, so under seed 0 both start false and only a 1 in the
             // result shows a write.
             bool crossed = init != 0, entered = init != 0;
             auto calculation = As<uint8_t>(init);
             double etaTime = init;
             auto etaDate = As<uint16_t>(init);
             double originBearing = init, positionBearing = init;
             auto origin = As<uint8_t>(init), destination = As<uint8_t>(init);
             double latitude = init, longitude = init, closing = init;
             // The ETA time and date are separate outputs, one a double and the other a 16-bit
             // integer.
             const bool ok = ParseN2kPGN129284(m, sid, distance, reference, crossed, entered, calculation, etaTime,
                                               etaDate, originBearing, positionBearing, origin, destination,
                                               latitude, longitude, closing);
             return Decoded{ok,
                            {double(sid), distance, double(reference), double(crossed), double(entered),
                             double(calculation), etaTime, double(etaDate), originBearing, positionBearing,
                             double(origin), double(destination), latitude, longitude, closing}};
         }},
        {130306,
         [](const tN2kMsg& m, double init) {
             auto sid = As<unsigned char>(init);
             double speed = init, angle = init;
             auto reference = As<uint8_t>(init);
             const bool ok = ParseN2kPGN130306(m, sid, speed, angle, reference);
             return Decoded{ok, {double(sid), speed, angle, double(reference)}};
         }},
        {130310,
         [](const tN2kMsg& m, double init) {
             auto sid = As<unsigned char>(init);
             double water = init, air = init, pressure = init;
             const bool ok = ParseN2kPGN130310(m, sid, water, air, pressure);
             return Decoded{ok, {double(sid), water, air, pressure}};
         }},
        {130311,
         [](const tN2kMsg& m, double init) {
             auto sid = As<unsigned char>(init);
             auto temperatureSource = As<uint8_t>(init), humiditySource = As<uint8_t>(init);
             double temperature = init, humidity = init, pressure = init;
             // Source codes precede the measurements here, matching the parser's order, unlike the
             // 130310 decoder, which has no source outputs.
             const bool ok = ParseN2kPGN130311(m, sid, temperatureSource, humiditySource, temperature, humidity,
                                               pressure);
             return Decoded{ok, {double(sid), double(temperatureSource), double(humiditySource), temperature,
                                 humidity, pressure}};
         }},
    };
    // The reference stays valid until program exit because the map is static.
    return decoders;
}

}  // namespace n2ktest
