#pragma once
#include <string>

class ConfigManager;

// "calibrationfactor" of an input section: the factor on a log's or wind
// instrument's speed. Default 1.0; a value that is not finite reads as 1.0,
// so a bad setting cannot turn every reading into NaN.
double ReadCalibrationFactor(ConfigManager* config, const std::string& section);
