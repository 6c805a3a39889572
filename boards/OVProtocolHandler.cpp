#include "boards/OVProtocolHandler.h"

#include "boards/IBoardRequestHandler.h"
#include "core/BoardLinkStatistics.h"
#include "core/CanFrameFields.h"
#include "core/CanReceiveBound.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/MessageQueue.h"
#include "core/Multicast.h"
#include "core/MulticastSenderFactory.h"
#include "core/OVProtocolBuffer.h"
#include "core/OVProtocolCompiler.h"
#include "core/OVProtocolFieldReader.h"
#include "core/OVProtocolHeader.h"
#include "core/OutsideLog.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

std::atomic<uint32_t> OVProtocolHandler::m_packetsReceived1Min{0};
std::atomic<uint32_t> OVProtocolHandler::m_sequenceErrorCount1Min{0};
std::atomic<uint32_t> OVProtocolHandler::m_checksumErrorCount1Min{0};
PriorityInheritanceMutex OVProtocolHandler::s_ackMutex;
std::map<uint8_t, std::shared_ptr<std::atomic<bool>>> OVProtocolHandler::awaitingACK;

namespace {
constexpr uint32_t cMaintenanceCallsPerMinute = 60;
constexpr eFieldId cPingField = static_cast<eFieldId>(0xFE08);
constexpr eFieldId cTextField = static_cast<eFieldId>(0xFF00);
constexpr eFieldId cFieldRudderAngle = static_cast<eFieldId>(0x0711);

BoardLinkStatistics::OneMinuteCounts ReadMinuteCounts()
{
    BoardLinkStatistics::OneMinuteCounts counts;
    counts.packetsReceived = static_cast<int32_t>(OVProtocolHandler::m_packetsReceived1Min.load());
    counts.sequenceErrors = static_cast<int32_t>(OVProtocolHandler::m_sequenceErrorCount1Min.load());
    counts.checksumErrors = static_cast<int32_t>(OVProtocolHandler::m_checksumErrorCount1Min.load());
    return counts;
}

bool IsAddressedToPilot(const OVProtocolHeader& header)
{
    return (header.Recipient() == eSenderPilot || header.Recipient() == OVProtocolHeader::cEveryone) &&
           (header.RecipientInstance() == 0 || header.RecipientInstance() == OVProtocolHeader::cEveryone);
}

constexpr uint8_t cWildcardInstance = 0xFF;

// Data and status packets become bus items with the header's sender; from 31
// they would read as the pilot's own values (0x1F00).
bool ClaimsPilotData(const OVProtocolHeader& header)
{
    return header.Sender() == eSenderPilot &&
           (header.MessageType() == eMessageData || header.MessageType() == eMessageStatus);
}

// The pilot publishes the calibrated rudder angle (0x0711) under the drive
// unit's own address and steers by it; the drive unit sends only its raw
// feedback (0x801). Taken from the link, 0x0711 from 24 would be a rudder angle
// with no calibration behind it.
void DropConvertedRudderAngle(DataItem& item)
{
    auto& elements = item.m_elements;
    elements.erase(std::remove_if(elements.begin(), elements.end(),
                                  [](const auto& element) { return element->m_fieldId == cFieldRudderAngle; }),
                   elements.end());
}
}  // namespace

OVProtocolHandler::OVProtocolHandler(MessageQueue<DataItem>* bus, IBoardRequestHandler* requests)
    : m_bus(bus), m_requests(requests)
{
    BoardLinkStatistics::SetReader(&ReadMinuteCounts);
}

OVProtocolHandler::~OVProtocolHandler()
{
    BoardLinkStatistics::SetReader(nullptr);
}

