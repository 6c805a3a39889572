/*
 * Received bus items become frames in a queue that the stack drains through CANGetFrame inside
 * ParseMessages, and each frame the stack sends goes out as a board packet through the multicast
 * sender. Losses reported by the receive bound, malformed items and a full queue all end in
 * FramesLost, which lets the stack take what was queued before abandoning incomplete fast packets.
 * The class-wide tables of PGNs per address and NAMEs per kind are filled as messages arrive and
 * copied into the configuration by PersistN2KDevices. The constructor builds every part before it
 * subscribes, and the destructor unsubscribes before tearing any part down.
 */
#include "nmea2000/NMEA2000_Impl.h"

#include "core/CanFrameFields.h"
#include "core/CanReceiveBound.h"
#include "core/Clock.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataElement.h"
#include "core/DataItem.h"
#include "core/Multicast.h"
#include "core/MulticastSenderFactory.h"
#include "core/N2KAddressLookup.h"
#include "core/OVProtocolBuffer.h"
#include "core/OVProtocolCompiler.h"
#include "core/StringUtility.h"
#include "core/Version.h"
#include "nmea2000/N2kHandler.h"
#include "nmea2000/stack/N2kDeviceList.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

// Class-wide because FindAddress is a plain static lookup; the constructor replaces any list left
// by an earlier instance, and the destructor sets it to null, which FindAddress and the recorders
// check before use.
tN2kDeviceList* NMEA2000_Impl::m_pN2kDeviceList = nullptr;
// Bus address to the PGNs seen from it; an address gets a key only once a PGN outside network
// management arrives, and PersistN2KDevices walks these keys.
std::map<uint8_t, std::set<unsigned long>> NMEA2000_Impl::m_receivedPGNs;
// Kind of data to the NAMEs of devices that supplied it, kept by NAME so an entry outlasts an
// address change.
std::map<eN2KSourceType, std::set<uint64_t>> NMEA2000_Impl::m_sourceTypeDevices;

// Both heading lists are queued into the distribution section by the constructor.
const char* const NMEA2000_Impl::cCANRxHeadings =
    "Speed,Position,Navigation,Heading,Depth,Wind,Sensor,Environment,System Time";
const char* const NMEA2000_Impl::cCANTxHeadings =
    "Speed,Position,Navigation,Heading,Depth,Wind,Sensor,Environment,Rudder,TripLogs,MOB,Tides,System Time";

namespace {
constexpr uint16_t cCanPort = 2060;
// Shortest gap between attempts to recreate a closed multicast sender in SendFrame.
constexpr long long cReopenIntervalMs = 1000;
// Named in the PGN lists (126464) beside the stack's own network messages:
// what N2kSender sends, and what N2kHandler turns into bus data.
constexpr unsigned long cTransmitPGNs[] = {127245, 127257, 0};
// Both lists end in 0, which the stack reads as the end of the list.
constexpr unsigned long cReceivePGNs[] = {126992, 127245, 127250, 127251, 127257, 128259, 128267, 129025, 129026,
                                          129029, 129033, 129283, 129284, 130306, 130310, 130311, 0};

// Milliseconds from Clock::Steady, used only to space out sender reopen attempts.
long long SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::Steady().time_since_epoch()).count();
}

// Null gives an empty string; leading and trailing whitespace goes, so "  ABC 12 " becomes "ABC
// 12". The cast to unsigned char keeps isspace defined for bytes above 127.
std::string Trimmed(const char* text)
{
    std::string s = text == nullptr ? "" : text;
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// PGNs that run the network itself; UpdateReceivedPGNs ignores them, so a device heard only
// through these gets no entry and is not persisted.
bool IsNetworkManagementPGN(unsigned long pgn)
{
    switch (pgn) {
    case 59392: case 59904: case 60928: case 65240: case 126208: case 126464: case 126996: case 126998:
        return true;
    default:
        return false;
    }
}
}  // namespace

