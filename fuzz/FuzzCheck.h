#pragma once
#include <cstdio>
#include <cstdlib>

// A fuzz target's own check: says which one failed, then aborts so that
// libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                               \
        }                                                                               \
    } while (0)
