/*
 * Hands the pilot's sensor data to the NMEA 2000 sender and drops heading data. The rudder angle
 * goes out only while the pilot's own stored angle is valid; otherwise a copy with a default Angle
 * is sent. StartThread schedules SensorTask every 100 ms on the distribution thread.
 */
#include "nmea2000/N2kDistribution.h"

#include "control/CalcEngine.h"
#include "control/ControlIds.h"
#include "control/Rudder.h"
#include "core/DataStore.h"
#include "core/Identifiers.h"
#include "nmea2000/N2kSender.h"

#include <chrono>
#include <cmath>

namespace {
constexpr auto cSensorPeriod = std::chrono::milliseconds(100);
constexpr int cSensorTag = 0;
}  // namespace

N2kDistribution::N2kDistribution(Autopilot* autopilot, DataStore* dataStore, N2kSender* sender,
                                 const Rudder* rudder)
    : Distribution(autopilot, dataStore), m_sender(sender), m_rudder(rudder)
{
}

N2kDistribution::~N2kDistribution()
{
    // The task calls the sender through this object.
    StopThread();
}

bool N2kDistribution::StartThread()
{
    // A running thread returns at once, so SensorTask is never scheduled twice.
    if (running) {
        return true;
    }
    const bool started = StartDistributionThread();
    ScheduleEvery(cSensorPeriod, [this] { SensorTask(); }, false, cSensorTag);
    return started;
}

void N2kDistribution::SendHeadingData(const HeadingDistributionData&)
{
}

bool N2kDistribution::RudderAngleValid()
{
    // The plain read: the damped one falls back to angles 5 s old.
    double degrees = NAN;
    // Short-circuit order: a missing or uncalibrated rudder fails before the data store is read; a
    // stored angle older than cRudderMaxAgeMs or not finite also fails.
    return m_rudder != nullptr && m_rudder->IsConfigurationValid() &&
           m_dataStore->RetrieveFloatData(Control::cFieldRudderAngle, cPilotSenderAddress, degrees,
                                          CalcEngine::cRudderMaxAgeMs) &&
           std::isfinite(degrees);
}

void N2kDistribution::SendSensorData(const SensorDistributionData& data)
{
    if (RudderAngleValid()) {
        m_sender->SendSensorData(data);
        return;
    }
    // Works on a copy, so the caller's data keeps its rudder angle.
    SensorDistributionData withoutRudder = data;
    withoutRudder.rudderAngle = Angle();
    m_sender->SendSensorData(withoutRudder);
}
