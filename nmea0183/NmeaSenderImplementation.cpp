/*
 * Turns heading, rate-of-turn and rudder records into checksummed sentences in one shared text
 * buffer, then Send wraps each sentence in a board protocol packet for every served port whose
 * filter set names its type, multicasts it and stores it in the traffic log. Filter sets are built
 * by LoadConfig from three configuration sections and replaced as one shared pointer. The
 * constructor loads them once and then subscribes to config notices, and each matching notice
 * reloads them. The Send* methods take one snapshot of the sets per call and work from it.
 */
#include "nmea0183/NmeaSenderImplementation.h"

#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/Distribution.h"
#include "core/EventLogger.h"
#include "core/Multicast.h"
#include "core/MulticastSenderFactory.h"
#include "core/OVProtocolBuffer.h"
#include "core/OVProtocolCompiler.h"
#include "core/StringUtility.h"
#include "nmea0183/NmeaLogger.h"
#include "nmea0183/NmeaParser.h"
#include "nmea0183/NmeaUtility.h"
#include "sensors/Variation.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

namespace {
constexpr eConfigId cNmeaSenderConfigNmea = static_cast<eConfigId>(7);
constexpr uint8_t cNmeaLinkLetter = '3';
constexpr uint8_t cProtocolVersion = 2;
constexpr int cFirstServedPort = 1;
constexpr int cLastServedPort = 2;
// The order here is the port key in Filters::ports: "NMEA0" fills port 0, "NMEA2" port 2.
const char* const cFilterSections[] = {"NMEA0", "NMEA1", "NMEA2"};

// False for NaN, because any comparison with NaN is false, and for both infinities.
bool Finite(double value)
{
    return std::fabs(value) <= DBL_MAX;
}
}  // namespace

NmeaSenderImplementation::NmeaSenderImplementation(ConfigManager* configManager, MessageQueue<DataItem>* bus,
                                                   NmeaBaud* baud, NmeaLogger* logger)
    : IDataItemObserver(bus),
      m_configManager(configManager),
      m_baud(baud),
      m_logger(logger),
      m_sender(MulticastSenderFactory::Create(Multicast::cInterfaceBoardPort)),
      m_filters(std::make_shared<const Filters>())
{
    std::memset(m_buffer, 0, sizeof m_buffer);
    // Until this returns, m_filters holds the empty set from the initializer, so no type passes.
    LoadConfig();
    m_messageQueue->Subscribe(eSenderConfigNotice, this);
}

NmeaSenderImplementation::~NmeaSenderImplementation()
{
    Unsubscribe();
}

void NmeaSenderImplementation::Update(const DataItem& item)
{
    // A notice for every configuration also reloads, not only the one aimed at this sender.
    if (item.m_senderId == eSenderConfigNotice && (item.m_configId == cNmeaSenderConfigNmea || item.m_configId == eConfigAll)) {
        LoadConfig();
    }
}

void NmeaSenderImplementation::LoadConfig()
{
    EventLogger::LogEvent("Loading NMEA0183 Tx Filter");
    // Built outside the lock, so a sender holding the old set keeps reading it unchanged.
    auto filters = std::make_shared<Filters>();
    int port = 0;
    for (const char* section : cFilterSections) {
        // Entries are split at commas; an empty piece such as the one between ",," is skipped.
        for (const std::string& entry : m_configManager->GetStringList(section, Key::cTxFilter, ',')) {
            if (entry.empty()) {
                continue;
            }
            // The "$II" prefix puts the entry where a talker's code sits, so "HDT" resolves to
            // HDT. An entry the table lacks resolves to NON and is stored like any other type.
            eNMEASentenceType type = NmeaParser::ParseSentenceType("$II" + entry);
            // ParseSentenceType yields plain XDR for this entry; only the exact five letters
            // "XDR-b", compared without case, select the separate type.
            if (type == XDR && entry.size() == 5 && string_compare_insensitive(entry, "XDR-b")) {
                type = cXdrB;
            }
            // The union lets the Send* methods skip formatting a type that no port wants.
            filters->ports[port].insert(type);
            filters->all.insert(type);
        }
        ++port;
    }
    // Held only for the pointer swap, which keeps the bus thread's hold on the mutex short.
    std::lock_guard<PriorityInheritanceMutex> lock(m_filterMutex);
    m_filters = std::move(filters);
}

std::shared_ptr<const NmeaSenderImplementation::Filters> NmeaSenderImplementation::CurrentFilters()
{
    // Returning a copy of the shared pointer keeps this set alive after a later swap replaces
    // m_filters.
    std::lock_guard<PriorityInheritanceMutex> lock(m_filterMutex);
    return m_filters;
}

