/*
 * Records when each unit on the internal network last sent its receive statistic, and on
 * PersistBoards turns those times into queued configuration updates. Update stores one timestamp
 * per packed sender address under m_mutex. PersistBoards copies that map, then for each unit picks
 * a writer by the sender id in the high byte and collects the NMEA port names the unit presents.
 * Only units seen within about 5 s are written as boards, displays or load cells, but every unit
 * ever seen still contributes ports. Port names and the channel list are queued only when they
 * differ from the stored value, ignoring case.
 */
#include "boards/BoardManagerImplementation.h"

#include "core/Clock.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/DeviceManager.h"
#include "core/EventLogger.h"
#include "core/FieldLookup.h"
#include "core/OutsideLog.h"
#include "core/StringUtility.h"

#include <chrono>
#include <vector>

namespace {
constexpr eFieldId cFieldMessagesReceived = static_cast<eFieldId>(0x5100);
// Seen within the last 5 s.
constexpr int64_t cFreshNs = 4999999999LL;
constexpr int64_t cNsPerMs = 1000000;
constexpr unsigned cNetworkPort = 0;
constexpr unsigned cSpeedBoardPortBase = 4;
constexpr unsigned cSpeedDepthBoardPortBase = 8;

// "Drive Unit:0": the sender's display name and the instance.
std::string UnitName(unsigned short unit)
{
    // The high byte is the sender id and the low byte the instance: 0x1801 gives sender 0x18's
    // name followed by ":1".
    return FieldLookup::GetStringForSenderId(static_cast<eSenderId>(unit >> 8)) + ":" +
           std::to_string(unit & 0xFFu);
}
}  // namespace

BoardManagerImplementation::BoardManagerImplementation(ConfigManager* config, DeviceManager* devices,
                                                       MessageQueue<DataItem>* bus)
    : IDataItemObserver(bus), m_config(config), m_devices(devices)
{
    m_messageQueue->Subscribe(cFieldMessagesReceived, this);
}

BoardManagerImplementation::~BoardManagerImplementation()
{
    Unsubscribe();
}

void BoardManagerImplementation::Update(const DataItem& item)
{
    // Stored as a raw count from the timestamp's clock epoch; PersistBoards measures its age
    // against Clock::SteadyNs, so the two must share a clock.
    const int64_t seenNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(item.m_timestamp.time_since_epoch()).count();
    std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
    // A later statistic from the same sender overwrites the earlier time.
    m_lastSeen[item.SenderAddress()] = seenNs;
}

void BoardManagerImplementation::PersistBoards()
{
    std::map<unsigned short, int64_t> lastSeen;
    {
        std::lock_guard<PriorityInheritanceMutex> lock(m_mutex);
        lastSeen = m_lastSeen;
    }
    const int64_t nowSteadyNs = Clock::SteadyNs();
    const int64_t nowSystemNs = Clock::SystemNs();

    // Port 0 is always present, so WritePorts never builds an empty channel list.
    PortNames ports{{cNetworkPort, "TCP/UDP"}};
    for (const auto& unit : lastSeen) {
        // An age of up to 4,999,999,999 ns counts as fresh: a unit seen at 0 and checked at
        // 4,999,999,999 is written, but one ns later it is not.
        if (nowSteadyNs - unit.second <= cFreshNs) {
            switch (unit.first >> 8) {
            case 1:   // speed board
            case 2:   // speed depth board
            case 5:   // wind board
            case 10:  // analogue board
            case 24:  // drive unit
            case 30:  // pilot interface board
                WriteBoard(unit.first, unit.second, nowSteadyNs, nowSystemNs);
                break;
            case 6:   // displays
            case 7:
            case 8:
            case 22:
            case 32:
                WriteDisplay(unit.first, nowSystemNs / cNsPerMs);
                break;
            case 17:  // load-cell board
                WriteLoadCell(unit.first);
                break;
            default:
                break;
            }
        }
        AddPorts(unit.first, ports);
    }
    WritePorts(ports);
}

