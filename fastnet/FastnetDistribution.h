#pragma once
#include "core/Distribution.h"

class Autopilot;
class DataStore;
class FastnetSender;

// The Fastnet output thread: every 250 ms the heading, wind, sensor and
// pilot-status records go to the Fastnet sender, each task at least 20 ms
// after the end of the one before, so the frames reach the displays spread
// out rather than in one burst.
//
// Threads: the tasks run one after another on the scheduler thread
// "OVPilot/Distribution"; the data store and pilot state are read through
// their own locks and the sender serialises its sends.
class FastnetDistribution : public Distribution {
public:
    // None owned; all must outlive this object.
    FastnetDistribution(Autopilot* autopilot, DataStore* dataStore, FastnetSender* sender);
    ~FastnetDistribution() override;

    // Starts the scheduler and registers the four tasks; true at once when
    // already running. When the thread cannot start, logs it and registers
    // the tasks all the same.
    bool StartThread() override;

    void SendHeadingData(const HeadingDistributionData& data) override;
    void SendSensorData(const SensorDistributionData& data) override;

    // The wind set-point, only while engaged.
    void WindTask();
    // Engaged flag, mode and tack or gybe state.
    void SystemDataTask();

private:
    FastnetSender* m_sender;
};
