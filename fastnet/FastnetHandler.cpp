/*
 * Turns frames arriving on the Fastnet link into published data items and pilot actions. Update
 * takes bus items, unwraps each raw element into a frame and passes it to ParseMessage.
 * ParseMessage checks the header checksum and dispatches on the command byte. Data and position
 * frames become items published under the source node as sender instance. Calibration frames drive
 * engage, set-point and mode changes; a per-node sequence memory drops repeats, and each accepted
 * command is acknowledged. m_windModePreference is shared between the engage callback and the
 * wind-mode handler, so a wind-mode choice made outside the wind modes lasts only until the next
 * engage.
 */
#include "fastnet/FastnetHandler.h"

#include "core/Angle.h"
#include "core/Autopilot.h"
#include "core/DataItem.h"
#include "core/DataStore.h"
#include "core/DegreeRange.h"
#include "core/ErrorHandler.h"
#include "core/EventLogger.h"
#include "core/PilotCommand.h"
#include "core/OutsideLog.h"
#include "fastnet/FastnetCompiler.h"
#include "fastnet/FastnetLogger.h"
#include "fastnet/FastnetMenus.h"
#include "fastnet/FastnetSender.h"
#include "fastnet/FastnetUtils.h"
#include "nmea0183/NmeaUtility.h"
#include "sensors/Heading.h"
#include "sensors/Variation.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <utility>

namespace {
constexpr eFieldId cLatitude = FieldId(0x0100);
constexpr eFieldId cLongitude = FieldId(0x0101);
constexpr eFieldId cLatitudeLetter = FieldId(0x0112);
constexpr eFieldId cLongitudeLetter = FieldId(0x0113);
constexpr eFieldId cBoatSpeed = FieldId(0x0202);
constexpr eFieldId cHeadingTrue = FieldId(0x0500);
constexpr eFieldId cHeadingMagnetic = FieldId(0x0501);
constexpr eFieldId cApparentWindSpeed = FieldId(0x1300);
constexpr eFieldId cApparentWindAngle = FieldId(0x1302);
constexpr eFieldId cTrueWindSpeed = FieldId(0x1320);
constexpr eFieldId cTrueWindAngle = FieldId(0x1322);
constexpr eFieldId cTrueWindDirection = FieldId(0x1325);
constexpr eFieldId cSystemVariation = FieldId(0x1502);
constexpr eFieldId cDisplayHeartbeat = FieldId(0x1A51);

constexpr eConfigId cConfigFastnet = static_cast<eConfigId>(5);
// A stored variation older than five seconds is not applied to a compass demand.
constexpr int cVariationMaxAgeMs = 5000;

// Frame offsets.
constexpr std::size_t cDestination = 0;
constexpr std::size_t cSource = 1;
// No station sends from node 0xFF, and published under instance 0xFF its
// values would answer a read for every node.
constexpr uint8_t cWildcardNode = 0xFF;
constexpr std::size_t cLength = 2;
constexpr std::size_t cCommand = 3;
constexpr std::size_t cChecksum = 4;
constexpr std::size_t cSequence = 5;
constexpr std::size_t cSubcommand = 6;
// Bytes 8 and 9 hold a signed 16-bit value, high byte first.
constexpr std::size_t cValueHigh = 8;
constexpr std::size_t cValueLow = 9;
// The shortest frame that reaches the value's low byte at offset 9.
constexpr std::size_t cMinCommandFrame = 10;

// Commands.
constexpr uint8_t cDataCommand = 0x01;
constexpr uint8_t cPositionCommand = 0x03;
constexpr uint8_t cAnnounceCommand = 0x0A;
constexpr uint8_t cKeepAliveCommand = 0x0E;
constexpr uint8_t cRequestCommand = 0xD0;
constexpr uint8_t cCalibration1Command = 0xD3;
constexpr uint8_t cCalibration2Command = 0xD4;
constexpr uint8_t cCalibration4Command = 0xD6;
constexpr uint8_t cAlarmResetCommand = 0xE7;
constexpr uint8_t cAddressClaimCommand = 0xFB;

// Subcommands.
constexpr uint8_t cEngage = 0xB5;
constexpr uint8_t cRudderChange = 0xB6;
// The same byte as cModeChange. They are told apart by the command, calibration 1 or calibration
// 2.
constexpr uint8_t cDemandChange = 0xA6;
constexpr uint8_t cWindAngleDemand = 0x53;
constexpr uint8_t cModeChange = 0xA6;
constexpr uint8_t cWindMode = 0xAF;

// Data channels.
constexpr uint8_t cChannelBoatSpeed = 0x41;
constexpr uint8_t cChannelHeading = 0x4A;
constexpr uint8_t cChannelApparentWindSpeed = 0x4E;
constexpr uint8_t cChannelApparentWindAngle = 0x52;
constexpr uint8_t cChannelTrueWindSpeed = 0x55;
constexpr uint8_t cChannelTrueWindAngle = 0x59;
constexpr uint8_t cChannelTrueWindDirection = 0x6E;
constexpr uint8_t cHeadingFormat = 0x0A;

// Nodes a display announces itself from.
constexpr uint8_t cFirstDisplayNode = 0x20;
constexpr uint8_t cLastDisplayNode = 0xFA;
constexpr uint8_t cPilotOwnNode = 0x01;

// Position text: "P" at byte 6, then latitude and longitude texts.
constexpr std::size_t cPositionMarker = 6;
constexpr std::size_t cPositionText = 7;
// The position body must be at least 21 bytes long, checked against the length byte.
constexpr unsigned cMinPositionBody = 21;
// Also sizes the text buffer in ReadPositionNumber.
constexpr std::size_t cMaxPositionText = 15;

// Bits 16-31 of a decoded wind value. False for a value that is not a
// number (unknown format) or lies beyond what any format decodes to.
bool UpperHalf(double value, unsigned& upper)
{
    // Magnitudes under 9e18 stay inside the int64 range (about 9.22e18), so the cast below is
    // defined.
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) {
        return false;
    }
    // A negative value is taken through int64 so that its two's complement bits are used. For
    // example, 0x00123456 (1193046) gives upper 0x0012.
    const auto whole = static_cast<uint64_t>(static_cast<int64_t>(value));
    upper = static_cast<unsigned>((whole >> 16) & 0xFFFFu);
    return true;
}

