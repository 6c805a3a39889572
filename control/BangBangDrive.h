#pragma once
#include "control/Drive.h"

class DataStore;

// The law of on/off drives: full drive towards the demand while the rudder is
// more than the deadband away from it, else nothing. Threads and locks as
// Drive.
class BangBangDrive final : public Drive {
public:
    BangBangDrive(Autopilot* autopilot, ConfigManager* config, DataStore* dataStore, ErrorHandler* errors,
                  MessageQueue<DataItem>* bus, Rudder* rudder);
    ~BangBangDrive() override;

    eDriveType GetDriveType() const override { return eDriveTypeBangBang; }
    // 10 ms path.
    double CalculateDirectDrive(double actualRudder, double demandRudder) override;
    double PreviewDirectDrive(double actualRudder, double demandRudder) const override;
};
