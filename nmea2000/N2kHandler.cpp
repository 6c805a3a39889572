#include "nmea2000/N2kHandler.h"

#include "core/Angle.h"
#include "core/DataItem.h"
#include "core/MessageQueue.h"
#include "core/TimeSync.h"
#include "core/TimeUtility.h"
#include "nmea2000/N2kLogger.h"
#include "nmea2000/NMEA2000_Impl.h"
#include "nmea2000/stack/N2kMessages.h"
#include "sensors/Variation.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {
constexpr double cRadToDeg = 57.29577951308232;
constexpr double cMsToKnots = 1.943784;
constexpr double cTwoPi = 2.0 * M_PI;

bool Present(double value)
{
    return value != N2kDoubleNA;
}

// A value passed on as decoded goes out unset at its N/A code, so that it
// replaces the sender's older value. A value added only when present adds
// nothing at its N/A code: the older one stays readable until it ages. A
// message that fails its PGN's own condition publishes nothing.
constexpr double cUnset = std::numeric_limits<double>::quiet_NaN();

double ScaledOrUnset(double value, double factor)
{
    return Present(value) ? value * factor : cUnset;
}

void AddFloat(DataItem& item, uint16_t field, double value)
{
    item.AddFloatDataElement(FieldId(field), value, true);
}

void AddFloatIfPresent(DataItem& item, uint16_t field, double value, double factor = 1.0)
{
    if (Present(value)) {
        AddFloat(item, field, value * factor);
    }
}

void AddSignedAngleIfPresent(DataItem& item, uint16_t field, double radians)
{
    if (Present(radians)) {
        item.AddAngleDataElement(FieldId(field), SignedAngleIn180(radians * cRadToDeg), true);
    }
}

// An integer field has no unset value of its own: an unset one goes out as an
// unset float.
void AddIntegerOrUnset(DataItem& item, uint16_t field, bool present, int value)
{
    if (present) {
        item.AddIntegerDataElement(FieldId(field), value, true);
    } else {
        AddFloat(item, field, cUnset);
    }
}

// 255 is never a source, and 254 (cannot claim) sends only address claims,
// which the device list takes; anything else from them would be stored under
// the data store's wildcard instance or a borrowed address.
constexpr uint8_t cCannotClaimAddress = 254;

double KelvinToC(double k) { return k - 273.15; }
// The barometer field holds bar, as the display and the NMEA 0183 input do.
double PascalToBar(double pa) { return pa / 100000.0; }

constexpr uint16_t cUInt16NA = 0xFFFF;
constexpr int16_t cInt16NA = 0x7FFF;
constexpr int64_t cMsPerDay = 86400000;

// UT milliseconds since midnight at now + offset.
int64_t UTMillisecondsOfDay(int64_t offsetMs)
{
    const int64_t ms = TimeUtility::CurrentTimestampMilliseconds() + offsetMs;
    const int64_t ofDay = ms % cMsPerDay;
    return ofDay < 0 ? ofDay + cMsPerDay : ofDay;
}
}  // namespace

const std::map<unsigned long, std::pair<bool, std::string>>& PGNTypeMap()
{
    static const std::map<unsigned long, std::pair<bool, std::string>> table = {
        {60928, {true, "ISO Address Claim"}},
        {65293, {true, "Proprietary Loadcell"}},
        {126992, {true, "System Time"}},
        {126996, {true, "Product Information"}},
        {127245, {true, "Rudder"}},
        {127250, {true, "Heading"}},
        {127251, {true, "Rate of Turn"}},
        {127257, {true, "Attitude Data"}},
        {127258, {false, "Magnetic Variation"}},
        {127505, {false, "Fluid Level"}},
        {128259, {true, "Speed Through Water"}},
        {128275, {false, "Distance Log"}},
        {128267, {true, "Water Depth"}},
        {129025, {true, "Position (Rapid Update)"}},
        {129026, {true, "COG/SOG (Rapid Update)"}},
        {129029, {true, "Position"}},
        {129033, {true, "Time & Date"}},
        {129283, {true, "Cross-Track Error"}},
        {129284, {true, "Navigation Data"}},
        {129285, {false, "Route Waypoint Info"}},
        {129539, {false, "GNSS DOPS"}},
        {129540, {false, "GNSS Sats In View"}},
        {130306, {true, "Wind Data"}},
        {130310, {true, "Environmental (Legacy)"}},
        {130311, {true, "Environmental Parameters"}},
        {130577, {false, "Direction Data"}},
        {130850, {true, "Compass Swing"}},
        {130851, {true, "Compass Swing"}},
    };
    return table;
}

