/*
 * Turns raw NMEA 0183 elements from the bus into published data items. Update makes one output
 * item per raw element. ParseMessage cuts sentences from '$' up to CR or LF, and ParseSentence
 * checks each one, logs it, applies the port's receive filter and hands it to the matching parser.
 * The Handle* methods add elements to the output item, and Update publishes that item only if
 * something was added. Parsed records are members reused across sentences. Per-port priority
 * memories, kept separately for heading, position and track, let a higher-ranked sentence type
 * hold its slot against lower ones for cPriorityHold.
 */
#include "nmea0183/NmeaHandler.h"

#include "core/Angle.h"
#include "core/Clock.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/DegreeRange.h"
#include "core/EventLogger.h"
#include "core/StringUtility.h"
#include "nmea0183/NmeaLogger.h"
#include "nmea0183/NmeaParser.h"
#include "nmea0183/NmeaPortSection.h"
#include "nmea0183/NmeaUtility.h"
#include "sensors/Variation.h"

#include <cmath>
#include <string>

namespace {
// Notices carrying this configuration id, or eConfigAll, reload the receive filter.
constexpr eConfigId cNmeaHandlerConfigNmea = static_cast<eConfigId>(7);

constexpr eFieldId cLatitude = FieldId(0x0100);
constexpr eFieldId cLongitude = FieldId(0x0101);
constexpr eFieldId cSpeedOverGroundKnots = FieldId(0x0103);
constexpr eFieldId cCourseTrue = FieldId(0x0104);
constexpr eFieldId cCourseMagnetic = FieldId(0x0105);
constexpr eFieldId cFixTime = FieldId(0x0106);
constexpr eFieldId cSpeedOverGroundKmh = FieldId(0x0109);
constexpr eFieldId cLatitudeAsSent = FieldId(0x0110);
constexpr eFieldId cLongitudeAsSent = FieldId(0x0111);
constexpr eFieldId cLatitudeLetter = FieldId(0x0112);
constexpr eFieldId cLongitudeLetter = FieldId(0x0113);
constexpr eFieldId cFixQuality = FieldId(0x0145);
constexpr eFieldId cSatellites = FieldId(0x0146);
constexpr eFieldId cWaterSpeedKnots = FieldId(0x0202);
constexpr eFieldId cWaterSpeedKmh = FieldId(0x0205);
constexpr eFieldId cRawApparentAngle = FieldId(0x0303);
constexpr eFieldId cRawApparentKnots = FieldId(0x0306);
constexpr eFieldId cApparentKnots = FieldId(0x1300);
constexpr eFieldId cApparentMs = FieldId(0x1301);
constexpr eFieldId cApparentAngle = FieldId(0x1302);
constexpr eFieldId cTrueWindKnots = FieldId(0x1320);
constexpr eFieldId cTrueWindMs = FieldId(0x1321);
constexpr eFieldId cTrueWindAngle = FieldId(0x1322);
constexpr eFieldId cHeadingTrue = FieldId(0x0500);
constexpr eFieldId cHeadingMagnetic = FieldId(0x0501);
constexpr eFieldId cVariation = FieldId(0x0502);
constexpr eFieldId cDeviation = FieldId(0x0503);
constexpr eFieldId cRateOfTurn = FieldId(0x0520);
constexpr eFieldId cAirTemperature = FieldId(0x0700);
constexpr eFieldId cSeaTemperature = FieldId(0x0702);
constexpr eFieldId cHeel = FieldId(0x0710);
constexpr eFieldId cRudderAngle = FieldId(0x0711);
constexpr eFieldId cPressure = FieldId(0x0720);
constexpr eFieldId cTrim = FieldId(0x0722);
constexpr eFieldId cHeelRate = FieldId(0x0766);
constexpr eFieldId cPitchRate = FieldId(0x0767);
constexpr eFieldId cExternalDate = FieldId(0x1146);
constexpr eFieldId cExternalTime = FieldId(0x1147);

// A sentence from '$' up to its CR or LF.
constexpr unsigned long cMinSentenceLength = 10;
// Counted from '$' without the CR or LF. A 93-character sentence whose next byte is CR is
// accepted; a 94th character that is not a line end abandons it.
constexpr unsigned long cMaxSentenceLength = 93;

// Higher numbers win, and a type missing from a table ranks 0. For example, within the hold an HDG
// (5) refuses a later HDT (4) on the same port.
const std::map<eNMEASentenceType, int> headingPriority = {{HDG, 5}, {HDT, 4}, {HDM, 3}, {VHW, 1}};
const std::map<eNMEASentenceType, int> positionPriority = {{GLL, 3}, {GGA, 2}};
const std::map<eNMEASentenceType, int> trackPriority = {{VTG, 2}};

int PriorityOf(const std::map<eNMEASentenceType, int>& table, eNMEASentenceType type)
{
    const auto row = table.find(type);
    return row == table.end() ? 0 : row->second;
}

// Into [0, 360) however far out the sentence's number lies (the Angle
// constructor wraps only once).
Angle Angle360(double degrees)
{
    return Angle(DegreesIn360(degrees));
}

// Qualities that carry a position: 1 GPS, 2 differential, 3 PPS, 4 RTK fixed,
// 5 RTK float, 7 manual. 0 is no fix, 6 dead reckoning, 8 simulation.
bool FixHasPosition(int quality)
{
    return (quality >= 1 && quality <= 5) || quality == 7;
}

bool PositionValid(double latitude, double longitude)
{
    // Also rejects the NaN or infinity that an empty field may give. For example, a latitude of
    // 91.0 or a longitude of -180.5 fails.
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 &&
           std::fabs(longitude) <= 180.0;
}

int SecondsOfDay(const _nmeaTIME& time)
{
    // No range check is made here. 12:34:56 gives 43200 + 2040 + 56 = 45296.
    return time.hour * 3600 + time.minute * 60 + time.second;
}

bool Contains(const std::string& text, const char* word)
{
    // A substring match, so "airtemp" and "seawater" both count.
    return text.find(word) != std::string::npos;
}
}  // namespace

