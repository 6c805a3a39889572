#pragma once
// The converted magnetic models of data/MagModel, copied where the variation
// looks for them under the test's temporary HOME.
#include "core/SystemPaths.h"

#include <filesystem>
#include <string>

#ifndef OVPILOT_MAGMODEL_DIR
#error "OVPILOT_MAGMODEL_DIR must name data/MagModel"
#endif

// $HOME/autopilot/config/MagModel of the running program.
inline std::string MagModelDirectory()
{
    return SystemPaths::HomeDirectory() + "/autopilot/config/MagModel";
}

// Copies model `source` ("wmm2020", "wmm2025") into `directory` as `name`
// (header and coefficients), making the directory when needed.
inline void InstallMagModel(const std::string& source = "wmm2020", const std::string& name = "",
                            const std::string& directory = MagModelDirectory())
{
    namespace fs = std::filesystem;
    const std::string target = name.empty() ? source : name;
    fs::create_directories(directory);
    for (const char* suffix : {".wmm", ".wmm.cof"}) {
        fs::copy_file(std::string(OVPILOT_MAGMODEL_DIR) + "/" + source + suffix, directory + "/" + target + suffix,
                      fs::copy_options::overwrite_existing);
    }
}

// Both converted models under their own names.
inline void InstallMagModels()
{
    InstallMagModel("wmm2020");
    InstallMagModel("wmm2025");
}
