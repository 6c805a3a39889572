#pragma once
#include <array>
#include <cstdint>
#include <string>

// Fastnet value codecs and display texts. Static operations only, no state
// besides constant tables: any thread.
//
// A format byte holds the decimal places in bits 6-7, the digit variant in
// bits 4-5 (the text is zero-filled to 4 minus the variant characters) and
// the kind in bits 0-3.
class FastnetUtils {
public:
    // Text a person reads for a raw channel value in the given format;
    // four blanks for a format this side does not know.
    static std::string FormatStringFromInt(int raw, uint8_t format);

    // Low 16 bits as a signed number with 0 to 3 decimals, zero-filled to
    // width (the sign leads the zeros); empty for other decimals.
    static std::string FormatSignedInt(uint32_t raw, uint8_t decimals, uint8_t width);
    // 11-bit value with an arrow or minus prefix from bits 11-15.
    static std::string FormatTwoByteSingleSegment(uint32_t raw, uint8_t decimals, uint8_t width);
    // 8-bit value with a seven-segment symbol from bits 8-14; bit 15 puts
    // the symbol first.
    static std::string FormatTwoByteSegment(uint32_t raw, uint8_t decimals, uint8_t width);
    // Magnitude of the low 16 bits with a symbol from bits 16-22; bit 23
    // puts the symbol first.
    static std::string FormatFourByteSegment(uint32_t raw, uint8_t decimals, uint8_t width);
};

// Character (UTF-8) a seven-segment pattern byte shows: bit 1 lower right,
// bit 2 upper right, bit 3 top, bit 4 bottom, bit 5 lower left, bit 6 middle,
// bit 7 upper left. Empty for patterns with no character. Constant.
extern const std::array<const char*, 256> segment_char;
