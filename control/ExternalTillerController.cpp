/*
 * Picks the lever readings and activation-line readings for one external tiller out of bus
 * traffic. The constructor parses the input source and the control-signal source, and disables
 * both when they name the same sender, instance and field. Each derived constructor then calls
 * StartListening to subscribe. Update timestamps each lever value and passes it to the derived
 * InputReading, and passes each activation-line value to CheckControlSignal, whose arm-and-delay
 * logic asks the manager to make this input active. SendControlSignal builds one service packet
 * and multicasts it, telling the pilot head displays which instance holds control.
 */
#include "control/ExternalTillerController.h"

#include "control/TillerManager.h"
#include "control/TillerSettings.h"
#include "control/TillerSource.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/DataItem.h"
#include "core/EventLogger.h"
#include "core/Multicast.h"
#include "core/MulticastSenderFactory.h"
#include "core/OVProtocolCompiler.h"

#include <cerrno>
#include <chrono>
#include <exception>

namespace {
// About 1.667 V. Readings strictly below this count as asserted.
constexpr double cAssertedBelowVolts = 5.0 / 3.0;
constexpr std::chrono::milliseconds cRearmDelay(500);
constexpr eFieldId cFieldTillerControl = static_cast<eFieldId>(0x1A01);

// eInstanceAny on either side matches every instance. This function is used only for the
// same-source check in the constructor.
bool SameInstance(eSenderInstance a, eSenderInstance b)
{
    return a == b || a == eInstanceAny || b == eInstanceAny;
}
}  // namespace

ExternalTillerController::ExternalTillerController(ConfigManager* config, MessageQueue<DataItem>* bus,
                                                   TillerManager* manager, int input)
    : TillerController(bus, manager, input), m_config(config)
{
    const TillerSource source = TillerSource::Parse(config->GetStringValue(Tiller::InputSection(input), Key::cSource),
                                                    TillerSource::Role::Input);
    m_inputSender = source.sender;
    m_inputInstance = source.instance;
    m_inputChannel = source.channel;
    m_inputField = source.field;

    LoadControlSignal(config, input);
    // For example, a control line on instance any with the same sender and field as an input on
    // instance 1 counts as the same source.
    if (ControlSignalConfigured() && m_controlSender == m_inputSender &&
        SameInstance(m_controlInstance, m_inputInstance) && m_controlField == m_inputField) {
        EventLogger::LogEvent("Error: Tiller Input and Control Signal cannot be the same, disabled tiller");
        // With both senders set to eSenderNone, StartListening subscribes to nothing and Update
        // matches nothing, so this tiller produces no readings.
        m_controlSender = eSenderNone;
        m_inputSender = eSenderNone;
    }
}

void ExternalTillerController::StartListening()
{
    // The subscription is by field only; Update filters by sender and instance.
    if (m_inputSender != eSenderNone && m_inputField != eFieldNone) {
        m_messageQueue->Subscribe(m_inputField, this);
    }
    if (m_controlSender != eSenderNone && m_controlField != eFieldNone) {
        m_messageQueue->Subscribe(m_controlField, this);
    }
}

ExternalTillerController::~ExternalTillerController()
{
    Unsubscribe();
}

void ExternalTillerController::Update(const DataItem& item)
{
    // A disabled input or line has sender 0 or field 0 and matches nothing.
    const bool fromInput = m_inputSender != eSenderNone && m_inputField != eFieldNone &&
                           item.m_senderId == m_inputSender && item.m_senderInstance == m_inputInstance;
    // Here the instance must match exactly, unlike SameInstance.
    if (fromInput) {
        for (const auto& element : item.m_elements) {
            if (element->m_fieldId == m_inputField) {
                // The timestamp is stored before the derived handler runs. It is atomic because
                // LastInputNs is read on other threads.
                m_lastInputNs.store(Clock::SteadyNs());
                // Every element carrying the input field is passed on, in the order the item holds
                // them.
                InputReading(element->GetFloatData());
            }
        }
    }
    const bool fromControl = m_controlSender != eSenderNone && m_controlField != eFieldNone &&
                             item.m_senderId == m_controlSender && item.m_senderInstance == m_controlInstance;
    if (fromControl) {
        for (const auto& element : item.m_elements) {
            if (element->m_fieldId == m_controlField) {
                CheckControlSignal(element);
            }
        }
    }
}

void ExternalTillerController::CheckControlSignal(const std::shared_ptr<DataElement>& element)
{
    // NaN counts as released.
    const bool asserted = element->GetFloatData() < cAssertedBelowVolts;
    const Clock::SteadyTime now = Clock::Steady();
    // m_rearmTime is set only on the transition to armed, so a stream of released readings does
    // not push the delay back.
    if (!asserted) {
        if (!m_armed) {
            m_armed = true;
            m_rearmTime = now;
        }
        return;
    }
    // Worked example: a released reading at 0 ms arms; an asserted one at 300 ms does nothing; one
    // at 600 ms takes control and disarms. Further asserted readings do nothing until a released
    // reading arms again.
    if (m_armed && now - m_rearmTime > cRearmDelay) {
        m_armed = false;
        m_manager->SetControllerActive(m_input, true);
    }
}

void ExternalTillerController::SendControlSignal(bool active)
{
    // Nothing is sent before an instance is announced or while the pilot is disengaged.
    if (m_activeInstance == cNoAnnouncement || !m_manager->IsPilotEngaged()) {
        return;
    }
    try {
        OVProtocolBuffer packet;
        OVProtocolCompiler::BuildHeader(packet, LinkLetter::cPilot, eSenderPilot, static_cast<eSenderInstance>(0),
                                        OVProtocolHeader::cCurrentVersion, eMessageService, eBitFieldTiller);
        OVProtocolCompiler::SetRecipient(packet, eSenderPilotHead, eInstanceAny);
        // The field carries the announced instance when taking control and 0 when giving it up.
        OVProtocolCompiler::AddField(packet, cFieldTillerControl, static_cast<int32_t>(active ? m_activeInstance : 0),
                                     0);
        // A packet whose checksum cannot be added is dropped without a log line.
        if (!OVProtocolCompiler::AddChecksum(packet)) {
            return;
        }
        // Senders report their own failures; this runs on the bus thread, so
        // nothing may escape whatever a sender does.
        MulticastSenderFactory::Create(Multicast::cServicePort)->Send(packet);
    } catch (const std::exception& failure) {
        errno = 0;
        EventLogger::Error("Unable to send tiller control signal: %s", failure.what());
    } catch (...) {
        errno = 0;
        EventLogger::Error("Unable to send tiller control signal");
    }
}
