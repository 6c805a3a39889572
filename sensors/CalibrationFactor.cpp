/*
 * Reads an input section's calibration factor and replaces a non-finite value with 1.0.
 */
#include "sensors/CalibrationFactor.h"

#include "core/ConfigManager.h"
#include "core/ConfigNames.h"

#include <cmath>

double ReadCalibrationFactor(ConfigManager* config, const std::string& section)
{
    const double factor = config->GetDoubleValue(section, Key::cCalibrationFactor, 1.0);
    return std::isfinite(factor) ? factor : 1.0;
}
