#include "sensors/PulseSettings.h"

#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/EventLogger.h"

#include <cmath>

PulseSettings PulseSettings::Read(ConfigManager* config, const std::string& section)
{
    PulseSettings settings;
    const double calibration = config->GetDoubleValue(section, Key::cPulseCalibrationFactor, cDefaultCalibration);
    if (std::isfinite(calibration) && calibration > 0.0) {
        settings.calibration = calibration;
    } else {
        EventLogger::Error("Invalid pulse calibration %f in %s - using %.2f", calibration, section.c_str(),
                           cDefaultCalibration);
    }
    const int windowMs = config->GetIntValue(section, Key::cPulseEstimatorInterval, cDefaultWindowMs);
    if (windowMs > 0) {
        settings.windowMs = windowMs;
    }
    return settings;
}
