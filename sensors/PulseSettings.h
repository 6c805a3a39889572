#pragma once
#include "core/Identifiers.h"

#include <string>

class ConfigManager;

// The settings of a board's pulse input ("pulsecalibration" and
// "pulsecalcinterval" of the input's section), checked so that the
// estimator never divides by zero or runs on a window it cannot fill.
struct PulseSettings {
    static constexpr double cDefaultCalibration = 1.04;
    static constexpr int cDefaultWindowMs = 1000;

    double calibration = cDefaultCalibration;  // pulses per second per knot, above 0
    int windowMs = cDefaultWindowMs;           // above 0

    // A calibration that is not a positive number gives the default with an
    // error line; a window of 0 or less gives 1000 ms.
    static PulseSettings Read(ConfigManager* config, const std::string& section);

    // The board instance of a pulse input, typed after a colon in its
    // "Source" ("Speed:2", "Wind:1"): the decimal number at the start of the
    // text after the first colon, its low 8 bits. 0 without a colon, without a
    // number there, or for a number that does not fit an int.
    static eSenderInstance InstanceFromSourceText(const std::string& sourceText);
};
