/*
 * Decodes a query string into the caller's fixed buffer in one forward pass: memchr finds the next
 * '%', the plain run before it is copied whole, and then the escape's two hexadecimal digits
 * become one byte. Output stops at size - 1, so the terminating NUL always fits.
 */
#include "web/PercentDecoder.h"

#include "core/StringUtility.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

int PercentDecoder::Decode(const char* source, std::size_t length, char* destination, std::size_t size)
{
    if (!destination || size == 0) {
        return -1;
    }
    if (!source) {
        length = 0;
    }
    // One byte of room stays for the NUL.
    const std::size_t room = size - 1;
    std::size_t written = 0;
    std::size_t read = 0;
    int result = 0;
    while (read < length) {
        // Plain bytes up to the next escape go over in one copy.
        const auto* escape = static_cast<const char*>(std::memchr(source + read, '%', length - read));
        // plain counts the bytes from read up to the '%', or to the end. For example, with source
        // "ab%41" and read 0, plain is 2 and copied is 2; then high 4 and low 1 give 'A', and read
        // becomes 5.
        const std::size_t plain = (escape ? static_cast<std::size_t>(escape - source) : length) - read;
        const std::size_t copied = std::min(plain, room - written);
        std::memcpy(destination + written, source + read, copied);
        written += copied;
        read += copied;
        if (copied < plain) {
            result = -1;
            break;
        }
        if (!escape) {
            break;
        }
        // A digit is read only when it lies before length, so a trailing "%4" fails instead of
        // reading past the source.
        const int high = read + 1 < length ? HexDigitValue(source[read + 1]) : -1;
        const int low = read + 2 < length ? HexDigitValue(source[read + 2]) : -1;
        if (high < 0 || low < 0 || written >= room) {
            result = -1;
            break;
        }
        destination[written++] = static_cast<char>(high * 16 + low);
        read += 3;
    }
    // The NUL is written before the result is judged, so a failed decode still leaves a terminated
    // prefix.
    destination[written] = '\0';
    // The INT32_MAX test keeps the int return from overflowing.
    if (result < 0 || written > static_cast<std::size_t>(INT32_MAX)) {
        return -1;
    }
    return static_cast<int>(written);
}