N2kHandler::N2kHandler(MessageQueue<DataItem>* messageQueue, NMEA2000_Impl* binding, N2kLogger* logger,
                       TimeSync* timeSync)
    : tMsgHandler(0, binding), m_messageQueue(messageQueue), m_binding(binding), m_logger(logger),
      m_timeSync(timeSync)
{
}

void N2kHandler::Accept(const tN2kMsg& message, DataItem& item, eN2KSourceType kind)
{
    item.m_senderInstance = static_cast<eSenderInstance>(message.Source);
    m_binding->UpdateReceivedSourceTypes(kind, message.Source);
}

void N2kHandler::HandleMsg(const tN2kMsg& message)
{
    if (message.Source >= cCannotClaimAddress) {
        return;
    }
    m_binding->UpdateReceivedPGNs(message.Source, message.PGN);
    DataItem item(eSenderCanBus, eInstanceDefault, eLinkGeneral, nullptr, eConfigNone);
    if (m_logger != nullptr) {
        m_logger->StoreSentence(message);
    }
    switch (message.PGN) {
    case 126992: HandleSystemTime(message, item); break;
    case 127245: HandleRudder(message, item); break;
    case 127250: HandleHeading(message, item); break;
    case 127251: HandleRateOfTurn(message, item); break;
    case 127257: HandleHeelTrim(message, item); break;
    case 128259: HandleBoatSpeed(message, item); break;
    case 128267: HandleWaterDepth(message, item); break;
    case 129025: HandlePositionRapidUpdate(message, item); break;
    case 129026: HandleCOGSOG(message, item); break;
    case 129029: HandlePosition(message, item); break;
    case 129033: HandleTimeDate(message, item); break;
    case 129283: HandleXTE(message, item); break;
    case 129284: HandleNavigation(message, item); break;
    case 130306: HandleWind(message, item); break;
    case 130310: HandleEnvironmentLegacy(message, item); break;
    case 130311: HandleEnvironment(message, item); break;
    default: break;
    }
    if (!item.m_elements.empty()) {
        m_messageQueue->PublishData(std::move(item));
    }
}

void N2kHandler::HandleSystemTime(const tN2kMsg& message, DataItem& item)
{
    unsigned char sid = 0;
    uint8_t timeSource = 0;
    uint16_t date = 0;
    double time = 0;
    if (!ParseN2kPGN126992(message, sid, timeSource, date, time)) {
        return;
    }
    Accept(message, item, eN2KSystemTime);
    if (timeSource == 2 || !Present(time)) {
        return;
    }
    // Without a date (0xFFFF) the sum would name a day in 2149.
    const double seconds = date != 0xFFFF ? static_cast<double>(date) * 86400.0 + time : cUnset;
    item.AddFloatDataElement(FieldId(0x1147), seconds, false);
    item.AddFloatDataElement(FieldId(0x1146), seconds, false);
}

void N2kHandler::HandleRudder(const tN2kMsg& message, DataItem& item)
{
    double position = 0;
    unsigned char instance = 0;
    tN2kRudderDirectionOrder direction{};
    double order = 0;
    if (!ParseN2kPGN127245(message, position, instance, direction, order)) {
        return;
    }
    Accept(message, item, eN2KRudder);
    if (!Present(position)) {
        return;
    }
    item.AddAngleDataElement(FieldId(0x711), SignedAngleIn180(position * cRadToDeg), true);
}

