/*
 * Reads and checks a pulse input's calibration and window from its configuration section, and
 * parses the board instance from the text of its source setting.
 */
#include "sensors/PulseSettings.h"

#include "core/ConfigManager.h"
#include "core/ConfigNames.h"
#include "core/EventLogger.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

PulseSettings PulseSettings::Read(ConfigManager* config, const std::string& section)
{
    PulseSettings settings;
    const double calibration = config->GetDoubleValue(section, Key::cPulseCalibrationFactor, cDefaultCalibration);
    // NaN and infinities fail isfinite, and zero or negatives fail the second test; each keeps the
    // default, so the estimator never divides by zero.
    if (std::isfinite(calibration) && calibration > 0.0) {
        settings.calibration = calibration;
    } else {
        EventLogger::Error("Invalid pulse calibration %f in %s - using %.2f", calibration, section.c_str(),
                           cDefaultCalibration);
    }
    const int windowMs = config->GetIntValue(section, Key::cPulseEstimatorInterval, cDefaultWindowMs);
    // No error line here: a window of 0 or less silently keeps 1000 ms.
    if (windowMs > 0) {
        settings.windowMs = windowMs;
    }
    return settings;
}

eSenderInstance PulseSettings::InstanceFromSourceText(const std::string& sourceText)
{
    const std::size_t colon = sourceText.find(':');
    if (colon == std::string::npos) {
        return static_cast<eSenderInstance>(0);
    }
    const char* start = sourceText.c_str() + colon + 1;
    char* end = nullptr;
    // Cleared first, because strtol sets ERANGE only on overflow and otherwise leaves errno as it
    // was.
    errno = 0;
    const long number = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || number < INT_MIN || number > INT_MAX) {
        return static_cast<eSenderInstance>(0);
    }
    // Only the low byte is kept: "Speed:258" gives 2, and "Speed:-1" gives 255.
    return static_cast<eSenderInstance>(static_cast<unsigned long>(number) & 0xFFu);
}
