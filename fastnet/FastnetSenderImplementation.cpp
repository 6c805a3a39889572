/*
 * Turns the pilot's heading, status, sensor, wind and time data, acknowledgements, alarms and the
 * display tables into Fastnet frames, and sends each one through Send. Send validates the frame
 * size, completes the header checksum, wraps the frame in a protocol packet addressed to the
 * interface board and multicasts it under m_sendMutex. It then echoes data frames back onto the
 * message queue and hands every sent frame to the logger. Maintenance, run on the housekeeping
 * tick, drives the FastnetMenus cycles and the first three bearing-mode broadcasts after each
 * reset of bearingModeSentCount.
 */
#include "fastnet/FastnetSenderImplementation.h"

#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/ErrorHandler.h"
#include "core/EventLogger.h"
#include "core/Multicast.h"
#include "core/MulticastSenderFactory.h"
#include "core/OVProtocolCompiler.h"
#include "fastnet/FastnetCompiler.h"
#include "fastnet/FastnetLogger.h"
#include "fastnet/FastnetUtils.h"
#include "sensors/Heading.h"
#include "sensors/Variation.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace {
// The whole-frame limit that Send checks; the length byte of the header is checked separately
// against cMaxBodyLength.
constexpr std::size_t cMaxFrameSize = 64;
constexpr unsigned cMaxBodyLength = 59;
// Displays take labels one at a time.
constexpr std::chrono::milliseconds cLabelPacing{10};

// Channels and their format bytes.
constexpr uint8_t cChannelDemandHeading = 0xA6;
constexpr uint8_t cFormatDemandHeading = 0x07;
constexpr uint8_t cChannelHeadingError = 0xAF;
constexpr uint8_t cFormatHeadingError = 0x03;
constexpr uint8_t cChannelHeadingPair = 0x4A;
constexpr uint8_t cFormatHeadingPair = 0x0A;
constexpr uint8_t cFastnetSenderChannelHeading = 0x49;
constexpr uint8_t cFormatHeading = 0x08;
constexpr uint8_t cChannelPilotMode = 0xB5;
constexpr uint8_t cFormatPilotMode = 0x01;
constexpr uint8_t cChannelAlarm = 0x06;
constexpr uint8_t cFormatAlarmCode = 0x01;
constexpr uint8_t cFormatNoAlarm = 0x06;
constexpr uint32_t cNoAlarmSegments = 0x00627200;
constexpr uint8_t cChannelRudderAngle = 0x0B;
constexpr uint8_t cChannelRudderDemand = 0x0D;
constexpr uint8_t cFormatRudder = 0x61;
constexpr uint8_t cChannelUtcTime = 0xDD;
constexpr uint8_t cChannelLocalTime = 0xDC;
constexpr uint8_t cFormatTime = 0x05;
constexpr uint8_t cChannelWindAngle = 0x53;
constexpr uint8_t cFormatWindAngle = 0x13;

// The bearing-mode frame: calibration change of channel 0x49, format 0x31.
constexpr uint8_t cCalibrationCommand = 0xD4;
constexpr uint8_t cBearingChannel = 0x49;
constexpr uint8_t cBearingFormat = 0x31;
// The first three housekeeping runs after a reset of the count announce it.
constexpr int cBearingModeBroadcasts = 3;

// The start of a data frame from the node.
std::vector<unsigned char> DataFrame(uint8_t node)
{
    // Only the header; callers append channel values, and Send fills in the checksum.
    return FastnetCompiler::BuildHeader(node, FastnetCompiler::cDataCommand);
}

void AddValue(std::vector<unsigned char>& frame, uint8_t channel, double value, uint8_t format)
{
    uint32_t raw = 0;
    FastnetUtils::FormatIntFromDouble(value, format, raw);
    FastnetCompiler::AddDataToBuffer(frame, channel, raw, format);
}

bool MagneticBearings()
{
    return Heading::systemBearingMode.load() == eBearingModeMagnetic;
}
}  // namespace