NmeaHandler::NmeaHandler(ConfigManager* configManager, MessageQueue<DataItem>* bus, NmeaLogger* logger)
    : IDataItemObserver(bus), m_configManager(configManager), m_logger(logger)
{
    // Each record starts zeroed and is then reused, in place, by every later sentence of its type.
    NmeaSentence::ZeroGGA(&m_gga);
    NmeaSentence::ZeroGLL(&m_gll);
    NmeaSentence::ZeroVTG(&m_vtg);
    NmeaSentence::ZeroHDM(&m_hdm);
    NmeaSentence::ZeroHDT(&m_hdt);
    NmeaSentence::ZeroHDG(&m_hdg);
    NmeaSentence::ZeroROT(&m_rot);
    NmeaSentence::ZeroTCF(&m_tcf);
    NmeaSentence::ZeroVHW(&m_vhw);
    NmeaSentence::ZeroVWR(&m_vwr);
    NmeaSentence::ZeroZDA(&m_zda);
    // The filter is built before subscribing, so the first element already meets it.
    LoadConfig();
    m_messageQueue->Subscribe(eLinkNmea0183, this);
    m_messageQueue->Subscribe(eSenderConfigNotice, this);
}

NmeaHandler::~NmeaHandler()
{
    Unsubscribe();
}

void NmeaHandler::Update(const DataItem& item)
{
    if (item.m_senderId == eSenderConfigNotice) {
        if (item.m_configId == cNmeaHandlerConfigNmea || item.m_configId == eConfigAll) {
            LoadConfig();
        }
        return;
    }
    // Output items go out on eLinkGeneral, so they are never parsed here again.
    if (item.m_linkId != eLinkNmea0183) {
        return;
    }
    for (const auto& element : item.m_elements) {
        const auto* raw = dynamic_cast<const RawDataElement*>(element.get());
        if (raw == nullptr || raw->m_value.empty()) {
            continue;
        }
        // One output item per raw element. It keeps the element's sender and port instance and is
        // published only if a handler added something.
        DataItem out(item.m_senderId, item.m_senderInstance, eLinkGeneral, this, eConfigNone);
        ParseMessage(raw->m_value, out);
        if (!out.m_elements.empty()) {
            m_messageQueue->PublishData(std::move(out));
        }
    }
}