void NmeaSenderImplementation::SendHeadingData(const HeadingDistributionData& data)
{
    // One snapshot, so all four checks below see the same sets even if a reload lands mid-call.
    const std::shared_ptr<const Filters> filters = CurrentFilters();
    double headingDegrees = NAN;
    // HDG, HDM and HDT need a heading that FiniteDegrees accepts; ROT below is still tried when it
    // does not.
    if (FiniteDegrees(data.heading, headingDegrees)) {
        // The HDG heading is the magnetic sensor heading; the receiver adds
        // the variation sent beside it.
        const double magnetic = Variation::ConvertTrueToMagnetic(data.heading).RoundAngle_360(eOneDecimalPlace);
        // Only the union is checked here; Send decides which ports get the sentence.
        if (filters->all.count(HDG) != 0) {
            const double variation = Variation::m_variation.load();
            // The hemisphere letter follows the sign. A variation of -3.2 gives "3.2,W", and
            // exactly 0 also gives 'W'.
            const int length = NmeaUtility::nmea_printf(m_buffer, sizeof m_buffer, "$IIHDG,%.1f,,,%.1f,%c", magnetic,
                                                        std::fabs(variation), variation > 0.0 ? 'E' : 'W');
            // Each sentence is sent before the next one overwrites m_buffer, so reusing the buffer
            // is sound.
            Send(HDG, m_buffer, length);
        }
        if (filters->all.count(HDM) != 0) {
            const int length = NmeaUtility::nmea_printf(m_buffer, sizeof m_buffer, "$IIHDM,%.1f,M", magnetic);
            Send(HDM, m_buffer, length);
        }
        if (filters->all.count(HDT) != 0) {
            const double heading = data.heading.RoundAngle_360(eOneDecimalPlace);
            const int length = NmeaUtility::nmea_printf(m_buffer, sizeof m_buffer, "$IIHDT,%.1f,T", heading);
            Send(HDT, m_buffer, length);
        }
    }
    if (filters->all.count(ROT) != 0 && Finite(data.rateOfTurn)) {
        // The rate is scaled by 60 for the sentence's per-minute field: 0.5 becomes "30.00".
        const int length =
            NmeaUtility::nmea_printf(m_buffer, sizeof m_buffer, "$IIROT,%4.2f,A", data.rateOfTurn * 60.0);
        Send(ROT, m_buffer, length);
    }
}

void NmeaSenderImplementation::SendSensorData(const SensorDistributionData& data)
{
    double rudderDegrees = NAN;
    if (CurrentFilters()->all.count(RSA) == 0 || !FiniteDegrees(data.rudderAngle, rudderDegrees)) {
        return;
    }
    const double rudder = data.rudderAngle.RoundAngle_180(eOneDecimalPlace);
    const int length = NmeaUtility::nmea_printf(m_buffer, sizeof m_buffer, "$IIRSA,%3.1f,A,,V", rudder);
    Send(RSA, m_buffer, length);
}

void NmeaSenderImplementation::Send(eNMEASentenceType type, char* sentence, int length)
{
    // The oversize check comes first and is logged. A formatting overflow makes nmea_printf return
    // the buffer size, 1024, which lands here. A zero length from a failed format is dropped
    // silently below.
    if (length > cMaxSentenceLength) {
        EventLogger::Error("Max NMEA Sentence Size exceeded %d %s", length,
                           NmeaParser::GetSentenceStringFromType(type).c_str());
        return;
    }
    if (length <= 0) {
        return;
    }
    const std::shared_ptr<const Filters> filters = CurrentFilters();
    // Only ports 1 and 2 are served, so a type listed only under "NMEA0" reaches the union and is
    // formatted, but no packet goes out for it.
    for (int port = cFirstServedPort; port <= cLastServedPort; ++port) {
        const auto entry = filters->ports.find(port);
        // A port missing from the map is skipped like a port whose set lacks the type.
        if (entry == filters->ports.end() || entry->second.count(type) == 0) {
            continue;
        }
        OVProtocolBuffer packet;
        // The port number travels in the header's bit field, so a sentence for both ports becomes
        // two packets that differ there.
        OVProtocolCompiler::BuildHeader(packet, cNmeaLinkLetter, eSenderPilot, static_cast<eSenderInstance>(0),
                                        cProtocolVersion, eMessageData, static_cast<eBitField>(port));
        OVProtocolCompiler::SetRecipient(packet, eSenderInterfaceBoard, static_cast<eSenderInstance>(0));
        OVProtocolCompiler::AddRawData(packet, reinterpret_cast<const uint8_t*>(sentence),
                                       static_cast<std::size_t>(length));
        OVProtocolCompiler::AddChecksum(packet);
        m_sender->Send(packet);
        if (m_logger) {
            // The log address combines the pilot sender address with the port, giving each port's
            // traffic its own source.
            m_logger->StoreSentence(type, static_cast<unsigned short>(cPilotSenderAddress | port),
                                    std::string(sentence, static_cast<std::size_t>(length)));
        }
    }
}
