#pragma once
#include "core/IDataItemObserver.h"

#include <cstdint>

class ConfigManager;
class DataItem;

// Keeps the hardware version (0x5121) and interface version (0x5123) that the
// main interface board (sender 14) reports, and writes each new value to the
// "hardware" section for whoever reads the database; nothing in the service
// reads them back.
//
// Threads: Update runs on the bus thread, the only thread that touches the
// statics, so they need no lock.
class HardwareVersion : IDataItemObserver {
public:
    // Subscribes to the two fields.
    HardwareVersion(MessageQueue<DataItem>* bus, ConfigManager* config);
    ~HardwareVersion() override;

    void Update(const DataItem& item) override;

    // The values last seen; 0 and 1 until the board reports otherwise.
    static uint32_t hardwareVersion;
    static uint32_t interfaceVersion;

private:
    ConfigManager* m_config;
};
