/*
 * Sends the heading and sensor records to the NMEA 0183 sender, through two scheduled tasks that
 * run once a second.
 */
#include "nmea0183/NmeaDistribution.h"

#include "nmea0183/NmeaSender.h"

#include <chrono>

namespace {
constexpr auto cPeriod = std::chrono::milliseconds(1000);
enum TaskTag { cHeadingTag, cSensorTag };
}  // namespace

NmeaDistribution::NmeaDistribution(Autopilot* autopilot, DataStore* dataStore, NmeaSender* sender)
    : Distribution(autopilot, dataStore), m_sender(sender)
{
}

NmeaDistribution::~NmeaDistribution()
{
    // The tasks call this object's members.
    StopThread();
}

bool NmeaDistribution::StartThread()
{
    if (running) {
        return true;
    }
    const bool started = StartDistributionThread();
    // The distinct tags keep the two tasks apart. They are registered even when the start failed,
    // and started is returned.
    ScheduleEvery(cPeriod, [this] { HeadingTask(); }, false, cHeadingTag);
    ScheduleEvery(cPeriod, [this] { SensorTask(); }, false, cSensorTag);
    return started;
}

void NmeaDistribution::SendHeadingData(const HeadingDistributionData& data)
{
    m_sender->SendHeadingData(data);
}

void NmeaDistribution::SendSensorData(const SensorDistributionData& data)
{
    m_sender->SendSensorData(data);
}
