#pragma once
#include "control/ExternalTillerController.h"

// A follow-up lever: its position is the rudder angle wanted. Without an
// activation line the lever takes control by leaving its centre zone
// (|value| < "zeroresetrange", default 2.0) after having been in it, so a
// lever that starts off centre does not grab the rudder.
//
// Threads: as ExternalTillerController.
class FollowUpTillerController : public ExternalTillerController {
public:
    FollowUpTillerController(ConfigManager* config, MessageQueue<DataItem>* bus, TillerManager* manager, int input);
    ~FollowUpTillerController() override;

private:
    void InputReading(double value) override;

    double m_zeroResetRange = 2.0;
    bool m_centred = false;
};
