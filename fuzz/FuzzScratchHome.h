#pragma once
// For a fuzz target's LLVMFuzzerInitialize.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// The event log goes under HOME, so HOME becomes a scratch directory removed
// at exit, and standard output (the expected error lines) goes to /dev/null.
inline void UseScratchHomeAndQuietOutput()
{
    static std::string home;
    char pattern[] = "/tmp/ovpilot-fuzz-XXXXXX";
    if (const char* dir = mkdtemp(pattern)) {
        home = dir;
        std::error_code ignored;
        std::filesystem::create_directories(home + "/autopilot/logs/eventlogs", ignored);
        setenv("HOME", home.c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(home, ignored);
        });
    }
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::perror("stdout");
    }
}