int16_t CommandValue(const std::vector<unsigned char>& frame)
{
    // For example, 0xFF 0xFF gives -1 and 0x01 0x68 gives 360.
    return static_cast<int16_t>(static_cast<uint16_t>(frame[cValueHigh] << 8 | frame[cValueLow]));
}

// One text of the position frame: from `from` up to the first byte of
// `ends`, within `limit`. False when it runs past 15 characters or to the
// limit without its end byte.
bool ScanPositionText(const std::vector<unsigned char>& frame, std::size_t from, std::size_t limit, const char* ends,
                      std::size_t& endAt)
{
    for (std::size_t i = from; i < limit; ++i) {
        const unsigned char c = frame[i];
        // A zero byte always ends the text, whatever the end bytes given.
        bool isEnd = c == 0;
        for (const char* e = ends; *e != '\0' && !isEnd; ++e) {
            isEnd = c == static_cast<unsigned char>(*e);
        }
        if (isEnd) {
            endAt = i;
            return true;
        }
        // The end byte is checked before the length, so the end may lie 15 bytes after `from`. The
        // text is therefore at most 15 characters, which the buffer in ReadPositionNumber relies
        // on.
        if (i - from >= cMaxPositionText) {
            return false;
        }
    }
    return false;
}

// Digits with at most one decimal point: strtod alone would read an empty
// or foreign text as 0.
bool ReadPositionNumber(const std::vector<unsigned char>& frame, std::size_t from, std::size_t to, double& value)
{
    // Holds 15 characters and the terminator, the most ScanPositionText lets through.
    char text[cMaxPositionText + 1];
    std::size_t length = 0;
    bool digit = false;
    bool point = false;
    for (std::size_t i = from; i < to; ++i) {
        const char c = static_cast<char>(frame[i]);
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            // A second point fails the text: "12.3.4" is rejected, and "." alone fails for want of
            // a digit.
            point = true;
        } else {
            return false;
        }
        text[length++] = c;
    }
    if (!digit) {
        return false;
    }
    text[length] = '\0';
    // Only digits and one point reach strtod, so it reads the whole text.
    value = std::strtod(text, nullptr);
    return std::isfinite(value);
}
}  // namespace