void N2kHandler::HandleHeading(const tN2kMsg& message, DataItem& item)
{
    unsigned char sid = 0;
    double heading = 0;
    double deviation = 0;
    double variation = 0;
    tN2kHeadingReference reference{};
    if (!ParseN2kPGN127250(message, sid, heading, deviation, variation, reference)) {
        return;
    }
    Accept(message, item, eN2KHeading);
    // The N/A heading fails this too: without a heading nothing goes out,
    // variation and deviation included.
    if (!(heading >= 0.0 && heading <= cTwoPi)) {
        return;
    }
    Angle h(heading * cRadToDeg);
    if (Present(deviation)) {
        h = h + deviation * cRadToDeg;
    }
    AddFloatIfPresent(item, 0x502, variation, cRadToDeg);
    AddFloatIfPresent(item, 0x503, deviation, cRadToDeg);
    if (reference == N2kHeadingMagnetic) {
        item.AddAngleDataElement(FieldId(0x501), h, true);
        item.AddAngleDataElement(FieldId(0x500), Variation::ConvertMagneticToTrue(h), true);
    } else if (reference == N2kHeadingTrue) {
        item.AddAngleDataElement(FieldId(0x500), h, true);
        item.AddAngleDataElement(FieldId(0x501), Variation::ConvertTrueToMagnetic(h), true);
    }
}

void N2kHandler::HandleRateOfTurn(const tN2kMsg& message, DataItem& item)
{
    unsigned char sid = 0;
    double rate = 0;
    if (!ParseN2kPGN127251(message, sid, rate)) {
        return;
    }
    Accept(message, item, eN2KHeading);
    if (!Present(rate)) {
        return;
    }
    AddFloat(item, 0x520, rate * cRadToDeg);
}

void N2kHandler::HandleHeelTrim(const tN2kMsg& message, DataItem& item)
{
    unsigned char sid = 0;
    double yaw = 0;
    double pitch = 0;
    double roll = 0;
    if (!ParseN2kPGN127257(message, sid, yaw, pitch, roll)) {
        return;
    }
    Accept(message, item, eN2KSensor);
    // Each value stands alone.
    AddFloatIfPresent(item, 0x747, yaw, cRadToDeg);
    AddSignedAngleIfPresent(item, 0x722, pitch);
    AddSignedAngleIfPresent(item, 0x710, roll);
}

void N2kHandler::HandleBoatSpeed(const tN2kMsg& message, DataItem& item)
{
    unsigned char sid = 0;
    double water = 0;
    double ground = 0;
    uint8_t type = 0;
    if (!ParseN2kPGN128259(message, sid, water, ground, type)) {
        return;
    }
    Accept(message, item, eN2KSpeed);
    // Types 1 to 4 measure over the ground, not through the water.
    if (!Present(water) || (type >= 1 && type <= 4)) {
        return;
    }
    AddFloat(item, 0x203, water);
    AddFloat(item, 0x202, water * cMsToKnots);
}

void N2kHandler::HandleWaterDepth(const tN2kMsg& message, DataItem& item)
{
    unsigned char sid = 0;
    double depth = 0;
    double offset = 0;
    double range = 0;
    if (!ParseN2kPGN128267(message, sid, depth, offset, range)) {
        return;
    }
    Accept(message, item, eN2KDepth);
    item.AddFloatDataElement(FieldId(0x404), Present(offset) ? offset : 0.0, true);
    AddFloatIfPresent(item, 0x401, depth);
}

void N2kHandler::HandlePositionRapidUpdate(const tN2kMsg& message, DataItem& item)
{
    double latitude = 0;
    double longitude = 0;
    if (!ParseN2kPGN129025(message, latitude, longitude)) {
        return;
    }
    Accept(message, item, eN2KPosition);
    // Half a position is none.
    if (!Present(latitude) || !Present(longitude)) {
        return;
    }
    AddFloat(item, 0x100, latitude);
    AddFloat(item, 0x101, longitude);
}