void NmeaHandler::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for NMEA0183 module");
    // Rebuilt from nothing, so a port whose section has gone loses its filter and hands nothing
    // on.
    m_receiveFilter.clear();
    const ConfigSectionMap sections = m_configManager->GetSectionsForPrefix(Section::cNMEA);
    NmeaPortSection::ForEachPort(sections, [this](int port, const ConfigSection& keys) {
        std::set<eNMEASentenceType> types;
        const auto filter = keys.find(Key::cRxFilter);
        if (filter != keys.end()) {
            for (const std::string& code : string_split(filter->second, ',')) {
                // The code is given a "$II" prefix so the sentence-type reader can read it. For
                // example, "GGA" becomes "$IIGGA".
                types.insert(NmeaParser::ParseSentenceType("$II" + code));
            }
        }
        // A group without the key leaves its port with nothing to hand on.
        m_receiveFilter[port] = std::move(types);
    });
}

void NmeaHandler::ParseMessage(const std::vector<unsigned char>& bytes, DataItem& out)
{
    const std::size_t size = bytes.size();
    std::size_t index = 0;
    // Example: "xx$A$GPHDT,12.5,T*hh\r\n" skips "xx", restarts at the second '$' and passes
    // "$GPHDT,12.5,T*hh" (16 characters) on. The loop then resumes after the CR.
    while (index < size) {
        // 1. To the next '$'.
        while (index < size && bytes[index] != '$') {
            ++index;
        }
        if (index >= size) {
            return;
        }
        std::size_t start = index;
        ++index;
        bool ended = false;
        while (index < size) {
            const unsigned char c = bytes[index];
            if (c == '\r' || c == '\n') {
                // The span runs from '$' up to, but not including, the line end. A span shorter
                // than 10 is dropped without a message, and the scan goes on.
                const unsigned long length = index - start;
                if (length >= cMinSentenceLength) {
                    ParseSentence(reinterpret_cast<const char*>(bytes.data() + start), length, out);
                }
                ended = true;
                break;
            }
            if (c == '$') {
                // A '$' inside a sentence starts a new one, so a sentence cut off by a fresh one
                // is discarded.
                start = index;
            } else if (index - start >= cMaxSentenceLength) {
                // The 94th character is neither CR nor LF: give the sentence
                // up and look for the next '$' from this character on.
                ended = true;
                break;
            }
            ++index;
        }
        // A sentence without a line end at the close of the element is dropped and not carried
        // into the next element.
        if (!ended) {
            return;  // cut by the end of the element
        }
    }
}

