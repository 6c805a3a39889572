/*
 * Keeps at most one task per board in m_updates. Each task is paired with an abort flag that the
 * manager and the task share. StartFirmwareUpdate launches FirmwareUpdate::UpdateBoard through
 * std::async. Abort and Stop only set the flag. Maintenance drops entries whose futures are ready.
 * The destructor takes every entry, sets every flag and waits.
 */
#include "boards/FirmwareUpdateManager.h"

#include "boards/FirmwareUpdate.h"
#include "core/DeviceManager.h"
#include "core/EventLogger.h"
#include "core/FieldLookup.h"
#include "core/OutsideLog.h"

#include <chrono>
#include <string>
#include <system_error>

namespace {
std::string BoardName(unsigned short board)
{
    return FieldLookup::GetStringForSenderId(static_cast<eSenderId>(board >> 8));
}
}  // namespace

FirmwareUpdateManager::FirmwareUpdateManager(ConfigManager* config, DeviceManager* devices,
                                             MessageQueue<DataItem>* bus, Autopilot* autopilot)
    : IPilotStateObserver(autopilot), m_config(config), m_devices(devices), m_bus(bus)
{
}

FirmwareUpdateManager::~FirmwareUpdateManager()
{
    UnregisterPilotStateObserver();
    std::map<unsigned short, Update> updates;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The entries are moved out under the lock, so the waits below happen with m_mutex
        // released.
        updates.swap(m_updates);
    }
    // Every flag first, so the tasks wind down together rather than one
    // after the other.
    for (auto& entry : updates) {
        entry.second.second->store(true);
    }
    for (auto& entry : updates) {
        // A ready future whose result was already taken would not be valid, hence the check.
        if (entry.second.first.valid()) {
            entry.second.first.wait();
        }
    }
}

bool FirmwareUpdateManager::StartFirmwareUpdate(unsigned short board)
{
    // Held from the check to the insert, so two requests cannot both start.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_updates.count(board) != 0) {
        OutsideLog::Error("Firmware Update for %s already exists", BoardName(board).c_str());
        return false;
    }
    if (PilotEngaged()) {
        OutsideLog::Error("Firmware Update for %s refused: pilot engaged", BoardName(board).c_str());
        return false;
    }
    auto abort = std::make_shared<std::atomic<bool>>(false);
    // An unregistered display gives an empty address; the task then logs the failure and ends.
    std::string address = m_devices->GetDeviceAddress(board);
    // m_started is 16 bits wide and wraps to 0 after 65535 starts.
    ++m_started;
    try {
        std::future<void> task = std::async(std::launch::async, &FirmwareUpdate::UpdateBoard, m_config, m_bus,
                                            board, std::move(address), static_cast<int>(m_started), abort);
        m_updates.emplace(board, Update(std::move(task), std::move(abort)));
    } catch (const std::system_error& failure) {
        EventLogger::Error("Firmware Update for %s not started: %s", BoardName(board).c_str(), failure.what());
        return false;
    }
    return true;
}

void FirmwareUpdateManager::AbortFirmwareUpdate(unsigned short board)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_updates.find(board);
    if (found != m_updates.end()) {
        OutsideLog::LogEvent("Firmware Update aborted for %s", BoardName(board).c_str());
        // Only a request: the task stops on its next pass, and the entry stays until Maintenance.
        found->second.second->store(true);
    }
}

bool FirmwareUpdateManager::StopFirmwareUpdate(unsigned short board)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_updates.find(board);
    if (found == m_updates.end()) {
        // Unlike AbortFirmwareUpdate, a missing update is reported as an error and returns false.
        OutsideLog::Error("Received Firmware Update abort for %s, but no update in progress", BoardName(board).c_str());
        return false;
    }
    EventLogger::Error("Firmware Update of %s aborted", BoardName(board).c_str());
    found->second.second->store(true);
    return true;
}

void FirmwareUpdateManager::Maintenance()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto entry = m_updates.begin(); entry != m_updates.end();) {
        // wait_for with zero polls without blocking. Erasing a ready future does not block.
        const bool finished = entry->second.first.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        entry = finished ? m_updates.erase(entry) : std::next(entry);
    }
}