OVProtocolHandler::Verdict OVProtocolHandler::Classify(const OVProtocolBuffer& packet, OVProtocolHeader& header)
{
    using Kind = Verdict::Kind;
    Verdict verdict;  // a loss, until shown otherwise
    // A UDP datagram arrives whole: an empty one carried nothing.
    if (packet.m_byteCount == 0) {
        verdict.kind = Kind::NothingForThePilot;
        return verdict;
    }
    // Shorter than a header: nothing in it can be read, nor trusted.
    if (!header.Assign(packet.m_bytes, packet.m_byteCount)) {
        return verdict;
    }
    std::size_t held = packet.m_byteCount;
    if (header.HasCheckBytes()) {
        // Below 18 bytes the check would take the header's own length field
        // as check bytes: too short to hold them.
        if (held < header.MinimumPacketSize()) {
            return verdict;
        }
        // Before anything in the header is believed: a packet that fails
        // them may have had its link, recipient or lengths changed as well.
        if (!OVProtocolHeader::CheckBytesMatch(packet.m_bytes, held)) {
            verdict.checkBytesFailed = true;
            return verdict;
        }
        held -= OVProtocolHeader::cCheckBytesSize;
    }
    // The header is now what the sender wrote (a packet of version 0 or 1 has
    // nothing to check it by, and is taken at its word).
    if (!IsAddressedToPilot(header) || ClaimsPilotData(header)) {
        verdict.kind = Kind::NothingForThePilot;
        return verdict;
    }
    verdict.kind = Kind::Take;
    const bool carriesValues = header.MessageType() == eMessageData || header.MessageType() == eMessageStatus;
    if (header.LinkLetter() != LinkLetter::cCan || !carriesValues) {
        return verdict;
    }
    // CAN frames for the pilot: published whole, or not at all and lost. The
    // header's length is the payload held, no byte more or less; its fields,
    // every one of them readable, fill it exactly; and they make whole frames
    // only, as the binding will take them.
    verdict.canData = true;
    const std::size_t payloadBytes = held - OVProtocolHeader::cSize;
    if (payloadBytes != header.PayloadLength()) {
        verdict.kind = Kind::Lost;
        return verdict;
    }
    OVProtocolFieldReader reader(packet.m_bytes + OVProtocolHeader::cSize, payloadBytes, header.PayloadLength(),
                                 header.FieldCount());
    OVProtocolFieldReader::Field field;
    CanFrameFields frames;
    std::size_t used = 0;
    while (reader.Next(field)) {
        if (field.kind == OVProtocolFieldReader::Field::Kind::UnknownWidth) {
            verdict.kind = Kind::Lost;
            return verdict;
        }
        used += field.kind == OVProtocolFieldReader::Field::Kind::Text ? 2 + field.textLength : 3 + field.width;
        switch (frames.Add(field)) {
        case CanFrameFields::Step::Malformed:
            verdict.kind = Kind::Lost;
            return verdict;
        case CanFrameFields::Step::Frame:
            if (verdict.frames < Verdict::cMaxFramesNamed) {
                verdict.identifiers[verdict.frames] = frames.Completed().identifier;
            }
            ++verdict.frames;
            break;
        case CanFrameFields::Step::NotCan:
        case CanFrameFields::Step::Part:
            break;
        }
    }
    if (reader.FieldsRead() != header.FieldCount() || used != payloadBytes || !frames.Whole()) {
        verdict.kind = Kind::Lost;
    }
    return verdict;
}

