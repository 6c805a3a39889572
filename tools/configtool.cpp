// ovpconfig: the settings operations the web client asks for, run by hand on
// the configuration database under $HOME.
//
//   ovpconfig backup NAME       archive/NAME_DD_MM_YYYY.dbbackup
//   ovpconfig restore NAME      replace the settings with archive/NAME
//   ovpconfig factory-reset     replace the settings with archive/config.default
//
// Opening the store is a start like the service's own: the defaults and
// moves of old settings are applied first. Run it while the service is
// stopped: a running service keeps its own copy of the settings and would
// write it back. Run it as the service's user: it refuses root, since files
// it made would belong to root and the service could no longer write them.
#include "config/ConfigManagerImplementation.h"
#include "core/ProcessPrivileges.h"
#include "tools/ToolUsage.h"

#include <cstdio>
#include <string>

namespace {
constexpr const char* cUsage = "usage: ovpconfig backup NAME | restore NAME | factory-reset\n";
// --help adds what each command does.
constexpr const char* cHelp =
    "  backup NAME     write $HOME/autopilot/config/archive/NAME_DD_MM_YYYY.dbbackup\n"
    "  restore NAME    replace the settings with archive/NAME (a file a backup wrote)\n"
    "  factory-reset   replace the settings with archive/config.default\n"
    "Run it as the service's user while the service is stopped; it refuses root.\n";

int Usage()
{
    return PrintUsage(cUsage, false);
}
}  // namespace

int main(int argc, char** argv)
{
    if (HelpAsked(argc, argv)) {
        PrintUsage(cUsage, true);
        return PrintUsage(cHelp, true);
    }
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    const bool takesArgument = command == "backup" || command == "restore";
    if ((takesArgument && argc != 3) || (!takesArgument && argc != 2)) {
        return Usage();
    }
    if (command != "backup" && command != "restore" && command != "factory-reset") {
        return Usage();
    }
    if (ProcessPrivileges::Get().GetUid() == 0) {
        std::fprintf(stderr,
                     "ovpconfig: refusing to run as root: files it made would belong to root and the service "
                     "(user 1000) could not write them; run it as the service's user\n");
        return 1;
    }
    const std::string argument = takesArgument ? argv[2] : "";

    // No bus: change notices have no one to reach in this process.
    ConfigManagerImplementation store(nullptr);
    if (command == "backup") {
        std::string reason;
        if (!store.BackupDatabase(argument, &reason)) {
            std::fprintf(stderr, "ovpconfig: backup failed: %s\n", reason.c_str());
            return 1;
        }
        return 0;
    }
    const bool restored =
        command == "restore" ? store.RestoreDatabase(argument) : store.FactoryReset();
    if (!restored) {
        std::fprintf(stderr, "ovpconfig: %s failed (see the event log)\n", command.c_str());
        return 1;
    }
    return 0;
}