FastnetHandler::FastnetHandler(Autopilot* autopilot, DataStore* dataStore, ErrorHandler* errorHandler,
                               FastnetLogger* logger, FastnetMenus* menus, FastnetSender* sender,
                               MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus),
      IPilotStateObserver(autopilot, IPilotStateObserver::DeferRegistration{}),
      m_dataStore(dataStore),
      m_errorHandler(errorHandler),
      m_logger(logger),
      m_menus(menus),
      m_sender(sender),
      m_bus(bus)
{
    // Every node's last-seen sequence starts as cNoSequence before any frame is compared against
    // it.
    m_lastAlarmResetSequence.fill(cNoSequence);
    m_lastCommandSequence.fill(cNoSequence);
    // Last among the members: from here an engage on any thread may call back.
    RegisterPilotStateObserver();
    EventLogger::LogEvent("Loading configuration for Fastnet Module");
    // Without a bus nothing is subscribed, and Publish discards every item.
    if (m_bus) {
        m_bus->Subscribe(eLinkFastnet, this);
        m_bus->Subscribe(eSenderConfigNotice, this);
    }
}

FastnetHandler::~FastnetHandler()
{
    // Both registrations are undone, so neither the bus nor the pilot calls back into this object
    // after destruction.
    Unsubscribe();
    UnregisterPilotStateObserver();
}

void FastnetHandler::Update(const DataItem& item)
{
    try {
        if (item.m_senderId == eSenderConfigNotice) {
            // Only logged: nothing is read from the configuration here.
            if (item.m_configId == cConfigFastnet || item.m_configId == eConfigAll) {
                EventLogger::LogEvent("Loading configuration for Fastnet Module");
            }
            return;
        }
        // The pilot's own data frames, back from the sender: taken as
        // instrument data they would feed its heading to itself, and the
        // sender has logged them already.
        if (item.m_linkId != eLinkFastnet || item.m_senderId == eSenderPilot) {
            return;
        }
        // Each raw element is one frame. Other element kinds are skipped.
        for (const auto& element : item.m_elements) {
            const auto* raw = dynamic_cast<const RawDataElement*>(element.get());
            if (raw == nullptr) {
                continue;
            }
            // ParseMessage takes its own copy, so this frame is still intact for the logger. Every
            // frame is logged, including those parsing rejects.
            std::vector<unsigned char> frame(raw->m_value.begin(), raw->m_value.end());
            ParseMessage(frame);
            if (m_logger) {
                m_logger->StoreSentence(frame);
            }
        }
    } catch (const std::exception& failure) {
        // The catch lies outside the loop, so one failing frame drops the remaining elements of
        // the same item.
        OutsideLog::Error("Fastnet frame not handled: %s", OutsideLog::Cut(failure.what()).c_str());
    } catch (...) {
        OutsideLog::Error("Fastnet frame not handled");
    }
}

void FastnetHandler::PilotEngageCallback()
{
    // Clears any wind-mode choice, so the next mode change follows the current mode again.
    m_windModePreference = 0;
}