FastnetSenderImplementation::FastnetSenderImplementation(ConfigManager* configManager, ErrorHandler* errorHandler,
                                                         FastnetLogger* logger, FastnetMenus* menus,
                                                         MessageQueue<DataItem>* messageQueue)
    : IDataItemObserver(messageQueue),
      m_errorHandler(errorHandler),
      m_configManager(configManager),
      m_logger(logger),
      m_menus(menus),
      m_multicastSender(MulticastSenderFactory::Create(Multicast::cBoardTrafficPort))
{
    // Announces the pilot node at once; Send here needs m_multicastSender and m_logger, which the
    // initialiser list has already set.
    Send(FastnetCompiler::BuildAnnounce(FastnetCompiler::cPilotNode));
    // Last: from here on an alarm on any thread may call Send.
    if (m_errorHandler) {
        m_errorHandler->AddAlarmInterface(this);
    }
}

FastnetSenderImplementation::~FastnetSenderImplementation()
{
    // No alarm call comes after this returns.
    if (m_errorHandler) {
        m_errorHandler->RemoveAlarmInterface(this);
    }
    // Unsubscribing after the alarm interface is removed takes the object off both the alarm
    // handler and the message queue before its members are destroyed.
    Unsubscribe();
}

void FastnetSenderImplementation::Update(const DataItem&) {}

void FastnetSenderImplementation::Send(std::vector<unsigned char> frame)
{
    // Invalid frames are logged as errors and dropped before anything is sent or stored on the
    // traffic page.
    if (frame.size() < FastnetCompiler::cHeaderSize || frame.size() > cMaxFrameSize) {
        EventLogger::Error("Fastnet message size (%d) invalid", static_cast<int>(frame.size()));
        return;
    }
    if (frame[FastnetCompiler::cLengthOffset] > cMaxBodyLength) {
        EventLogger::Error("Fastnet header size (%d) invalid",
                           static_cast<int>(frame[FastnetCompiler::cLengthOffset]));
        return;
    }
    // The checksum is filled in on this function's copy, so callers can leave that byte unset.
    frame[FastnetCompiler::cChecksumOffset] = FastnetUtils::CalculateHeaderChecksum(frame);

    // Held to the end of the function, so packet building, the multicast send, the echo onto the
    // queue and the logger call are serialised across all sending threads, and the logger is
    // called while this lock is held.
    std::lock_guard<PriorityInheritanceMutex> lock(m_sendMutex);
    OVProtocolBuffer packet;
    OVProtocolCompiler::BuildHeader(packet, LinkLetter::cFastnet, eSenderPilot, static_cast<eSenderInstance>(0),
                                    OVProtocolHeader::cCurrentVersion, eMessageData, eBitFieldNone);
    OVProtocolCompiler::SetRecipient(packet, eSenderInterfaceBoard, static_cast<eSenderInstance>(0));
    OVProtocolCompiler::AddRawData(packet, frame.data(), frame.size());
    if (!OVProtocolCompiler::AddChecksum(packet)) {
        return;
    }
    m_multicastSender->Send(packet);

    // The frame and the packet's check bytes, as the board delivers a received frame.
    std::vector<unsigned char> sent(packet.m_bytes + OVProtocolHeader::cSize, packet.m_bytes + packet.m_byteCount);
    // Only data-command frames are echoed, so the receive side sees the pilot's own values as data
    // from the pilot sender address; acks, announces and menu frames go only to the log.
    if (frame[FastnetCompiler::cCommandOffset] == FastnetCompiler::cDataCommand && m_messageQueue) {
        DataItem item(cPilotSenderAddress, eLinkFastnet, nullptr, eConfigNone);
        item.AddRawDataElement(sent, true);
        m_messageQueue->PublishData(std::move(item));
    }
    if (m_logger) {
        m_logger->StoreSentence(sent);
    }
}

void FastnetSenderImplementation::SendAck(uint8_t node, uint8_t sequence)
{
    Send(FastnetCompiler::BuildAck(node, sequence));
}

void FastnetSenderImplementation::SendAlarmClear()
{
    Send(FastnetCompiler::BuildAlarmClear());
}

void FastnetSenderImplementation::SendAlarmSet(unsigned char source, unsigned char kind, eErrorType code)
{
    Send(FastnetCompiler::BuildAlarmSet(source, kind, static_cast<uint8_t>(code)));
}

