#pragma once
// A temporary HOME for a benchmark program, made on first use and removed at
// exit, so that nothing a benchmark logs or reads touches the real home.
#include <cstdlib>
#include <filesystem>
#include <string>

// The temporary HOME; the empty text when it could not be made.
inline std::string UseTemporaryHome()
{
    static const std::string home = [] {
        static char pattern[] = "/tmp/ovpilot-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr || setenv("HOME", pattern, 1) != 0) {
            return std::string();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(pattern, ignored);
        });
        return std::string(pattern);
    }();
    return home;
}