void FastnetHandler::ParseMessage(std::vector<unsigned char> frame)
{
    // Frames that are too short or fail the checksum are dropped before dispatch.
    if (frame.size() < FastnetCompiler::cHeaderSize ||
        frame[cChecksum] != FastnetUtils::CalculateHeaderChecksum(frame)) {
        return;
    }
    // One item is shared by a frame's records. The data and position handlers set its instance to
    // the source node.
    DataItem item(eSenderFastnet, static_cast<eSenderInstance>(0), eLinkGeneral, this, eConfigNone);
    switch (frame[cCommand]) {
    case cDataCommand:
        HandleDataCmd(std::move(frame), item);
        break;
    case cPositionCommand:
        HandleLatLongData(std::move(frame), item);
        break;
    case cAnnounceCommand:
        HandleAnnounce(frame);
        break;
    case cKeepAliveCommand:
        HandleKeepAlive(item);
        break;
    case cRequestCommand:
        HandleBearingModeRequest(frame);
        break;
    case cCalibration1Command:
        HandleCalibration1Cmd(std::move(frame), item);
        break;
    case cCalibration2Command:
        HandleCalibration2Cmd(std::move(frame), item);
        break;
    case cCalibration4Command:
        HandleCalibration4Cmd(std::move(frame), item);
        break;
    case cAlarmResetCommand:
        HandleAlarmReset(frame);
        break;
    case cAddressClaimCommand:
        if (m_sender) {
            // An address claim is answered by announcing the pilot node.
            m_sender->Send(FastnetCompiler::BuildAnnounce(FastnetCompiler::cPilotNode));
        }
        break;
    default:
        break;
    }
}

void FastnetHandler::HandleDataCmd(std::vector<unsigned char> frame, DataItem& item)
{
    const std::size_t bodyLength = frame.size() > cLength ? frame[cLength] : 0;
    // Needs at least one channel and format pair counted in the body, and a frame of at least
    // seven bytes.
    if (bodyLength < 2 || frame.size() < 7) {
        return;
    }
    if (frame[cSource] == cWildcardNode) {
        return;
    }
    const auto node = static_cast<eSenderInstance>(frame[cSource]);
    // Records lie within the frame and within the body (bytes 5 to L+4).
    const std::size_t bodyEnd = bodyLength + FastnetCompiler::cHeaderSize;
    // Values may run only to the nearer of the frame's end and the body's end.
    const std::size_t end = frame.size() < bodyEnd ? frame.size() : bodyEnd;
    std::size_t at = FastnetCompiler::cHeaderSize;
    // Each record needs its channel and format bytes inside the body and the frame. For example, L
    // = 6 in an 11-byte frame: a 4-byte record at 5 ends exactly at 11, and the next start at 11
    // fails the test.
    while (at + 1 < bodyEnd && at + 2 <= frame.size()) {
        const uint8_t channel = frame[at];
        const uint8_t format = frame[at + 1];
        const std::size_t width = static_cast<std::size_t>(FastnetUtils::GetFormatLength(format));
        // A record whose value would run past the end stops parsing. Earlier records are already
        // published.
        if (at + 2 + width > end) {
            break;
        }
        uint32_t raw = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Assembles the value most significant byte first.
            raw = raw << 8 | frame[at + 2 + i];
        }
        item.m_senderInstance = node;
        const double value = FastnetUtils::GetFastnetValueFromFormat(static_cast<int>(raw), format);
        unsigned upper = 0;
        switch (channel) {
        case cChannelBoatSpeed:
            item.AddFloatDataElement(cBoatSpeed, value, true);
            break;
        case cChannelHeading:
            if (format == cHeadingFormat) {
                // The low 16 bits are a fraction of the circle: 0x4000 gives 90 degrees.
                const Angle heading((raw & 0xFFFFu) * (1.0 / 65536.0) * 360.0);
                // In bearing mode 1 the received heading is taken as magnetic; in any other mode
                // it is taken as true. The other heading is derived through Variation.
                if (Heading::systemBearingMode.load() == 1) {
                    item.AddAngleDataElement(cHeadingMagnetic, heading, true);
                    item.AddAngleDataElement(cHeadingTrue, Variation::ConvertMagneticToTrue(heading), true);
                } else {
                    item.AddAngleDataElement(cHeadingTrue, heading, true);
                    item.AddAngleDataElement(cHeadingMagnetic, Variation::ConvertTrueToMagnetic(heading), true);
                }
            }
            break;
        case cChannelApparentWindSpeed:
            if (UpperHalf(value, upper)) {
                // Bits 16-31 in hundredths: an upper half of 1234 gives 12.34.
                item.AddFloatDataElement(cApparentWindSpeed, upper / 100.0, true);
            }
            break;
        case cChannelApparentWindAngle:
            // 65536 steps to the circle, so that 0x8000 is dead astern (180).
            if (UpperHalf(value, upper)) {
                // For example, 0xC000 gives 270 degrees before SignedAngleIn180.
                item.AddAngleDataElement(cApparentWindAngle, SignedAngleIn180(upper * (360.0 / 65536.0)), true);
            }
            break;
        case cChannelTrueWindSpeed:
            item.AddFloatDataElement(cTrueWindSpeed, value, true);
            break;
        case cChannelTrueWindAngle:
            item.AddAngleDataElement(cTrueWindAngle, SignedAngleIn180(value), true);
            break;
        case cChannelTrueWindDirection:
            item.AddAngleDataElement(cTrueWindDirection, Angle(DegreesIn360(value / 180.0)), true);
            break;
        default:
            break;
        }
        // Published once per record. Publish empties the item, so each record goes out on its own.
        Publish(item);
        at += 2 + width;
    }
}