void N2kHandler::HandleCOGSOG(const tN2kMsg& message, DataItem& item)
{
    unsigned char sid = 0;
    tN2kHeadingReference reference{};
    double cog = 0;
    double sog = 0;
    if (!ParseN2kPGN129026(message, sid, reference, cog, sog)) {
        return;
    }
    Accept(message, item, eN2KPosition);
    // Course and speed each stand alone. A course present without a true or
    // magnetic reference is no course: both go out unset.
    if (Present(cog)) {
        Angle trueCog;
        Angle magneticCog;
        if (reference == N2kHeadingTrue) {
            trueCog = Angle(cog * cRadToDeg);
            magneticCog = Variation::ConvertTrueToMagnetic(trueCog);
        } else if (reference == N2kHeadingMagnetic) {
            magneticCog = Angle(cog * cRadToDeg);
            trueCog = Variation::ConvertMagneticToTrue(magneticCog);
        }
        item.AddAngleDataElement(FieldId(0x104), trueCog, true);
        item.AddAngleDataElement(FieldId(0x105), magneticCog, true);
    }
    AddFloatIfPresent(item, 0x103, sog, cMsToKnots);
}

void N2kHandler::HandlePosition(const tN2kMsg& message, DataItem& item)
{
    unsigned char sid = 0;
    uint16_t days = 0;
    double seconds = 0, latitude = 0, longitude = 0, altitude = 0;
    uint8_t gnssType = 0, method = 0, integrity = 0;
    unsigned char satellites = 0;
    double hdop = 0, pdop = 0, separation = 0;
    unsigned char stations = 0;
    // The decoder leaves the station as it is unless the message carries one:
    // without one it goes out unset, not as the last fix's station.
    uint8_t stationType = 0x0F;
    uint16_t stationId = 0x0FFF;
    double age = 0;
    if (!ParseN2kPGN129029(message, sid, days, seconds, latitude, longitude, altitude, gnssType, method, integrity,
                           satellites, hdop, pdop, separation, stations, stationType, stationId, age)) {
        return;
    }
    // A fix without a whole position, or an unsafe one, publishes nothing, and
    // the device is not recorded as a position source.
    if (!Present(latitude) || !Present(longitude) || integrity >= 2) {
        return;
    }
    Accept(message, item, eN2KPosition);
    // The time of day is at most 0xFFFFFFFE x 0.0001 s, so it fits an int.
    AddIntegerOrUnset(item, 0x106, Present(seconds), Present(seconds) ? static_cast<int>(std::trunc(seconds)) : 0);
    AddFloat(item, 0x100, latitude);
    AddFloat(item, 0x101, longitude);
    const auto addPresent = [&item](uint16_t field, double value) { AddFloat(item, field, ScaledOrUnset(value, 1.0)); };
    // Small fields are N/A with every bit set: 4 bits for type, method and
    // station type, 8 for the counts, 12 for the station identifier.
    const auto addCode = [&item](uint16_t field, unsigned value, unsigned notAvailable) {
        AddFloat(item, field, value != notAvailable ? static_cast<double>(value) : cUnset);
    };
    addPresent(0x142, altitude);
    addCode(0x143, gnssType, 0x0F);
    addCode(0x144, method, 0x0F);
    item.AddFloatDataElement(FieldId(0x145), integrity, true);
    addCode(0x146, satellites, 0xFF);
    addPresent(0x147, pdop);
    addPresent(0x102, hdop);
    addPresent(0x148, separation);
    addCode(0x149, stations, 0xFF);
    addCode(0x14a, stationType, 0x0F);
    addCode(0x14b, stationId, 0x0FFF);
}

