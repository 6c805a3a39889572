/*
 * Drives the pilot's periodic board output by registering five tagged tasks on the inherited
 * scheduler and sending through the shared OVProtocolSender. Each task reads its inputs from the
 * data store or the tiller manager under the pilot's sender address, builds a record and hands it
 * to the sender. The heading and sensor overrides pass their argument on to the sender unchanged.
 * The destructor stops the scheduler first because every registered lambda captures this.
 */
#include "boards/NetworkDistribution.h"

#include "boards/OVProtocolSender.h"
#include "control/TillerManager.h"
#include "core/DataStore.h"
#include "core/Identifiers.h"

#include <chrono>

namespace {
constexpr eFieldId cFieldRudderDrive = static_cast<eFieldId>(0x1A11);
constexpr eFieldId cNetworkDistributionFieldMessagesReceived = static_cast<eFieldId>(0x5100);
constexpr eFieldId cFieldMessagesSent = static_cast<eFieldId>(0x5101);
constexpr eFieldId cNetworkDistributionFieldUptime = static_cast<eFieldId>(0x5120);
constexpr int cStatusMaxAgeMs = 5000;

constexpr auto cDrivePeriod = std::chrono::milliseconds(10);
constexpr auto cHeadingPeriod = std::chrono::milliseconds(100);
constexpr auto cSensorPeriod = std::chrono::milliseconds(10);
constexpr auto cStatusPeriod = std::chrono::seconds(1);
constexpr auto cTillerPeriod = std::chrono::seconds(1);

enum TaskTag { cDriveUnitTag, cHeadingTag, cSensorTag, cStatusTag, cTillerTag };
}  // namespace

NetworkDistribution::NetworkDistribution(Autopilot* autopilot, OVProtocolSender* sender, DataStore* dataStore,
                                         TillerManager* tillerManager)
    : Distribution(autopilot, dataStore), m_sender(sender), m_tillerManager(tillerManager)
{
}

NetworkDistribution::~NetworkDistribution()
{
    // The tasks call this object's members.
    StopThread();
}

bool NetworkDistribution::StartThread()
{
    if (running) {
        return true;
    }
    const bool started = StartDistributionThread();
    ScheduleEvery(cDrivePeriod, [this] { DriveUnitTask(); }, false, cDriveUnitTag);
    ScheduleEvery(cHeadingPeriod, [this] { HeadingTask(); }, false, cHeadingTag);
    ScheduleEvery(cSensorPeriod, [this] { SensorTask(); }, false, cSensorTag);
    ScheduleEvery(cStatusPeriod, [this] { StatusTask(); }, false, cStatusTag);
    ScheduleEvery(cTillerPeriod, [this] { TillerTask(); }, false, cTillerTag);
    return started;
}

void NetworkDistribution::SendHeadingData(const HeadingDistributionData& data)
{
    m_sender->SendHeading(data);
}

// 10 ms path.
void NetworkDistribution::SendSensorData(const SensorDistributionData& data)
{
    m_sender->SendSensorData(data);
}

// 10 ms path: one data-store read and two packets built on the stack.
void NetworkDistribution::DriveUnitTask()
{
    int drive = 0;  // stays 0 when the value is missing or too old
    // A value written 150 ms ago is past the 100 ms limit, so it counts as too old and the drive
    // unit gets 0 next to its watchdog packet.
    m_dataStore->RetrieveIntData(cFieldRudderDrive, cPilotSenderAddress, drive, cDriveMaxAgeMs);
    m_sender->SendDrive(drive, PilotEngaged());
    m_sender->SendWatchdog();
}

void NetworkDistribution::SendDriveAtRest()
{
    m_sender->SendDrive(0, false);
}

void NetworkDistribution::StatusTask() const
{
    StatusDistributionData status;
    // Each counter is read with the 5 s limit cStatusMaxAgeMs, which leaves a margin of five
    // periods of the 1 s status task.
    m_dataStore->RetrieveIntData(cNetworkDistributionFieldUptime, cPilotSenderAddress, status.uptime, cStatusMaxAgeMs);
    m_dataStore->RetrieveIntData(cFieldMessagesSent, cPilotSenderAddress, status.packetsSent, cStatusMaxAgeMs);
    m_dataStore->RetrieveIntData(cNetworkDistributionFieldMessagesReceived, cPilotSenderAddress, status.packetsReceived,
                                 cStatusMaxAgeMs);
    m_sender->SendStatus(status);
}

void NetworkDistribution::TillerTask()
{
    const uint16_t indicator =
        m_tillerManager ? m_tillerManager->GetActiveTillerIndicator() : TillerManager::cPilotIndicator;
    // The indicator holds the station in its high byte and the instance in its low byte: 0x1203
    // gives station 0x12 and instance 3.
    const auto station = static_cast<eSenderId>(indicator >> 8);
    // Only an engaged pilot whose active station is a pilot head names that head's instance. Every
    // other case reports inactive with eInstanceAny.
    if (PilotEngaged() && station == eSenderPilotHead) {
        m_sender->SendTillerActive(static_cast<eSenderInstance>(indicator & 0xFF), true);
    } else {
        m_sender->SendTillerActive(eInstanceAny, false);
    }
}
