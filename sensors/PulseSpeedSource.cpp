/*
 * Paddle-wheel log on a board's pulse input: reports from either subscribed board that carry this
 * instance feed the pulse ring. Each speed read estimates the rate over the configured window,
 * publishes the speed and pulse frequency, and returns the speed. The settings are read in the
 * initializer list before the constructor body subscribes, and the destructor unsubscribes first,
 * so Update never runs on a half-built or destroyed source.
 */
#include "sensors/PulseSpeedSource.h"

#include "core/DataItem.h"
#include "sensors/SpeedConstants.h"

#include <cmath>
#include <utility>

namespace {
constexpr eSenderId cPulseSpeedSourceSpeedBoard = static_cast<eSenderId>(1);
constexpr eSenderId cPulseSpeedSourceSpeedDepthBoard = static_cast<eSenderId>(2);
constexpr eFieldId cPulseTime = static_cast<eFieldId>(0x0200);
constexpr eFieldId cPulseCount = static_cast<eFieldId>(0x0201);
constexpr eFieldId cPulseFrequency = static_cast<eFieldId>(0x0204);
}  // namespace

PulseSpeedSource::PulseSpeedSource(ConfigManager* config, DataStore* dataStore, MessageQueue<DataItem>* bus,
                                   int input, eSenderId sender, eSenderInstance instance)
    : SpeedSource(config, dataStore, input, sender, instance),
      IDataItemObserver(bus),
      m_pulseSettings(PulseSettings::Read(config, m_section))
{
    m_messageQueue->Subscribe(cPulseSpeedSourceSpeedBoard, this);
    m_messageQueue->Subscribe(cPulseSpeedSourceSpeedDepthBoard, this);
}

PulseSpeedSource::~PulseSpeedSource()
{
    Unsubscribe();
}

void PulseSpeedSource::Update(const DataItem& item)
{
    // Either board may carry the log; only the instance tells them apart.
    if (item.m_senderInstance != m_instance) {
        // Reports for other instances belong to other inputs on the same boards.
        return;
    }
    int pulseTime = 0;
    int pulseCount = 0;
    bool haveTime = false;
    bool haveCount = false;
    for (const auto& element : item.m_elements) {
        if (element->m_fieldId == cPulseTime) {
            pulseTime = element->GetIntegerData();
            haveTime = true;
        } else if (element->m_fieldId == cPulseCount) {
            pulseCount = element->GetIntegerData();
            haveCount = true;
        }
    }
    // An item lacking either the time or the count adds no record, so a partial report cannot
    // shift the running-count baseline.
    if (haveTime && haveCount) {
        RecordPulseMessage(pulseTime, pulseCount);
    }
}

bool PulseSpeedSource::GetBoatSpeed(double& knots)
{
    const Estimate estimate = EstimatePulseRate(m_pulseSettings.calibration, m_pulseSettings.windowMs);
    knots = estimate.knots;
    DataItem item(m_sender, m_instance, eLinkPilot, this, eConfigNone);
    item.AddFloatDataElement(Speed::cBoatSpeed, knots, true);
    // A NaN or infinite frequency is left out of the item; the speed is always added.
    if (std::isfinite(estimate.frequencyHz)) {
        item.AddFloatDataElement(cPulseFrequency, estimate.frequencyHz, true);
    }
    m_messageQueue->PublishData(std::move(item));
    return std::isfinite(knots);
}
