#pragma once
#include "core/Distribution.h"
#include "core/IDataItemObserver.h"

#include <cstdint>

class ConfigManager;
class N2kLogger;
class tNMEA2000;

// Builds the pilot's own messages (rudder, and attitude when a record carries
// it) and sends them through the stack.
//
// Threads: SendSensorData on the NMEA 2000 output thread, under the binding's
// class-wide lock while it is inside the stack; Update on the bus thread.
class N2kSender : private IDataItemObserver {
public:
    N2kSender(ConfigManager* config, MessageQueue<DataItem>* messageQueue, N2kLogger* logger, tNMEA2000* stack);
    ~N2kSender() override;

    void Update(const DataItem& item) override;
    void SendSensorData(const SensorDistributionData& data);

private:
    void LoadConfig();

    ConfigManager* m_config;
    N2kLogger* m_logger;
    tNMEA2000* m_stack;
    static uint8_t sensorSID;  // output thread only
};
