#pragma once
// A HOME for programs that run the service binary whole: the log and config
// folders, both magnetic models and the commissioned boat's settings (plus
// any `extra`), readable by all and owned by the user the service drops to.
// Sets HOME to it, since the settings are written where HOME says.
#include "config/ConfigManagerImplementation.h"
#include "core/ConfigNames.h"
#include "support/ControlSettings.h"
#include "support/MagModelFiles.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

inline bool PrepareServiceHome(const std::string& home, uid_t user, gid_t group,
                               const std::vector<CommissionedBoat::Setting>& extra = {})
{
    std::filesystem::create_directories(home + "/autopilot/logs/eventlogs");
    std::filesystem::create_directories(home + "/autopilot/config/archive");
    for (const char* model : {"wmm2020", "wmm2025"}) {
        InstallMagModel(model, "", home + "/autopilot/config/MagModel");
    }
    setenv("HOME", home.c_str(), 1);
    {
        ConfigManagerImplementation config(nullptr);
        for (const auto& s : CommissionedBoat::Settings()) {
            config.QueueDatabaseUpdate(s.section, s.key, s.value, eConfigNone);
        }
        for (const auto& s : extra) {
            config.QueueDatabaseUpdate(s.section, s.key, s.value, eConfigNone);
        }
        if (!config.ProcessQueue()) {
            return false;
        }
    }
    chmod(home.c_str(), 0755);
    bool owned = chown(home.c_str(), user, group) == 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        owned = owned && lchown(entry.path().c_str(), user, group) == 0;
    }
    return owned;
}