// Built on first call and shared by every instance and the static functions; recursive, so a
// handler sending from inside ParseMessages can take it again on the same thread.
PriorityInheritanceMutex& NMEA2000_Impl::Lock()
{
    static PriorityInheritanceMutex lock(PriorityInheritanceMutex::Kind::Recursive);
    return lock;
}

uint32_t NMEA2000_Impl::UniqueNumberFromSerial(const std::string& serial)
{
    // Serials of ten characters or fewer, empty included, all get the same fixed number, since
    // index 10 must exist.
    if (serial.size() <= 10) {
        return 1234;
    }
    // Each term as the two's-complement bits the signed form meant, computed
    // unsigned: a shifted negative character or bit 31 is then defined.
    const auto signedChar = [&serial](std::size_t i) {
        return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(serial[i])));
    };
    // Only the characters at positions 7 to 10 survive the final mask, as the terms from 5 and 6
    // land at bit 24 and above. For "00000AB1234", '1' (0x31) keeps its low five bits as 0x110000,
    // '2' gives 0x3200, '3' gives 0x30 and '4' gives 4, so the result is 0x113234.
    const uint32_t zero = '0';
    const uint32_t value = (signedChar(5) << 28) | ((signedChar(6) - zero) << 24) | (signedChar(7) << 16) |
                           (signedChar(8) << 8) | ((signedChar(9) - zero) << 4) | (signedChar(10) - zero);
    return value & 0x1FFFFF;
}

NMEA2000_Impl::NMEA2000_Impl(ConfigManager* config, MessageQueue<DataItem>* messageQueue, N2kLogger* logger,
                             TimeSync* timeSync)
    : IDataItemObserver(messageQueue), m_config(config)
{
    // The whole construction runs under the lock, so no lookup or send sees a half-built stack.
    std::lock_guard<PriorityInheritanceMutex> lock(Lock());
    m_sender = MulticastSenderFactory::Create(cCanPort);
    m_lastReopenMs = SteadyMs();
    // Cleared so the kinds PersistN2KDevices writes come only from devices heard in this run.
    m_config->DeleteSection(Section::cCanSource);
    m_config->QueueDatabaseUpdate(Section::cDistribution, Key::cCanRxList, cCANRxHeadings, eConfigNone);
    m_config->QueueDatabaseUpdate(Section::cDistribution, Key::cCanTxList, cCANTxHeadings, eConfigNone);
    const std::string serial = m_config->GetStringValue(Section::cSettings, Key::cSerialNumber);
    SetProductInformation(serial.c_str(), 0, PRODUCT, VERSION, PRODUCT_CODE);
    SetDeviceInformation(UniqueNumberFromSerial(serial), 190, 60, 0xFFFF, 4);
    SetMode(N2kModeListenAndNode, 15);
    ExtendTransmitMessages(cTransmitPGNs);
    ExtendReceiveMessages(cReceivePGNs);
    // A list left by an earlier instance is freed before a new one is made for this stack.
    delete m_pN2kDeviceList;
    m_pN2kDeviceList = new tN2kDeviceList(this);
    // The handler and device list exist before Open, and the address lookup is installed only once
    // the list exists.
    m_handler = std::make_unique<N2kHandler>(messageQueue, this, logger, timeSync);
    Open();
    N2KAddressLookup::Set(&NMEA2000_Impl::FindAddress);
    CanReceiveBound::Open();
    // Subscribed last, so no item reaches Update before the handler, list, lookup and bound exist.
    m_messageQueue->Subscribe(eLinkCan, this);
    m_messageQueue->Subscribe(eSenderConfigNotice, this);
}

