#pragma once
#include "sensors/WindSource.h"

// A wind instrument on Fastnet. Its true wind angle comes from the true wind
// direction it sends and the pilot's heading.
class FastnetWindSource : public WindSource {
public:
    FastnetWindSource(ConfigManager* config, DataStore* dataStore, ErrorHandler* errorHandler,
                      MessageQueue<DataItem>* bus, int input, eSenderInstance instance);

    // Direction (no older than 1500 ms) minus the pilot's heading (no older
    // than 5000 ms), in 0..360; no alarm.
    bool GetTrueWindAngle(Angle& angle) override;
};