void N2kHandler::HandleTimeDate(const tN2kMsg& message, DataItem& item)
{
    uint16_t days = 0;
    double seconds = 0;
    int16_t offset = 0;
    if (!ParseN2kPGN129033(message, days, seconds, offset)) {
        return;
    }
    Accept(message, item, eN2KSystemTime);
    AddIntegerOrUnset(item, 0x125, days != cUInt16NA, days);
    AddIntegerOrUnset(item, 0x126, offset != cInt16NA, offset);
}

void N2kHandler::HandleXTE(const tN2kMsg& message, DataItem& item)
{
    unsigned char sid = 0;
    uint8_t mode = 0;
    bool terminated = false;
    double xte = 0;
    if (!ParseN2kPGN129283(message, sid, mode, terminated, xte)) {
        return;
    }
    Accept(message, item, eN2KNavigation);
    if (!Present(xte)) {
        return;
    }
    AddFloat(item, 0x120, xte);
}

void N2kHandler::HandleNavigation(const tN2kMsg& message, DataItem& item)
{
    unsigned char sid = 0;
    double distance = 0;
    tN2kHeadingReference reference{};
    bool crossed = false, entered = false;
    uint8_t calculation = 0;
    double etaTime = 0;
    uint16_t etaDate = 0;
    double bearingOrigin = 0, bearingPosition = 0;
    uint8_t origin = 0, destination = 0;
    double destLatitude = 0, destLongitude = 0, closing = 0;
    if (!ParseN2kPGN129284(message, sid, distance, reference, crossed, entered, calculation, etaTime, etaDate,
                           bearingOrigin, bearingPosition, origin, destination, destLatitude, destLongitude,
                           closing)) {
        return;
    }
    Accept(message, item, eN2KNavigation);
    const bool haveA = Present(bearingPosition);
    const bool haveB = Present(bearingOrigin);
    const Angle a(bearingPosition * cRadToDeg);
    const Angle b(bearingOrigin * cRadToDeg);
    struct Fields {
        uint16_t distance, aTrue, aMagnetic, bTrue, bMagnetic;
    };
    const Fields* fields = nullptr;
    static const Fields rhumb = {0x122, 0x123, 0x124, 0x131, 0x132};
    static const Fields greatCircle = {0x12a, 0x12b, 0x12c, 0x12f, 0x130};
    if (calculation == 1) {
        fields = &rhumb;
    } else if (calculation == 0) {
        fields = &greatCircle;
    }
    const bool referenced = fields != nullptr && (reference == N2kHeadingTrue || reference == N2kHeadingMagnetic);
    // Day 0 is no ETA date, but no N/A either. A message with none of these
    // values publishes nothing.
    const bool haveEtaDate = etaDate > 0 && etaDate != cUInt16NA;
    if (!(referenced && (Present(distance) || haveA || haveB)) && !Present(etaTime) && !haveEtaDate &&
        !Present(destLatitude) && !Present(destLongitude) && !Present(closing)) {
        return;
    }
    if (referenced) {
        AddFloatIfPresent(item, fields->distance, distance);
        // The received bearing, then the other from the variation; nothing
        // for an N/A bearing.
        const auto addPair = [&item, reference](uint16_t trueField, uint16_t magneticField, bool have,
                                                const Angle& bearing) {
            if (!have) {
                return;
            }
            if (reference == N2kHeadingMagnetic) {
                item.AddAngleDataElement(FieldId(magneticField), bearing, true);
                item.AddAngleDataElement(FieldId(trueField), Variation::ConvertMagneticToTrue(bearing), true);
            } else {
                item.AddAngleDataElement(FieldId(trueField), bearing, true);
                item.AddAngleDataElement(FieldId(magneticField), Variation::ConvertTrueToMagnetic(bearing), true);
            }
        };
        addPair(fields->aTrue, fields->aMagnetic, haveA, a);
        addPair(fields->bTrue, fields->bMagnetic, haveB, b);
    }
    if (Present(etaTime)) {
        // The ETA is a time of day: set against the UT time of day, in 64-bit
        // milliseconds; the result lies within a few days and fits an int.
        const int64_t offsetMs = m_timeSync != nullptr ? m_timeSync->GetSystemTimeOffset() : 0;
        const int toGo = static_cast<int>(
            std::trunc(etaTime - static_cast<double>(UTMillisecondsOfDay(offsetMs)) / 1000.0));
        item.AddIntegerDataElement(FieldId(0x127), toGo, true);
    }
    if (etaDate > 0) {
        AddIntegerOrUnset(item, 0x133, etaDate != cUInt16NA, etaDate);
    }
    AddFloatIfPresent(item, 0x12d, destLatitude);
    AddFloatIfPresent(item, 0x12e, destLongitude);
    AddFloatIfPresent(item, 0x121, closing);
}