NMEA2000_Impl::~NMEA2000_Impl()
{
    // No item may arrive while the parts go.
    IDataItemObserver::Unsubscribe();
    CanReceiveBound::Close();
    N2KAddressLookup::Set(nullptr);
    // Under the lock no ParseMessages or FindAddress runs while the list and handler go; a lookup
    // waiting on the lock then finds a null list.
    tN2kDeviceList* list = nullptr;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(Lock());
        RemoveGroupFunctionHandlers();
        list = m_pN2kDeviceList;
        m_pN2kDeviceList = nullptr;
        delete list;
        m_handler.reset();
        m_receiveQueue.clear();
    }
}

void NMEA2000_Impl::Update(const DataItem& item)
{
    // Only items on the CAN link are taken; any other item returns here.
    if (item.m_linkId != eLinkCan) {
        return;
    }
    CanReceiveBound::Loss loss;
    // The bound is told of this item's frames before the lock is taken, and hands back any loss
    // recorded ahead of them.
    CanReceiveBound::Taken(CanReceiveBound::FramesIn(item), &loss);
    std::lock_guard<PriorityInheritanceMutex> lock(Lock());
    // The loss is dealt with before this item's frames are queued, so the stack finishes what
    // preceded the gap first.
    if (loss.Any()) {
        FramesLost(loss);
    }
    // The frames are taken only when every one in the item is whole, as the
    // board reader publishes a packet only then: a frame that is not would
    // leave the fast packets around it to be completed by frames on both
    // sides of it, so the item is a loss of unknown frames instead.
    CanFrameFields check;
    // The first pass only validates, stopping at the first malformed element.
    for (const auto& element : item.m_elements) {
        if (element != nullptr && check.Add(*element) == CanFrameFields::Step::Malformed) {
            break;
        }
    }
    const bool whole = check.Whole();
    if (!whole) {
        CanReceiveBound::Loss everything;
        everything.everything = true;
        FramesLost(everything);
    }
    CanFrameFields frames;
    for (const auto& element : item.m_elements) {
        // The second pass queues each completed frame; ParseMessages runs after every element,
        // whole or not, so the queue drains as it fills.
        if (whole && element != nullptr && frames.Add(*element) == CanFrameFields::Step::Frame) {
            // Frames the stack does not take make room as lost ones: what
            // came before them is not completed by what follows.
            if (m_receiveQueue.size() >= cMaxQueuedFrames) {
                CanReceiveBound::Loss everything;
                everything.everything = true;
                FramesLost(everything);
            }
            const CanFrame& completed = frames.Completed();
            CanBusMsg frame;
            frame.identifier = completed.identifier;
            frame.length = completed.length;
            // All eight data bytes are copied whatever the length; CANGetFrame hands on only
            // length of them.
            std::memcpy(frame.data, completed.data, sizeof frame.data);
            m_receiveQueue.push_back(frame);
        }
        ParseMessages();
    }
}

void NMEA2000_Impl::FramesLost(const CanReceiveBound::Loss& loss)
{
    // The frames queued before the loss are whole as far as they go: the
    // stack takes them first (all of them, unless it takes none while it opens).
    while (!m_receiveQueue.empty()) {
        const std::size_t queued = m_receiveQueue.size();
        ParseMessages();
        if (m_receiveQueue.size() == queued) {
            m_receiveQueue.clear();
        }
    }
    // An unknown loss abandons every fast packet in progress, from every source.
    if (loss.everything) {
        AbandonFastPackets();
        return;
    }
    // Only the messages that lost a frame: every other device's go on.
    for (uint32_t i = 0; i < loss.kindCount; ++i) {
        // Each recorded kind packs one source and one PGN, split out by CanReceiveBound.
        AbandonFastPackets(CanReceiveBound::SourceOf(loss.kinds[i]), CanReceiveBound::PgnOf(loss.kinds[i]));
    }
}

bool NMEA2000_Impl::CANOpen()
{
    // Frames come in through Update and go out through the multicast sender, so there is nothing
    // to open and the stack is always told it succeeded.
    return true;
}

