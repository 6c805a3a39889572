#pragma once
#include "core/DataItem.h"
#include "core/MessageQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ConfigManager;
struct FirmwareUpdateInfo;

// One board's firmware update from start to end, run as its own task: wakes
// the board's boot loader, sends the update file over UDP to port 16388 of the
// board in 24-byte pieces, has the board restart, and publishes progress and
// status from the board's own sender address.
//
// Threads: UpdateBoard runs on the task's thread and owns everything it
// makes; the abort flag is set by other threads and read once per pass (a
// pass lasts at most about 250 ms). Nothing leaves UpdateBoard as an
// exception: a failure inside ends the update as a failed one.
class FirmwareUpdate {
public:
    static constexpr uint16_t cBootLoaderPort = 16388;

    static void UpdateBoard(ConfigManager* config, MessageQueue<DataItem>* bus, unsigned short board,
                            std::string address, int number, std::shared_ptr<std::atomic<bool>> abort);

    // Opens the board's update file under HOME/autopilot/uploads, named by the
    // board's setting; false, with an Error line, when it cannot be used.
    static bool OpenFirmwareUpdateFile(FirmwareUpdateInfo& info, ConfigManager* config);
};