void NmeaHandler::ParseSentence(const char* sentence, unsigned long length, DataItem& out)
{
    // The int cast is safe because ParseMessage never passes more than 93 characters.
    const int textLength = static_cast<int>(length);
    // A sentence failing the header or checksum check is neither logged nor parsed.
    if (!NmeaUtility::ValidateHeader(sentence, textLength) || !NmeaUtility::ValidateChecksum(sentence, textLength)) {
        return;
    }
    const std::string text(sentence, length);
    const eNMEASentenceType type = NmeaParser::ParseSentenceType(text);
    // Every checked sentence is logged, with the CR LF restored, before the port and type filters
    // apply.
    if (m_logger) {
        m_logger->StoreSentence(type, out.SenderAddress(), text + "\r\n");
    }

    // Port 255 is the data store's wildcard instance: its values would answer
    // a read of every port, so it hands nothing on whatever its filter.
    if (out.m_senderInstance == cWildcardInstance) {
        return;
    }
    const int port = out.m_senderInstance == cPortZeroInstance ? 0 : static_cast<int>(out.m_senderInstance);
    const auto filter = m_receiveFilter.find(port);
    // If the port has no filter entry or the type is not in its set, the sentence ends here, after
    // logging.
    if (filter == m_receiveFilter.end() || filter->second.count(type) == 0) {
        return;
    }

    switch (type) {
    case GGA:
        if (NmeaParser::ParseGGA(sentence, textLength, &m_gga)) {
            HandleGGA(port, m_gga, out);
        }
        break;
    case GLL:
        if (NmeaParser::ParseGLL(sentence, textLength, &m_gll)) {
            HandleGLL(port, m_gll, out);
        }
        break;
    case VTG:
        if (NmeaParser::ParseVTG(sentence, textLength, &m_vtg)) {
            HandleVTG(port, m_vtg, out);
        }
        break;
    case HDM:
        if (NmeaParser::ParseHDM(sentence, textLength, &m_hdm)) {
            HandleHDM(port, m_hdm, out);
        }
        break;
    case HDT:
        if (NmeaParser::ParseHDT(sentence, textLength, &m_hdt)) {
            HandleHDT(port, m_hdt, out);
        }
        break;
    case HDG:
        if (NmeaParser::ParseHDG(sentence, textLength, &m_hdg)) {
            HandleHDG(port, m_hdg, out);
        }
        break;
    case ROT:
        if (NmeaParser::ParseROT(sentence, textLength, &m_rot)) {
            HandleROT(port, m_rot, out);
        }
        break;
    case TCF:
        if (NmeaParser::ParseTCF(sentence, textLength, &m_tcf)) {
            HandleTCF(port, m_tcf, out);
        }
        break;
    case VHW:
        if (NmeaParser::ParseVHW(sentence, textLength, &m_vhw)) {
            HandleVHW(port, m_vhw, out);
        }
        break;
    case VWR:
        if (NmeaParser::ParseVWR(sentence, textLength, &m_vwr)) {
            HandleVWR(port, m_vwr, out);
        }
        break;
    case VWT:
        // VWT uses the VWR parser and the same member record, so the two types overwrite each
        // other's fields.
        if (NmeaParser::ParseVWR(sentence, textLength, &m_vwr)) {
            HandleVWT(port, m_vwr, out);
        }
        break;
    case XDR: {
        // A fresh list for each sentence, so measurements never build up across sentences.
        std::list<NmeaXDR> measurements;
        if (NmeaParser::ParseXDR(sentence, textLength, measurements)) {
            HandleXDR(port, measurements, out);
        }
        break;
    }
    case ZDA:
        if (NmeaParser::ParseZDA(sentence, textLength, &m_zda)) {
            HandleZDA(port, m_zda, out);
        }
        break;
    default:
        break;
    }
}

bool NmeaHandler::CheckPriority(PriorityMemory& memory, const std::map<eNMEASentenceType, int>& table, int port,
                                eNMEASentenceType type)
{
    // The memory holds, per port, the last accepted type and when it was accepted. A refusal needs
    // both a strictly higher remembered rank and a remembered time still within cPriorityHold.
    // Example: HDG at t, then HDT at t plus one second within the hold, is refused. After the hold
    // HDT is accepted and takes the slot. A later HDG is accepted at once, because 4 is not above
    // 5.
    const auto now = Clock::Steady();
    const auto entry = memory.find(port);
    if (entry != memory.end()) {
        const bool higher = PriorityOf(table, entry->second.first) > PriorityOf(table, type);
        if (higher && now - entry->second.second <= cPriorityHold) {
            return false;
        }
    }
    // Only accepted sentences are written, so a refusal leaves the hold counting from the higher
    // sentence.
    memory[port] = {type, now};
    return true;
}

bool NmeaHandler::CheckHeadingPriority(int port, eNMEASentenceType type)
{
    return CheckPriority(m_headingMemory, headingPriority, port, type);
}

bool NmeaHandler::CheckPositionPriority(int port, eNMEASentenceType type)
{
    return CheckPriority(m_positionMemory, positionPriority, port, type);
}

bool NmeaHandler::CheckTrackPriority(int port, eNMEASentenceType type)
{
    return CheckPriority(m_trackMemory, trackPriority, port, type);
}