bool NMEA2000_Impl::CANGetFrame(unsigned long& id, unsigned char& len, unsigned char* buf)
{
    // Called by the stack inside ParseMessages, under the lock; false tells it no frame is
    // waiting, and only length bytes are copied into buf.
    if (m_receiveQueue.empty()) {
        return false;
    }
    const CanBusMsg& frame = m_receiveQueue.front();
    id = frame.identifier;
    len = frame.length;
    std::memcpy(buf, frame.data, frame.length);
    m_receiveQueue.pop_front();
    return true;
}

bool NMEA2000_Impl::CANSendFrame(unsigned long id, unsigned char len, const unsigned char* buf, bool)
{
    // Frames over eight bytes are refused; wait_sent is ignored, and every frame passed on reports
    // success.
    if (len > 8) {
        return false;
    }
    SendFrame(id, len, buf);
    return true;
}

void NMEA2000_Impl::SendFrame(unsigned long id, unsigned char len, const unsigned char* buf)
{
    // A sender that could not be made at boot (interface down) is asked for
    // again, at most once a second.
    if (!m_sender->IsOpen()) {
        // With the last attempt at 1000 ms, a frame at 1500 ms goes to Send without a retry, while
        // one at 2000 ms recreates the sender first.
        const long long now = SteadyMs();
        if (now - m_lastReopenMs >= cReopenIntervalMs) {
            m_lastReopenMs = now;
            m_sender = MulticastSenderFactory::Create(cCanPort);
        }
    }
    OVProtocolBuffer packet;
    // A 'C' link data packet from the pilot to the interface board holding one CAN frame, closed
    // by a checksum.
    OVProtocolCompiler::BuildHeader(packet, 'C', eSenderPilot, static_cast<eSenderInstance>(0), 2,
                                    eMessageData, eBitFieldNone);
    OVProtocolCompiler::SetRecipient(packet, eSenderInterfaceBoard, static_cast<eSenderInstance>(0));
    OVProtocolCompiler::AddCanFrame(packet, static_cast<uint32_t>(id), len, buf);
    OVProtocolCompiler::AddChecksum(packet);
    m_sender->Send(packet);
}

uint8_t NMEA2000_Impl::GetSourceFromUniqueId(unsigned long name)
{
    // An unlisted NAME gives 0, the same as a device at address 0; FindAddress keeps the two
    // apart.
    return FindAddress(name).value_or(0);
}

std::optional<uint8_t> NMEA2000_Impl::FindAddress(uint64_t name)
{
    // Locks because it is called from any thread through N2KAddressLookup; the list is null before
    // construction finishes and after destruction.
    std::lock_guard<PriorityInheritanceMutex> lock(Lock());
    if (m_pN2kDeviceList == nullptr) {
        return std::nullopt;
    }
    const auto* device = m_pN2kDeviceList->LocalFindDeviceByName(name);
    if (device == nullptr) {
        return std::nullopt;
    }
    return device->GetSource();
}

void NMEA2000_Impl::UpdateReceivedPGNs(uint8_t source, unsigned long pgn)
{
    // Network-management PGNs return before the map is touched, so they never create a source key.
    if (IsNetworkManagementPGN(pgn)) {
        return;
    }
    std::lock_guard<PriorityInheritanceMutex> lock(Lock());
    // The source key is made even when its set is full; uint8_t keys bound the map at 256 sources
    // and each set holds at most 256 PGNs, so further new PGNs are dropped and repeats change
    // nothing.
    auto& pgns = m_receivedPGNs[source];
    if (pgns.size() < cMaxSetEntries) {
        pgns.insert(pgn);
    }
}

void NMEA2000_Impl::UpdateReceivedSourceTypes(eN2KSourceType type, uint8_t source)
{
    std::lock_guard<PriorityInheritanceMutex> lock(Lock());
    if (m_pN2kDeviceList == nullptr) {
        return;
    }
    const auto* device = m_pN2kDeviceList->LocalFindDeviceBySource(source);
    // A source not in the device list, or one without a NAME yet, is not recorded, as entries are
    // kept by NAME.
    if (device == nullptr || device->GetName() == 0) {
        return;
    }
    auto& names = m_sourceTypeDevices[type];
    if (names.size() < cMaxSetEntries) {
        names.insert(device->GetName());
    }
}