void N2kHandler::HandleWind(const tN2kMsg& message, DataItem& item)
{
    unsigned char sid = 0;
    double speed = 0;
    double angle = 0;
    uint8_t reference = 0;
    if (!ParseN2kPGN130306(message, sid, speed, angle, reference)) {
        return;
    }
    Accept(message, item, eN2KWind);
    // A wind is its angle, within a full turn, and its speed: without either, nothing.
    if (!(angle >= 0.0 && angle <= cTwoPi) || !Present(speed)) {
        return;
    }
    const Angle direction(angle * cRadToDeg);
    const Angle apparent = SignedAngleIn180(angle * cRadToDeg);
    const double knots = speed * cMsToKnots;
    const double metresPerSecond = speed;
    switch (reference) {
    case 0:
    case 1:
        item.AddAngleDataElement(FieldId(0x1325), direction, true);
        AddFloat(item, 0x1320, knots);
        AddFloat(item, 0x1321, metresPerSecond);
        break;
    case 2:
        item.AddAngleDataElement(FieldId(0x303), apparent, true);
        AddFloat(item, 0x306, knots);
        AddFloat(item, 0x304, metresPerSecond);
        // The wind source reads these two: without them apparent wind from
        // this network never reaches the pilot.
        item.AddAngleDataElement(FieldId(0x1302), apparent, true);
        AddFloat(item, 0x1300, knots);
        break;
    case 3:
        item.AddAngleDataElement(FieldId(0x1322), direction, true);
        AddFloat(item, 0x1320, knots);
        AddFloat(item, 0x1321, metresPerSecond);
        break;
    default:
        break;
    }
}

void N2kHandler::HandleEnvironmentLegacy(const tN2kMsg& message, DataItem& item)
{
    unsigned char sid = 0;
    double water = 0, air = 0, pressure = 0;
    if (!ParseN2kPGN130310(message, sid, water, air, pressure)) {
        return;
    }
    Accept(message, item, eN2KEnvironment);
    // Each value stands alone.
    if (Present(water)) {
        AddFloat(item, 0x702, KelvinToC(water));
    }
    if (Present(air)) {
        AddFloat(item, 0x700, KelvinToC(air));
    }
    if (Present(pressure)) {
        AddFloat(item, 0x720, PascalToBar(pressure));
    }
}

void N2kHandler::HandleEnvironment(const tN2kMsg& message, DataItem& item)
{
    unsigned char sid = 0;
    uint8_t tempSource = 0, humiditySource = 0;
    double temperature = 0, humidity = 0, pressure = 0;
    if (!ParseN2kPGN130311(message, sid, tempSource, humiditySource, temperature, humidity, pressure)) {
        return;
    }
    Accept(message, item, eN2KEnvironment);
    // Each value stands alone; only temperatures of sources 0 to 2 are used.
    if (Present(temperature) && tempSource == 0) {
        AddFloat(item, 0x702, KelvinToC(temperature));
    } else if (Present(temperature) && (tempSource == 1 || tempSource == 2)) {
        AddFloat(item, 0x700, KelvinToC(temperature));
    }
    if (Present(pressure)) {
        AddFloat(item, 0x720, PascalToBar(pressure));
    }
}