void NmeaHandler::HandleGGA(int port, NmeaGGA& record, DataItem& out)
{
    // Satellite count and fix quality are published even with no fix and whatever the priority.
    out.AddIntegerDataElement(cSatellites, record.satellites, true);
    out.AddIntegerDataElement(cFixQuality, record.fixQuality, true);
    if (!FixHasPosition(record.fixQuality)) {
        return;
    }
    const double latitude = NmeaUtility::ConvertNMEAPosToDecimal(record.latitude, record.latitudeHemisphere);
    const double longitude = NmeaUtility::ConvertNMEAPosToDecimal(record.longitude, record.longitudeHemisphere);
    // An absent position must neither be published nor hold the slot.
    if (!PositionValid(latitude, longitude) || !CheckPositionPriority(port, GGA)) {
        return;
    }
    out.AddFloatDataElement(cLatitude, latitude, true);
    out.AddFloatDataElement(cLongitude, longitude, true);
    // GGA publishes decimal degrees only; GLL also publishes the numbers and letters as sent.
    out.AddIntegerDataElement(cFixTime, SecondsOfDay(record.time), true);
}

void NmeaHandler::HandleGLL(int port, NmeaGLL& record, DataItem& out)
{
    // Any status other than 'A' drops the whole sentence before the priority check.
    if (record.status != 'A') {
        return;
    }
    const double latitude = NmeaUtility::ConvertNMEAPosToDecimal(record.latitude, record.latitudeHemisphere);
    const double longitude = NmeaUtility::ConvertNMEAPosToDecimal(record.longitude, record.longitudeHemisphere);
    if (!PositionValid(latitude, longitude) || !CheckPositionPriority(port, GLL)) {
        return;
    }
    out.AddFloatDataElement(cLatitudeAsSent, record.latitude, true);
    // The hemisphere letter is published as an integer element holding the character's code.
    out.AddIntegerDataElement(cLatitudeLetter, record.latitudeHemisphere, true);
    out.AddFloatDataElement(cLatitude, latitude, true);
    out.AddFloatDataElement(cLongitudeAsSent, record.longitude, true);
    out.AddIntegerDataElement(cLongitudeLetter, record.longitudeHemisphere, true);
    out.AddFloatDataElement(cLongitude, longitude, true);
    out.AddIntegerDataElement(cFixTime, SecondsOfDay(record.time), true);
}

void NmeaHandler::HandleVTG(int port, NmeaVTG& record, DataItem& out)
{
    // VTG is the only caller of this check and the only type in its table, so the check always
    // passes and only updates the port's time.
    if (!CheckTrackPriority(port, VTG)) {
        return;
    }
    // True course is preferred. Magnetic is used only when no usable true course exists, and
    // Variation derives the other one from whichever is present.
    if (record.trueLetter == 'T' && std::isfinite(record.courseTrue)) {
        const Angle course = Angle360(record.courseTrue);
        out.AddAngleDataElement(cCourseTrue, course, true);
        out.AddAngleDataElement(cCourseMagnetic, Variation::ConvertTrueToMagnetic(course), true);
    } else if (record.magneticLetter == 'M' && std::isfinite(record.courseMagnetic)) {
        const Angle course = Angle360(record.courseMagnetic);
        out.AddAngleDataElement(cCourseMagnetic, course, true);
        out.AddAngleDataElement(cCourseTrue, Variation::ConvertMagneticToTrue(course), true);
    }
    if (record.knotsLetter == 'N' && std::isfinite(record.speedKnots)) {
        out.AddFloatDataElement(cSpeedOverGroundKnots, record.speedKnots, true);
    }
    if (record.kmhLetter == 'K' && std::isfinite(record.speedKmh)) {
        out.AddFloatDataElement(cSpeedOverGroundKmh, record.speedKmh, true);
    }
}

void NmeaHandler::HandleHDM(int port, NmeaHDM& record, DataItem& out)
{
    // All field checks come before the priority check, so an unusable HDM does not take the
    // heading slot.
    if (!std::isfinite(record.heading) || record.reference != 'M' || !CheckHeadingPriority(port, HDM)) {
        return;
    }
    const Angle magnetic = Angle360(record.heading);
    out.AddAngleDataElement(cHeadingMagnetic, magnetic, true);
    out.AddAngleDataElement(cHeadingTrue, Variation::ConvertMagneticToTrue(magnetic), true);
}

