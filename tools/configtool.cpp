// ovpconfig: the settings operations the web client asks for, run by hand on
// the configuration database under $HOME.
//
//   ovpconfig backup NAME       archive/NAME_DD_MM_YYYY.dbbackup
//   ovpconfig restore NAME      replace the settings with archive/NAME
//   ovpconfig factory-reset     replace the settings with archive/config.default
//   ovpconfig reload KEY        re-read one area ("heading", "nmea", ...)
//
// Opening the store is a start like the service's own: the defaults and
// moves of old settings are applied first. Run it while the service is
// stopped: a running service keeps its own copy of the settings and would
// write it back.
#include "config/ConfigManagerImplementation.h"
#include "core/FieldLookup.h"

#include <cstdio>
#include <string>

namespace {
int Usage()
{
    std::fprintf(stderr,
                 "usage: ovpconfig backup NAME | restore NAME | factory-reset | reload KEY\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    const bool takesArgument = command == "backup" || command == "restore" || command == "reload";
    if ((takesArgument && argc != 3) || (!takesArgument && argc != 2)) {
        return Usage();
    }
    const std::string argument = takesArgument ? argv[2] : "";

    // No bus: change notices have no one to reach in this process.
    ConfigManagerImplementation store(nullptr);
    bool done = false;
    if (command == "backup") {
        done = store.BackupDatabase(argument);
    } else if (command == "restore") {
        done = store.RestoreDatabase(argument);
    } else if (command == "factory-reset") {
        done = store.RestoreDatabase("config.default");
    } else if (command == "reload") {
        const eConfigId area = FieldLookup::GetConfigIdFromString(argument);
        if (area == eConfigNone) {
            std::fprintf(stderr, "ovpconfig: no settings area is reloaded by \"%s\"\n", argument.c_str());
            return 1;
        }
        store.ConfigUpdated(area);
        std::printf("Area %u re-read\n", static_cast<unsigned>(area));
        done = true;
    } else {
        return Usage();
    }
    if (!done) {
        std::fprintf(stderr, "ovpconfig: %s failed (see the event log)\n", command.c_str());
        return 1;
    }
    return 0;
}
