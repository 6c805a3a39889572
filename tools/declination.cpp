// ovpdeclination: the magnetic variation the service would compute for given
// places and UT instants, from the model files in a directory.
//
//   ovpdeclination MODEL_DIR < lines of "NAME YYYY-MM-DDTHH:MM:SSZ LATITUDE LONGITUDE"
//
// Prints one declination per line (degrees, east positive, 6 decimals), or
// "error: ..." for a line it cannot evaluate. The decimal year and the
// evaluation are the service's own.
#include "core/UtcTime.h"
#include "sensors/Variation.h"
#include "tools/ToolUsage.h"

#include <GeographicLib/MagneticModel.hpp>

#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {
constexpr const char* cUsage =
    "usage: ovpdeclination MODEL_DIR < lines of \"NAME YYYY-MM-DDTHH:MM:SSZ LATITUDE LONGITUDE\"\n"
    "Prints the declination the service would compute for each line (degrees, east positive).\n";

bool ParseUtc(const std::string& text, Clock::SystemTime& time)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char zone = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second,
                    &zone) != 7 ||
        zone != 'Z') {
        return false;
    }
    time = Utc(year, month, day, hour, minute, second);
    return true;
}
}  // namespace

int main(int argc, char** argv)
{
    if (HelpAsked(argc, argv) || argc != 2) {
        return PrintUsage(cUsage, HelpAsked(argc, argv));
    }
    const std::string directory = argv[1];
    std::map<std::string, std::unique_ptr<GeographicLib::MagneticModel>> models;
    int failures = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream fields(line);
        std::string name, when;
        double latitude = 0.0, longitude = 0.0;
        Clock::SystemTime time;
        if (!(fields >> name >> when >> latitude >> longitude) || !ParseUtc(when, time) ||
            !Variation::IsSafeModelName(name)) {
            std::printf("error: cannot read \"%s\"\n", line.c_str());
            ++failures;
            continue;
        }
        try {
            auto& model = models[name];
            if (!model) {
                model = std::make_unique<GeographicLib::MagneticModel>(name, directory);
            }
            std::printf("%.6f\n",
                        Variation::EvaluateDeclination(*model, Variation::DecimalYear(time), latitude, longitude));
        } catch (const std::exception& e) {
            models.erase(name);
            std::printf("error: %s\n", e.what());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