std::string NMEA2000_Impl::N2KSourceTypeToString(eN2KSourceType type)
{
    // Listed in enum order, so the value indexes its name: eN2KRudder, 16, gives "Rudder";
    // anything outside 0 to 16 gives an empty string.
    static const char* const names[] = {"Any",     "Depth", "Wind",   "Heading", "Position",    "Navigation",
                                        "Speed",   "Environment", "Analogue", "TripLogs", "MOB", "Sensor",
                                        "Tides",   "System Time", "Address Claim", "Load Cell", "Rudder"};
    const int index = static_cast<int>(type);
    if (index < 0 || index >= static_cast<int>(sizeof(names) / sizeof(names[0]))) {
        return "";
    }
    return names[index];
}

void NMEA2000_Impl::PersistN2KDevices()
{
    struct DeviceRecord {
        uint8_t address;
        uint64_t name;
        std::string serial;
        std::string model;
    };
    std::vector<DeviceRecord> devices;
    std::vector<std::pair<eN2KSourceType, std::string>> kinds;
    // Copy under the lock; the settings are read and queued without it.
    {
        std::lock_guard<PriorityInheritanceMutex> lock(Lock());
        if (m_pN2kDeviceList != nullptr) {
            // Each recorded address is resolved through the current device list; one absent from
            // it or without a NAME is skipped.
            for (const auto& entry : m_receivedPGNs) {
                const auto* device = m_pN2kDeviceList->LocalFindDeviceBySource(entry.first);
                if (device == nullptr || device->GetName() == 0) {
                    continue;
                }
                devices.push_back({entry.first, device->GetName(), Trimmed(device->GetModelSerialCode()),
                                   Trimmed(device->GetModelID())});
            }
        }
        for (const auto& entry : m_sourceTypeDevices) {
            // The set is ordered, so NAMEs join in ascending order with ';', for example
            // "100;2500".
            std::string value;
            for (const uint64_t name : entry.second) {
                if (!value.empty()) {
                    value += ";";
                }
                value += std::to_string(name);
            }
            kinds.emplace_back(entry.first, value);
        }
    }
    for (const DeviceRecord& device : devices) {
        // One section per device, named by its NAME, so an address change rewrites the address key
        // instead of making a new section.
        const std::string section = Section::cCanDevices + ":" + std::to_string(device.name);
        // A device at address 0 must be saved too: an absent key is not 0.
        const std::string stored = m_config->GetStringValue(section, Key::cCanAddress);
        if (stored.empty() || m_config->GetIntValue(section, Key::cCanAddress, 0) != device.address) {
            m_config->QueueDatabaseUpdate(section, Key::cCanAddress, std::to_string(device.address), eConfigNone);
        }
        // An empty serial or model never overwrites a stored one, and a stored value differing
        // only in case is kept.
        if (!device.serial.empty() &&
            !string_compare_insensitive(device.serial, m_config->GetStringValue(section, Key::cCanSN))) {
            m_config->QueueDatabaseUpdate(section, Key::cCanSN, device.serial, eConfigNone);
        }
        if (!device.model.empty() &&
            !string_compare_insensitive(device.model, m_config->GetStringValue(section, Key::cCanModel))) {
            m_config->QueueDatabaseUpdate(section, Key::cCanModel, device.model, eConfigNone);
        }
    }
    for (const auto& kind : kinds) {
        const std::string key = N2KSourceTypeToString(kind.first);
        // Written only when the joined list differs from the stored string, under the kind's name
        // as key.
        if (kind.second != m_config->GetStringValue(Section::cCanSource, key)) {
            m_config->QueueDatabaseUpdate(Section::cCanSource, key, kind.second, eConfigNone);
        }
    }
}