void FastnetHandler::HandleLatLongData(std::vector<unsigned char> frame, DataItem& item)
{
    // Needs byte 6 present, a body of at least 21, the 'P' marker and a real source node.
    if (frame.size() <= cPositionMarker || frame[cLength] < cMinPositionBody || frame[cPositionMarker] != 'P' ||
        frame[cSource] == cWildcardNode) {
        return;
    }
    item.m_senderInstance = static_cast<eSenderInstance>(frame[cSource]);
    // Both texts within the frame and within the body (up to byte L+4).
    const std::size_t bodyEnd = frame[cLength] + FastnetCompiler::cHeaderSize;
    const std::size_t limit = frame.size() < bodyEnd ? frame.size() : bodyEnd;
    std::size_t latitudeEnd = 0;
    std::size_t longitudeEnd = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    // The latitude runs from byte 7 to its N or S letter, and the longitude from the byte after
    // that letter to its E or W letter. Numbers are read only once both ends are found.
    bool valid = ScanPositionText(frame, cPositionText, limit, "NSns", latitudeEnd) &&
                 ScanPositionText(frame, latitudeEnd + 1, limit, "EWew", longitudeEnd) &&
                 ReadPositionNumber(frame, cPositionText, latitudeEnd, latitude) &&
                 ReadPositionNumber(frame, latitudeEnd + 1, longitudeEnd, longitude);
    if (valid) {
        const auto latitudeLetter = static_cast<char>(frame[latitudeEnd]);
        const auto longitudeLetter = static_cast<char>(frame[longitudeEnd]);
        latitude = NmeaUtility::ConvertNMEAPosToDecimal(latitude, latitudeLetter);
        longitude = NmeaUtility::ConvertNMEAPosToDecimal(longitude, longitudeLetter);
        // Ranges are checked on the decimal values after conversion with their letters.
        valid = std::fabs(latitude) <= 90.0 && std::fabs(longitude) <= 180.0;
        if (valid) {
            item.AddFloatDataElement(cLatitude, latitude, true);
            item.AddFloatDataElement(cLongitude, longitude, true);
            item.AddIntegerDataElement(cLatitudeLetter, frame[latitudeEnd], true);
            item.AddIntegerDataElement(cLongitudeLetter, frame[longitudeEnd], true);
        }
    }
    if (!valid) {
        EventLogger::Debug("Invalid lat/long message from Fastnet");
    }
    // The item is published even when invalid, then carrying no position elements.
    Publish(item);
}