void FastnetSenderImplementation::SendChannelEnable(uint8_t node, std::vector<unsigned char> channels)
{
    const std::size_t perFrame = FastnetCompiler::cMaxChannelsPerFrame;
    if (channels.size() > perFrame) {
        // The channels past the first perFrame are sent first by recursion, and then this call's
        // frame is built, so the frame starting at the first channel always goes out last.
        SendChannelEnable(node, std::vector<unsigned char>(channels.begin() + perFrame, channels.end()));
    }
    Send(FastnetCompiler::BuildChannelEnable(node, std::move(channels)));
}

void FastnetSenderImplementation::SendChannelLabels(std::vector<FastnetMenus::LabelForTransmit> const& labels)
{
    for (const FastnetMenus::LabelForTransmit& label : labels) {
        Send(FastnetCompiler::BuildSetLabel(label.channel, label.node, label.label));
        // Sleeping after each label, with no lock of this class held between frames, spaces the
        // label frames by at least 10 ms.
        std::this_thread::sleep_for(cLabelPacing);
    }
}

void FastnetSenderImplementation::SendHeading(HeadingDistributionData const& data)
{
    double heading = 0.0;
    if (!FiniteDegrees(data.heading, heading)) {
        return;
    }
    std::vector<unsigned char> frame = DataFrame(FastnetCompiler::cPilotNode);
    // Read once, so the demand and the heading in one frame are converted with the same bearing
    // mode.
    const bool magnetic = MagneticBearings();

    double demand = 0.0;
    if (FiniteDegrees(data.demandHeading, demand)) {
        const Angle shownDemand = magnetic ? Variation::ConvertTrueToMagnetic(Angle(demand)) : Angle(demand);
        AddValue(frame, cChannelDemandHeading, shownDemand.RoundAngle_360(eZeroDecimalPlaces), cFormatDemandHeading);
        // The error uses the true heading and demand, before any magnetic conversion, so variation
        // never changes it.
        const Angle error = Angle(heading) - Angle(demand);
        AddValue(frame, cChannelHeadingError, error.RoundAngle_180(eZeroDecimalPlaces), cFormatHeadingError);
    }

    // Only the system processor puts the heading itself on the bus.
    if (m_configManager && m_configManager->GetIntValue(Section::cSettings, Key::cSystemProcessor, 0) == 1) {
        const Angle shown = magnetic ? Variation::ConvertTrueToMagnetic(Angle(heading)) : Angle(heading);
        const double whole = shown.RoundAngle_360(eZeroDecimalPlaces);
        if (whole >= 0.0 && whole < 360.0) {
            // The pair channel carries the heading scaled to 16 bits in both halves: 90 degrees
            // gives 90/360*65535 = 16383 (0x3FFF), sent as 0x3FFF3FFF.
            const auto scaled = static_cast<uint32_t>(whole / 360.0 * 65535.0);
            FastnetCompiler::AddDataToBuffer(frame, cChannelHeadingPair, scaled << 16 | scaled, cFormatHeadingPair);
            AddValue(frame, cFastnetSenderChannelHeading, whole, cFormatHeading);
            // The raw bearing-mode value is appended as one byte after the heading value.
            FastnetCompiler::AddByteToBuffer(frame, static_cast<uint8_t>(Heading::systemBearingMode.load()));
        }
    }

    // Without a demand and without the system-processor setting only the header exists, and
    // nothing is sent.
    if (frame.size() > FastnetCompiler::cHeaderSize) {
        Send(std::move(frame));
    }
}

void FastnetSenderImplementation::SendPilotData(PilotStatusData const& data)
{
    // Taken before any send: the alarm handler's lock comes before the sender's.
    ErrorHandler::AnnouncedAlarm alarm{false, eErrorNone};
    if (m_errorHandler) {
        alarm = m_errorHandler->GetAnnouncedAlarm();
    }
    // The status frame goes first, then one data frame carrying the mode and alarm channels.
    Send(FastnetCompiler::BuildPilotStatus(data.engaged, data.mode, data.tackGybe));

    std::vector<unsigned char> frame = DataFrame(FastnetCompiler::cPilotNode);
    const uint32_t mode =
        FastnetUtils::GetFastnetPilotMode(data.mode, data.tackGybe) | (data.engaged ? 0x6100u : 0x6000u);
    FastnetCompiler::AddDataToBuffer(frame, cChannelPilotMode, mode, cFormatPilotMode);
    // A showing alarm sends its code in the alarm-code format; otherwise the fixed no-alarm value
    // goes out in its own format.
    if (alarm.showing) {
        FastnetCompiler::AddDataToBuffer(frame, cChannelAlarm, static_cast<uint32_t>(alarm.code), cFormatAlarmCode);
    } else {
        FastnetCompiler::AddDataToBuffer(frame, cChannelAlarm, cNoAlarmSegments, cFormatNoAlarm);
    }
    Send(std::move(frame));
}