void NmeaHandler::HandleHDT(int port, NmeaHDT& record, DataItem& out)
{
    if (!std::isfinite(record.heading) || record.reference != 'T' || !CheckHeadingPriority(port, HDT)) {
        return;
    }
    const Angle heading = Angle360(record.heading);
    out.AddAngleDataElement(cHeadingTrue, heading, true);
    out.AddAngleDataElement(cHeadingMagnetic, Variation::ConvertTrueToMagnetic(heading), true);
}

void NmeaHandler::HandleHDG(int port, NmeaHDG& record, DataItem& out)
{
    double deviation = record.deviation;
    // West is negative. Example: heading 100 with deviation 3 W gives -3 and a magnetic heading of
    // 97. Without an E or W letter the parsed deviation is neither published nor negated, but is
    // still added when finite.
    if (record.deviationDirection == 'E' || record.deviationDirection == 'W') {
        if (record.deviationDirection == 'W') {
            deviation = -deviation;
        }
        out.AddFloatDataElement(cDeviation, deviation, false);
    }
    // Only a sentence with a heading takes part: a compass that keeps sending
    // empty headings must not block the other heading sentences of its port.
    if (std::isfinite(record.heading) && CheckHeadingPriority(port, HDG)) {
        const Angle magnetic = Angle360(std::isfinite(deviation) ? record.heading + deviation : record.heading);
        out.AddAngleDataElement(cHeadingMagnetic, magnetic, true);
        out.AddAngleDataElement(cHeadingTrue, Variation::ConvertMagneticToTrue(magnetic), true);
    }
    if (record.variationDirection == 'E' || record.variationDirection == 'W') {
        // West is negative: 4.5 W is published as -4.5, with no finiteness check.
        const double variation = record.variationDirection == 'W' ? -record.variation : record.variation;
        out.AddFloatDataElement(cVariation, variation, false);
    }
}

void NmeaHandler::HandleROT(int /*port*/, NmeaROT& record, DataItem& out)
{
    if (record.status == 'A' && std::isfinite(record.rateDegreesPerMinute)) {
        // Degrees per minute become degrees per second, so 30 becomes 0.5. Any status other than
        // 'A' gives nothing.
        out.AddFloatDataElement(cRateOfTurn, record.rateDegreesPerMinute / 60.0, true);
    }
}

void NmeaHandler::HandleTCF(int /*port*/, NmeaTCF& record, DataItem& out)
{
    if (std::isfinite(record.heelAngle)) {
        // SignedAngleIn180 wraps the number, unlike the raw rates, which pass through unchanged.
        out.AddAngleDataElement(cHeel, SignedAngleIn180(record.heelAngle), true);
    }
    if (std::isfinite(record.pitchAngle)) {
        out.AddAngleDataElement(cTrim, SignedAngleIn180(record.pitchAngle), true);
    }
    if (std::isfinite(record.heelRate)) {
        out.AddFloatDataElement(cHeelRate, record.heelRate, true);
    }
    if (std::isfinite(record.pitchRate)) {
        out.AddFloatDataElement(cPitchRate, record.pitchRate, true);
    }
}

void NmeaHandler::HandleVHW(int port, NmeaVHW& record, DataItem& out)
{
    // The slot is checked first, so a VHW without a usable heading still refreshes the port's
    // heading memory.
    if (CheckHeadingPriority(port, VHW)) {
        if (record.trueLetter == 'T' && std::isfinite(record.headingTrue)) {
            const Angle heading = Angle360(record.headingTrue);
            out.AddAngleDataElement(cHeadingTrue, heading, true);
            out.AddAngleDataElement(cHeadingMagnetic, Variation::ConvertTrueToMagnetic(heading), true);
        } else if (record.magneticLetter == 'M' && std::isfinite(record.headingMagnetic)) {
            const Angle magnetic = Angle360(record.headingMagnetic);
            out.AddAngleDataElement(cHeadingMagnetic, magnetic, true);
            out.AddAngleDataElement(cHeadingTrue, Variation::ConvertMagneticToTrue(magnetic), true);
        }
    }
    // Water speeds are published whether or not the heading slot was granted.
    if (record.knotsLetter == 'N' && std::isfinite(record.speedKnots)) {
        out.AddFloatDataElement(cWaterSpeedKnots, record.speedKnots, true);
    }
    if (record.kmhLetter == 'K' && std::isfinite(record.speedKmh)) {
        out.AddFloatDataElement(cWaterSpeedKmh, record.speedKmh, true);
    }
}

