#pragma once
#include <cstdio>
#include <cstdlib>

// A property a fuzz target asserts on every input: names the failed condition
// and aborts, which libFuzzer reports as a crash with the input kept.
#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__); \
            std::abort();                                                               \
        }                                                                               \
    } while (0)