bool FastnetHandler::TakeCommandSequence(const std::vector<unsigned char>& frame)
{
    if (frame.size() < cMinCommandFrame) {
        return false;
    }
    // Remembered per source node. Only an immediate repeat from the same node is dropped, so A, B,
    // A from one node are all taken.
    int& last = m_lastCommandSequence[frame[cSource]];
    if (last == frame[cSequence]) {
        return false;
    }
    // The sequence is recorded before the subcommand is checked, so a frame with an unknown
    // subcommand still uses up its sequence without being acknowledged.
    last = frame[cSequence];
    return true;
}

void FastnetHandler::HandleCalibration1Cmd(std::vector<unsigned char> frame, DataItem& /*item*/)
{
    if (!TakeCommandSequence(frame)) {
        return;
    }
    const int value = CommandValue(frame);
    switch (frame[cSubcommand]) {
    case cEngage:
        OutsideLog::LogEvent("Pilot engage/disengage from Fastnet");
        // Only the low value byte counts: any non-zero value engages.
        m_autopilot->Engage(frame[cValueLow] != 0);
        break;
    case cRudderChange:
        OutsideLog::LogEvent("Demand rudder change from Fastnet (%ld)", static_cast<long>(value));
        PublishPilotCommand(AdjustDemandCommand(value));
        break;
    case cDemandChange:
        switch (PilotMode()) {
        case ePilotModeCompass: {
            double demand = value;
            // In bearing mode 1, a variation no older than five seconds is added to the demand.
            // Without one, the demand is used unchanged.
            if (Heading::systemBearingMode.load() == 1) {
                double variation = 0.0;
                if (m_dataStore &&
                    m_dataStore->RetrieveFloatData(cSystemVariation, cPilotSenderAddress, variation,
                                                   cVariationMaxAgeMs)) {
                    demand += variation;
                }
            }
            PublishPilotCommand(DemandSetPointCommand(demand));
            OutsideLog::LogEvent("Demand change from Fastnet (%.2f)", demand);
            break;
        }
        case ePilotModePowerSteer: {
            // The display's keys: one or five degrees either way, or centre.
            int step = 0;
            // Only these five key values are accepted. Any other value returns without a command
            // or an acknowledgement.
            switch (value) {
            case 1:
                step = 1;
                break;
            case 10:
                step = 5;
                break;
            case 350:
                step = -5;
                break;
            case 359:
                step = -1;
                break;
            case 180:
                break;
            default:
                return;
            }
            OutsideLog::LogEvent("Demand change from Fastnet of %d", step);
            if (value == 180) {
                PublishPilotCommand(DemandSetPointCommand(0.0));
            } else {
                PublishPilotCommand(AdjustDemandCommand(step));
            }
            break;
        }
        default:
            // In other modes an empty PilotCommand is published, and the frame is still
            // acknowledged.
            PublishPilotCommand(PilotCommand());
            break;
        }
        break;
    case cWindAngleDemand: {
        OutsideLog::LogEvent("Demand change from Fastnet");
        const Angle windAngle = SignedAngleIn180(value);
        const ePilotMode mode = PilotMode();
        // Outside the wind modes the set-point is ignored, but the frame is still acknowledged.
        if (mode == ePilotModeTrueWind || mode == ePilotModeApparentWind) {
            PublishPilotCommand(DemandSetPointCommand(windAngle.Degrees()));
        }
        break;
    }
    default:
        return;
    }
    // Reached only for known subcommands.
    Acknowledge(frame);
}

void FastnetHandler::HandleCalibration2Cmd(std::vector<unsigned char> frame, DataItem& /*item*/)
{
    if (!TakeCommandSequence(frame) || frame[cSubcommand] != cModeChange) {
        return;
    }
    const int preference = m_windModePreference.load();
    // Preference 0 takes true wind unless the pilot is now in apparent wind; 1 means true and 2
    // means apparent. For example, in compass mode with preference 2, trueWind is false.
    const bool trueWind = preference == 0 ? PilotMode() != ePilotModeApparentWind : preference != 2;
    const ePilotMode mode = FastnetUtils::GetPilotModeFromFastnet(frame[cValueLow], trueWind ? 1 : 0);
    OutsideLog::LogEvent("Change mode request from Fastnet (mode %d)", static_cast<int>(mode));
    m_autopilot->ChangeMode(mode);
    Acknowledge(frame);
}