void NmeaHandler::HandleVWR(int /*port*/, NmeaVWR& record, DataItem& out)
{
    // The raw fields, and the apparent-wind fields that the wind inputs of
    // every network read.
    const bool sided = record.side == 'L' || record.side == 'R';
    if (sided && std::isfinite(record.windAngle)) {
        // Left is negative: 30 L gives -30. The raw element keeps the unwrapped number, and the
        // apparent angle is wrapped.
        const double angle = record.side == 'L' ? -record.windAngle : record.windAngle;
        out.AddFloatDataElement(cRawApparentAngle, angle, true);
        out.AddAngleDataElement(cApparentAngle, SignedAngleIn180(angle), true);
    }
    if (record.knotsLetter == 'N' && std::isfinite(record.speedKnots)) {
        out.AddFloatDataElement(cRawApparentKnots, record.speedKnots, true);
        out.AddFloatDataElement(cApparentKnots, record.speedKnots, true);
    }
    if (record.msLetter == 'M' && std::isfinite(record.speedMs)) {
        out.AddFloatDataElement(cApparentMs, record.speedMs, true);
    }
}

void NmeaHandler::HandleVWT(int /*port*/, NmeaVWR& record, DataItem& out)
{
    const bool sided = record.side == 'L' || record.side == 'R';
    if (sided && std::isfinite(record.windAngle)) {
        // Unlike the VWR angle, the true-wind angle is published without wrapping.
        out.AddFloatDataElement(cTrueWindAngle, record.side == 'L' ? -record.windAngle : record.windAngle, true);
    }
    if (record.knotsLetter == 'N' && std::isfinite(record.speedKnots)) {
        out.AddFloatDataElement(cTrueWindKnots, record.speedKnots, true);
    }
    if (record.msLetter == 'M' && std::isfinite(record.speedMs)) {
        out.AddFloatDataElement(cTrueWindMs, record.speedMs, true);
    }
}

void NmeaHandler::HandleXDR(int /*port*/, std::list<NmeaXDR>& measurements, DataItem& out)
{
    for (const NmeaXDR& measurement : measurements) {
        if (!std::isfinite(measurement.value)) {
            continue;
        }
        // Lowercased so that "AirTemp" matches. Within a transducer type the first matching name
        // wins, and any pressure is used whatever its name.
        const std::string name = string_tolower(measurement.name);
        switch (measurement.transducerType) {
        case 'C':
            if (Contains(name, "air")) {
                out.AddFloatDataElement(cAirTemperature, measurement.value, true);
            } else if (Contains(name, "water")) {
                out.AddFloatDataElement(cSeaTemperature, measurement.value, true);
            }
            break;
        case 'P':
            out.AddFloatDataElement(cPressure, measurement.value, true);
            break;
        case 'A':
            if (Contains(name, "rudder")) {
                out.AddAngleDataElement(cRudderAngle, SignedAngleIn180(measurement.value), true);
            } else if (Contains(name, "roll") || Contains(name, "heel")) {
                out.AddAngleDataElement(cHeel, SignedAngleIn180(measurement.value), true);
            } else if (Contains(name, "ptch") || Contains(name, "trim")) {
                out.AddAngleDataElement(cTrim, SignedAngleIn180(measurement.value), true);
            }
            break;
        default:
            break;
        }
    }
}

void NmeaHandler::HandleZDA(int /*port*/, NmeaZDA& record, DataItem& out)
{
    // A non-finite result drops the sentence. Otherwise the time and date fields get the same
    // seconds value.
    const double seconds = NmeaTime::GetTimeFromNMEA(record.time);
    if (!std::isfinite(seconds)) {
        return;
    }
    out.AddFloatDataElement(cExternalTime, seconds, false);
    out.AddFloatDataElement(cExternalDate, seconds, false);
}
