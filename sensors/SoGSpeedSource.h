#pragma once
#include "sensors/SpeedSource.h"

// The speed over ground in place of a log: "GNSS SOG (kts)" (0x0103) that the
// pilot publishes, no older than 5000 ms.
class SoGSpeedSource : public SpeedSource {
public:
    SoGSpeedSource(ConfigManager* config, DataStore* dataStore, int input);

    bool GetBoatSpeed(double& knots) override;
};
