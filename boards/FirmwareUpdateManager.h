#pragma once
#include "core/DataItem.h"
#include "core/IPilotStateObserver.h"
#include "core/MessageQueue.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

class ConfigManager;
class DeviceManager;

// Starts and aborts board firmware updates, each on a task of its own
// (FirmwareUpdate::UpdateBoard), at most one per board. A finished update
// keeps its entry until the next Maintenance, so the same board can be
// updated again only after that. No update starts while the pilot is
// engaged: the board restarts at its end, the drive unit included.
//
// Threads: StartFirmwareUpdate and AbortFirmwareUpdate on the web thread,
// Maintenance on the maintenance thread. m_mutex guards m_updates and
// m_started; it is held while the registry is asked for the board's address
// (the registry never calls back). The destructor sets every abort flag
// first, then waits for the tasks, each of which ends within one pass (about
// 250 ms).
class FirmwareUpdateManager : private IPilotStateObserver {
public:
    FirmwareUpdateManager(ConfigManager* config, DeviceManager* devices, MessageQueue<DataItem>* bus,
                          Autopilot* autopilot);
    ~FirmwareUpdateManager() override;
    FirmwareUpdateManager(const FirmwareUpdateManager&) = delete;
    FirmwareUpdateManager& operator=(const FirmwareUpdateManager&) = delete;

    // Board as packed sender (sender << 8 | instance). False when the board
    // already has an entry, running or finished, or while the pilot is engaged.
    bool StartFirmwareUpdate(unsigned short board);
    void AbortFirmwareUpdate(unsigned short board);
    bool StopFirmwareUpdate(unsigned short board);
    // Forgets the updates that have finished; running ones are left alone.
    void Maintenance();

private:
    using Update = std::pair<std::future<void>, std::shared_ptr<std::atomic<bool>>>;

    ConfigManager* m_config;
    DeviceManager* m_devices;
    MessageQueue<DataItem>* m_bus;

    std::mutex m_mutex;
    uint16_t m_started = 0;
    std::map<unsigned short, Update> m_updates;
};
