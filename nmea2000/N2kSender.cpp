/*
 * Sends the pilot's rudder angle and, when both roll and pitch are finite, its attitude, each as
 * its own message handed to the stack under the class-wide lock and then passed to the logger. A
 * config notice for this module or for all reloads the configuration.
 */
#include "nmea2000/N2kSender.h"

#include "core/DataItem.h"
#include "core/DegreeRange.h"
#include "core/EventLogger.h"
#include "nmea2000/N2kLogger.h"
#include "nmea2000/NMEA2000_Impl.h"
#include "nmea2000/stack/N2kMessages.h"

#include <cmath>
#include <mutex>

// Shared sequence ID for attitude messages, running 0 to 250: after 250 is used it becomes 251,
// and the next call resets it to 0 before use.
uint8_t N2kSender::sensorSID = 0;

namespace {
constexpr double cDegToRad = M_PI / 180.0;
// The config ID this module answers to, besides eConfigAll.
constexpr uint8_t cConfigN2kSender = 3;
}  // namespace

N2kSender::N2kSender(ConfigManager* config, MessageQueue<DataItem>* messageQueue, N2kLogger* logger,
                     tNMEA2000* stack)
    : IDataItemObserver(messageQueue), m_config(config), m_logger(logger), m_stack(stack)
{
    LoadConfig();
    m_messageQueue->Subscribe(eSenderConfigNotice, this);
}

N2kSender::~N2kSender()
{
    IDataItemObserver::Unsubscribe();
}

void N2kSender::LoadConfig()
{
    EventLogger::LogEvent("Loading configuration for N2K Sender Module");
}

void N2kSender::Update(const DataItem& item)
{
    if (item.m_senderId == eSenderConfigNotice &&
        (item.m_configId == cConfigN2kSender || item.m_configId == eConfigAll)) {
        LoadConfig();
    }
}

void N2kSender::SendSensorData(const SensorDistributionData& data)
{
    // Without a stack nothing is sent and no SID is used.
    if (m_stack == nullptr) {
        return;
    }
    if (sensorSID > 250) {
        sensorSID = 0;
    }
    tN2kMsg message(15, 6);
    double rudder = 0;
    // No angle, no frame: the boat's own rudder sensor may send this PGN and
    // instance too, and a frame saying "not available" would stand beside it.
    if (FiniteDegrees(data.rudderAngle, rudder)) {
        // A wrapped port angle (350 for -10) would not fit the field.
        SetN2kPGN127245(message, DegreesIn180(rudder) * cDegToRad, 0, N2kRudderNoDirectionOrder, N2kDoubleNA);
        // The lock is held only while the stack sends and the logger records, and is released
        // before the attitude message is built.
        std::lock_guard<PriorityInheritanceMutex> lock(NMEA2000_Impl::Lock());
        m_stack->SendMsg(message, 0);
        if (m_logger != nullptr) {
            m_logger->StoreSentence(message);
        }
    }
    double roll = 0;
    double pitch = 0;
    if (FiniteDegrees(data.thirdAngle, roll) && FiniteDegrees(data.fourthAngle, pitch)) {
        // The SID advances only when an attitude message is actually sent; yaw goes out as 0.
        const uint8_t sid = sensorSID++;
        SetN2kPGN127257(message, sid, 0.0, pitch * cDegToRad, roll * cDegToRad);
        std::lock_guard<PriorityInheritanceMutex> lock(NMEA2000_Impl::Lock());
        m_stack->SendMsg(message, 0);
        if (m_logger != nullptr) {
            m_logger->StoreSentence(message);
        }
    }
}
