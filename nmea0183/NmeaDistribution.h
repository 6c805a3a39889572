#pragma once
#include "core/Distribution.h"

class Autopilot;
class DataStore;
class NmeaSender;

// The NMEA 0183 output thread: every second the heading record and then the
// sensor record go to the NMEA 0183 sender.
//
// Threads: the tasks run on the scheduler thread "OVPilot/Distribution",
// which alone calls the sender's Send* operations.
class NmeaDistribution : public Distribution {
public:
    // None owned; all must outlive this object.
    NmeaDistribution(Autopilot* autopilot, DataStore* dataStore, NmeaSender* sender);
    ~NmeaDistribution() override;

    // Starts the scheduler and registers the heading and sensor tasks; true at
    // once when already running. When the thread cannot start, logs it and
    // registers the tasks all the same.
    bool StartThread() override;

    void SendHeadingData(const HeadingDistributionData& data) override;
    void SendSensorData(const SensorDistributionData& data) override;

private:
    NmeaSender* m_sender;
};
