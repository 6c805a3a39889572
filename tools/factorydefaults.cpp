// ovpfactorydefaults OUTPUT: writes the factory-default settings file
// ("config.default"): the settings a fresh database holds once the service's
// own start-up steps (its defaults and the moves of old settings) have run,
// in the backup file format. The build runs it, so the file never drifts from
// the defaults the service itself writes.
//
// The store is opened on a fresh HOME of its own, made and removed here: the
// settings of whoever runs the build never reach the file.
#include "config/ConfigManagerImplementation.h"
#include "tools/ToolUsage.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv)
{
    if (HelpAsked(argc, argv) || argc != 2) {
        return PrintUsage("usage: ovpfactorydefaults OUTPUT\n"
                          "Writes the factory-default settings file made from the service's own defaults.\n",
                          HelpAsked(argc, argv));
    }
    const std::filesystem::path output = std::filesystem::absolute(argv[1]);
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    std::string pattern = (error ? std::filesystem::path("/tmp") : base).string() + "/ovpfactoryXXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("ovpfactorydefaults: cannot make a fresh HOME");
        return 1;
    }
    const std::string home = pattern;
    setenv("HOME", home.c_str(), 1);
    std::filesystem::create_directories(home + "/autopilot/logs/eventlogs", error);

    bool written = false;
    std::string reason;
    {
        // No bus: change notices have no one to reach in this process.
        ConfigManagerImplementation store(nullptr);
        written = store.WriteSettingsFile(output.string(), &reason);
    }
    std::filesystem::remove_all(home, error);
    if (!written) {
        std::fprintf(stderr, "ovpfactorydefaults: %s not written: %s\n", output.c_str(), reason.c_str());
        return 1;
    }
    return 0;
}
