/*
 * Answers board configuration requests and forwards display service packets. HandleRequestMessage
 * parses the header, picks a reply builder by sender, and records the (sender, instance) pair in
 * m_requested under m_requestedMutex. UpdateDriveUnit and UpdateBaudRates later walk a copy of
 * that record to push reloaded settings to the boards that asked. Every reply is built by
 * OVProtocolCompiler in a local OVProtocolBuffer and sent through a new sender from
 * MulticastSenderFactory on the service port. Baud-rate texts are checked to be digits only before
 * they are spliced into commands, and voltages are range-checked before they become integer
 * hundredths.
 */
#include "boards/RequestHandler.h"

#include "control/DriveUnit.h"
#include "core/ConfigNames.h"
#include "core/EventLogger.h"
#include "core/FieldLookup.h"
#include "core/Multicast.h"
#include "core/MulticastSenderFactory.h"
#include "core/NmeaBaud.h"
#include "core/OVProtocolBuffer.h"
#include "core/OVProtocolCompiler.h"
#include "core/OutsideLog.h"
#include "core/Round.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {
constexpr eSenderId cSenderSpeedBoard = static_cast<eSenderId>(1);
constexpr eSenderId cSenderSpeedDepthBoard = static_cast<eSenderId>(2);
constexpr eSenderId cSenderAnalogueDisplay = static_cast<eSenderId>(6);
constexpr eSenderId cSenderQ7Display = static_cast<eSenderId>(7);
constexpr eSenderId cSenderMfdDisplay = static_cast<eSenderId>(8);
// NMEA port numbers are offsets from the board instance, so speed-board instance 1 maps to port 5
// ("<BR5=...>") and speed-depth instance 0 maps to port 8.
constexpr int cSpeedBoardFirstPort = 4;
constexpr int cSpeedDepthBoardFirstPort = 8;
// Allows up to seven digits, so "115200" passes and anything longer is refused.
constexpr std::size_t cMaxBaudRateDigits = 7;
// Appended after the baud-rate text in every interface-board reply, for example
// "<BR1=4800><MF=1>".
constexpr const char* cInterfaceBoardMode = "<MF=1>";

constexpr eFieldId cFieldClutchMode = static_cast<eFieldId>(0x1B10);
constexpr eFieldId cFieldClutchVoltage = static_cast<eFieldId>(0x1B11);
constexpr eFieldId cFieldHoldVoltage = static_cast<eFieldId>(0x1B12);
constexpr eFieldId cFieldDriveType = static_cast<eFieldId>(0x1B0F);
// Voltages travel as integers with two implied decimals, so 12.5 V is sent as 1250.
constexpr uint8_t cVoltageDecimals = 2;

