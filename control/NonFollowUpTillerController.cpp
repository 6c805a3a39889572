/*
 * Converts non-follow-up lever readings into hard-over demands. The constructor reads the range
 * from the channel's analogue section, puts its ends in order, and marks it usable only when both
 * ends are finite and the range is not empty; it then subscribes. InputReading maps each reading
 * to a drive limit or to no demand. Without an activation line, it claims control when the lever
 * leaves the middle third after having been in it.
 */
#include "control/NonFollowUpTillerController.h"

#include "control/Rudder.h"
#include "control/TillerManager.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/EventLogger.h"
#include "core/FieldLookup.h"

#include <cerrno>
#include <cmath>
#include <utility>

NonFollowUpTillerController::NonFollowUpTillerController(ConfigManager* config, MessageQueue<DataItem>* bus,
                                                         Rudder* rudder, TillerManager* manager, int input)
    : ExternalTillerController(config, bus, manager, input), m_rudder(rudder)
{
    const std::string section = AnalogueSection(m_inputSender, m_inputInstance, m_inputChannel);
    m_minimumValue = config->GetDoubleValue(section, Key::cMinimumValue, 0.0);
    m_maximumValue = config->GetDoubleValue(section, Key::cMaximumValue, 0.0);
    // A range entered backwards, such as 5 to 1, is used as 1 to 5.
    if (m_minimumValue > m_maximumValue) {
        std::swap(m_minimumValue, m_maximumValue);
    }
    m_rangeUsable =
        std::isfinite(m_minimumValue) && std::isfinite(m_maximumValue) && m_minimumValue < m_maximumValue;
    if (!m_rangeUsable) {
        errno = 0;
        EventLogger::Error("Tiller Input %d has no usable range in %s (%f to %f), no demand", input, section.c_str(),
                           m_minimumValue, m_maximumValue);
    }
    StartListening();
}

NonFollowUpTillerController::~NonFollowUpTillerController()
{
    Unsubscribe();
}

std::string NonFollowUpTillerController::AnalogueSection(eSenderId sender, eSenderInstance instance, int channel)
{
    // Joins the sender's name, instance and channel, as in name + ":1:ch3".
    return FieldLookup::GetStringForSenderId(sender) + ":" + std::to_string(static_cast<unsigned>(instance)) + ":ch" +
           std::to_string(channel);
}

void NonFollowUpTillerController::InputReading(double value)
{
    double demand = std::numeric_limits<double>::quiet_NaN();
    if (m_rangeUsable) {
        // For example, with a range of 0 to 9 the third is 3. A reading below 3 demands the
        // starboard limit, one above 6 the port limit, and 3 to 6 inclusive is the middle. A NaN
        // reading also falls into the middle branch.
        const double third = (m_maximumValue - m_minimumValue) / 3.0;
        if (value < m_minimumValue + third) {
            demand = m_rudder->GetStbdDriveLimit();
        } else if (value > m_maximumValue - third) {
            demand = m_rudder->GetPortDriveLimit();
        } else {
            m_centred = true;
        }
    }
    // Only a finite limit from an outer third, reached after the middle, claims control.
    if (!ControlSignalConfigured() && m_centred && std::isfinite(demand)) {
        m_manager->SetControllerActive(m_input, false);
        m_centred = false;
    }
    // NaN is passed on as the demand for the middle third and whenever the range is unusable.
    m_manager->SetDemand(m_input, demand);
}
