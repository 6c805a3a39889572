#pragma once
// Points HOME at a fresh temporary folder, removed at exit, so that what the
// benchmarked components log stays out of the real home. Idempotent.
#include <cstdlib>
#include <filesystem>
#include <stdlib.h>
#include <system_error>

inline bool UseTemporaryHome()
{
    static const bool done = [] {
        static char pattern[] = "/tmp/ovpilot-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr || setenv("HOME", pattern, 1) != 0) {
            return false;
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(pattern, ignored);
        });
        return true;
    }();
    return done;
}
