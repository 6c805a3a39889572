// Every test program runs with its own temporary HOME and a temporary root for
// the fixed system paths, so no test touches the real home, /log, /media or /sys.
#include "core/SystemPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/ovpilot-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) {
        return 2;
    }
    const std::string base = dir;
    const std::string home = base + "/home";
    std::filesystem::create_directories(home + "/autopilot/logs/eventlogs");
    std::filesystem::create_directories(base + "/root");
    setenv("HOME", home.c_str(), 1);
    SystemPaths::SetRoot(base + "/root");

    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    return result;
}
