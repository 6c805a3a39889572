/*
 * Turns each follow-up lever reading into the demand for its input. When no activation line is
 * configured, it claims control the first time the lever leaves its centre zone after being inside
 * it.
 */
#include "control/FollowUpTillerController.h"

#include "control/TillerManager.h"
#include "control/TillerSettings.h"
#include "core/ConfigManager.h"
#include "core/ConfigNames.h"

#include <cmath>

FollowUpTillerController::FollowUpTillerController(ConfigManager* config, MessageQueue<DataItem>* bus,
                                                   TillerManager* manager, int input)
    : ExternalTillerController(config, bus, manager, input)
{
    m_zeroResetRange = config->GetDoubleValue(Tiller::InputSection(input), Key::cZeroResetRange, 2.0);
    StartListening();
}

FollowUpTillerController::~FollowUpTillerController()
{
    Unsubscribe();
}

void FollowUpTillerController::InputReading(double value)
{
    if (!ControlSignalConfigured()) {
        // For example, with a range of 2.0, a reading of 1.5 marks the lever centred. A following
        // 3.0 claims control once and clears the flag, so further off-centre readings do not claim
        // again.
        if (std::fabs(value) < m_zeroResetRange) {
            m_centred = true;
        } else if (m_centred) {
            m_manager->SetControllerActive(m_input, false);
            m_centred = false;
        }
    }
    // The demand is passed on every reading, whether or not this input is active.
    m_manager->SetDemand(m_input, value);
}
