/*
 * Builds the heading and sensor records from the pilot's own values in the data store and hands
 * each one to the subclass's sender. Demand values are read only while the pilot is engaged.
 * Observer registration is tied to starting and stopping the scheduler thread.
 */
#include "core/Distribution.h"

#include "core/DataStore.h"
#include "core/Identifiers.h"

namespace {
constexpr eFieldId cFieldTrueHeading = static_cast<eFieldId>(0x1500);
constexpr eFieldId cFieldRateOfTurn = static_cast<eFieldId>(0x0520);
constexpr eFieldId cFieldYawRate = static_cast<eFieldId>(0x0768);
constexpr eFieldId cFieldDemandHeading = static_cast<eFieldId>(0x1A16);
constexpr eFieldId cFieldRudderAngle = static_cast<eFieldId>(0x0711);
constexpr eFieldId cFieldRudderDemand = static_cast<eFieldId>(0x1A10);
// Age limit for the undamped reads: a rate, yaw rate or demand older than 5000 ms counts as
// absent, while the damped heading and rudder reads take no limit here.
constexpr int cMaxAgeMs = 5000;
}  // namespace

Distribution::Distribution(Autopilot* autopilot, DataStore* dataStore, std::chrono::nanoseconds minimumGap)
    : ITaskScheduler("OVPilot/Distribution", minimumGap),
      IPilotStateObserver(autopilot, DeferRegistration{}),
      m_dataStore(dataStore)
{
}

Distribution::~Distribution()
{
    // Normally done already by the subclass's destructor.
    StopThread();
}

bool Distribution::StartDistributionThread()
{
    RegisterPilotStateObserver();
    return StartSchedulerThread("Unable to start Distribution thread");
}

void Distribution::StopThread()
{
    UnregisterPilotStateObserver();
    ITaskScheduler::StopThread();
}

void Distribution::HeadingTask()
{
    HeadingDistributionData data;
    m_dataStore->RetrieveAngleDataDamped(cFieldTrueHeading, cPilotSenderAddress, data.heading);
    double rate = NAN;
    double yawRate = NAN;
    // Rate of turn wins when it is fresh; yaw rate is tried only when it is not, and with neither
    // the record's rate stays NaN.
    if (m_dataStore->RetrieveFloatData(cFieldRateOfTurn, cPilotSenderAddress, rate, cMaxAgeMs)) {
        data.rateOfTurn = rate;
    } else if (m_dataStore->RetrieveFloatData(cFieldYawRate, cPilotSenderAddress, yawRate, cMaxAgeMs)) {
        data.rateOfTurn = yawRate;
    }
    // While disengaged the demand heading stays NaN, even if a fresh one is stored.
    if (PilotEngaged()) {
        Angle demand;
        if (m_dataStore->RetrieveAngleData(cFieldDemandHeading, cPilotSenderAddress, demand, cMaxAgeMs)) {
            data.demandHeading = demand;
        }
    }
    SendHeadingData(data);
}

// On the 10 ms path of the board network: reads memory only.
void Distribution::SensorTask()
{
    SensorDistributionData data;
    m_dataStore->RetrieveAngleDataDamped(cFieldRudderAngle, cPilotSenderAddress, data.rudderAngle);
    // The same engaged-only rule holds for the rudder demand; thirdAngle and fourthAngle are never
    // filled by this task.
    if (PilotEngaged()) {
        Angle demand;
        if (m_dataStore->RetrieveAngleData(cFieldRudderDemand, cPilotSenderAddress, demand, cMaxAgeMs)) {
            data.rudderDemand = demand;
        }
    }
    SendSensorData(data);
}