void FastnetSenderImplementation::SendSensorData(SensorDistributionData const& data)
{
    double rudder = 0.0;
    if (!FiniteDegrees(data.rudderAngle, rudder)) {
        return;
    }
    // The damped rudder comes wrapped into [0, 360): port 5 degrees is 355.
    Angle::RoundAngle_180(rudder, eOneDecimalPlace);
    double demand = NAN;  // an unset demand goes out as raw 0
    if (FiniteDegrees(data.rudderDemand, demand)) {
        Angle::RoundAngle_180(demand, eOneDecimalPlace);
    }
    std::vector<unsigned char> frame = DataFrame(FastnetCompiler::cPilotNode);
    AddValue(frame, cChannelRudderAngle, rudder, cFormatRudder);
    AddValue(frame, cChannelRudderDemand, demand, cFormatRudder);
    Send(std::move(frame));
}

void FastnetSenderImplementation::SendSystemBearingMode(uint8_t node, eBearingMode mode)
{
    const int value = mode == eBearingModeMagnetic ? 0 : 1;
    // Sent from the system node, not the pilot node, to the given node, or to all nodes from
    // Maintenance.
    Send(FastnetCompiler::BuildCalibrationChange(FastnetCompiler::cPilotSystemNode, node, cBearingChannel,
                                                 cCalibrationCommand, cBearingFormat, value));
}

void FastnetSenderImplementation::SendSystemTime(TimeDistributionData const& data)
{
    std::vector<unsigned char> frame = DataFrame(FastnetCompiler::cPilotSystemNode);
    // Both times go in one frame from the system node; the integer times are passed as doubles for
    // the time format.
    AddValue(frame, cChannelUtcTime, static_cast<double>(data.utcTime), cFormatTime);
    AddValue(frame, cChannelLocalTime, static_cast<double>(data.localTime), cFormatTime);
    Send(std::move(frame));
}

void FastnetSenderImplementation::SendWindData(WindDistributionData const& data)
{
    double wind = 0.0;
    if (!FiniteDegrees(data.windAngle, wind)) {
        return;
    }
    Angle::RoundAngle_180(wind, eZeroDecimalPlaces);
    // Truncated after rounding to whole degrees; with the mapping below, 45 gives 0x202D, -30
    // gives 0xA01E and 0 gives 0xA000.
    const int whole = static_cast<int>(wind);
    // Sign and magnitude: 0x20 starboard, 0xA0 port (and 0).
    const uint32_t raw = whole > 0 ? 0x2000u | (static_cast<uint32_t>(whole) & 0xFF)
                                   : 0xA000u | (static_cast<uint32_t>(-whole) & 0xFF);
    std::vector<unsigned char> frame = DataFrame(FastnetCompiler::cPilotNode);
    FastnetCompiler::AddDataToBuffer(frame, cChannelWindAngle, raw, cFormatWindAngle);
    Send(std::move(frame));
}

void FastnetSenderImplementation::Maintenance()
{
    // Each tick runs channel enables, then due labels, then menus; each FastnetMenus call copies
    // under its own lock and sends with that lock released.
    if (m_menus) {
        m_menus->SendChannelEnable(this);
        SendChannelLabels(m_menus->TakeLabelsForTransmit());
        m_menus->SendMenus(this);
    }
    // One atomic step: the bus thread may reset the count meanwhile.
    if (bearingModeSentCount.fetch_add(1) + 1 <= cBearingModeBroadcasts) {
        const auto mode = static_cast<eBearingMode>(Heading::systemBearingMode.load());
        SendSystemBearingMode(FastnetCompiler::cAllNodes, mode);
    }
}
