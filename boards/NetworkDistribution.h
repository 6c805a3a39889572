#pragma once
#include "core/Distribution.h"

class Autopilot;
class DataStore;
class OVProtocolSender;
class TillerManager;

// The pilot's periodic output to its boards: every 10 ms the drive value and
// engaged flag to the drive unit, each followed by a watchdog packet, and the
// rudder data; every 100 ms the heading; every second the status and the
// tiller-active indicator for the pilot head display.
//
// The drive value is read with an age limit of cDriveMaxAgeMs. The control
// step publishes it, ageing, on every 10 ms pass; if that stops (the
// calculation thread stalls or ends) the last value, perhaps full drive, must
// not go on reaching the drive unit beside a watchdog that says the pilot is
// alive. An older or missing value is sent as 0.
//
// Threads: the tasks run one at a time on the scheduler thread
// "OVPilot/Distribution", which alone uses the sender. The data store, pilot
// state and tiller manager are read through their own locks. The task
// operations are public so that tests may run them on their own thread
// instead, with the scheduler not started.
class NetworkDistribution : public Distribution {
public:
    // None owned; all must outlive this object. Without a tiller manager the
    // pilot itself counts as in control.
    NetworkDistribution(Autopilot* autopilot, OVProtocolSender* sender, DataStore* dataStore,
                        TillerManager* tillerManager);
    ~NetworkDistribution() override;

    // Starts the scheduler and registers the five tasks; true at once when
    // already running. When the thread cannot start, logs it and registers
    // the tasks all the same (they then never run).
    bool StartThread() override;

    void SendHeadingData(const HeadingDistributionData& data) override;
    void SendSensorData(const SensorDistributionData& data) override;

    void DriveUnitTask();
    // The last word to the drive unit at an orderly stop: drive 0, not
    // engaged. Only once the scheduler thread has stopped (it alone uses the
    // sender otherwise).
    void SendDriveAtRest();
    void StatusTask() const;
    void TillerTask();

    // Ten control periods.
    static constexpr int cDriveMaxAgeMs = 100;

private:
    OVProtocolSender* m_sender;
    TillerManager* m_tillerManager;
};