void OVProtocolHandler::ProcessMessage(OVProtocolBuffer& packet, in_addr /*address*/, unsigned short /*port*/)
{
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    OVProtocolHeader header;
    const Verdict verdict = Classify(packet, header);
    if (verdict.checkBytesFailed) {
        ++m_checksumFailures;
        EventLogger::Debug("OVProtocol Checksum Failure");
    }
    switch (verdict.kind) {
    case Verdict::Kind::NothingForThePilot:
        return;
    case Verdict::Kind::Lost:
        FramesLost();
        return;
    case Verdict::Kind::Take:
        break;
    }
    if (header.HasCheckBytes()) {
        packet.m_byteCount -= OVProtocolHeader::cCheckBytesSize;
    }
    ++m_packetsAccepted;

    switch (header.MessageType()) {
    case eMessageAck:
        HandleAck(header.Sequence());
        break;
    case eMessageData:
        HandleDataMessage(header, packet, verdict);
        break;
    case eMessagePing:
        HandlePing(header, packet);
        break;
    case eMessageRequest:
        if (m_requests != nullptr) {
            m_requests->HandleRequestMessage(packet);
        }
        break;
    case eMessageService:
        if (m_requests != nullptr) {
            m_requests->HandleServiceMessage(packet);
        }
        break;
    case eMessageStatus:
        if (m_requests != nullptr) {
            m_requests->RecordStatusSender(header.Sender(), header.Instance());
        }
        HandleDataMessage(header, packet, verdict);
        break;
    default:
        break;
    }
}

void OVProtocolHandler::HandleDataMessage(const OVProtocolHeader& header, const OVProtocolBuffer& packet,
                                          const Verdict& verdict)
{
    DataItem item(eSenderNone, eInstanceDefault, eLinkGeneral, nullptr, eConfigNone);
    const std::size_t payloadBytes = packet.m_byteCount - OVProtocolHeader::cSize;
    const uint8_t* payload = packet.m_bytes + OVProtocolHeader::cSize;

    switch (header.LinkLetter()) {
    case LinkLetter::cNmea0183:
    case LinkLetter::cRawE:
    case LinkLetter::cFastnet:
    case LinkLetter::cRawS:
        item.AddRawDataElement(std::vector<uint8_t>(payload, payload + payloadBytes), true);
        break;
    case LinkLetter::cPilot:
    case LinkLetter::cCan:
        // A board's values are stored under its sender and instance; under
        // 0xFF they would answer a read of every instance of that sender.
        if (header.LinkLetter() == LinkLetter::cPilot && header.Instance() == cWildcardInstance) {
            return;
        }
        // A CAN flood must not pile up on the bus ahead of the other boards'
        // items; a packet dropped is counted (with what it carried, so that
        // only the messages it cut are abandoned; a packet of more frames
        // than named cuts them all) before any of it is built. Classify has
        // read every field whole.
        if (verdict.canData &&
            !CanReceiveBound::Admit(verdict.frames, verdict.identifiers,
                                    std::min(verdict.frames, Verdict::cMaxFramesNamed))) {
            return;
        }
        if (!ProcessFields(header.FieldCount(), header.PayloadLength(), payload, payloadBytes, item)) {
            return;
        }
        if (header.Sender() == eSenderDriveUnit) {
            DropConvertedRudderAngle(item);
        }
        break;
    default:
        if (header.Sender() == eSenderDriveUnit) {
            OutsideLog::LogEvent("Received Unknown LinkID %u from Pilot Controller",
                                 static_cast<unsigned>(header.LinkLetter()));
        } else {
            EventLogger::Debug("Unknown Link Id %d\n", static_cast<int>(header.LinkLetter()));
        }
        return;
    }
    item.SetHeaderData(header);
    m_bus->PublishData(std::move(item));
}

bool OVProtocolHandler::ProcessFields(int fieldCount, int payloadLength, const unsigned char* payload,
                                      std::size_t receivedBytes, DataItem& item)
{
    if (fieldCount < 1 || payloadLength < 1) {
        return false;
    }
    OVProtocolFieldReader reader(payload, receivedBytes, static_cast<uint16_t>(payloadLength),
                                 static_cast<uint8_t>(fieldCount));
    OVProtocolFieldReader::Field field;
    while (reader.Next(field)) {
        switch (field.kind) {
        case OVProtocolFieldReader::Field::Kind::Numeric:
            if (field.decimals > 0) {
                item.AddFloatDataElement(static_cast<eFieldId>(field.identifier), field.RealValue(), true);
            } else {
                item.AddIntegerDataElement(static_cast<eFieldId>(field.identifier), field.LowInteger(), true);
            }
            break;
        case OVProtocolFieldReader::Field::Kind::Text:
            if (field.textLength <= cMaxStoredText) {
                item.AddMetaDataElement(cTextField,
                                        std::string(reinterpret_cast<const char*>(field.text), field.textLength),
                                        false);
            }
            break;
        case OVProtocolFieldReader::Field::Kind::UnknownWidth:
            break;
        }
    }
    return reader.FieldsRead() > 0;
}