void BoardManagerImplementation::WriteBoard(unsigned short unit, int64_t seenSteadyNs, int64_t nowSteadyNs,
                                            int64_t nowSystemNs)
{
    // The steady clock says how long ago; the wall clock says when that was.
    const int64_t seenSystemMs = (nowSystemNs - (nowSteadyNs - seenSteadyNs)) / cNsPerMs;
    // With nowSteady 10,000,000,000, seen 8,000,000,000 and nowSystem 50,000,000,000, the unit was
    // seen 2 s ago, so 48,000 ms is stored under its UnitName.
    m_config->QueueDatabaseUpdate(Section::cBoards, UnitName(unit), std::to_string(seenSystemMs), eConfigNone);
}

void BoardManagerImplementation::WriteDisplay(unsigned short unit, int64_t nowSystemMs)
{
    const std::string serial = m_devices->GetDisplaySerial(unit);
    const std::string address = m_devices->GetDisplayAddress(unit);
    // A display the registry cannot give both a serial and an address for is left unwritten.
    if (serial.empty() || address.empty()) {
        return;
    }
    m_config->QueueDatabaseUpdate(Section::cDisplay, serial, address + "," + std::to_string(nowSystemMs),
                                  eConfigNone);
}

void BoardManagerImplementation::WriteLoadCell(unsigned short unit)
{
    const std::string key = UnitName(unit);
    std::string serial = m_devices->GetDisplaySerial(unit);
    const std::vector<std::string> fields = m_config->GetStringList(Section::cLoadcell, key, ',');
    // The registry rarely knows a load cell's serial; a stored one then stands.
    if (serial.empty() && !fields.empty()) {
        serial = fields[0];
    }
    // A record of five or more fields is rewritten only when the serial changed, keeping its other
    // four fields; a shorter or missing record is replaced by a default one carrying the serial.
    if (fields.size() >= 5) {
        if (fields[0] != serial) {
            m_config->QueueDatabaseUpdate(Section::cLoadcell, key,
                                          serial + "," + fields[1] + "," + fields[2] + "," + fields[3] + "," +
                                              fields[4],
                                          eConfigNone);
        }
        return;
    }
    m_config->QueueDatabaseUpdate(Section::cLoadcell, key, serial + ",Friendly Name,,,", eConfigNone);
}

void BoardManagerImplementation::AddPorts(unsigned short unit, PortNames& ports)
{
    const unsigned instance = unit & 0xFFu;
    const char* board = nullptr;
    unsigned port = 0;
    switch (unit >> 8) {
    case 1:
        board = "Speed Board";
        // Speed board instance 2 lands on port 6; speed depth board instance 0 lands on port 8.
        port = instance + cSpeedBoardPortBase;
        break;
    case 2:
        board = "Speed Depth Board";
        port = instance + cSpeedDepthBoardPortBase;
        break;
    case 30:
        // The pilot interface board claims ports 1 to 3 without a collision check, overwriting any
        // name already there.
        for (unsigned serialPort = 1; serialPort <= 3; ++serialPort) {
            ports[serialPort] = "NMEA Port " + std::to_string(serialPort);
        }
        return;
    default:
        return;
    }
    // Speed board instance 4 and speed depth board instance 0 both map to port 8. The map is
    // walked by ascending unit, so the speed depth board's name wins after the logged collision.
    if (ports.count(port) != 0) {
        OutsideLog::LogEvent("NMEA Port collision on %s %u", board, instance);
    }
    ports[port] = std::string(board) + ":" + std::to_string(instance);
}

void BoardManagerImplementation::WritePorts(const PortNames& ports)
{
    std::string channels;
    for (const auto& port : ports) {
        const std::string section = Section::cNMEA + std::to_string(port.first);
        if (!string_compare_insensitive(m_config->GetStringValue(section, Key::cName), port.second)) {
            m_config->QueueDatabaseUpdate(section, Key::cName, port.second, eConfigNone);
        }
        channels += std::to_string(port.first) + ";";
    }
    // Drops the trailing ';': ports 0, 1 and 6 give "0;1;6", in ascending port order.
    channels.pop_back();
    if (!string_compare_insensitive(m_config->GetStringValue(Section::cNMEA, Key::cChannels), channels)) {
        m_config->QueueDatabaseUpdate(Section::cNMEA, Key::cChannels, channels, eConfigNone);
    }
}
