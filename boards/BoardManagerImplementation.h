#pragma once
#include "core/BoardManager.h"
#include "core/IDataItemObserver.h"
#include "core/PriorityInheritanceMutex.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class ConfigManager;
class DataItem;
class DeviceManager;

// Notes when each unit on the internal network last reported its receive
// statistic (0x5100) and, when asked, writes what it knows to the
// configuration: the boards seen in the last 5 s ("boards"), the displays
// with serial and address ("display", read back by the device registry), the
// load-cell boards ("loadcell") and the NMEA 0183 ports the boards present
// ("nmea" and "nmea<port>"). Units are never forgotten: a silent one is no
// longer written but keeps its ports.
//
// Threads: Update on the bus thread, PersistBoards on the maintenance thread.
// m_mutex guards m_lastSeen only; PersistBoards works on a copy, so the bus
// thread never waits for configuration reads, queued writes or the device
// registry.
class BoardManagerImplementation : public BoardManager, IDataItemObserver {
public:
    // Subscribes to 0x5100 at once.
    BoardManagerImplementation(ConfigManager* config, DeviceManager* devices, MessageQueue<DataItem>* bus);
    ~BoardManagerImplementation() override;

    void Update(const DataItem& item) override;
    void PersistBoards() override;

private:
    using PortNames = std::map<unsigned, std::string>;

    void WriteBoard(unsigned short unit, int64_t seenSteadyNs, int64_t nowSteadyNs, int64_t nowSystemNs);
    void WriteDisplay(unsigned short unit, int64_t nowSystemMs);
    void WriteLoadCell(unsigned short unit);
    static void AddPorts(unsigned short unit, PortNames& ports);
    void WritePorts(const PortNames& ports);

    ConfigManager* m_config;
    DeviceManager* m_devices;
    PriorityInheritanceMutex m_mutex;
    // Packed sender -> steady-clock ns of its latest statistic.
    std::map<unsigned short, int64_t> m_lastSeen;
};