// The text is spliced into "<BRn=...>" commands: only digits may go in.
bool IsBaudRateText(const std::string& rate)
{
    // Empty and over-long texts are refused before the character scan. The scan then rejects any
    // sign, space or decimal point, for example "-9600", "9600 " or "4800.0".
    if (rate.empty() || rate.size() > cMaxBaudRateDigits) {
        return false;
    }
    for (const char c : rate) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

void AppendBaudRate(std::string& text, int port, const RequestHandler::BaudRateMap& baudRates)
{
    // A port with no configured rate is left out silently. Only a rate that is present but
    // malformed is logged.
    const auto rate = baudRates.find(port);
    if (rate == baudRates.end()) {
        return;
    }
    if (!IsBaudRateText(rate->second)) {
        OutsideLog::Error("Invalid baud rate for NMEA port %d - not sent", port);
        return;
    }
    // For example, port 2 with "9600" appends "<BR2=9600>".
    text += "<BR" + std::to_string(port) + "=" + rate->second + ">";
}

// Volts as hundredths in an int, rounded half away from zero; false when the
// value has no such form (NaN, infinite, out of range).
bool ToHundredths(double volts, int32_t& hundredths)
{
    // Works on doubles throughout, for example 12.345 V gives 1234.5, which rounds to 1235. The
    // range check comes before the cast because converting a NaN or out-of-range double to int32_t
    // is undefined.
    const double scaled = ovp::round(volts * 100.0);
    if (!std::isfinite(scaled) || scaled < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        scaled > static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    hundredths = static_cast<int32_t>(scaled);
    return true;
}

bool IsDisplay(eSenderId sender)
{
    return sender == cSenderAnalogueDisplay || sender == cSenderQ7Display || sender == cSenderMfdDisplay ||
           sender == eSenderPilotHead;
}
}  // namespace

RequestHandler::RequestHandler(DeviceManager* devices, DriveUnit* driveUnit, NmeaBaud* nmeaBaud)
    : m_driveUnit(driveUnit), m_nmeaBaud(nmeaBaud), m_displayHandler(devices, this)
{
}

RequestHandler::~RequestHandler() = default;

void RequestHandler::HandleRequestMessage(const OVProtocolBuffer& packet)
{
    OVProtocolHeader header;
    // A packet whose header does not parse is dropped without a reply and without being recorded.
    if (!header.Assign(packet.m_bytes, packet.m_byteCount)) {
        return;
    }
    const eSenderId sender = header.Sender();
    const eSenderInstance instance = header.Instance();
    // Only NMEA, drive-unit and interface-board senders get an answer. None and pilot senders are
    // still logged and recorded. Every other sender returns before Record, so it never receives
    // later pushes.
    switch (sender) {
    case eSenderNmea0183:
        HandleNMEAConfigRequest(sender, instance);
        break;
    case eSenderDriveUnit:
        HandleDriveUnitRequest(sender, instance);
        break;
    case eSenderInterfaceBoard:
        HandleInterfaceBoardRequest(sender, instance);
        break;
    case eSenderNone:
    case eSenderPilot:
        break;
    default:
        EventLogger::Debug("Ignored request from %s", FieldLookup::GetStringForSenderId(sender).c_str());
        return;
    }
    EventLogger::Debug("Handled request from %s:%d", FieldLookup::GetStringForSenderId(sender).c_str(),
                       static_cast<int>(instance));
    // Recording after the reply lets later drive-unit or baud-rate reloads reach this board as
    // well.
    Record(sender, instance);
}

void RequestHandler::HandleServiceMessage(const OVProtocolBuffer& packet)
{
    OVProtocolHeader header;
    // Packets that do not parse, or that come from a non-display sender, are dropped here.
    if (header.Assign(packet.m_bytes, packet.m_byteCount) && IsDisplay(header.Sender())) {
        m_displayHandler.HandleServiceMessage(packet);
    }
}

void RequestHandler::RecordStatusSender(eSenderId sender, eSenderInstance instance)
{
    // A board that only sends status packets still becomes a target of the update pushes.
    Record(sender, instance);
}

void RequestHandler::UpdateDriveUnit(const DriveUnitConfigurationMap& driveUnits)
{
    // Works on a copy so the mutex is not held while sending. A board recorded during the loop
    // waits for the next reload.
    const Requesters requesters = GetRequesters();
    const auto driveUnitInstances = requesters.find(eSenderDriveUnit);
    if (driveUnitInstances == requesters.end()) {
        return;
    }
    // Instances without a record in the map, or with an unusable voltage, are skipped because
    // GetDriveUnitConfig returns false.
    for (const eSenderInstance instance : driveUnitInstances->second) {
        OVProtocolBuffer packet;
        if (GetDriveUnitConfig(eSenderDriveUnit, instance, driveUnits, packet)) {
            MulticastSenderFactory::Create(Multicast::cServicePort)->Send(packet);
        }
    }
}

void RequestHandler::UpdateBaudRates(const BaudRateMap& baudRates)
{
    // Every recorded sender is tried. Those with no baud-rate text (drive units, displays, the
    // pilot) produce an empty string and are skipped.
    for (const auto& requester : GetRequesters()) {
        for (const eSenderInstance instance : requester.second) {
            const std::string text = GetBaudRateConfigString(requester.first, instance, baudRates);
            if (!text.empty()) {
                SendServiceMessage(requester.first, instance, text, eBitFieldNone);
            }
        }
    }
}

std::string RequestHandler::GetBaudRateConfigString(eSenderId sender, eSenderInstance instance,
                                                    const BaudRateMap& baudRates)
{
    std::string text;
    // Speed boards have no named sender of their own.
    switch (static_cast<unsigned>(sender)) {
    case eSenderMainInterfaceBoard:
    case eSenderInterfaceBoard:
        // Covers interface-board ports 1 to 3, and missing ports are omitted: rates {1:"4800",
        // 3:"38400"} give "<BR1=4800><BR3=38400>".
        for (int port = 1; port <= 3; ++port) {
            AppendBaudRate(text, port, baudRates);
        }
        break;
    case cSenderSpeedBoard:
        // The instance is read as an unsigned byte before the offset is added.
        AppendBaudRate(text, static_cast<uint8_t>(instance) + cSpeedBoardFirstPort, baudRates);
        break;
    case cSenderSpeedDepthBoard:
        AppendBaudRate(text, static_cast<uint8_t>(instance) + cSpeedDepthBoardFirstPort, baudRates);
        break;
    default:
        break;
    }
    return text;
}

bool RequestHandler::GetDriveUnitConfig(eSenderId sender, eSenderInstance instance,
                                        const DriveUnitConfigurationMap& driveUnits, OVProtocolBuffer& packet)
{
    // The lookup is keyed by instance only. `sender` is used just for the recipient address.
    const auto record = driveUnits.find(instance);
    if (record == driveUnits.end()) {
        return false;
    }
    const DriveUnitConfiguration& settings = record->second;
    // A voltage the clutch driver cannot be given is not replaced by a guess:
    // the board keeps what it has.
    int32_t clutchHundredths = 0;
    int32_t holdHundredths = 0;
    // Both voltages are converted before the header is written, so a failure returns without
    // building any part of the packet.
    if (!ToHundredths(settings.clutchVoltage, clutchHundredths)) {
        OutsideLog::Error("Drive unit %d: invalid %s %f - configuration not sent", static_cast<int>(instance),
                          Key::cPullInVoltage.c_str(), settings.clutchVoltage);
        return false;
    }
    if (!ToHundredths(settings.holdVoltage, holdHundredths)) {
        OutsideLog::Error("Drive unit %d: invalid %s %f - configuration not sent", static_cast<int>(instance),
                          Key::cHoldVoltage.c_str(), settings.holdVoltage);
        return false;
    }
    // Written as a service message from pilot instance 0 with the drive-unit configuration bit
    // field, addressed to the asking unit.
    OVProtocolCompiler::BuildHeader(packet, LinkLetter::cPilot, eSenderPilot, static_cast<eSenderInstance>(0),
                                    OVProtocolHeader::cCurrentVersion, eMessageService,
                                    eBitFieldDriveUnitConfiguration);
    OVProtocolCompiler::SetRecipient(packet, sender, instance);
    // Mode and drive type carry no decimals, while both voltages carry cVoltageDecimals.
    OVProtocolCompiler::AddField(packet, cFieldClutchMode, settings.clutchMode, 0);
    OVProtocolCompiler::AddField(packet, cFieldClutchVoltage, clutchHundredths, cVoltageDecimals);
    OVProtocolCompiler::AddField(packet, cFieldHoldVoltage, holdHundredths, cVoltageDecimals);
    OVProtocolCompiler::AddField(packet, cFieldDriveType, settings.driveType, 0);
    // A checksum failure makes the whole call return false, so the caller sends nothing.
    return OVProtocolCompiler::AddChecksum(packet);
}

void RequestHandler::SendServiceMessage(eSenderId recipient, eSenderInstance instance, const std::string& text,
                                        eBitField bitField)
{
    SendText(recipient, instance, text, eMessageService, bitField);
}

void RequestHandler::SendRequestMessage(eSenderId recipient, eSenderInstance instance, const std::string& text,
                                        eBitField bitField)
{
    SendText(recipient, instance, text, eMessageRequest, bitField);
}

RequestHandler::Requesters RequestHandler::GetRequesters() const
{
    // The copy is taken under the lock so callers can iterate it without holding m_requestedMutex.
    std::lock_guard<std::mutex> lock(m_requestedMutex);
    return m_requested;
}

void RequestHandler::HandleNMEAConfigRequest(eSenderId sender, eSenderInstance instance)
{
    // No baud-rate text is defined for this sender: the answer is empty.
    SendServiceMessage(sender, instance, GetBaudRateConfigString(sender, instance, CurrentBaudRates()),
                       eBitFieldNone);
}

void RequestHandler::HandleDriveUnitRequest(eSenderId sender, eSenderInstance instance)
{
    OVProtocolBuffer packet;
    // Uses the drive unit's current settings, so `m_driveUnit` must be non-null here.
    if (GetDriveUnitConfig(sender, instance, m_driveUnit->GetDriveUnits(), packet)) {
        MulticastSenderFactory::Create(Multicast::cServicePort)->Send(packet);
    }
}

void RequestHandler::HandleInterfaceBoardRequest(eSenderId sender, eSenderInstance instance)
{
    // The mode text is appended even when no baud rate is configured, so this reply is never
    // empty.
    SendServiceMessage(sender, instance,
                       GetBaudRateConfigString(sender, instance, CurrentBaudRates()) + cInterfaceBoardMode,
                       eBitFieldNone);
}

void RequestHandler::Record(eSenderId sender, eSenderInstance instance)
{
    std::lock_guard<std::mutex> lock(m_requestedMutex);
    // A set per sender, so repeated requests from one instance do not cause duplicate pushes.
    m_requested[sender].insert(instance);
}

RequestHandler::BaudRateMap RequestHandler::CurrentBaudRates() const
{
    // With no baud-rate source the map is empty, so every baud-rate text comes out empty.
    return m_nmeaBaud != nullptr ? m_nmeaBaud->GetBaudRates() : BaudRateMap();
}

void RequestHandler::SendText(eSenderId recipient, eSenderInstance instance, const std::string& text,
                              eMessageType type, eBitField bitField)
{
    OVProtocolBuffer packet;
    // Uses the same pilot header as the drive-unit configuration. Only the message type comes from
    // the caller.
    OVProtocolCompiler::BuildHeader(packet, LinkLetter::cPilot, eSenderPilot, static_cast<eSenderInstance>(0),
                                    OVProtocolHeader::cCurrentVersion, type, bitField);
    OVProtocolCompiler::SetRecipient(packet, recipient, instance);
    OVProtocolCompiler::AddStringData(packet, text);
    // When the checksum cannot be added, nothing is sent and nothing is logged.
    if (OVProtocolCompiler::AddChecksum(packet)) {
        MulticastSenderFactory::Create(Multicast::cServicePort)->Send(packet);
    }
}
