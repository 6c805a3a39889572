#pragma once
#include "core/Distribution.h"

class N2kSender;

// The NMEA 2000 output thread: every 100 ms the shared sensor task reads the
// pilot's rudder angle and hands it to the sender. No heading goes out.
//
// Threads: the tasks run on "OVPilot/Distribution"; StopThread() first in the
// destructor, since they call this object's sender.
class N2kDistribution : public Distribution {
public:
    N2kDistribution(Autopilot* autopilot, DataStore* dataStore, N2kSender* sender);
    ~N2kDistribution() override;

    bool StartThread() override;
    void SendHeadingData(const HeadingDistributionData& data) override;
    void SendSensorData(const SensorDistributionData& data) override;

private:
    N2kSender* m_sender;
};
