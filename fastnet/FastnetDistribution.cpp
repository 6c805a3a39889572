/*
 * Feeds the Fastnet sender from the shared Distribution scheduler. Four periodic tasks each build
 * a record from pilot state or the data store and hand it to the sender. Heading and sensor
 * records arrive from the base class through the two overridden Send methods and pass straight to
 * the sender.
 */
#include "fastnet/FastnetDistribution.h"

#include "control/TackGybe.h"
#include "core/DataStore.h"
#include "fastnet/FastnetSender.h"

#include <chrono>

namespace {
constexpr auto cPeriod = std::chrono::milliseconds(250);
constexpr auto cMinimumGap = std::chrono::milliseconds(20);
constexpr eFieldId cFieldSetApparentWind = static_cast<eFieldId>(0x1A60);
// A wind set-point older than five seconds is not sent.
constexpr int cMaxAgeMs = 5000;
enum TaskTag { cHeadingTag, cWindTag, cSensorTag, cSystemTag };
}  // namespace

FastnetDistribution::FastnetDistribution(Autopilot* autopilot, DataStore* dataStore, FastnetSender* sender)
    : Distribution(autopilot, dataStore, cMinimumGap), m_sender(sender)
{
}

FastnetDistribution::~FastnetDistribution()
{
    // The tasks call this object's members.
    StopThread();
}

bool FastnetDistribution::StartThread()
{
    // A second call registers no second set of tasks.
    if (running) {
        return true;
    }
    const bool started = StartDistributionThread();
    // The tasks are registered whether or not the thread started, so they run once it does.
    ScheduleEvery(cPeriod, [this] { HeadingTask(); }, false, cHeadingTag);
    ScheduleEvery(cPeriod, [this] { WindTask(); }, false, cWindTag);
    ScheduleEvery(cPeriod, [this] { SensorTask(); }, false, cSensorTag);
    ScheduleEvery(cPeriod, [this] { SystemDataTask(); }, false, cSystemTag);
    return started;
}

void FastnetDistribution::SendHeadingData(const HeadingDistributionData& data)
{
    m_sender->SendHeading(data);
}

void FastnetDistribution::SendSensorData(const SensorDistributionData& data)
{
    m_sender->SendSensorData(data);
}

void FastnetDistribution::WindTask()
{
    WindDistributionData data;
    // When disengaged, or when no fresh set-point is stored, the record goes out with windAngle
    // left at its default.
    if (PilotEngaged()) {
        Angle windAngle;
        if (m_dataStore->RetrieveAngleData(cFieldSetApparentWind, cPilotSenderAddress, windAngle, cMaxAgeMs)) {
            data.windAngle = windAngle;
        }
    }
    m_sender->SendWindData(data);
}

void FastnetDistribution::SystemDataTask()
{
    PilotStatusData data;
    data.engaged = PilotEngaged();
    data.mode = PilotMode();
    // The tack or gybe state is read from the data store on every run, engaged or not.
    data.tackGybe = TackGybe::GetTackGybeState(m_dataStore);
    m_sender->SendPilotData(data);
}
