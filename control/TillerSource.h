#pragma once
#include "core/Identifiers.h"

#include <string>

// Where one tiller signal comes from, read from a configured source text: the
// lever's input ("Source") or its activation line ("controlsignalsource").
// Only two boards carry tiller signals:
//   the pilot interface board (sender 30): instance 0, channel 4;
//   the analogue board (sender 10): "<name>:<instance>:<channel>", decimal,
//     instance 0..255 and a channel the board has (1..4 on instance 0, else
//     1..5).
// Any other sender is kept as parsed, without a field. A plain value.
struct TillerSource {
    enum class Role { Input, ControlSignal };

    // Parses the text; an unusable analogue-board text writes "Invalid Tiller
    // Input %s" or "Invalid Tiller Control Signal %s" and leaves the field 0,
    // so that nothing ever matches it.
    static TillerSource Parse(const std::string& text, Role role);

    eSenderId sender = eSenderNone;
    eSenderInstance instance = static_cast<eSenderInstance>(0);
    int channel = 1;
    // The channel's normalised value (input) or voltage (control signal); 0 for none.
    eFieldId field = eFieldNone;
};
