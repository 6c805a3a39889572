#pragma once
#include "sensors/SpeedSource.h"

// A boat speed typed into the settings ("fixedboatspeed", knots, default 0).
class FixedSpeedSource : public SpeedSource {
public:
    FixedSpeedSource(ConfigManager* config, DataStore* dataStore, int input);

    // The configured speed; false (NaN) when the setting is not a finite number.
    bool GetBoatSpeed(double& knots) override;

private:
    double m_speed;
};
