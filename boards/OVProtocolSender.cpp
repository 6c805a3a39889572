/*
 * Builds the pilot's outgoing board-protocol packets and sends them on three multicast senders,
 * one each for the pilot-data, service and drive-unit ports, all made in the constructor and kept.
 * Every packet starts with the pilot's own header (link, sender, instance 0, current version),
 * gets its fields, and is sent only when a checksum can be added. Heading and sensor packets first
 * turn their angles into whole hundredths and build a header only when at least one value
 * converts. Drive and watchdog packets go to the drive unit on the 10 ms path; status and tiller
 * packets carry counts, version text and tiller state.
 */
#include "boards/OVProtocolSender.h"

#include "core/Multicast.h"
#include "core/MulticastSenderFactory.h"
#include "core/OVProtocolCompiler.h"
#include "core/Round.h"
#include "core/Version.h"
#include "sensors/Heading.h"
#include "sensors/Variation.h"

#include <cmath>
#include <string>

namespace {
constexpr auto cOVProtocolSenderPilotInstance = static_cast<eSenderInstance>(0);
constexpr int cMagneticBearings = 1;

constexpr eFieldId cFieldTrueHeading = static_cast<eFieldId>(0x0500);
constexpr eFieldId cFieldMagneticHeading = static_cast<eFieldId>(0x0501);
constexpr eFieldId cOVProtocolSenderFieldRudderAngle = static_cast<eFieldId>(0x0711);
constexpr eFieldId cFieldTillerActive = static_cast<eFieldId>(0x1A01);
constexpr eFieldId cFieldRudderDemand = static_cast<eFieldId>(0x1A10);
constexpr eFieldId cOVProtocolSenderFieldRudderDrive = static_cast<eFieldId>(0x1A11);
constexpr eFieldId cFieldEngageStatus = static_cast<eFieldId>(0x1A14);
constexpr eFieldId cFieldDemandHeading = static_cast<eFieldId>(0x1A16);
constexpr eFieldId cOVProtocolSenderFieldMessagesReceived = static_cast<eFieldId>(0x5100);
constexpr eFieldId cOVProtocolSenderFieldMessagesSent = static_cast<eFieldId>(0x5101);
constexpr eFieldId cOVProtocolSenderFieldUptime = static_cast<eFieldId>(0x5120);
constexpr eFieldId cFieldStatusMarker = static_cast<eFieldId>(0x5132);
constexpr int32_t cStatusMarker = 65535;
// The decimals argument of AddField: a heading of 123.45 degrees goes out as 12345 with 2.
constexpr uint8_t cHundredths = 2;

void StartPacket(OVProtocolBuffer& packet, eMessageType type, eBitField bitField)
{
    OVProtocolCompiler::BuildHeader(packet, LinkLetter::cPilot, eSenderPilot, cOVProtocolSenderPilotInstance,
                                    OVProtocolHeader::cCurrentVersion, type, bitField);
}

// A packet whose checksum cannot be added is dropped without a word; none of the Send methods
// reports it to its caller.
void Finish(MulticastSenderInterface& sender, OVProtocolBuffer& packet)
{
    if (OVProtocolCompiler::AddChecksum(packet)) {
        sender.Send(packet);
    }
}

// Whether a whole number of hundredths fits a signed 32-bit field.
bool FitsField(double hundredths)
{
    // Both bounds are exact in a double, so a value that passes converts to int32_t without
    // overflow; 21474836.48 degrees gives 2147483648 and is refused.
    return hundredths >= -2147483648.0 && hundredths <= 2147483647.0;
}
}  // namespace

OVProtocolSender::OVProtocolSender()
    : m_dataSender(MulticastSenderFactory::Create(Multicast::cPilotDataPort)),
      m_serviceSender(MulticastSenderFactory::Create(Multicast::cServicePort)),
      m_driveUnitSender(MulticastSenderFactory::Create(Multicast::cDriveUnitPort))
{
}

OVProtocolSender::~OVProtocolSender() = default;

// Truncates toward zero: 359.999 degrees gives 35999.9, then 35999. A NaN or infinite product, or
// one out of range, returns false and leaves `hundredths` as it was.
bool OVProtocolSender::TruncatedHundredths(double degrees, int32_t& hundredths)
{
    const double value = std::trunc(degrees * 100.0);
    if (!std::isfinite(value) || !FitsField(value)) {
        return false;
    }
    hundredths = static_cast<int32_t>(value);
    return true;
}

// Like TruncatedHundredths, but rounds to the nearest hundredth with ovp::round, so the rudder
// values keep their last digit rather than losing it.
bool OVProtocolSender::RoundedHundredths(double degrees, int32_t& hundredths)
{
    const double value = ovp::round(degrees * 100.0);
    if (!std::isfinite(value) || !FitsField(value)) {
        return false;
    }
    hundredths = static_cast<int32_t>(value);
    return true;
}

// 10 ms path.
void OVProtocolSender::SendDrive(int drive, bool engaged)
{
    OVProtocolBuffer packet;
    StartPacket(packet, eMessageCommand, eBitFieldDrive);
    // Addressed to the drive unit, any instance; the bit field marks the packet as a drive
    // command.
    OVProtocolCompiler::SetRecipient(packet, eSenderDriveUnit, eInstanceAny);
    OVProtocolCompiler::AddField(packet, cOVProtocolSenderFieldRudderDrive, static_cast<int32_t>(drive), 0);
    // Engagement goes as a whole number, 1 or 0, with no decimals.
    OVProtocolCompiler::AddField(packet, cFieldEngageStatus, static_cast<int32_t>(engaged ? 1 : 0), 0);
    Finish(*m_driveUnitSender, packet);
}

