#pragma once
#include "control/ExternalTillerController.h"

#include <limits>
#include <string>

class Rudder;

// A non-follow-up lever: held to one side it drives the rudder to that side's
// drive limit. Its range ("minimumvalue".."maximumvalue" of the channel's
// analogue section) falls into thirds: the low third demands the starboard
// drive limit, the high third the port drive limit, the middle no demand.
// Without an activation line the lever takes control by leaving the middle
// after having been in it.
//
// An empty range (both ends default to 0.0) or one that is not finite gives
// no demand at all: otherwise every reading but exactly 0 would demand a
// hard-over. The construction logs it.
//
// Threads: as ExternalTillerController.
class NonFollowUpTillerController : public ExternalTillerController {
public:
    NonFollowUpTillerController(ConfigManager* config, MessageQueue<DataItem>* bus, Rudder* rudder,
                                TillerManager* manager, int input);
    ~NonFollowUpTillerController() override;

    // The analogue section of a board channel: "Analogue Board:1:ch3".
    static std::string AnalogueSection(eSenderId sender, eSenderInstance instance, int channel);

private:
    void InputReading(double value) override;

    Rudder* m_rudder;
    bool m_centred = false;
    double m_minimumValue = std::numeric_limits<double>::quiet_NaN();
    double m_maximumValue = std::numeric_limits<double>::quiet_NaN();
    bool m_rangeUsable = false;
};