void FastnetHandler::HandleCalibration4Cmd(std::vector<unsigned char> frame, DataItem& /*item*/)
{
    if (!TakeCommandSequence(frame) || frame[cSubcommand] != cWindMode) {
        return;
    }
    OutsideLog::LogEvent("Received fastnet wind mode %d", static_cast<int>(frame[cValueLow]));
    // Any value other than 1 asks for apparent wind.
    const ePilotMode wanted = frame[cValueLow] == 1 ? ePilotModeTrueWind : ePilotModeApparentWind;
    const ePilotMode current = PilotMode();
    // In a wind mode the change is made at once. Otherwise the choice is kept for the next
    // mode-change frame.
    if (current == ePilotModeTrueWind || current == ePilotModeApparentWind) {
        m_autopilot->ChangeMode(wanted);
    } else {
        m_windModePreference = wanted == ePilotModeApparentWind ? 2 : 1;
    }
    Acknowledge(frame);
}

void FastnetHandler::HandleKeepAlive(DataItem& item)
{
    // Every keep-alive frame publishes a heartbeat of 1 under instance 0.
    item.AddIntegerDataElement(cDisplayHeartbeat, 1, true);
    Publish(item);
}

void FastnetHandler::HandleAnnounce(const std::vector<unsigned char>& frame)
{
    const uint8_t node = frame[cSource];
    // Only announces from display nodes 0x20 to 0xFA resend the menus and reset the bearing-mode
    // sent count to 0.
    if (node < cFirstDisplayNode || node > cLastDisplayNode) {
        return;
    }
    OutsideLog::LogEvent("Received Fastnet announce from node %u", static_cast<unsigned>(node));
    if (m_menus) {
        m_menus->Resend();
    }
    ISendSystemBearingMode::bearingModeSentCount = 0;
}

void FastnetHandler::HandleBearingModeRequest(const std::vector<unsigned char>& frame)
{
    const int mode = Heading::systemBearingMode.load();
    // Answers only an 'I' request, once the bearing mode is known (not negative) and a sender
    // exists. The reply goes to the requesting node.
    if (frame.size() < 7 || frame[cSubcommand] != 'I' || mode < 0 || !m_sender) {
        return;
    }
    m_sender->SendSystemBearingMode(frame[cSource], static_cast<eBearingMode>(mode));
}

void FastnetHandler::HandleAlarmReset(const std::vector<unsigned char>& frame)
{
    // Needs the sequence byte at offset 5.
    if (frame.size() < 6) {
        return;
    }
    const uint8_t node = frame[cSource];
    // Kept apart from the command sequences, so an alarm reset never uses up a command's sequence.
    int& last = m_lastAlarmResetSequence[node];
    if (last == frame[cSequence]) {
        return;
    }
    OutsideLog::LogEvent("Alarm reset from Fastnet");
    last = frame[cSequence];
    // The acknowledgement goes out before the alarms are acknowledged.
    Acknowledge(frame);
    if (m_errorHandler) {
        const uint8_t destination = frame[cDestination];
        // True when addressed to node 0x01 or to the pilot node 0x12. A broadcast to 0xFF gives
        // false.
        m_errorHandler->AcknowledgeAlarms(destination == cPilotOwnNode ||
                                          destination == FastnetCompiler::cPilotNode);
    }
}

void FastnetHandler::Acknowledge(const std::vector<unsigned char>& frame)
{
    if (m_sender) {
        // Echoes the sender's node and sequence.
        m_sender->SendAck(frame[cSource], frame[cSequence]);
    }
}

void FastnetHandler::PublishPilotCommand(DataItem command)
{
    // The command is taken by value, so Publish moves and clears this copy only.
    Publish(command);
}

void FastnetHandler::Publish(DataItem& item)
{
    if (m_bus) {
        m_bus->PublishData(std::move(item));
    }
    // Whatever the bus did with it, the item goes on empty.
    item.m_elements.clear();
}