void OVProtocolHandler::HandlePing(const OVProtocolHeader& header, const OVProtocolBuffer& packet)
{
    DataItem scratch;
    ProcessFields(header.FieldCount(), header.PayloadLength(), packet.m_bytes + OVProtocolHeader::cSize,
                  packet.m_byteCount - OVProtocolHeader::cSize, scratch);
    // Nothing to echo: a ping of long texts only has no last element.
    if (scratch.m_elements.empty()) {
        return;
    }
    const int value = scratch.m_elements.back()->GetIntegerData();

    OVProtocolBuffer reply;
    OVProtocolCompiler::BuildHeader(reply, LinkLetter::cPilot, eSenderPilot, static_cast<eSenderInstance>(0),
                                    OVProtocolHeader::cCurrentVersion, eMessagePing, eBitFieldNone);
    OVProtocolCompiler::SetRecipient(reply, header.Sender(), header.Instance());
    OVProtocolCompiler::AddField(reply, cPingField, static_cast<int32_t>(value), 0);
    if (OVProtocolCompiler::AddChecksum(reply)) {
        // A sender that could not be made is made again at the next ping.
        if (!m_pingSender || !m_pingSender->IsOpen()) {
            m_pingSender = MulticastSenderFactory::Create(Multicast::cServicePort);
        }
        m_pingSender->Send(reply);
    }
}

void OVProtocolHandler::HandleAck(uint8_t sequence)
{
    std::lock_guard<PriorityInheritanceMutex> lock(s_ackMutex);
    const auto waiting = awaitingACK.find(sequence);
    if (waiting != awaitingACK.end() && waiting->second) {
        waiting->second->store(true);
    }
}

void OVProtocolHandler::RegisterAck(unsigned char sequence, std::shared_ptr<std::atomic<bool>> flag)
{
    std::lock_guard<PriorityInheritanceMutex> lock(s_ackMutex);
    awaitingACK[sequence] = std::move(flag);
}

void OVProtocolHandler::PacketsLost(uint32_t packets)
{
    // Of any link: the CAN frames among them are unknown.
    CanReceiveBound::Lost(packets);
}

void OVProtocolHandler::SocketsReplaced(uint32_t unreadDatagrams, bool moreUncounted)
{
    // What came while the network was away is not known, whatever was left
    // unread; frames of any kind.
    CanReceiveBound::MayHaveLost();
    CanReceiveBound::Lost(unreadDatagrams, CanReceiveBound::LossPlace::OldSockets, moreUncounted);
}

void OVProtocolHandler::FramesLost()
{
    // Which frames it held cannot be trusted, nor how many.
    CanReceiveBound::Lost(1, CanReceiveBound::LossPlace::Reader);
}

void OVProtocolHandler::Maintenance()
{
    CanReceiveBound::Upkeep();
    {
        // An acknowledgement arriving later finds nothing; its sender resends
        // until its own time limit.
        std::lock_guard<PriorityInheritanceMutex> lock(s_ackMutex);
        awaitingACK.clear();
    }
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    if (++m_maintenanceCalls < cMaintenanceCallsPerMinute) {
        return;
    }
    m_packetsReceived1Min = m_packetsAccepted;
    m_sequenceErrorCount1Min = m_sequenceErrors;
    m_checksumErrorCount1Min = m_checksumFailures;
    m_maintenanceCalls = 0;
    m_packetsAccepted = 0;
    m_sequenceErrors = 0;
    m_checksumFailures = 0;
}
