#pragma once
#include "core/Distribution.h"

class N2kSender;
class Rudder;

// The NMEA 2000 output thread: every 100 ms the shared sensor task reads the
// pilot's rudder angle and hands it to the sender. No heading goes out.
// Other nodes trust the rudder frame, so it goes only while the pilot itself
// has a valid angle: a calibrated rudder and an angle fresh enough for the
// control step (alarm 2's rule); otherwise nothing is sent.
//
// The angle read is the one the calculation engine's rudder task republishes
// every 10 ms while the drive unit's feedback is at most 500 ms old (the slow
// rudder limit); it is taken at most 100 ms old. The frame therefore stops,
// as alarm 2 rises, once the feedback is 600 ms old.
//
// Threads: the tasks run on "OVPilot/Distribution"; StopThread() first in the
// destructor, since they call this object's sender.
class N2kDistribution : public Distribution {
public:
    // The rudder is read for its calibration only.
    N2kDistribution(Autopilot* autopilot, DataStore* dataStore, N2kSender* sender, const Rudder* rudder);
    ~N2kDistribution() override;

    bool StartThread() override;
    void SendHeadingData(const HeadingDistributionData& data) override;
    void SendSensorData(const SensorDistributionData& data) override;

private:
    bool RudderAngleValid();

    N2kSender* m_sender;
    const Rudder* m_rudder;
};