// 10 ms path.
void OVProtocolSender::SendWatchdog()
{
    OVProtocolBuffer packet;
    // A status packet of header only, with no fields, addressed to the drive unit.
    StartPacket(packet, eMessageStatus, eBitFieldNone);
    OVProtocolCompiler::SetRecipient(packet, eSenderDriveUnit, eInstanceAny);
    Finish(*m_driveUnitSender, packet);
}

void OVProtocolSender::SendHeading(const HeadingDistributionData& data)
{
    // Fields are worked out before the header so that a packet that is not
    // sent takes no sequence number.
    bool haveHeading = false;
    eFieldId headingField = cFieldTrueHeading;
    int32_t heading = 0;
    if (std::isfinite(data.heading.Degrees())) {
        Angle bearing = data.heading;
        // In magnetic mode the true bearing is converted through the variation and the field id
        // becomes 0x0501 instead of 0x0500.
        if (Heading::systemBearingMode.load() == cMagneticBearings) {
            bearing = Variation::ConvertTrueToMagnetic(bearing);
            headingField = cFieldMagneticHeading;
        }
        // RoundAngle_360 keeps the angle in the 0-360 range at two decimals; haveHeading stays
        // false if the value will not fit a field.
        haveHeading = TruncatedHundredths(bearing.RoundAngle_360(eTwoDecimalPlaces), heading);
    }
    int32_t demand = 0;
    const bool haveDemand = std::isfinite(data.demandHeading.Degrees()) &&
                            TruncatedHundredths(data.demandHeading.RoundAngle_360(eTwoDecimalPlaces), demand);
    // Neither value usable: return before StartPacket, so no header and no sequence number are
    // spent.
    if (!haveHeading && !haveDemand) {
        return;
    }
    OVProtocolBuffer packet;
    StartPacket(packet, eMessageData, eBitFieldNone);
    if (haveHeading) {
        OVProtocolCompiler::AddField(packet, headingField, heading, cHundredths);
    }
    if (haveDemand) {
        OVProtocolCompiler::AddField(packet, cFieldDemandHeading, demand, cHundredths);
    }
    Finish(*m_dataSender, packet);
}

// 10 ms path.
void OVProtocolSender::SendSensorData(const SensorDistributionData& data)
{
    int32_t rudder = 0;
    // Rudder values use the plus-or-minus 180 range and rounding, where headings use 0-360 and
    // truncation.
    const bool haveRudder = std::isfinite(data.rudderAngle.Degrees()) &&
                            RoundedHundredths(data.rudderAngle.RoundAngle_180(eTwoDecimalPlaces), rudder);
    int32_t demand = 0;
    const bool haveDemand = std::isfinite(data.rudderDemand.Degrees()) &&
                            RoundedHundredths(data.rudderDemand.RoundAngle_180(eTwoDecimalPlaces), demand);
    if (!haveRudder && !haveDemand) {
        return;
    }
    OVProtocolBuffer packet;
    StartPacket(packet, eMessageData, eBitFieldNone);
    if (haveRudder) {
        OVProtocolCompiler::AddField(packet, cOVProtocolSenderFieldRudderAngle, rudder, cHundredths);
    }
    if (haveDemand) {
        OVProtocolCompiler::AddField(packet, cFieldRudderDemand, demand, cHundredths);
    }
    Finish(*m_dataSender, packet);
}

void OVProtocolSender::SendStatus(const StatusDistributionData& data) const
{
    // Built once, on the first call, and reused by every status packet after it.
    static const std::string versionText = std::string("Version: ") + VERSION;
    OVProtocolBuffer packet;
    StartPacket(packet, eMessageStatus, eBitFieldNone);
    OVProtocolCompiler::AddField(packet, cOVProtocolSenderFieldUptime, static_cast<int32_t>(data.uptime), 0);
    OVProtocolCompiler::AddField(packet, cFieldStatusMarker, cStatusMarker, 0);
    OVProtocolCompiler::AddField(packet, cOVProtocolSenderFieldMessagesSent, static_cast<int32_t>(data.packetsSent), 0);
    OVProtocolCompiler::AddField(packet, cOVProtocolSenderFieldMessagesReceived, static_cast<int32_t>(data.packetsReceived), 0);
    OVProtocolCompiler::AddTextField(packet, versionText);
    Finish(*m_dataSender, packet);
}

void OVProtocolSender::SendTillerActive(eSenderInstance instance, bool active)
{
    OVProtocolBuffer packet;
    StartPacket(packet, eMessageService, eBitFieldTiller);
    OVProtocolCompiler::SetRecipient(packet, eSenderPilotHead, eInstanceAny);
    // An inactive tiller sends 0; an active one sends its instance number.
    OVProtocolCompiler::AddField(packet, cFieldTillerActive, static_cast<int32_t>(active ? instance : 0), 0);
    Finish(*m_serviceSender, packet);
}

void OVProtocolSender::SendWindData(const WindDistributionData& /*data*/) {}
