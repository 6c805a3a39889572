#pragma once
#include "core/Clock.h"
#include "core/Identifiers.h"

#include <cstdint>

class ConfigManager;

// Where an external tiller's activation line comes from ("controlsignalsource"
// of its section), the instance announced to the displays while the tiller is
// in control ("tilleractiveinstance"; 254 announces nothing), and the arming
// state of the line.
//
// The line starts disarmed: a line that already reads asserted when the
// tiller is built (a floating or shorted input reads 0 V, which counts as
// asserted) must be seen released before it can take control, or every
// start-up and every reload would switch the pilot to Power Steer and engage
// it without anyone touching a control.
//
// Threads: loaded at construction; used on the bus thread only.
class TillerControlSignal {
public:
    static constexpr uint8_t cNoAnnouncement = 254;

    TillerControlSignal();

    // Reads the line's source and the announced instance from the section of `input`.
    void LoadControlSignal(ConfigManager* config, int input);

    // A control signal is configured when it names any sender, whether or
    // not a field resulted.
    bool ControlSignalConfigured() const { return m_controlSender != eSenderNone; }

protected:
    Clock::SteadyTime m_rearmTime;
    eFieldId m_controlField = eFieldNone;
    eSenderId m_controlSender = eSenderNone;
    eSenderInstance m_controlInstance = static_cast<eSenderInstance>(0);
    uint8_t m_activeInstance = cNoAnnouncement;
    bool m_armed = false;
};
