#pragma once
#include <cstddef>

// Percent-decoding of a query string: '%' and two hexadecimal digits (either
// case) become that byte; every other byte, '+' included, is copied as it is.
// No state, no allocation; any thread.
class PercentDecoder {
public:
    // Decodes `source` into `destination` of `size` bytes and terminates it
    // with a NUL whenever size > 0; never writes at or past `size`. Returns
    // the decoded length, or -1 when a '%' lacks two hexadecimal digits or the
    // output and its NUL do not fit; the bytes decoded before the fault stay.
    static int Decode(const char* source, std::size_t length, char* destination, std::size_t size);
};
