#include "nmea2000/N2kDistribution.h"

#include "nmea2000/N2kSender.h"

#include <chrono>

namespace {
constexpr auto cSensorPeriod = std::chrono::milliseconds(100);
constexpr int cSensorTag = 0;
}  // namespace

N2kDistribution::N2kDistribution(Autopilot* autopilot, DataStore* dataStore, N2kSender* sender)
    : Distribution(autopilot, dataStore), m_sender(sender)
{
}

N2kDistribution::~N2kDistribution()
{
    // The task calls the sender through this object.
    StopThread();
}

bool N2kDistribution::StartThread()
{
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

void N2kDistribution::SendSensorData(const SensorDistributionData& data)
{
    m_sender->SendSensorData(data);
}
